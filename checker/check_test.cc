#include "check.h"

#include <stdlib.h>

#include <gtest/gtest.h>

#include "testutil.h"

namespace {

struct checked {
	int status;
	std::string out;
};

checked check(const std::string &path, const checkopts &o = {})
{
	char *buf = nullptr;
	size_t len = 0;
	FILE *f = open_memstream(&buf, &len);
	int st = checkconfig(path.c_str(), o, f);
	fclose(f);
	checked c{st, std::string(buf, len)};
	free(buf);
	return c;
}

TEST(Checker, ConfigurationsOfTheDoorsTests)
{
	tmpdir dir;
	writefile(dir / "t.txt", "ad\n");
	std::string tpl = dir / "t.txt";
	std::string l252(252, 'x');
	struct {
		const char *name;
		std::string text;
		int status;
		std::vector<std::string> says;
	} cases[] = {
	    {"valid",
		"yes\nYes please\nad####.txt\nfree\nHello @UN\n~\n~\n~\n" +
		    tpl + "\n~\nby @UN<12|\n~\n",
		checkok,
		{"line 5: \"Hello Jane\\n\"", "by Jane        |",
		    "ok: the door runs"}},
	    {"minimal, both off", "no\nno\np\nd\n~\n~\n~\n~\n~\n", checkok,
		{"off (\"no\")", "ok:"}},
	    {"last end line without line end", "no\nno\np\nd\n~\n~\n~\n~\n~",
		checkrefused,
		{"the fifth end line (line 9) has no line end",
		    "m00h, error in .cfg"}},
	    {"ends in section 3", "no\nno\np\nd\n~\n~\nx\n", checkrefused,
		{"ends in section 3, sent when the description line is added "
		 "at line 7",
		    "(status 3)"}},
	    {"last line without end", "no\nno\np\nd\n~\n~\n~\n~\nline",
		checkrefused,
		{"\"line\", not stored: the file ends without its line end"}},
	    {"empty", "", checkrefused, {"ends at once"}},
	    {"over-long line", "no\nno\np\nd\n" + l252 + "\n~\n~\n~\n~\n~\n",
		checkwarn,
		{"line 5 is longer than the door reads at once (252 "
		 "characters)",
		    "line 5, continued: \"\\n\""}},
	    {"over-long pattern",
		"no\nno\n" + std::string(99, 'p') + "\nd\n~\n~\n~\n~\n~\n",
		checkwarn, {"(99 characters)", "line 3, continued: free text"}},
	    {"off that means on", "off\n no\np\nd\n~\n~\n~\n~\n~\n", checkwarn,
		{"advertisement file: on (\"off\")",
		    "description line: on (\" no\")",
		    "only a line that begins with \"no\""}},
	    {"text after the end", "no\nno\np\nd\n~\n~\n~\n~\n~\nmore\n",
		checkwarn, {"line 10 and everything after it"}},
	    {"CR LF", "no\r\nno\r\np\r\nd\r\nhi\r\n~\r\n~\r\n~\r\n~\r\n~\r\n",
		checkok,
		{"\"hi\\r\\n\"", "note: the file has CR LF line ends"}},
	    {"missing template, nothing to draw",
		"yes\nyes\np\nd\n~\n~\n~\n/none/t.txt\n~\n~\n", checkwarn,
		{"this template cannot be opened: No such file or directory",
		    "section 5 is empty", "2 warnings"}},
	    {"wildcards in the pattern", "no\nno\nad*.txt\nd\n~\n~\n~\n~\n~\n",
		checkwarn, {"as a pattern"}},
	    {"no templates", "yes\nno\np\nd\n~\n~\n~\n~\n~\n", checkwarn,
		{"section 4 lists no template"}},
	    {"expands to exactly 255",
		"no\nno\np\nd\n@UN<99@UN<99" + std::string(56, 'e') +
		    "\n~\n~\n~\n~\n~\n",
		checkok, {"ok: the door runs"}},
	    {"expands to 256",
		"no\nno\np\nd\n@UN<99@UN<99" + std::string(57, 'e') +
		    "\n~\n~\n~\n~\n~\n",
		checkwarn, {"expands to more than 255 characters"}},
	    {"expands too far",
		"no\nno\np\nd\n" + std::string(120, '@') +
		    "@UN@UN@UN<99@UN<99@UN<99\n~\n~\n~\n~\n~\n",
		checkwarn, {"expands to more than 255 characters"}},
	};
	checkopts o;
	o.user = "Jane";
	for (auto &c : cases) {
		SCOPED_TRACE(c.name);
		writefile(dir / "c.cfg", c.text);
		checked r = check(dir / "c.cfg", o);
		EXPECT_EQ(r.status, c.status) << r.out;
		for (const std::string &s : c.says)
			EXPECT_NE(r.out.find(s), std::string::npos)
			    << "missing: " << s << "\n"
			    << r.out;
	}
}

TEST(Checker, MissingFile)
{
	checked r = check("/nonexistent/n.cfg");
	EXPECT_EQ(r.status, checkrefused);
	EXPECT_NE(r.out.find("gawd, ingen .cfg fundet"), std::string::npos);
}

TEST(Checker, ProgramAndItsOptions)
{
	tmpdir dir;
	writefile(dir / "c.cfg",
	    "no\nno\np\nd\nHi @UN on @NODE, @FN of @FS bytes from "
	    "@UL\n~\n~\n~\n~\n~\n");
	runresult r =
	    runcmd({BNIMBREL_CHECK, "--user", "Bob", "--node", "12", "--upload",
		"x.zip", "--size", "9", "--location", "Here", dir / "c.cfg"});
	EXPECT_EQ(r.status, 0);
	EXPECT_NE(r.out.find("\"Hi Bob on 12, x.zip of 9 bytes from Here\\n\""),
	    std::string::npos)
	    << r.out;
	EXPECT_EQ(runcmd({BNIMBREL_CHECK}).status, 2);
}

} // namespace
