#include "linelist.h"

#include <stdlib.h>
#include <string.h>

#include <gtest/gtest.h>

#include "testutil.h"

namespace {

TEST(Linelist, NewestFirstEmittedInOrderOfAddition)
{
	linelist l = nullptr;
	l = pushl(l, "first\n");
	l = pushl(l, "second\n");
	l = pushl(l, "third");
	EXPECT_EQ(countlist(l), 3);
	EXPECT_STREQ(l->text, "third");
	EXPECT_STREQ(l->next->next->text, "first\n");
	char *buf = nullptr;
	size_t len = 0;
	FILE *f = open_memstream(&buf, &len);
	putreverse(l, f);
	putreverse(l, f); // the list is left as it was
	fclose(f);
	EXPECT_EQ(std::string(buf, len),
	    "first\nsecond\nthirdfirst\nsecond\nthird");
	free(buf);
	EXPECT_STREQ(l->text, "third");

	emulink link;
	showreverse(l, link.d);
	showreverse(nullptr, link.d);
	EXPECT_EQ(link.close(),
	    (std::vector<std::string>{"sendstring str=\"first\\n\"",
		"sendstring str=\"second\\n\"", "sendstring str=\"third\"",
		"close"}));
	EXPECT_EQ(closelist(l), nullptr);
}

TEST(Linelist, EmptyList)
{
	EXPECT_EQ(countlist(nullptr), 0);
	EXPECT_EQ(closelist(nullptr), nullptr);
	putreverse(nullptr, stdout);
}

TEST(Linelist, LongLinesAreCutKeepingTheirLineEnd)
{
	std::string l255(255, 'a');
	std::string l300(300, 'b');
	linelist l = nullptr;
	l = pushl(l, l255.c_str());
	EXPECT_EQ(std::string(l->text), l255);
	l = pushl(l, (l300 + "\n").c_str());
	EXPECT_EQ(std::string(l->text), std::string(254, 'b') + "\n");
	l = pushl(l, (l300 + "\r\n").c_str());
	EXPECT_EQ(std::string(l->text), std::string(253, 'b') + "\r\n");
	l = pushl(l, l300.c_str());
	EXPECT_EQ(std::string(l->text), std::string(255, 'b'));
	closelist(l);
}

TEST(LargeLinelist, MillionsOfLinesNeedNoStack)
{
	linelist l = nullptr;
	const int n = 3000000;
	for (int i = 0; i < n; i++)
		l = pushl(l, "x");
	EXPECT_EQ(countlist(l), n);
	FILE *f = fopen("/dev/null", "w");
	putreverse(l, f);
	fclose(f);
	closelist(l);
}

} // namespace
