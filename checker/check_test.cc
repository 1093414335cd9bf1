#include "check.h"

#include <stdlib.h>
#include <sys/stat.h>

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

// What the door will do that the file does not say, each warning with what
// to change.
TEST(Checker, SeesWhatTheDoorSees)
{
	tmpdir dir, work;
	mkdir((work / "ads").c_str(), 0755);
	writefile(work / "ads/t.txt", "ad\n");
	mkdir((dir / "adsdir").c_str(), 0755);
	const std::string head = "yes\nno\n";
	const std::string rest = "d\n~\n~\n~\n";
	auto cfg = [&](const std::string &pattern, const std::string &tpl) {
		return head + pattern + "\n" + rest + tpl + "\n~\n~\n";
	};
	struct {
		const char *name;
		std::string text;
		std::string upload, workdir;
		int status;
		std::vector<std::string> says;
	} cases[] = {
	    {"relative template, working directory unknown",
		cfg("ad.txt", "ads/t.txt"), "UP.ZIP", "", checkok,
		{"note: a relative path: the door opens it in the upload's "
		 "working directory, not here; --workdir DIR checks it there",
		    "ok:"}},
	    {"relative template found in the working directory",
		cfg("ad.txt", "ads/t.txt"), "UP.ZIP", work.path, checkok,
		{"ok:"}},
	    {"relative template missing from the working directory",
		cfg("ad.txt", "ads/none.txt"), "UP.ZIP", work.path, checkwarn,
		{"this template cannot be opened: No such file or directory; "
		 "correct the path"}},
	    {"template that is a directory", cfg("ad.txt", dir / "adsdir"),
		"UP.ZIP", "", checkwarn,
		{"this template is not a regular file: the door cannot copy an "
		 "advertisement from it; name a file"}},
	    {"byte order mark before no",
		"\xef\xbb\xbfno\n" +
		    cfg("a", work / "ads/t.txt").substr(head.size() - 3),
		"UP.ZIP", "", checkwarn,
		{"advertisement file: on", "byte order mark",
		    "save the file "
		    "without it"}},
	    {"NUL byte in a text line",
		head + "a\nd\n" + std::string("hi\0there\n", 9) +
		    "~\n~\n~\n~\n~\n",
		"UP.ZIP", "", checkwarn,
		{"line 5 holds a NUL byte: the door cuts the line there, its "
		 "line "
		 "end too; remove it"}},
	    {"blanks after the pattern", cfg("ad#.txt  ", work / "ads/t.txt"),
		"UP.ZIP", "", checkwarn, {"the name pattern ends in blanks"}},
	    {"pattern that names the upload", cfg("up.zip", work / "ads/t.txt"),
		"up.zip", "", checkwarn,
		{"the pattern can give the upload's own name, up.zip"}},
	    {"pattern that can draw the upload",
		cfg("up$.zip", work / "ads/t.txt"), "./up7.zip", "", checkwarn,
		{"the upload's own name, up7.zip"}},
	    {"upload elsewhere", cfg("up.zip", work / "ads/t.txt"),
		"/srv/in/up.zip", "", checkok, {"ok:"}},
	    {"pattern that can draw the description",
		cfg("FILE_@D.DIZ", work / "ads/t.txt"), "UP.ZIP", "", checkwarn,
		{"the pattern can give the description's name"}},
	    {"pattern that cannot draw it: @ never gives z",
		cfg("file_id.di@", work / "ads/t.txt"), "UP.ZIP", "", checkok,
		{"ok:"}},
	    {"pattern in a parent folder",
		cfg("../ad#.txt", work / "ads/t.txt"), "UP.ZIP", "", checkwarn,
		{"must be a plain name in the upload's working "
		 "directory"}},
	    {"pattern in a subfolder", cfg("sub/ad#.txt", work / "ads/t.txt"),
		"UP.ZIP", "", checkwarn, {"must be a plain name"}},
	    {"absolute pattern", cfg("/tmp/ad.txt", work / "ads/t.txt"),
		"UP.ZIP", "", checkwarn, {"must be a plain name"}},
	    {"pattern ..", cfg("..", work / "ads/t.txt"), "UP.ZIP", "",
		checkwarn, {"must be a plain name"}},
	    {"indented end line", head + "a\nd\n  ~ end\n~\n~\n~\n~\n~\n",
		"UP.ZIP", "", checkwarn,
		{"this line begins with blanks before \"~\": the door takes it "
		 "as "
		 "an entry, not as the end of the section; remove the blanks"}},
	    {"ends in section 3", head + "a\nd\n~\n~\nx\n", "UP.ZIP", "",
		checkrefused,
		{"add 3 end lines (a line that begins with \"~\", with its "
		 "line "
		 "end) to close sections 3 to 5"}},
	    {"ends in section 5", head + "a\nd\n~\n~\n~\n~\n", "UP.ZIP", "",
		checkrefused,
		{"add 1 end line (a line that begins with \"~\", "
		 "with its line end) to close section 5"}},
	    {"last end line without its line end", head + "a\nd\n~\n~\n~\n~\n~",
		"UP.ZIP", "", checkrefused,
		{"end the file with a line end after it"}},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.name);
		writefile(dir / "c.cfg", c.text);
		checkopts o;
		o.upload = c.upload;
		o.workdir = c.workdir;
		checked r = check(dir / "c.cfg", o);
		EXPECT_EQ(r.status, c.status) << r.out;
		for (const std::string &w : c.says)
			EXPECT_NE(r.out.find(w), std::string::npos)
			    << "missing: " << w << "\n"
			    << r.out;
	}
}

