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
	EXPECT_EQ(std::string(buf, len), "first\nsecond\nthirdfirst\nsecond\nthird");
	free(buf);
	EXPECT_STREQ(l->text, "third");

	emuconf c;
	c.node = uniquenode();
	emuthread emu(c);
	doorlink *d = dd_initdoor(c.node.c_str());
	ASSERT_NE(d, nullptr);
	showreverse(l, d);
	showreverse(nullptr, d);
	dd_close(d);
	EXPECT_EQ(emu.transcript(), (std::vector<std::string>{
	    "sendstring str=\"first\\n\"", "sendstring str=\"second\\n\"",
	    "sendstring str=\"third\"", "close"}));
	close(d->sock);
	free(d);
	EXPECT_EQ(closelist(l), nullptr);
}

TEST(Linelist, EmptyList)
{
	EXPECT_EQ(countlist(nullptr), 0);
	EXPECT_EQ(closelist(nullptr), nullptr);
	putreverse(nullptr, stdout);
	srandom(1);
	long next = random();
	srandom(1);
	EXPECT_FALSE(getrl(nullptr).has_value());
	EXPECT_EQ(random(), next); // no draw taken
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

TEST(Linelist, MillionsOfLinesNeedNoStack)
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

TEST(Random, GetrlDrawsOnceAndIndexZeroIsTheHead)
{
	linelist l = pushl(nullptr, "only\n");
	srandom(42);
	long a = random();
	long b = random();
	srandom(42);
	std::optional<std::string> s = getrl(l);
	ASSERT_TRUE(s.has_value());
	EXPECT_EQ(*s, "only\n");
	EXPECT_EQ(random(), b); // exactly one value taken
	(void)a;
	closelist(l);
	EXPECT_EQ(*s, "only\n"); // the copy outlives the list

	l = nullptr;
	for (const char *t : {"l0", "l1", "l2", "l3", "l4"})
		l = pushl(l, t);
	for (unsigned seed = 0; seed < 50; seed++) {
		srandom(seed);
		int k = (int)((random() >> 3) % 5);
		srandom(seed);
		// Index k counts from the head, the line pushed last.
		EXPECT_EQ(*getrl(l), "l" + std::to_string(4 - k));
	}
	closelist(l);
}

TEST(Random, FrandomShiftsOutThreeBits)
{
	for (int n : {1, 2, 10, 25, 1000}) {
		srandom(7);
		long v = random();
		srandom(7);
		EXPECT_EQ(frandom(n), (int)((v >> 3) % n));
	}
}

TEST(Random, SeedIsMinuteTimesSecond)
{
	setenv("TZ", "UTC", 1);
	tzset();
	struct {
		time_t t;
		unsigned seed;
	} cases[] = {
		{1704445503, 15},    // 09:05:03
		{1704445500, 0},     // second 0
		{1704441659, 0},     // 08:00:59: minute 0
		{1704445323, 2 * 3}, // 09:02:03
	};
	for (auto c : cases) {
		initrandat(c.t);
		long got = random();
		srandom(c.seed);
		EXPECT_EQ(got, random()) << c.t;
	}
}

TEST(Random, Parsefn)
{
	srandom(3);
	long before = random();
	srandom(3);
	EXPECT_EQ(parsefn(""), "");
	EXPECT_EQ(parsefn("plain.txt"), "plain.txt");
	EXPECT_EQ(random(), before); // neither took a draw

	srandom(5);
	std::string letters = parsefn(std::string(2000, '@').c_str());
	for (char c : letters)
		EXPECT_TRUE(c >= 'a' && c <= 'y') << c;
	std::string digits = parsefn(std::string(500, '#').c_str());
	for (char c : digits)
		EXPECT_TRUE(c >= '0' && c <= '9') << c;

	// Draws go left to right; "$" takes the choice first, then its value.
	srandom(9);
	std::string want = "ad";
	want += (char)('0' + frandom(10));
	want += (char)('a' + frandom(25));
	want += frandom(2) == 1 ? (char)('a' + frandom(25)) : (char)('0' + frandom(10));
	want += ".txt";
	long after = random();
	srandom(9);
	EXPECT_EQ(parsefn("ad#@$.txt"), want);
	EXPECT_EQ(random(), after);
}

} // namespace
