#include "screen.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "io.h"
#include "testutil.h"

// What is read of a file for the caller's screen, and why what is not.
TEST(Screen, OnlyARegularFileWithinTheBoundIsRead)
{
	tmpdir dir;
	mkdir((dir / "dir").c_str(), 0700);
	ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
	writefile(dir / "max", std::string(1048576, 'x'));
	writefile(dir / "over", std::string(1048577, 'x'));
	writefile(dir / "art", "\xdb\xdb\r\n\x1aSAUCE00");
	writefile(dir / "empty", "");
	ASSERT_EQ(symlink("art", (dir / "link").c_str()), 0);
	struct {
		const char *name;
		bool read;
		std::string got; // the text, or why not
	} rows[] = {
	    {"max", true, std::string(1048576, 'x')},
	    {"over", false, "larger than 1048576 bytes"},
	    // Ctrl-Z ends a DOS text file: ANSI art's SAUCE record is after.
	    {"art", true, "\xdb\xdb\r\n"},
	    {"link", true, "\xdb\xdb\r\n"},
	    {"empty", true, ""},
	    {"none", false, "No such file or directory"},
	    {"dir", false, "not a regular file"},
	    // Were the open to wait for a writer, the alarm ends the test.
	    {"fifo", false, "not a regular file"},
	};
	for (auto &r : rows) {
		SCOPED_TRACE(r.name);
		std::string text = "untouched", why;
		alarm(10);
		bool read = screenread((dir / r.name).c_str(), &text, &why);
		alarm(0);
		EXPECT_EQ(read, r.read) << why;
		EXPECT_EQ(dd_quote(read ? text : why).substr(0, 80),
		    dd_quote(r.got).substr(0, 80));
		EXPECT_EQ((read ? text : why).size(), r.got.size());
		if (!read) {
			EXPECT_EQ(text, "untouched");
		}
	}
}

// A screenful on a page of n lines is n - 1 of the file's, the last line
// the "more" prompt's.
TEST(Screen, AScreenfulLeavesTheLastLineForThePrompt)
{
	const std::string text = "1\n2\n3\n4\n5";
	struct {
		size_t from;
		int lines;
		size_t end;
	} rows[] = {
	    {0, 3, 4},            // "1\n2\n"
	    {4, 3, 8},            // "3\n4\n"
	    {8, 3, 9},            // "5", the end without a line end
	    {0, 24, 9},           // all of it
	    {0, 2, 2},            // one line a screenful
	    {0, 1, 2},            // a page of one line still shows one
	    {0, 0, 2}, {9, 3, 9}, // nothing left
	};
	for (auto &r : rows)
		EXPECT_EQ(screenend(text, r.from, r.lines), r.end)
		    << r.from << " " << r.lines;
}
