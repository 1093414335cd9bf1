/*
 * Tests the configuration checker in two ways: most tables of sample files go through checkconfig
 * inside the test process, while options, exit statuses and limits are tried on the built program
 * through runcmd. The builders doorcases, shiftcases, seescases and refusalcases only return data;
 * runcases writes each text to disk, checks it and compares status, message codes and wording. The
 * files and directories that a table names must therefore stand before runcases is called. The
 * same tables serve a second time to show that no row of checkmsgs lacks a case, and doclist turns
 * checkmsgs into the lists that the manuals must hold.
 */
#include "check.h"

#include <ctype.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "io.h"
#include "testutil.h"

namespace {

using ::testing::HasSubstr;

// What one call of checkconfig gave: its return value, the whole report as text, and the codes of
// the messages in the order printed.
struct checked {
	int status;
	std::string out;
	std::vector<checkcode> said;
};

// Runs checkconfig in this process with a memory stream in place of a file, so that the report can
// be searched as a string. Without o the sample values of checkopts apply.
checked check(const std::string &path, const checkopts &o = {})
{
	char *buf = nullptr;
	size_t len = 0;
	FILE *f = open_memstream(&buf, &len);
	checked c;
	c.status = checkconfig(path.c_str(), o, f, &c.said);
	// The stream brings buf and len up to date only when it is flushed or closed, so the close has
	// to come before the copy. The buffer stays the caller's after that and is freed by hand.
	fclose(f);
	// Built with its length, so that a NUL byte in a report would not cut the copy short.
	c.out = std::string(buf, len);
	free(buf);
	return c;
}

// Makes one string of the codes so that a failed comparison prints both lists in full. Order and
// repeats count: two messages cklongline give "0 0 ", which differs from "0 ". The numbers are
// places in checkcode and so rows of checkmsgs.
std::string names(const std::vector<checkcode> &codes)
{
	std::string s;
	for (checkcode c : codes)
		s += std::to_string(c) + " ";
	return s;
}

// A configuration, the sample upload it is checked for, and what the
// checker makes of it: its status, the codes of every warning and note in
// the order printed, texts it must print and texts it must not.
struct checkcase {
	// Shown through SCOPED_TRACE when a check fails. The cases are filled in by position, so a new
	// field belongs at the end, with a default, or the existing cases change their meaning.
	const char *name;
	std::string text;
	int status;
	// Compared whole, so a message too many fails the case as much as one missing. A refusal has
	// no code of its own: a refused file may well have an empty list here.
	std::vector<checkcode> codes;
	std::vector<std::string> says;
	// An empty workdir means that the working directory is unknown; a relative template path then
	// gives the note ckrelative instead of being looked up.
	std::string upload = "UP.ZIP", workdir = "";
	std::vector<std::string> never = {};
};

// Runs the cases one after the other through the same file, c.cfg in dir, each overwriting the
// last. The checks are EXPECTs, so one failing case does not hide those after it.
void runcases(const std::vector<checkcase> &cases, const tmpdir &dir)
{
	for (const checkcase &c : cases) {
		SCOPED_TRACE(c.name);
		writefile(dir / "c.cfg", c.text);
		checkopts o;
		// The expected texts rely on this name: "@UN<12|" must come out as "Jane", eight blanks to
		// fill twelve places, and "|". The fields not set here keep the defaults of checkopts.
		o.user = "Jane";
		o.upload = c.upload;
		o.workdir = c.workdir;
		checked r = check(dir / "c.cfg", o);
		EXPECT_EQ(r.status, c.status) << r.out;
		EXPECT_EQ(names(r.said), names(c.codes)) << r.out;
		for (const std::string &s : c.says)
			EXPECT_THAT(r.out, HasSubstr(s))
			    << "missing: " << s << "\n"
			    << r.out;
		// Texts that must be absent, for cases where a wrong explanation could stand beside the
		// right one, such as advice to add an end line at the end of a file whose fault lies
		// higher up.
		for (const std::string &s : c.never)
			EXPECT_EQ(r.out.find(s), std::string::npos)
			    << "unwanted: " << s << "\n"
			    << r.out;
	}
}

// The files the door's own tests use, each with what the door will do.
std::vector<checkcase> doorcases(const std::string &tpl)
{
	std::string l252(252, 'x');
	// The two cases around the limit of 255 count the line end: two macros of width 99 make 198,
	// 56 letters bring it to 254 and the line end to 255, which passes; with 57 letters it is 256
	// and the rest is cut. Cases that switch nothing on can use the plain pattern "p", because a
	// fixed name is warned of only when the advertisement is on. Where a template message and one
	// about an empty section meet, the template's comes first, since it is printed at its line.
	return {
	    {"valid",
		"yes\nYes please\nad####.txt\nfree\nHello @UN\n~\n~\n~\n" +
		    tpl + "\n~\nby @UN<12|\n~\n",
		checkok, {},
		{"line 5: \"Hello Jane\\n\"", "by Jane        |",
		    "line 4: free text, ignored: \"free\\n\"",
		    "ok: the door runs"}},
	    {"minimal, both off", "no\nno\np\nd\n~\n~\n~\n~\n~\n", checkok, {},
		{"off (\"no\")", "ok:"}},
	    {"last end line without line end", "no\nno\np\nd\n~\n~\n~\n~\n~",
		checkrefused, {},
		{"the fifth end line (line 9) has no line end",
		    "m00h, error in .cfg"}},
	    {"ends in section 3", "no\nno\np\nd\n~\n~\nx\n", checkrefused, {},
		{"ends in section 3, sent when the description line is added "
		 "at line 7",
		    "(status 3)"}},
	    {"last line without end", "no\nno\np\nd\n~\n~\n~\n~\nline",
		checkrefused, {},
		{"\"line\", not stored: the file ends without its line end"},
		"UP.ZIP", "", {"longer than the door reads"}},
	    {"empty", "", checkrefused, {}, {"ends at once"}},
	    {"over-long line", "no\nno\np\nd\n" + l252 + "\n~\n~\n~\n~\n~\n",
		checkwarn, {cklongline},
		{"line 5 is longer than the door reads at once (252 "
		 "characters)",
		    "line 5, continued: \"\\n\""}},
	    {"line of three reads",
		"no\nno\np\nd\n" + l252 + l252 + "\n~\n~\n~\n~\n~\n", checkwarn,
		{cklongline, cklongline}, {"2 warnings"}},
	    {"over-long pattern",
		"no\nno\n" + std::string(99, 'p') + "\nd\n~\n~\n~\n~\n~\n",
		checkwarn, {cklongline},
		{"(99 characters)", "line 3, continued: free text"}},
	    {"off that means on", "off\n no\np#\nd\n~\n~\n~\n~\n~\n", checkwarn,
		{ckmeantoff, ckmeantoff, cknotemplate, cknodizlines},
		{"advertisement file: on (\"off\")",
		    "description line: on (\" no\")",
		    "only a line that begins with \"no\""}},
	    {"text after the end", "no\nno\np\nd\n~\n~\n~\n~\n~\nmore\n",
		checkwarn, {ckafter}, {"line 10 and everything after it"}},
	    {"CR LF", "no\r\nno\r\np\r\nd\r\nhi\r\n~\r\n~\r\n~\r\n~\r\n~\r\n",
		checkok, {ckcrlf},
		{"\"hi\\r\\n\"", "note: the file has CR LF line ends"}},
	    {"missing template, nothing to draw",
		"yes\nyes\np#\nd\n~\n~\n~\n/none/t.txt\n~\n~\n", checkwarn,
		{cktplopen, cknodizlines},
		{"this template cannot be opened: No such file or directory",
		    "section 5 is empty", "2 warnings"}},
	    {"wildcards in the pattern", "no\nno\nad*.txt\nd\n~\n~\n~\n~\n~\n",
		checkwarn, {ckwildcard}, {"as a pattern"}},
	    {"no templates", "yes\nno\np#\nd\n~\n~\n~\n~\n~\n", checkwarn,
		{cknotemplate}, {"section 4 lists no template"}},
	    {"empty pattern", "yes\nno\n\nd\n~\n~\n~\n" + tpl + "\n~\n~\n",
		checkwarn, {cknopattern}, {"its name pattern is empty"}},
	    {"expands to exactly 255",
		"no\nno\np\nd\n@UN<99@UN<99" + std::string(56, 'e') +
		    "\n~\n~\n~\n~\n~\n",
		checkok, {}, {"ok: the door runs"}},
	    {"expands to 256",
		"no\nno\np\nd\n@UN<99@UN<99" + std::string(57, 'e') +
		    "\n~\n~\n~\n~\n~\n",
		checkwarn, {cklongentry},
		{"expands to more than 255 characters"}},
	    {"expands too far",
		"no\nno\np\nd\n" + std::string(120, '@') +
		    "@UN@UN@UN<99@UN<99@UN<99\n~\n~\n~\n~\n~\n",
		checkwarn, {cklongentry},
		{"expands to more than 255 characters"}},
	};
}

// A missing or extra end line, or a lost header line, moves lines into
// sections that hold something else; the checker shows where.
std::vector<checkcase> shiftcases(const std::string &tpl,
    const std::string &work)
{
	const std::string head =
	    "yes\nyes\nad#.txt\nfree\nHello\n~\nAdding\n~\n";
	// Section 3's end line is missing: the templates are sent as text and
	// the description lines taken as template paths.
	const std::string lost =
	    head + "Diz\n" + tpl + "\n~\n| by @UN |\n| on @NODE |\n~\n";
	return {
	    {"section 3 without its end line", lost, checkrefused,
		{ckshiftlate, ckrelative, ckshiftstill, ckrelative},
		{"  line 10: \"" + tpl +
			"\\n\"\n  warning: line 10 holds the "
			"path of a file, as a template "
			"path does, but the door reads it "
			"as part of section 3, sent when "
			"the description line is added: "
			"an end line is probably missing "
			"above it",
		    "add the missing \"~\" line where its section ends, above "
		    "line 10",
		    "warning: line 12 holds a macro, as a text line does, but "
		    "the door reads it as part of section 4, advertisement "
		    "templates: the sections are still read one place late, as "
		    "from line 10; mend the file above line 10 first",
		    "refused: the file ends in section 5, description lines to "
		    "draw from after line 14 before its fifth end line, 1 end "
		    "line short; line 10 shows why: from there on the sections "
		    "are read one place late (see the warning there), so mend "
		    "the file there, not at its end\n"},
		"UP.ZIP", "", {"to close section 5"}},
	    {"... and an end line added at its end", lost + "~\n", checkwarn,
		{ckshiftlate, ckrelative, ckshiftstill, ckrelative,
		    cknodizlines},
		{"above line 10", "section 5 is empty"}},
	    {"... checked in the working directory", lost, checkrefused,
		{ckshiftlate, cktplopen, ckshiftstill, cktplopen},
		{"line 12 holds a macro"}, "UP.ZIP", work},
	    {"an end line too many",
		head + "Diz\n~\n~\n" + tpl + "\n~\n| by @UN |\n~\n", checkwarn,
		{ckshiftearly, ckafter, cknotemplate},
		{"warning: line 12 holds the path of a file, as a template "
		 "path does, but the door reads it as part of section 5, "
		 "description lines to draw from: an end line above it "
		 "probably ends a section too early",
		    "; remove the \"~\" line too many above line 12\n",
		    "line 14 and everything after it"}},
	    {"a template path with \"|\"", head + "~\nx|y\n~\nline\n~\n",
		checkwarn, {ckrelative, ckshiftlate},
		{"line 10 holds \"|\", as a text line does"}},
	    {"a missing template path with blanks",
		head + "~\n/no such/ad.txt\n~\nline\n~\n", checkwarn,
		{cktplopen, ckshiftlate},
		{"line 10 holds blanks, as a text line does"}},
	    {"a template path with blanks that names a file",
		head + "~\n" + work + "/my ad.txt\n~\nline\n~\n", checkok, {},
		{"ok:"}},
	    {"a text line that names a missing file",
		head + "/none/t.txt\n~\n" + tpl + "\n~\nline\n~\n", checkok, {},
		{"ok:"}},
	    {"the fourth line lost: the first intro line is free text",
		"yes\nno\nad#.txt\nHi @UN\n~\n~\n~\n" + tpl + "\n~\n~\n",
		checkwarn, {ckfreemacros},
		{"line 4: free text, ignored: \"Hi @UN\\n\"",
		    "warning: line 4, the free text, holds macros as an intro "
		    "line does, but the door ignores it: if the header has "
		    "lost a line, this line was meant for section 1; give the "
		    "header all four lines"}},
	    {"a remark that begins with \"~\" as the free text",
		"yes\nno\nad#.txt\n~ my file ~\n~\n~\n~\n" + tpl + "\n~\n~\n",
		checkok, {},
		{"line 4: free text, ignored: \"~ my file ~\\n\""}},
	    {"the fourth line lost before an empty section 1",
		"yes\nno\nad#.txt\n~\n~\n~\n" + tpl + "\n~\n~\n", checkrefused,
		{ckfreeend, ckshiftstill},
		{"warning: line 4, the free text, begins with \"~\" as an end "
		 "line does",
		    "line 7 holds the path of a file",
		    "1 end line short; line 4 shows why"},
		"UP.ZIP", "", {"to close section"}},
	};
}

// What the door will do that the file does not say, each warning with what
// to change.
std::vector<checkcase> seescases(const tmpdir &dir, const tmpdir &work,
    const tmpdir &busy, const tmpdir &left)
{
	// Advertisement on, so that pattern and template are looked at; description line off, so that
	// an empty section 5 brings no warning of its own.
	const std::string head = "yes\nno\n";
	// The free line and the end lines of sections 1 to 3, all left empty: what follows this is
	// section 4.
	const std::string rest = "d\n~\n~\n~\n";
	auto cfg = [&](const std::string &pattern, const std::string &tpl) {
		return head + pattern + "\n" + rest + tpl + "\n~\n~\n";
	};
	// Must be an absolute path to an existing file: most cases here give no working directory, and
	// a relative one would add ckrelative to their codes.
	std::string tpl = work / "ads/t.txt";
	return {
	    {"relative template, working directory unknown",
		cfg("ad#.txt", "ads/t.txt"), checkok, {ckrelative},
		{"note: a relative path: the door opens it in the upload's "
		 "working directory, not here; --workdir DIR checks it there",
		    "ok:"}},
	    {"relative template found in the working directory",
		cfg("ad#.txt", "ads/t.txt"), checkok, {}, {"ok:"}, "UP.ZIP",
		work.path},
	    {"relative template missing from the working directory",
		cfg("ad#.txt", "ads/none.txt"), checkwarn, {cktplopen},
		{"this template cannot be opened: No such file or directory; "
		 "correct the path"},
		"UP.ZIP", work.path},
	    {"template that is a directory", cfg("ad#.txt", dir / "adsdir"),
		checkwarn, {cktplregular},
		{"this template is not a regular file: the door cannot copy an "
		 "advertisement from it; name a file"}},
	    {"byte order mark before no",
		"\xef\xbb\xbfno\n" + cfg("a#", tpl).substr(head.size() - 3),
		checkwarn, {ckbom},
		{"advertisement file: on", "byte order mark",
		    "save the file "
		    "without it"}},
	    {"NUL byte in a text line",
		head + "a#\nd\n" + std::string("hi\0there\n", 9) +
		    "~\n~\n~\n~\n~\n",
		checkwarn, {cknul, cknotemplate},
		{"line 5 holds a NUL byte: the door cuts the line there, its "
		 "line "
		 "end too; remove it"}},
	    {"blanks after the pattern", cfg("ad#.txt  ", tpl), checkwarn,
		{ckpatblanks}, {"the name pattern ends in blanks"}},
	    {"pattern that names the upload", cfg("up.zip", tpl), checkwarn,
		{ckuploadname, ckfixedname},
		{"the pattern can give the upload's own name, up.zip"},
		"up.zip"},
	    {"pattern that can draw the upload", cfg("up$.zip", tpl), checkwarn,
		{ckuploadname}, {"the upload's own name, up7.zip"},
		"./up7.zip"},
	    {"upload elsewhere", cfg("up.zip", tpl), checkwarn, {ckfixedname},
		{"every advertisement is named up.zip, and replaces a file of "
		 "that name that an uploader put in the archive"},
		"/srv/in/up.zip"},
	    {"pattern that can draw the description", cfg("FILE_@D.DIZ", tpl),
		checkwarn, {ckdizname},
		{"the pattern can give the description's name"}},
	    {"pattern that cannot draw it: @ never gives z",
		cfg("file_id.di@", tpl), checkok, {}, {"ok:"}},
	    {"pattern in a parent folder", cfg("../ad#.txt", tpl), checkwarn,
		{cknotplain},
		{"must be a plain name in the upload's working "
		 "directory"}},
	    {"pattern in a subfolder", cfg("sub/ad#.txt", tpl), checkwarn,
		{cknotplain}, {"must be a plain name"}},
	    {"absolute pattern", cfg("/tmp/ad.txt", tpl), checkwarn,
		{cknotplain}, {"must be a plain name"}},
	    {"pattern ..", cfg("..", tpl), checkwarn, {cknotplain},
		{"must be a plain name"}},
	    {"pattern that can draw files of the working directory",
		cfg("ad#.txt", tpl), checkwarn, {ckremoves},
		{"the pattern can give the names of files that stand in the "
		 "working directory (ad1.txt, ad3.txt): the door removes "
		 "whatever stands at the name it draws before it adds the "
		 "advertisement; choose a pattern that none of them matches"},
		"UP.ZIP", busy.path},
	    {"... many of them", cfg("ad$.txt", tpl), checkwarn, {ckremoves},
		{"(ad1.txt, ad3.txt, ada.txt and 1 more)"}, "UP.ZIP",
		busy.path},
	    {"... but the upload is not removed", cfg("up#.zip", tpl),
		checkwarn, {ckuploadname, ckremoves},
		{"upload's own name, up1.zip", "(up2.zip)"}, "up1.zip",
		busy.path},
	    {"... nor the description", cfg("file_id.d@z", tpl), checkwarn,
		{ckdizname}, {"the description's name"}, "UP.ZIP", busy.path},
	    {"pattern that draws no file there", cfg("ad###.txt", tpl), checkok,
		{}, {"ok:"}, "UP.ZIP", busy.path},
	    {"directories left by doors that did not end, beside the upload "
	     "and the file its link stands for; one a door still uses",
		cfg("ad#.txt", tpl), checkwarn, {ckstale, ckstale},
		{"warning: " + left.path +
			"/.nimbrel-AAAAAA is what a door that did not end left "
			"of its work (5 bytes); remove it, or leave it to the "
			"next door run beside it, which removes it",
		    left.path + "/store/.nimbrel-CCCCCC is what"},
		"up.zip", left.path, {"BBBBBB"}},
	    // /proc keeps no user attributes, as NFSv3, SMB or FAT do not.
	    {"a working directory whose file system keeps no user attributes",
		cfg("ad#.txt", tpl), checkwarn, {cknoxattrs},
		{"warning: /proc is on a file system that keeps no user "
		 "extended attributes"},
		"UP.ZIP", "/proc"},
	    {"indented end line", head + "a#\nd\n  ~ end\n~\n~\n~\n~\n~\n",
		checkwarn, {ckindented, cknotemplate},
		{"this line begins with blanks before \"~\": the door takes it "
		 "as "
		 "an entry, not as the end of the section; remove the blanks"}},
	    {"ends in section 3", head + "a#\nd\n~\n~\nx\n", checkrefused, {},
		{"add 3 end lines (a line that begins with \"~\", with its "
		 "line "
		 "end) to close sections 3 to 5"}},
	    {"ends in section 5", head + "a#\nd\n~\n~\n~\n~\n", checkrefused,
		{},
		{"add 1 end line (a line that begins with \"~\", "
		 "with its line end) to close section 5"}},
	    {"last end line without its line end",
		head + "a#\nd\n~\n~\n~\n~\n~", checkrefused, {},
		{"end the file with a line end after it"}},
	};
}

// The refusal of a file that ends early, whole: how many end lines, and
// which sections they close.
std::vector<checkcase> refusalcases()
{
	const std::string head = "no\nno\np\nd\n";
	// Wraps why in the fixed words around it. The line end in front makes the match start at the
	// beginning of a line, and the text runs on to the door's own message and status, so nothing
	// can stand in between unnoticed.
	auto refused = [](const std::string &why) {
		return "\nrefused: the file ends " + why +
		    "\nthe door stops with \"m00h, error in .cfg, please tell "
		    "sysop!\" (status 3)\n";
	};
	// The missing end lines are five less those present, and the sections to close start with the
	// one the file ends in. Three end lines (5 to 7) leave the file in section 4, so two are
	// missing, for sections 4 to 5. The wording is "at line" when the last line is an entry and
	// "after line" when it is an end line.
	return {
	    {"one end line missing", head + "~\n~\n~\n~\nlast\n", checkrefused,
		{},
		{refused("in section 5, description lines to draw from at "
			 "line 9 before its fifth end line: add 1 end line (a "
			 "line that begins with \"~\", with its line end) to "
			 "close section 5")}},
	    {"two, after an end line", head + "~\n~\n~\n", checkrefused, {},
		{refused("in section 4, advertisement templates after line 7 "
			 "before its fifth end line: add 2 end lines (a line "
			 "that begins with \"~\", with its line end) to close "
			 "sections 4 to 5")}},
	    {"all five", head, checkrefused, {},
		{refused("in free text at line 4 before its fifth end line: "
			 "add 5 end lines (a line that begins with \"~\", with "
			 "its line end) to close sections 1 to 5")}},
	};
}

// The template must exist before the cases run, or those that expect "ok" would warn that it
// cannot be opened. It shares the directory with c.cfg, which runcases writes.
TEST(Checker, ConfigurationsOfTheDoorsTests)
{
	tmpdir dir;
	writefile(dir / "t.txt", "ad\n");
	runcases(doorcases(dir / "t.txt"), dir);
	runcases(refusalcases(), dir);
}

// Both files must be there: t.txt because a line in a text section is taken for a template path
// only if it names a file, and "my ad.txt" because an existing path with blanks is to pass without
// a warning.
TEST(Checker, ShiftedSections)
{
	tmpdir dir, work;
	writefile(dir / "t.txt", "ad\n");
	writefile(work / "my ad.txt", "ad\n");
	runcases(shiftcases(dir / "t.txt", work.path), dir);
}

TEST(Checker, SeesWhatTheDoorSees)
{
	// dir takes c.cfg and a directory posing as a template, work the real template, and busy the
	// files that a pattern may hit. They are kept apart so that the contents of one do not add
	// messages to cases about another.
	tmpdir dir, work, busy;
	mkdir((work / "ads").c_str(), 0755);
	writefile(work / "ads/t.txt", "ad\n");
	mkdir((dir / "adsdir").c_str(), 0755);
	// What the door would remove to make its advertisement: files and
	// links of the very name, not a directory, the upload or the
	// description.
	for (const char *f : {"ad1.txt", "ada.txt", "up1.zip", "up2.zip",
		 "file_id.diz", "ad22.txt", "AD4.TXT"})
		writefile(busy / f, "x\n");
	// Links that lead nowhere: the name is taken all the same and has to be listed, so a check
	// that followed the link would miss it.
	ASSERT_EQ(symlink("/nonexistent", (busy / "ad3.txt").c_str()), 0);
	ASSERT_EQ(symlink("/nonexistent", (busy / "adb.txt").c_str()), 0);
	// Matches ad#.txt but must not be listed. So ad$.txt finds four names (ad1, ad3, ada, adb), of
	// which the report shows three "and 1 more".
	mkdir((busy / "ad2.txt").c_str(), 0755);
	// What doors left: two gone, one still at work (it holds the lock).
	tmpdir left;
	// The order matters: mkdir makes one level at a time, so store has to come before the
	// directory inside it.
	for (const char *d : {".nimbrel-AAAAAA", ".nimbrel-BBBBBB", "store",
		 "store/.nimbrel-CCCCCC"})
		ASSERT_EQ(mkdir((left / d).c_str(), 0700), 0);
	// Five bytes, the size that the warning must give for the directory.
	writefile(left / ".nimbrel-AAAAAA/new1.zip", "12345");
	writefile(left / "store/up.zip", "PK");
	// The target is relative to the directory of the link, so it leads to store/up.zip. That is
	// how the leftover directory in store comes into view for an upload checked in left.
	ASSERT_EQ(symlink("store/up.zip", (left / "up.zip").c_str()), 0);
	// An flock belongs to the open file, not to the process, so the checker is kept out by this
	// lock even though it runs in the same process. Should the open fail, the flock on -1 fails as
	// well and ends the test.
	int held = open((left / ".nimbrel-BBBBBB").c_str(), O_RDONLY);
	ASSERT_EQ(flock(held, LOCK_EX), 0);
	runcases(seescases(dir, work, busy, left), dir);
	// Closing gives up the lock, so it has to wait until the cases have run; earlier, BBBBBB would
	// count as left behind too.
	close(held);
}

// Each word a sysop may mean as "off" is read as on, and warned of; the
// words that do switch off, and plain "on" words, are not.
TEST(Checker, SwitchWordsThatMeanOff)
{
	tmpdir dir;
	// on is what the door makes of the line, warned whether the checker suspects that "off" was
	// meant. Only the first two characters decide on "off", so "none" and "no?" switch off; the
	// suspicion needs the whole word, so "offline" is simply on.
	struct {
		const char *line;
		bool on, warned;
	} words[] = {
	    {"off", true, true},
	    {"OFF", true, true},
	    {"false", true, true},
	    {"0", true, true},
	    {"n", true, true},
	    {"disable", true, true},
	    {"disabled", true, true},
	    {"nein", true, true},
	    {"nej", true, true},
	    {" no", true, true},
	    {"\tNo", true, true},
	    {"off\r", true, true}, // and a note of the CR LF
	    {"no", false, false},
	    {"NO", false, false},
	    {"none", false, false},
	    {"nothing", false, false},
	    {"yes", true, false},
	    {"", true, false},
	    {"1", true, false},
	    {"offline", true, false},
	    {"no?", false, false},
	};
	for (const auto &w : words) {
		SCOPED_TRACE(dd_quote(w.line));
		// Tries the word in each switch in turn, with a plain "no" in the other, so that the
		// messages can come only from the word under test.
		for (int sw = 0; sw < 2; sw++) {
			std::string lines[2] = {"no", "no"};
			lines[sw] = w.line;
			// The rest is chosen to stay silent: "p#" has a random character, and section 5 has a
			// line, so switching the description line on brings no warning. Section 4 is empty,
			// which gives cknotemplate when the advertisement is on.
			writefile(dir / "c.cfg",
			    lines[0] + "\n" + lines[1] +
				"\np#\nd\n~\n~\n~\n~\nx\n~\n");
			checked r = check(dir / "c.cfg");
			// Filled in the order in which the checker prints: the switch at its line, then the
			// note on CR LF, then the missing template. names compares the order too, so these
			// steps cannot be swapped.
			std::vector<checkcode> want;
			if (w.warned)
				want.push_back(ckmeantoff);
			if (strchr(w.line, '\r'))
				want.push_back(ckcrlf);
			// Switched on with no template: the door adds nothing.
			if (w.on && sw == 0)
				want.push_back(cknotemplate);
			EXPECT_EQ(names(r.said), names(want)) << r.out;
			std::string what =
			    sw ? "description line" : "advertisement file";
			EXPECT_THAT(r.out,
			    HasSubstr(what + ": " + (w.on ? "on" : "off")))
			    << r.out;
		}
	}
}

// A template the checker's user cannot read: as root every file opens, so
// the checker runs as a user of its own.
TEST(Checker, UnreadableTemplate)
{
	tmpdir dir;
	// The checker may run as another user below, who must be able to pass through the directory to
	// reach c.cfg; otherwise the test would fail on the configuration instead of the template.
	ASSERT_EQ(chmod(dir.path.c_str(), 0755), 0);
	writefile(dir / "t.txt", "ad\n");
	// With no permission bits even the owner is refused, so the test also holds when it is not run
	// as root.
	ASSERT_EQ(chmod((dir / "t.txt").c_str(), 0), 0);
	writefile(dir / "c.cfg",
	    "yes\nno\nad#.txt\nd\n~\n~\n~\n" + dir / "t.txt" + "\n~\n~\n");
	ASSERT_EQ(chmod((dir / "c.cfg").c_str(), 0644), 0);
	runopts o;
	// Root passes over file permissions, so only then is another user needed; an ordinary user
	// could not change to one.
	if (geteuid() == 0)
		o.uid = 65534;
	runresult r = runcmd({publiccopy(BNIMBREL_CHECK), dir / "c.cfg"}, o);
	// A template that cannot be read is a warning (checkwarn), not a refusal.
	EXPECT_EQ(r.status, 1) << r.out;
	EXPECT_THAT(r.out,
	    HasSubstr("warning: this template cannot be opened: "
		      "Permission denied; correct the path"))
	    << r.out;
}

// A missing file is refused, and the report quotes the message with which the door itself would
// stop.
TEST(Checker, MissingFile)
{
	checked r = check("/nonexistent/n.cfg");
	EXPECT_EQ(r.status, checkrefused);
	EXPECT_THAT(r.out, HasSubstr("gawd, ingen .cfg fundet"));
}

// What is not a regular file is refused at once, for what it is: a FIFO
// would otherwise hold the checker for ever, a device feed it without end.
TEST(Checker, PathsThatAreNotAFile)
{
	tmpdir dir;
	mkfifo((dir / "fifo").c_str(), 0644);
	mkdir((dir / "dir").c_str(), 0755);
	// path is given to the program, and says is the first line it must print. The comparison below
	// is of the whole output, so no explanation of lines may appear between that and the refusal.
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
		// checkrefused, as for a configuration that the door stops on.
		EXPECT_EQ(r.status, 2);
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
	// 8 << 20 is 8388608 lines of one byte each. The file itself would fit in the limit of 64 MB;
	// what is kept for each line is meant to exceed it.
	writefile(dir / "c.cfg", std::string(8 << 20, '\n'));
	runopts o;
	o.aslimit = 64ll << 20;
	// The shell runs the program named by $0 in its own place and joins stderr to stdout, because
	// runcmd's out does not hold what goes to stderr.
	runresult r = runcmd({"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1",
				 BNIMBREL_CHECK, dir / "c.cfg"},
	    o);
	EXPECT_EQ(r.status, 3);
	// An exact comparison: no half of a report may come out before the message. The status 3 is
	// checknomem.
	EXPECT_EQ(r.out, "bnimbrel-check: out of memory\n");
}

TEST(Checker, ProgramAndItsOptions)
{
	tmpdir dir;
	writefile(dir / "c.cfg",
	    "no\nno\np\nd\nHi @UN on @NODE, @FN of @FS bytes from "
	    "@UL\n~\n~\n~\n~\n~\n");
	// Gives each macro a value unlike its default in checkopts, so that an option that is not
	// passed on shows in the expanded line.
	runresult r =
	    runcmd({BNIMBREL_CHECK, "--user", "Bob", "--node", "12", "--upload",
		"x.zip", "--size", "9", "--location", "Here", dir / "c.cfg"});
	EXPECT_EQ(r.status, 0);
	EXPECT_THAT(r.out,
	    HasSubstr("\"Hi Bob on 12, x.zip of 9 bytes from Here\\n\""))
	    << r.out;
	// Without a file name there is nothing to check: checkusage.
	EXPECT_EQ(runcmd({BNIMBREL_CHECK}).status, 64);
	// Relative template paths are looked up where --workdir says.
	writefile(dir / "c.cfg", "yes\nno\np#\nd\n~\n~\n~\nt.txt\n~\n~\n");
	writefile(dir / "t.txt", "ad\n");
	r = runcmd({BNIMBREL_CHECK, "--workdir", dir.path, dir / "c.cfg"});
	EXPECT_EQ(r.status, 0) << r.out;
	// A working directory that does not exist is an error of the command line, hence 64, and not a
	// warning about the template.
	r = runcmd(
	    {BNIMBREL_CHECK, "--workdir", "/nonexistent", dir / "c.cfg"});
	EXPECT_EQ(r.status, 64) << r.out;
	// The largest values still accepted: 2^63 - 1 bytes and a node of 64 characters. The test
	// below tries one more of each. The relative template is now without a working directory,
	// which gives only a note, so the status stays 0.
	r = runcmd({BNIMBREL_CHECK, "--size", "9223372036854775807", "--node",
	    std::string(64, '7'), dir / "c.cfg"});
	EXPECT_EQ(r.status, 0) << r.out;
}

// A command line the checker cannot work with ends with its own status,
// apart from the file's verdicts, and says which option and value.
TEST(Checker, BadUsageAndOptionValues)
{
	tmpdir dir;
	std::string cfg = dir / "c.cfg";
	// A file without any fault, so that a status other than 0 can come only from the command line.
	writefile(cfg, "no\nno\np\nd\n~\n~\n~\n~\n~\n");
	using sv = std::vector<std::string>;
	const std::string usage = "usage: bnimbrel-check";
	// The texts are looked for as parts of the output. Those that begin with the program's name or
	// end in a line end tie down that side of the message as well.
	struct {
		sv args;
		std::string says;
	} cases[] = {
	    {{"--size", "abc", cfg},
		"bnimbrel-check: --size \"abc\": not a number of bytes from 0 "
		"to 9223372036854775807\n"},
	    {{"--size", "-5", cfg}, "--size \"-5\": not a number"},
	    {{"--size", "", cfg}, "--size \"\": not a number"},
	    {{"--size", "12k", cfg}, "--size \"12k\": not a number"},
	    {{"--size", " 12", cfg}, "--size \" 12\": not a number"},
	    {{"--size", "9223372036854775808", cfg},
		"--size \"9223372036854775808\": not a number"},
	    {{"--node", std::string(65, '7'), cfg},
		"--node \"" + std::string(65, '7') +
		    "\": longer than the 64 characters that the door's link "
		    "takes\n"},
	    {{"--workdir", "/nonexistent", cfg},
		"bnimbrel-check: --workdir \"/nonexistent\": No such file or "
		"directory\n"},
	    {{"--workdir", cfg, cfg},
		"--workdir \"" + cfg + "\": Not a directory\n"},
	    {{"--upload", "GAME.ARJ", cfg},
		"--upload \"GAME.ARJ\": the door reads its configuration only "
		"for an upload whose name ends in \".zip\"\n"},
	    {{}, usage},
	    {{cfg, cfg}, usage},
	    {{"--bogus", cfg}, usage},
	    {{"--size"}, usage},
	    {{"--description"}, usage},
	    {{"--description", cfg, cfg}, usage},
	    {{"--description", "--size", "9", cfg}, usage},
	};
	for (const auto &c : cases) {
		// The same shell line as in the memory test, to catch messages on stderr; the arguments of
		// the case follow the program and reach it unchanged, empty ones and those with blanks
		// included.
		sv argv = {"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1",
		    BNIMBREL_CHECK};
		argv.insert(argv.end(), c.args.begin(), c.args.end());
		runresult r = runcmd(argv);
		SCOPED_TRACE(r.out);
		EXPECT_EQ(r.status, 64);
		EXPECT_THAT(r.out, HasSubstr(c.says));
		// Nothing of the file is explained.
		EXPECT_EQ(r.out.find("as the door reads it"),
		    std::string::npos);
	}
}

// The entry the door extends, for the host's hook, from archives made by
// zip itself.
TEST(Checker, DescriptionOfAnArchive)
{
	tmpdir dir;
	writefile(dir / "FILE_ID.DIZ", "diz\n");
	writefile(dir / "readme.txt", "hi\n");
	// With -j zip stores bare names without the directory, so the entry is called FILE_ID.DIZ. It
	// is added second, so a checker that merely took the first entry would fail.
	ASSERT_EQ(runcmd({"/usr/bin/zip", "-qj", dir / "up.zip",
			     dir / "readme.txt", dir / "FILE_ID.DIZ"})
		      .status,
	    0);
	ASSERT_EQ(runcmd({"/usr/bin/zip", "-qj", dir / "none.zip",
			     dir / "readme.txt"})
		      .status,
	    0);
	runresult r = runcmd({BNIMBREL_CHECK, "--description", dir / "up.zip"});
	EXPECT_EQ(r.status, 0);
	// The name comes back as the archive spells it, in capitals here, so that the hook can ask for
	// that very entry.
	EXPECT_EQ(r.out, "FILE_ID.DIZ\n");
	r = runcmd({BNIMBREL_CHECK, "--description", dir / "none.zip"});
	EXPECT_EQ(r.status, 1);
	// The reason goes to stderr. stdout has to stay empty, as the hook would take text there for
	// the name of an entry.
	EXPECT_EQ(r.out, "");
}

// Every message of the table has a case above that makes the checker print
// it (the cases check that it does).
TEST(Checker, EveryMessageHasACase)
{
	// The builders need these only to form paths. No case is run here, so the directories stay
	// empty and "t" and "w" need not exist.
	tmpdir dir, work, busy, left;
	std::set<checkcode> seen;
	for (const auto &cases : {doorcases("t"), shiftcases("t", "w"),
		 seescases(dir, work, busy, left), refusalcases()})
		for (const checkcase &c : cases)
			seen.insert(c.codes.begin(), c.codes.end());
	// A new row in checkmsgs fails here until some case lists its code; runcases in turn fails if
	// the checker does not print what a case lists.
	for (const checkmsg &m : checkmsgs)
		EXPECT_TRUE(seen.count(m.code)) << "no case prints: " << m.text;
}

// words filled into lines of at most 79 characters, the first after
// first, the others after more. A roff line that would begin with a
// control character gets a zero-width one in front.
std::string wrapped(const std::string &words, const std::string &first,
    const std::string &more, bool roff)
{
	std::string s, line = first;
	bool bare = true; // no word on the line yet
	// Reading by words drops the blanks and line ends between them, so the spacing of words has no
	// effect on the result.
	std::istringstream in(words);
	for (std::string w; in >> w;) {
		// The 1 is the blank before the word: a line of 70 characters still takes a word of 8 (79)
		// but not one of 9. A line without a word takes the next one whatever its length, so a
		// long word overflows instead of being split or leaving an empty line.
		if (!bare && line.size() + 1 + w.size() > 79) {
			s += line + "\n";
			line = more;
			bare = true;
		}
		if (!bare)
			line += ' ';
		else if (roff && (w[0] == '.' || w[0] == '\''))
			line += "\\&";
		line += w;
		bare = false;
	}
	// The last line has not been stored yet. Without any words the result is first and a line end.
	return s + line + "\n";
}

// The manuals' lists of the warnings, from the table: the README's items
// in Markdown, the manual page's in roff. A "{NAME}" shows as the word in
// italics.
std::string doclist(bool roff)
{
	std::string s;
	for (const checkmsg &m : checkmsgs) {
		// Joined with "; " as the checker prints them, so that a reader finds the words of a
		// report in the manuals.
		std::string text = m.text;
		if (m.fix[0])
			text += std::string("; ") + m.fix;
		// Only notes are marked, as the lists are introduced as warnings.
		std::string line = m.kind == checknote ? "note: " : "";
		for (size_t i = 0; i < text.size(); i++) {
			char c = text[i];
			// Stays npos for any other character and for a "{" that is never closed, which is then
			// copied as ordinary text.
			size_t e =
			    c == '{' ? text.find('}', i) : std::string::npos;
			if (e != std::string::npos) {
				std::string name;
				for (size_t j = i + 1; j < e; j++)
					name += (char)tolower(text[j]);
				line += roff ? "\\fI" + name + "\\fP"
					     : "*" + name + "*";
				// Goes on from the "}", which the loop's own step passes: "{LINE}" becomes
				// "*line*" in Markdown and "\fIline\fP" in roff, and nothing of the name is copied
				// twice.
				i = e;
			} else if (roff && (c == '-' || c == '\\')) {
				// In roff a bare "-" may be set as a hyphen, which spoils options such as
				// --workdir when they are copied, and a backslash begins an escape.
				line += c == '-' ? "\\-" : "\\e";
			} else if (!roff && strchr("\\*[]<`", c)) {
				// These characters could be taken as Markdown and get a backslash in front. strchr
				// would also find a NUL, but text comes from C strings and holds none.
				line += {'\\', c};
			} else {
				line += c;
			}
		}
		// In roff the item's mark stands on a line of its own; in Markdown "- " opens the item and
		// two blanks keep the later lines in it. Wrapping comes last, so the 79 characters include
		// the markup.
		s += roff ? ".IP \\(bu 2\n" + wrapped(line, "", "", true)
			  : wrapped(line, "- ", "  ", false);
	}
	return s;
}

TEST(Checker, ManualsMatchTheTable)
{
	std::string src = NIMBREL_SOURCE;
	// The two strings are the words of the manual around its list. Changing them there, or
	// changing a row of checkmsgs, means changing the other side as well.
	expectdocpart(src + "/README.md",
	    "italics stands for what the checker fills in:\n\n",
	    "\nA file that ends", doclist(false));
	expectdocpart(src + "/doc/bnimbrel-check.1",
	    "A word in italics stands for what is filled in.\n",
	    ".SH EXIT STATUS\n", doclist(true));
}

} // namespace
