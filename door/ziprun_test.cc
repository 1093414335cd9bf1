/*
 * Runs small shell scripts through forkcmd to check the line it keeps and the status it returns,
 * then holds the zipstatuses table against fixed wordings and the marked parts of both manuals.
 */
#include "ziprun.h"

#include <gtest/gtest.h>

#include "testutil.h"

namespace {

using sv = std::vector<std::string>;

TEST(Ziprun, ReadsWhatTheChildSaysInBoundedMemory)
{
	// The first line that says something, cut to saidmax bytes; the rest
	// read to its end (a child blocked on a full pipe would never end),
	// standard input empty.
	struct {
		const char *name;
		std::string script;
		std::string said;
		int status;
	} cases[] = {
	    {"a line", "echo 'zip error: Nothing to do!'; exit 12",
		"zip error: Nothing to do!", 12},
	    {"an empty line first, as zip writes some",
		"echo; echo 'zip error: Zip file structure invalid (x)' >&2; "
		"exit 3",
		"zip error: Zip file structure invalid (x)", 3},
	    {"a line too long, and a megabyte after it",
		"head -c 300 /dev/zero | tr '\\0' a; echo; "
		"head -c 1048576 /dev/zero",
		std::string(saidmax, 'a'), 0},
	    {"nothing", "cat", "", 0},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.name);
		int ws = -1;
		// The "nothing" case expects an empty string, so forkcmd must clear what the caller's
		// string held.
		std::string said = "left over";
		EXPECT_EQ(forkcmd({"/bin/sh", "-c", c.script}, &ws, &said),
		    spawned);
		// Of the long line's 300 bytes, 200 stay.
		EXPECT_EQ(said, c.said);
		EXPECT_TRUE(WIFEXITED(ws));
		// For the megabyte, 0 also shows the pipe was read to its end: a writer killed by SIGPIPE
		// would not exit with 0.
		EXPECT_EQ(WEXITSTATUS(ws), c.status);
	}
}

TEST(Ziprun, StatusesHaveZipsOwnWords)
{
	EXPECT_STREQ(zipwords(12), "zip has nothing to do");
	EXPECT_STREQ(zipwords(14), "error writing to a file");
	EXPECT_STREQ(zipwords(18),
	    "zip could not open a specified file to "
	    "read");
	EXPECT_EQ(zipwords(0), nullptr);
	EXPECT_EQ(zipwords(1), nullptr);
	// 17 is a gap between 16 and 18, so the lookup must match the status, not a position.
	EXPECT_EQ(zipwords(17), nullptr);
}

TEST(Ziprun, ManualsListZipsStatuses)
{
	std::string md, man;
	for (const zipstatus &z : zipstatuses) {
		// Status 12 gives "- 12: zip has nothing to do".
		md += "- " + std::to_string(z.status) + ": " + z.words + "\n";
		man += ".TP\n.B " + std::to_string(z.status) + "\n" + z.words +
		    "\n";
	}
	std::string src = NIMBREL_SOURCE;
	expectdocpart(src + "/README.md", "<!-- zip statuses -->\n",
	    "<!-- zip statuses end -->", md);
	expectdocpart(src + "/doc/bnimbrel.1", ".\\\" zip statuses\n",
	    ".\\\" zip statuses end", man);
}

} // namespace