TEST(Checker, MissingFile)
{
	checked r = check("/nonexistent/n.cfg");
	EXPECT_EQ(r.status, checkrefused);
	EXPECT_NE(r.out.find("gawd, ingen .cfg fundet"), std::string::npos);
}

// What is not a regular file is refused at once, for what it is: a FIFO
// would otherwise hold the checker for ever, a device feed it without end.
TEST(Checker, PathsThatAreNotAFile)
{
	tmpdir dir;
	mkfifo((dir / "fifo").c_str(), 0644);
	mkdir((dir / "dir").c_str(), 0755);
	struct {
		std::string path, says;
	} cases[] = {
	    {dir / "fifo", dir / "fifo: is not a regular file\n"},
	    {dir / "dir", dir / "dir: is a directory\n"},
	    {"/dev/zero", "/dev/zero: is not a regular file\n"},
	    {dir / "none",
		dir / "none: cannot be opened: No such file or directory\n"},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.path);
		runresult r = runcmd({BNIMBREL_CHECK, c.path});
		EXPECT_EQ(r.status, checkrefused);
		EXPECT_EQ(r.out,
		    c.says +
			"refused: the door stops with \"gawd, ingen .cfg "
			"fundet\" (status 2)\n");
	}
}

TEST(Checker, EndsCleanlyOutOfMemory)
{
#ifdef NIMBREL_SANITIZED
	GTEST_SKIP() << "the sanitizers' shadow memory needs no limit";
#endif
	// Eight million empty lines, each a read to explain, in 64 MB of
	// address space.
	tmpdir dir;
	writefile(dir / "c.cfg", std::string(8 << 20, '\n'));
	runopts o;
	o.aslimit = 64ll << 20;
	runresult r = runcmd({"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1",
				 BNIMBREL_CHECK, dir / "c.cfg"},
	    o);
	EXPECT_EQ(r.status, checknomem);
	EXPECT_EQ(r.out, "bnimbrel-check: out of memory\n");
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
	// Relative template paths are looked up where --workdir says.
	writefile(dir / "c.cfg", "yes\nno\np\nd\n~\n~\n~\nt.txt\n~\n~\n");
	writefile(dir / "t.txt", "ad\n");
	r = runcmd({BNIMBREL_CHECK, "--workdir", dir.path, dir / "c.cfg"});
	EXPECT_EQ(r.status, 0) << r.out;
	r = runcmd(
	    {BNIMBREL_CHECK, "--workdir", "/nonexistent", dir / "c.cfg"});
	EXPECT_EQ(r.status, 1) << r.out;
}

} // namespace
