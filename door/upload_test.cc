/*
 * Checks name matching, clock texts, the record and file sizes, first on their own and then
 * together through getmacros over an emulated link. The clock tests share a fixture that fixes the
 * time zone, since localclock answers in local time. The full getmacros test runs on the real
 * clock, so it checks only the lengths of the clock texts.
 */
#include "upload.h"

#include <stdlib.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <memory>

#include <gtest/gtest.h>

#include "testutil.h"

namespace {

TEST(Wildcmp, Table)
{
	// "abcbc" against "a*bc" needs the star to take "bc" so that the last "bc" ends the text.
	struct {
		const char *s, *p;
		int want;
	} cases[] = {
	    {"a.zip", "*.zip", 1},
	    {"A.ZIP", "*.zip", 1},
	    {"x.Zip", "*.zip", 1},
	    {"dir/file.zip", "*.zip", 1},
	    {"a.zip.zip", "*.zip", 1},
	    {".zip", "*.zip", 1},
	    {"zip", "*.zip", 0},
	    {"a.zi", "*.zip", 0},
	    {"a.zip.bak", "*.zip", 0},
	    {"*foo.zip", "*.zip", 0},
	    {"", "*", 1},
	    {"abc", "a?c", 1},
	    {"ab", "a?c", 0},
	    {"abc", "abc*", 1},
	    {"abc", "abc*d", 0},
	    {"abcbc", "a*bc", 1},
	    {"abc", "A*C", 1},
	    {"abc", "*c*", 1},
	    {"ab", "*c*", 0},
	    {"", "", 1},
	    {"a", "", 0},
	    {"", "?", 0},
	    {"a?c", "a?c", 1},
	    {"abzc", "a**c", 1},
	};
	for (auto c : cases)
		EXPECT_EQ(wildcmp(c.s, c.p), c.want) << c.s << " ~ " << c.p;
}

struct tzfixed : ::testing::Test {
	void SetUp() override
	{
		setenv("TZ", "UTC", 1);
		// localtime_r need not look at TZ itself, so tzset has to follow the change.
		tzset();
	}
};

TEST_F(tzfixed, DateFormats)
{
	// 5 January 2024, 09:05:03 UTC.
	tm t = localclock(1704445503);
	EXPECT_EQ(makedate(clockdate, t), "05-01-24");
	EXPECT_EQ(makedate(clocktime, t), "09:05:03");
	EXPECT_EQ(makedate(clockstim, t), "09:05");
	// These two times are one second apart: tm_year goes from 99 to 100, and without the remainder
	// the second text would be "01-01-100", too long for the date slot.
	EXPECT_EQ(makedate(clockdate, localclock(946684799)), "31-12-99");
	EXPECT_EQ(makedate(clockdate, localclock(946684800)), "01-01-00");
	EXPECT_EQ(makedate(clocktime, localclock(946684799)), "23:59:59");
}

TEST_F(tzfixed, RecordFromValuesAndClock)
{
	macroblock mb;
	// Filled with 'x' first, so that a slot left unset or without a terminator would show.
	memset(&mb, 'x', sizeof mb);
	std::string node(70, '7');
	setrecord(&mb,
	    {node, "Jane", "Town", "up.zip", 9223372036854775807LL,
		localclock(1704445503)});
	EXPECT_EQ(std::string(mb.node), std::string(64, '7')); // cut to fit
	EXPECT_STREQ(mb.un, "Jane");
	EXPECT_STREQ(mb.ul, "Town");
	EXPECT_STREQ(mb.fn, "up.zip");
	EXPECT_STREQ(mb.fs, "9223372036854775807");
	EXPECT_STREQ(mb.date, "05-01-24");
	EXPECT_STREQ(mb.time, "09:05:03");
	EXPECT_STREQ(mb.stim, "09:05");
}

TEST(Getfs, SizesAndMissingFiles)
{
	tmpdir dir;
	writefile(dir / "empty", "");
	writefile(dir / "five", "12345");
	EXPECT_EQ(getfs((dir / "empty").c_str()), 0);
	EXPECT_EQ(getfs((dir / "five").c_str()), 5);
	EXPECT_EQ(getfs((dir / "none").c_str()), -1);
	// Past 2 GiB, sparse.
	int fd = open((dir / "big").c_str(), O_CREAT | O_WRONLY, 0600);
	ASSERT_GE(fd, 0);
	ASSERT_EQ(ftruncate(fd, 5000000000LL), 0);
	close(fd);
	// Cut to 32 bits this size would read 705032704.
	EXPECT_EQ(getfs((dir / "big").c_str()), 5000000000LL);
}

TEST(Getmacros, FillsTheRecordFromHostValues)
{
	tmpdir dir;
	// The whole path must stay within the 299 characters fn holds, or the comparison below would
	// see a cut name.
	std::string up = dir / std::string(200, 'u') + ".zip";
	writefile(up, std::string(1234, 'z'));
	emucfg c;
	c.strvals[103] = std::string(299, 'N');
	c.strvals[104] = "Sysop";
	c.strvals[129] = up;
	emulink l(c);
	std::unique_ptr<macroblock> mb(getmacros(l.d, l.emu.cfg.node.c_str()));
	EXPECT_STREQ(mb->node, l.emu.cfg.node.c_str());
	EXPECT_EQ(std::string(mb->un), std::string(299, 'N'));
	EXPECT_STREQ(mb->ul, "Sysop");
	EXPECT_EQ(std::string(mb->fn), up);
	EXPECT_STREQ(mb->fs, "1234");
	EXPECT_EQ(strlen(mb->date), 8u);
	EXPECT_EQ(strlen(mb->time), 8u);
	EXPECT_EQ(strlen(mb->stim), 5u);
	// Pins the order of the requests too: user, location, upload, each asked once.
	EXPECT_EQ(l.close(),
	    (std::vector<std::string>{"value 103 get -> \"" +
		    std::string(299, 'N') + "\"",
		"value 104 get -> \"Sysop\"", "value 129 get -> \"" + up + "\"",
		"close"}));
}

TEST(Getmacros, UploadThatCannotBeExaminedHasSizeZero)
{
	emucfg c;
	c.strvals[129] = "/nonexistent/up.zip";
	emulink l(c);
	std::unique_ptr<macroblock> mb(getmacros(l.d, "1"));
	// getfs returns -1 here; getmacros turns it into 0 before setrecord writes the text, which
	// would otherwise be "-1".
	EXPECT_STREQ(mb->fs, "0");
	EXPECT_STREQ(mb->un, "");
}

} // namespace
