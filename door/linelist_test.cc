/*
 * Checks the order of the lines, the cut at 255 characters and the behaviour on empty and very
 * long lists. Sent lines are compared with the log that emulink returns on close.
 */
#include "linelist.h"

#include <fcntl.h>
#include <string.h>
#include <unistd.h>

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

	emulink link;
	showreverse(l, link.d);
	showreverse(l, link.d); // the list is left as it was
	// An empty list sends nothing, so the log holds just the two runs and the close.
	showreverse(nullptr, link.d);
	EXPECT_STREQ(l->text, "third");
	std::vector<std::string> once = {"sendstring str=\"first\\n\"",
	    "sendstring str=\"second\\n\"", "sendstring str=\"third\""};
	std::vector<std::string> want = once;
	want.insert(want.end(), once.begin(), once.end());
	want.push_back("close");
	EXPECT_EQ(link.close(), want);
	EXPECT_EQ(closelist(l), nullptr);
}

TEST(Linelist, EmptyList)
{
	EXPECT_EQ(countlist(nullptr), 0);
	EXPECT_EQ(closelist(nullptr), nullptr);
	EXPECT_EQ(listlines(nullptr), std::vector<std::string>{});
}

TEST(Linelist, LongLinesAreCutKeepingTheirLineEnd)
{
	std::string l255(255, 'a');
	std::string l300(300, 'b');
	linelist l = nullptr;
	l = pushl(l, l255.c_str());
	EXPECT_EQ(std::string(l->text), l255);
	// 301 characters: the LF takes one of the 255 places, leaving 254 for the text.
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
	// Three million nodes of 264 bytes, with 8-byte pointers, take about 792 MB. One recursive
	// call per node could exhaust the stack; the loops use a fixed amount.
	const int n = 3000000;
	for (int i = 0; i < n; i++)
		l = pushl(l, "x");
	EXPECT_EQ(countlist(l), n);
	// Sent to a link on the null device: every send is written and gets
	// no answer at once.
	doorlink d{};
	d.sock = open("/dev/null", O_RDWR | O_CLOEXEC);
	ASSERT_GE(d.sock, 0);
	showreverse(l, &d);
	close(d.sock);
	EXPECT_EQ(countlist(l), n);
	closelist(l);
}

} // namespace
