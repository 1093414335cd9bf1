/*
 * Checks loadconfig on small files written to a temporary directory. The loaded helper does the
 * whole round: it writes the text, parses it with the test record, keeps the result, the lists and
 * the trace for the test to examine, then frees the lists. The cases cover switches, early ends,
 * overlong lines, CR LF and read errors.
 */
#include "config.h"

#include <string.h>

#include <gtest/gtest.h>

#include "uploadrecord.h"
#include "testutil.h"

namespace {

macroblock record()
{
	return testrecord("Jane", "3", 42);
}

// Parsing happens in the constructor, so the file and the record are needed only until it returns:
// the list nodes hold copies of their text.
struct loaded {
	doorconf dc;
	cfgresult result;
	std::vector<cfgread> trace;
	loaded(const std::string &text)
	{
		tmpdir dir;
		writefile(dir / "c.cfg", text);
		FILE *f = fopen((dir / "c.cfg").c_str(), "r");
		macroblock mb = record();
		result = loadconfig(&dc, f, &mb, &trace);
		fclose(f);
	}
	~loaded() { freeconf(&dc); }
};

using sv = std::vector<std::string>;

const char valid[] = "yes\n"
		     "Yes please\n"
		     "ad####.txt\n"
		     "any text\n"
		     "Hello @UN, your upload @FN is being processed\n"
		     "Welcome to node @NODE\n"
		     "~ end of the intro\n"
		     "Adding an advertisement file\n"
		     "~\n"
		     "~\n"
		     "/opt/ads/one.txt\n"
		     "/opt/ads/two.txt\n"
		     "~\n"
		     "Uploaded by @UN<20 on @DATE\n"
		     "~\n";

TEST(Config, ValidFile)
{
	loaded c(valid);
	EXPECT_EQ(c.result, cfgok);
	EXPECT_NE(c.dc.addarc, 0);
	EXPECT_NE(c.dc.adddiz, 0);
	EXPECT_STREQ(c.dc.namepattern, "ad####.txt");
	EXPECT_EQ(listlines(c.dc.intro),
	    (sv{"Hello Jane, your upload up.zip is being processed\n",
		"Welcome to node 3\n"}));
	EXPECT_STREQ(c.dc.intro->text,
	    "Welcome to node 3\n"); // head: last line
	EXPECT_EQ(listlines(c.dc.arctext),
	    (sv{"Adding an advertisement file\n"}));
	EXPECT_EQ(listlines(c.dc.diztext), sv{});
	EXPECT_EQ(listlines(c.dc.adfiles),
	    (sv{"/opt/ads/one.txt", "/opt/ads/two.txt"}));
	EXPECT_EQ(listlines(c.dc.dizlines),
	    (sv{"Uploaded by Jane                 on 05-01-24\n"}));
	// The trace knows where every entry came from.
	ASSERT_EQ(c.trace.size(), 15u);
	EXPECT_EQ(c.trace[11].line, 12);
	EXPECT_EQ(c.trace[11].slot, slotadfiles);
	EXPECT_TRUE(c.trace[11].stored);
	EXPECT_TRUE(c.trace[12].endline);
}

TEST(Config, SwitchWords)
{
	struct {
		const char *line;
		bool on;
	} cases[] = {
	    {"no", false},
	    {"No", false},
	    {"NO", false},
	    {"nO", false},
	    {"none", false},
	    {"Nothing", false},
	    {"yes", true},
	    {"", true},
	    {"n", true},
	    {" no", true},
	    {"off", true},
	};
	for (auto s : cases) {
		std::string text = std::string(s.line) + "\n" + s.line +
		    "\np\nx\n~\n~\n~\n~\n~\n";
		loaded c(text);
		EXPECT_EQ(c.result, cfgok);
		EXPECT_EQ(c.dc.addarc != 0, s.on) << s.line;
		EXPECT_EQ(c.dc.adddiz != 0, s.on) << s.line;
	}
}

TEST(Config, EndOfFileRules)
{
	struct {
		const char *name;
		std::string text;
		cfgresult want;
	} cases[] = {
	    {"minimal", "a\nb\nc\nd\n~\n~\n~\n~\n~\n", cfgok},
	    {"last end line without LF", "a\nb\nc\nd\n~\n~\n~\n~\n~",
		cfgbroken},
	    {"empty file", "", cfgbroken},
	    {"ends in section 3", "a\nb\nc\nd\n~\n~\nx\n", cfgbroken},
	    {"text after the fifth end line",
		"a\nb\nc\nd\n~\n~\n~\n~\n~\nno ~ here", cfgok},
	};
	for (const auto &c : cases) {
		loaded l(c.text);
		EXPECT_EQ(l.result, c.want) << c.name;
	}
	// The end is met while reading this last line, and loadconfig leaves the loop before pushl.
	loaded last("a\nb\nc\nd\n~\n~\n~\n~\nline without end");
	EXPECT_EQ(last.result, cfgbroken);
	EXPECT_EQ(last.dc.dizlines, nullptr); // never stored
}

TEST(Config, OverlongLinesBecomePieces)
{
	std::string l252(252, 'x');
	loaded c("a\nb\np\nd\n" + l252 + "\n~\n~\n~\n" + l252 + "\n~\n~\n");
	EXPECT_EQ(c.result, cfgok);
	// 252 characters fill a read of 253 with its terminator, so the LF becomes a second piece:
	// "\n" in the intro, an empty string among the paths once cut.
	EXPECT_EQ(listlines(c.dc.intro), (sv{l252, "\n"}));
	EXPECT_EQ(listlines(c.dc.adfiles), (sv{l252, ""}));
	// The trace marks the first piece as not whole; both are from line 5.
	EXPECT_FALSE(c.trace[4].whole);
	EXPECT_EQ(c.trace[4].line, 5);
	EXPECT_EQ(c.trace[5].line, 5);
}

TEST(Config, OverlongHeaderLinesShiftTheLayout)
{
	// 99 characters fill the 100-byte pattern field with its terminator, leaving the LF to be read
	// as the free line.
	std::string p99(99, 'p');
	loaded c("a\nb\n" + p99 + "\nreal line 4\n~\n~\n~\n~\n~\n");
	EXPECT_EQ(c.result, cfgok);
	EXPECT_EQ(std::string(c.dc.namepattern), p99);
	// The pattern's LF was line 4; the real line 4 opened the intro.
	EXPECT_EQ(listlines(c.dc.intro), (sv{"real line 4\n"}));

	// A line 1 of 253 characters: its last character and LF are line 2.
	std::string l253 = "no" + std::string(251, 'x');
	loaded s(l253 + "\nyes\np\nd\n~\n~\n~\n~\n~\n");
	EXPECT_EQ(s.dc.addarc, 0);
	EXPECT_NE(s.dc.adddiz, 0); // "x\n"
	// Everything after the split moves down one slot: "yes" becomes the pattern, "p" the free line
	// and "d" the first intro entry.
	EXPECT_STREQ(s.dc.namepattern, "yes");
	EXPECT_EQ(listlines(s.dc.intro), (sv{"d\n"}));
}

TEST(Config, CrLfFiles)
{
	loaded c("No\r\nno\r\nad#.txt\r\nfree\r\nhi "
		 "@UN\r\n~\r\n~\r\n~\r\n/t/one\r\n~\r\nline\r\n~\r\n");
	EXPECT_EQ(c.result, cfgok);
	EXPECT_EQ(c.dc.addarc, 0);
	EXPECT_EQ(c.dc.adddiz, 0);
	EXPECT_STREQ(c.dc.namepattern, "ad#.txt");
	EXPECT_EQ(listlines(c.dc.intro), (sv{"hi Jane\r\n"}));
	EXPECT_EQ(listlines(c.dc.adfiles), (sv{"/t/one"}));
	EXPECT_EQ(listlines(c.dc.dizlines), (sv{"line\r\n"}));
}

TEST(Config, EmptyLinesAreEntriesAndPathsAreNotExpanded)
{
	// An empty line does not end a section: it is stored as "\n", or as "" for a path.
	loaded c("y\ny\n@UN#\nx\n\n~\n~\n~\n\n@UN/t\n~\n\n~\n");
	EXPECT_EQ(c.result, cfgok);
	EXPECT_STREQ(c.dc.namepattern, "@UN#");
	EXPECT_EQ(listlines(c.dc.intro), (sv{"\n"}));
	EXPECT_EQ(listlines(c.dc.adfiles), (sv{"", "@UN/t"}));
	EXPECT_EQ(listlines(c.dc.dizlines), (sv{"\n"}));
}

TEST(Config, ReadErrorEndsLikeEndOfFile)
{
	tmpdir dir;
	FILE *f = fopen(dir.path.c_str(), "r"); // a directory: reads fail
	ASSERT_NE(f, nullptr);
	doorconf dc;
	macroblock mb = record();
	// atend also tests ferror, which is what stops the section loops here. Nothing was stored, so
	// there is no list to free.
	EXPECT_EQ(loadconfig(&dc, f, &mb, nullptr), cfgbroken);
	fclose(f);
}

} // namespace
