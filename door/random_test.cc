#include "random.h"

#include <stdlib.h>

#include <gtest/gtest.h>

namespace {

// The answers below were worked out once from glibc's random(); they pin
// the door's draws, which sysops' archives and tests of the whole run
// depend on.

TEST(Random, FrandomShiftsOutThreeBits)
{
	struct {
		int n, want;
	} cases[] = {{1, 0}, {2, 0}, {10, 4}, {25, 9}, {1000, 334}, {0, 0},
	    {-5, 0}};
	for (auto c : cases) {
		srandom(7);
		EXPECT_EQ(frandom(c.n), c.want) << c.n;
	}
}

TEST(Random, SeedIsMinuteTimesSecond)
{
	setenv("TZ", "UTC", 1);
	tzset();
	// srandom(0) and srandom(1) start the same sequence.
	struct {
		time_t t;
		int want; // the first frandom(1000000) after the seed
	} cases[] = {
	    {1704445503, 287386}, // 09:05:03: seed 15
	    {1704445500, 536172}, // second 0: seed 0
	    {1704441659, 536172}, // 08:00:59: minute 0, seed 0
	    {1704445323, 356567}, // 09:02:03: seed 6
	};
	for (auto c : cases) {
		initrandat(c.t);
		EXPECT_EQ(frandom(1000000), c.want) << c.t;
	}
}

TEST(Random, GetrlDrawsOnceAndIndexZeroIsTheHead)
{
	linelist l = pushl(nullptr, "only\n");
	srandom(42);
	random();
	long second = random();
	srandom(42);
	std::optional<std::string> s = getrl(l);
	ASSERT_TRUE(s.has_value());
	EXPECT_EQ(*s, "only\n");
	EXPECT_EQ(random(), second); // exactly one value taken
	closelist(l);
	EXPECT_EQ(*s, "only\n"); // the copy outlives the list

	srandom(1);
	long next = random();
	srandom(1);
	EXPECT_FALSE(getrl(nullptr).has_value());
	EXPECT_EQ(random(), next); // the empty list takes no draw

	l = nullptr;
	for (const char *t : {"l0", "l1", "l2", "l3", "l4"})
		l = pushl(l, t);
	const char *want[] = {"l2", "l2", "l3", "l1", "l2", "l0", "l2", "l0"};
	for (unsigned seed = 0; seed < 8; seed++) {
		srandom(seed);
		EXPECT_EQ(*getrl(l), want[seed]) << seed;
	}
	closelist(l);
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
	EXPECT_EQ(letters.find_first_not_of("abcdefghijklmnopqrstuvwxy"),
	    std::string::npos);
	std::string digits = parsefn(std::string(500, '#').c_str());
	EXPECT_EQ(digits.find_first_not_of("0123456789"), std::string::npos);

	// Draws go left to right; "$" takes the choice first, then its value.
	srandom(9);
	EXPECT_EQ(parsefn("ad#@$.txt"), "ad4j0.txt");
	srandom(9);
	EXPECT_EQ(parsefn("$$$$$$$$"), "401jgu61");
}

} // namespace
