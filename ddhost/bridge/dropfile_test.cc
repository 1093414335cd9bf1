/*
 * Checks how drop files become dropfile records, which texts are refused and with what message,
 * and that a password reaches neither. Builders such as door32() make a complete text, taking
 * edits as line number and new text, then a count of lines to keep and a line end. The functions
 * near the top give the record the unedited text should yield, so a row states only how its own
 * differs. Records are compared through fields(), where a value turning up unexpectedly fails too.
 * Some tests read real files in a temporary directory through dropread, others hand text and a
 * name to dropparse.
 */
#include "dropfile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include <gtest/gtest.h>

#include "dropfiles.h"
#include "io.h"
#include "testutil.h"

namespace {

// Every field, to compare records whole.
std::string fields(const dropfile &d)
{
	// The format's name leads the string, so two records with equal values but different formats
	// still compare unequal.
	std::string s = dropkindof(d.format).name;
	auto num = [&](const char *n, long long v) {
		s += std::string(" ") + n + "=" + std::to_string(v);
	};
	// Texts are quoted, so an empty one shows as such and a stray blank at either end is visible
	// in a failed comparison.
	auto text = [&](const char *n, const std::string &v) {
		s += std::string(" ") + n + "=" + dd_quote(v);
	};
	num("comm", d.comm);
	num("handle", d.handle);
	num("baud", d.baud);
	num("node", d.node);
	text("bbs", d.bbs);
	num("record", d.record);
	text("realname", d.realname);
	text("alias", d.alias);
	text("location", d.location);
	text("phone", d.phone);
	text("lastcall", d.lastcall);
	text("sysop", d.sysop);
	num("security", d.security);
	num("calls", d.calls);
	num("minutes", d.minutes);
	num("seconds", d.seconds);
	num("emulation", d.emulation);
	num("screenlines", d.screenlines);
	num("expert", d.expert);
	text("first", d.first);
	text("last", d.last);
	return s;
}

// What door32() should yield when nothing is edited. Location, phone, last call, sysop, calls and
// page length stay at their defaults, so a reader that filled one of them from this format would
// fail the comparison.
dropfile door32file()
{
	dropfile d;
	d.format = dropdoor32;
	d.comm = droptelnet;
	d.handle = 7;
	d.baud = 38400;
	d.node = 3;
	d.bbs = "Nimbrel Test BBS v1.0";
	d.record = 42;
	d.realname = "Jane Doe";
	d.alias = "JD";
	d.security = 100;
	d.minutes = 57;
	// The format gives only minutes; the reader works out the seconds, 57 * 60 = 3420.
	d.seconds = 3420;
	d.emulation = 1;
	return d;
}

// What doorsys() should yield. Its port is COM0:, hence droplocal and a handle left at its
// default. The password in the text has no counterpart here.
dropfile doorsysfile()
{
	dropfile d;
	d.format = dropdoorsys;
	d.comm = droplocal;
	d.baud = 38400;
	d.node = 3;
	d.record = 42;
	d.realname = "Jane Doe";
	d.alias = "JD";
	d.location = "Springfield, IL";
	d.phone = "555-0100";
	// Kept as the text it was, with the file's own separators: dashes here, slashes in the
	// CHAIN.TXT record. No date is parsed.
	d.lastcall = "03-14-24";
	d.sysop = "Sam Sysop";
	d.security = 100;
	d.calls = 27;
	d.minutes = 57;
	d.seconds = 3420;
	d.emulation = 1;
	d.screenlines = 24;
	return d;
}

// DORINFO3.DEF as a BBS writes it for node 3.
dropfile dorinfofile()
{
	dropfile d;
	d.format = dropdorinfo;
	d.comm = droplocal;
	// No line of the file holds this. It comes from the digit in the name DORINFO3.DEF, so the
	// same text under DORINFO.DEF gives node 0.
	d.node = 3;
	d.bbs = "Nimbrel Test BBS";
	// The file has the two names on lines of their own, 7 and 8. They are kept apart as well as
	// joined in realname; the records for the other formats leave first and last empty.
	d.first = "JANE";
	d.last = "DOE";
	d.realname = "JANE DOE";
	d.location = "Springfield, IL";
	d.emulation = 1;
	d.security = 100;
	d.minutes = 57;
	d.seconds = 3420;
	return d;
}

// CHAIN.TXT of a later WWIV: no node, the seconds whole.
dropfile chainfile()
{
	dropfile d;
	d.format = dropchain;
	d.comm = droplocal;
	d.baud = 38400;
	d.bbs = "Nimbrel Test BBS";
	d.record = 42;
	d.realname = "Jane Doe";
	d.alias = "JD";
	d.lastcall = "03/14/24";
	d.sysop = "Sam Sysop";
	d.security = 100;
	d.minutes = 57;
	d.seconds = 3420;
	d.emulation = 1;
	d.screenlines = 24;
	return d;
}

// SFDOORS.DAT, CALLINFO.BBS and DOORFILE.SR: what the bridge uses of
// them, and the page length.
dropfile sfdoorsfile()
{
	dropfile d;
	d.format = dropsfdoors;
	d.comm = droplocal;
	d.node = 3;
	d.realname = "Jane Doe";
	d.location = "Springfield, IL";
	d.minutes = 57;
	d.seconds = 3420;
	return d;
}

dropfile callinfofile()
{
	dropfile d;
	d.format = dropcallinfo;
	d.comm = droplocal;
	d.node = 3;
	d.realname = "Jane Doe";
	d.location = "Springfield, IL";
	d.minutes = 57;
	d.seconds = 3420;
	d.screenlines = 24;
	return d;
}

// No node: the command line gives it.
dropfile doorfilefile()
{
	dropfile d;
	d.format = dropdoorfile;
	d.comm = droplocal;
	d.realname = "Jane Doe";
	d.alias = "JD";
	d.minutes = 57;
	d.seconds = 3420;
	d.screenlines = 24;
	return d;
}

// Takes one character off, so the text must not be empty. After an LF ending nothing of the line
// end is left; after CR LF the CR stays, and the reader has to drop that too.
std::string unended(std::string s)
{
	s.pop_back();
	return s;
}

// The record is taken by value, so a change made for one row does not reach another row built from
// the same function.
template <class F> dropfile with(dropfile d, F change)
{
	change(d);
	return d;
}

// Each row writes its text under its name, reads it with the format left open, and compares the
// whole record. Names and texts are paired on purpose: a known name settles the format, while one
// such as drop.txt makes the reader go by the text.
TEST(Dropfile, ReadsTheFilesBbsPackagesWrite)
{
	struct row {
		const char *what;
		std::string name;
		std::string text;
		dropfile want;
	};
	// The reader keeps at most 299 characters of a text. The 500 here are well past that, and the
	// rest is dropped without an error.
	const std::string longname(500, 'n'), cut(299, 'n');
	const row rows[] = {
	    {"DOOR32.SYS with CR LF", "DOOR32.SYS", door32(), door32file()},
	    {"LF, outer blanks and tabs, no last line end", "DOOR32.SYS",
		unended(door32({{2, "7  "}, {6, " Jane Doe \t"}}, 11, "\n")),
		door32file()},
	    {"local: the handle line is not read", "DOOR32.SYS",
		door32({{1, "0"}, {2, "none"}}),
		with(door32file(),
		    [](dropfile &d) {
			    d.comm = droplocal;
			    d.handle = -1;
		    })},
	    {"serial: not read either, the bridge refusing the comm type",
		"DOOR32.SYS", door32({{1, "1"}, {2, "none"}}),
		with(door32file(),
		    [](dropfile &d) {
			    d.comm = dropserial;
			    d.handle = -1;
		    })},
	    {"no emulation or node (optional)", "DOOR32.SYS", door32({}, 9),
		with(door32file(),
		    [](dropfile &d) {
			    d.emulation = 0;
			    d.node = 0;
		    })},
	    {"blank optional lines", "DOOR32.SYS",
		door32({{10, ""}, {11, " "}}),
		with(door32file(),
		    [](dropfile &d) {
			    d.emulation = 0;
			    d.node = 0;
		    })},
	    {"extra lines after the last", "DOOR32.SYS",
		door32() + "extra\r\nmore\r\n", door32file()},
	    {"DORINFO3.DEF: the node from its name, the name from two lines",
		"DORINFO3.DEF", dorinfo(), dorinfofile()},
	    {"in lower case, node 12, no FOSSIL line", "/bbs/dorinfo12.def",
		dorinfo({}, 12),
		with(dorinfofile(), [](dropfile &d) { d.node = 12; })},
	    {"a one-word handle, COM2 (standard input and output)",
		"DORINFO3.DEF", dorinfo({{4, "COM2"}, {8, ""}}),
		with(dorinfofile(),
		    [](dropfile &d) {
			    d.comm = droplocal;
			    d.last = "";
			    d.realname = "JANE";
		    })},
	    {"a port past COM4 is serial", "DORINFO3.DEF",
		dorinfo({{4, "COM5:"}}),
		with(dorinfofile(), [](dropfile &d) { d.comm = dropserial; })},
	    {"DORINFO.DEF names no node", "DORINFO.DEF", dorinfo(),
		with(dorinfofile(), [](dropfile &d) { d.node = 0; })},
	    {"nine digits are a node", "DORINFO123456789.DEF", dorinfo(),
		with(dorinfofile(), [](dropfile &d) { d.node = 123456789; })},
	    {"ten are none", "DORINFO1234567890.DEF", dorinfo(),
		with(dorinfofile(), [](dropfile &d) { d.node = 0; })},
	    {"no first name: the caller is their last name alone",
		"DORINFO3.DEF", dorinfo({{7, ""}}),
		with(dorinfofile(),
		    [](dropfile &d) {
			    // The same rule from the other side: with only a last name, realname is "DOE" with
			    // no space before it.
			    d.first = "";
			    d.realname = "DOE";
		    })},
	    {"a long name is cut to 299", "DOOR32.SYS", door32({{6, longname}}),
		with(door32file(), [&](dropfile &d) { d.realname = cut; })},
	    {"a NUL ends a text", "DOOR32.SYS",
		door32({{7, std::string("J\0D", 3)}}),
		with(door32file(), [](dropfile &d) { d.alias = "J"; })},
	    {"leading zeros", "DOOR32.SYS", door32({{9, "0000000000000057"}}),
		door32file()},
	    {"the largest number, 2147483647", "DOOR32.SYS",
		door32({{9, "2147483647"}}),
		with(door32file(),
		    [](dropfile &d) {
			    // The largest value accepted. The seconds come to 128849018820, far past 32 bits,
			    // so the multiplication needs the LL and the field needs a wide type.
			    d.minutes = 2147483647;
			    d.seconds = 2147483647LL * 60;
		    })},
	    {"emulation 4", "DOOR32.SYS", door32({{10, "4"}}),
		with(door32file(), [](dropfile &d) { d.emulation = 4; })},
	    {"the name in any case", "door32.sys", door32(), door32file()},
	    {"DOOR.SYS with CR LF", "DOOR.SYS", doorsys(), doorsysfile()},
	    {"lower-case y and gr, a port on standard input and output",
		"/bbs/node3/door.sys",
		doorsys({{1, "com2"}, {20, "gr"}, {22, "y"}}),
		with(doorsysfile(), [](dropfile &d) { d.expert = 1; })},
	    {"COM4: is the last on standard input and output", "DOOR.SYS",
		doorsys({{1, "COM4:"}}), doorsysfile()},
	    {"COM5: is serial", "DOOR.SYS", doorsys({{1, "COM5:"}}),
		with(doorsysfile(), [](dropfile &d) { d.comm = dropserial; })},
	    {"a UTF-8 byte order mark is passed over", "DOOR32.SYS",
		"\xef\xbb\xbf" + door32(), door32file()},
	    {"and guessed past", "drop.txt", "\xef\xbb\xbf" + doorsys(),
		doorsysfile()},
	    {"ends after the minutes left", "DOOR.SYS", doorsys({}, 19, "\n"),
		with(doorsysfile(),
		    [](dropfile &d) {
			    d.emulation = 0;
			    d.screenlines = 0;
			    d.record = 0;
			    d.sysop = "";
			    d.alias = "";
		    })},
	    {"ends before the handle", "DOOR.SYS", doorsys({}, 35),
		with(doorsysfile(), [](dropfile &d) { d.alias = ""; })},
	    {"seconds left sooner than the minutes", "DOOR.SYS",
		doorsys({{18, "3000"}}),
		with(doorsysfile(), [](dropfile &d) { d.seconds = 3000; })},
	    {"seconds left later than the minutes", "DOOR.SYS",
		doorsys({{18, "9999"}}), doorsysfile()},
	    {"NG and RIP", "DOOR.SYS", doorsys({{20, "ng"}, {1, "COM0"}}),
		with(doorsysfile(), [](dropfile &d) { d.emulation = 0; })},
	    {"RIP", "DOOR.SYS", doorsys({{20, "RIP"}}),
		with(doorsysfile(), [](dropfile &d) { d.emulation = 3; })},
	    {"7E is plain text too", "DOOR.SYS", doorsys({{20, "7e"}}),
		with(doorsysfile(), [](dropfile &d) { d.emulation = 0; })},
	    {"another name: DOOR.SYS by its port", "drop.txt", doorsys(),
		doorsysfile()},
	    {"its port in lower case", "drop.txt", doorsys({{1, "com0:"}}),
		doorsysfile()},
	    {"another name: DOOR32.SYS otherwise", "drop.txt", door32(),
		door32file()},
	    {"CHAIN.TXT with CR LF", "CHAIN.TXT", chain(), chainfile()},
	    {"an older CHAIN.TXT ends after the seconds left",
		"/bbs/node3/chain.txt", chain({}, 16, "\n"),
		with(chainfile(),
		    [](dropfile &d) {
			    d.baud = 0;
			    d.bbs = "";
			    d.sysop = "";
		    })},
	    {"whole seconds, not a minute's worth: the minutes begun",
		"CHAIN.TXT", chain({{16, "2730"}}),
		with(chainfile(),
		    [](dropfile &d) {
			    // Minutes are rounded up: 2730 seconds are 45.5 minutes and give 46. The seconds
			    // keep the exact value.
			    d.seconds = 2730;
			    d.minutes = 46;
		    })},
	    {"a fraction is dropped; ASCII, local, COM0", "CHAIN.TXT",
		chain({{16, "59.999"}, {14, "0"}, {15, "0"}, {20, "0"},
		    {21, "0"}}),
		with(chainfile(),
		    [](dropfile &d) {
			    // The fraction goes first, 59.999 becoming 59 and not 60; the minutes are then
			    // rounded up from 59 seconds to 1.
			    d.seconds = 59;
			    d.minutes = 1;
			    d.emulation = 0;
			    d.baud = 0;
		    })},
	    {"COM port 4 is the last on standard input and output", "CHAIN.TXT",
		chain({{21, "4"}}), chainfile()},
	    {"COM port 5 is serial", "CHAIN.TXT", chain({{21, "5"}}),
		with(chainfile(), [](dropfile &d) { d.comm = dropserial; })},
	    {"no time left", "CHAIN.TXT", chain({{16, "0.000000"}}),
		with(chainfile(),
		    [](dropfile &d) {
			    // Rounding up must not turn no time into a minute: 0 seconds give 0 minutes.
			    d.seconds = 0;
			    d.minutes = 0;
		    })},
	    {"SFDOORS.DAT with CR LF", "SFDOORS.DAT", sfdoors(), sfdoorsfile()},
	    {"in lower case, LF, outer blanks, no last line end",
		"/bbs/node3/sfdoors.dat",
		unended(sfdoors({{2, " Jane Doe  "}, {7, "57 "},
				    {32, "Springfield, IL \t"}},
		    32, "\n")),
		sfdoorsfile()},
	    {"ends after the minutes left: no node, no place", "SFDOORS.DAT",
		sfdoors({}, 7),
		with(sfdoorsfile(),
		    [](dropfile &d) {
			    d.node = 0;
			    d.location = "";
		    })},
	    {"what the bridge has no use for is passed over, however written",
		"SFDOORS.DAT",
		sfdoors({{1, "#42"}, {5, "38400 bps"}, {10, "yes"},
		    {11, "high"}, {20, ""}}),
		sfdoorsfile()},
	    {"an over-long password with a NUL in it", "SFDOORS.DAT",
		sfdoors({{3, std::string(60000, 'p') + '\0' + "x"}}),
		sfdoorsfile()},
	    {"COM port 2 is on standard input and output", "SFDOORS.DAT",
		sfdoors({{6, "2"}}), sfdoorsfile()},
	    {"COM port 5 is serial", "SFDOORS.DAT", sfdoors({{6, "5"}}),
		with(sfdoorsfile(), [](dropfile &d) { d.comm = dropserial; })},
	    {"CALLINFO.BBS with CR LF", "CALLINFO.BBS", callinfo(),
		callinfofile()},
	    {"in lower case, ends after the minutes left",
		"/bbs/node3/callinfo.bbs", callinfo({}, 5, "\n"),
		with(callinfofile(),
		    [](dropfile &d) {
			    // Five lines reach as far as the minutes left. The page length and node come later
			    // and stay 0.
			    d.node = 0;
			    d.screenlines = 0;
		    })},
	    {"a remote caller on COM1 is on standard input and output",
		"CALLINFO.BBS",
		callinfo(
		    {{2, "3"}, {28, "REMOTE"}, {29, "COM1"}, {31, "9600"}}),
		callinfofile()},
	    {"com4: in lower case, and the password blank", "CALLINFO.BBS",
		callinfo({{7, ""}, {29, "com4:"}}), callinfofile()},
	    {"COM5 is serial", "CALLINFO.BBS", callinfo({{29, "COM5"}}),
		with(callinfofile(), [](dropfile &d) { d.comm = dropserial; })},
	    {"a blank COM port is a local caller's", "CALLINFO.BBS",
		unended(callinfo({{29, "  "}})), callinfofile()},
	    {"DOORFILE.SR with CR LF", "DOORFILE.SR", doorfile(),
		doorfilefile()},
	    {"ANSI and IBM graphics unknown, in lower case, no last line end",
		"doorfile.sr", unended(doorfile({{2, "-1"}, {3, "-1"}})),
		doorfilefile()},
	    {"no real name: seven lines", "DOORFILE.SR", doorfile({}, 7),
		with(doorfilefile(), [](dropfile &d) { d.realname = ""; })},
	    {"minutes unknown: no limit", "DOORFILE.SR", doorfile({{7, "-1"}}),
		with(doorfilefile(),
		    [](dropfile &d) {
			    // In this format -1 in the minutes stands for unknown and becomes the largest
			    // number, so that no limit applies. Other negative numbers are refused: -2 has a
			    // row among the malformed files.
			    d.minutes = 2147483647;
			    d.seconds = 2147483647LL * 60;
		    })},
	    {"no minutes allowed", "DOORFILE.SR", doorfile({{7, "0"}}),
		with(doorfilefile(),
		    [](dropfile &d) {
			    // A plain 0 is a real answer, a caller with no time, and must not be mixed up with
			    // the -1 above.
			    d.minutes = 0;
			    d.seconds = 0;
		    })},
	    {"a port past 4 is serial", "DOORFILE.SR", doorfile({{6, "5"}}),
		with(doorfilefile(), [](dropfile &d) { d.comm = dropserial; })},
	};
	// The rows with a path in their name need these directories, as a name is joined to the
	// temporary directory. They show that only the last part of the path decides the format,
	// whatever directory it is in.
	tmpdir dir;
	mkdir((dir / "bbs").c_str(), 0700);
	mkdir((dir / "bbs/node3").c_str(), 0700);
	// One flag for each format, set by the rows and checked after the loop, so a format added to
	// the enumeration without a row here fails the test.
	bool read[dropformats] = {};
	for (const row &r : rows) {
		SCOPED_TRACE(r.what);
		std::string path = dir / r.name;
		writefile(path, r.text);
		dropfile d;
		std::string err;
		// With dropany the reader picks the format itself. The path, not the text, has the first
		// say.
		EXPECT_TRUE(dropread(path, dropany, &d, &err)) << err;
		EXPECT_EQ(fields(d), fields(r.want));
		read[r.want.format] = true;
		// Many rows share a name, so the file goes before the next row and none can be reading
		// what an earlier one left.
		unlink(path.c_str());
	}
	// A new format needs its files here, as the packages that write it
	// write them.
	for (int f = dropany + 1; f < dropformats; f++)
		EXPECT_TRUE(read[f]) << "no file of " << dropkinds[f].name;
}

// A format passed in outranks both the name and the text. The first call reads DOOR.SYS text under
// a DOOR32.SYS name; the second forces the wrong format on a rightly named file and has to fail on
// its first line.
TEST(Dropfile, AFormatGivenOverridesTheName)
{
	dropfile d;
	std::string err;
	ASSERT_TRUE(dropparse(doorsys(), "DOOR32.SYS", dropdoorsys, &d, &err))
	    << err;
	EXPECT_EQ(fields(d), fields(doorsysfile()));
	EXPECT_FALSE(dropparse(doorsys(), "DOOR.SYS", dropdoor32, &d, &err));
	EXPECT_EQ(err, "DOOR.SYS:1: comm type is not a number: \"COM0:\"");

	// DORINFOx.DEF by --dropformat under any name: only a name of its own
	// pattern gives a node.
	struct {
		// The node needs the whole pattern: DORINFO, digits, .DEF. A letter in the digits' place
		// or another extension gives 0, and so does an empty name, which must not upset the search
		// for the digits.
		const char *name;
		long long node;
	} names[] = {{"drop", 0}, {"/bbs/x.def", 0}, {"DORINFO.DEF", 0},
	    {"DORINFOA.DEF", 0}, {"dorinfo7.def", 7}, {"DORINFO12.TXT", 0},
	    {"", 0}};
	for (auto &n : names) {
		SCOPED_TRACE(n.name);
		ASSERT_TRUE(dropparse(dorinfo(), n.name, dropdorinfo, &d, &err))
		    << err;
		// The same record is reused through the loop, and DORINFO12.TXT follows dorinfo7.def, so a
		// 7 left over from the call before would show here.
		EXPECT_EQ(d.node, n.node);
		EXPECT_EQ(d.realname, "JANE DOE");
	}
}

TEST(Dropfile, MalformedFilesNameTheirLine)
{
	// The texts are edited from complete ones, so the line under test is the only thing wrong with
	// them.
	struct row {
		std::string text;
		const char *name;
		std::string err; // after "NAME:"
	};
	// Some values are chosen to trip a careless parser. 4294967303 is 2^32 + 7, which cut to 32
	// bits would pass as handle 7. A hundred nines and an "x" are "not a number" and not "too
	// large", as a stray character is reported before size. The message shows at most 40
	// characters: 39 nines and an "x" fit whole, anything longer ends in "...". Control characters
	// appear escaped, so a file cannot send them to the terminal through an error.
	const row rows[] = {
	    {door32({{2, "x"}}), "DOOR32.SYS",
		"2: socket handle is not a number: \"x\""},
	    {door32({{2, "-1"}}), "DOOR32.SYS",
		"2: socket handle is a negative number: \"-1\""},
	    {door32({{2, ""}}), "DOOR32.SYS",
		"2: socket handle is not a number: \"\""},
	    {door32({{2, "4294967303"}}), "DOOR32.SYS",
		"2: socket handle is too large: \"4294967303\""},
	    {door32({{1, "3"}}), "DOOR32.SYS",
		"1: comm type is not 0, 1 or 2: \"3\""},
	    {door32({{1, "telnet"}}), "DOOR32.SYS",
		"1: comm type is not a number: \"telnet\""},
	    {door32({{3, "38400 bps"}}), "DOOR32.SYS",
		"3: baud rate is not a number: \"38400 bps\""},
	    {door32({{5, "4 2"}}), "DOOR32.SYS",
		"5: user record number is not a number: \"4 2\""},
	    {door32({{8, "+100"}}), "DOOR32.SYS",
		"8: security level is not a number: \"+100\""},
	    {door32({{9, "2147483648"}}), "DOOR32.SYS",
		"9: minutes left is too large: \"2147483648\""},
	    // A caller's time below zero, as some BBSes write one that is
	    // over: said as such, not as no number.
	    {door32({{9, "-5"}}), "DOOR32.SYS",
		"9: minutes left is a negative number: \"-5\""},
	    {door32({{9, "-"}}), "DOOR32.SYS",
		"9: minutes left is not a number: \"-\""},
	    {door32({{9, "--5"}}), "DOOR32.SYS",
		"9: minutes left is not a number: \"--5\""},
	    {door32({{10, "5"}}), "DOOR32.SYS",
		"10: emulation is not 0 to 4: \"5\""},
	    {door32({{11, "n3"}}), "DOOR32.SYS",
		"11: node is not a number: \"n3\""},
	    {door32({{9, std::string(100, '9') + "x"}}), "DOOR32.SYS",
		"9: minutes left is not a number: \"" + std::string(40, '9') +
		    "\"..."},
	    {door32({{9, std::string(39, '9') + "x"}}), "DOOR32.SYS",
		"9: minutes left is not a number: \"" + std::string(39, '9') +
		    "x\""},
	    {door32({{3, "\x1b[2J"}}), "DOOR32.SYS",
		"3: baud rate is not a number: \"\\x1b[2J\""},
	    // The time left is needed: left blank, it is not taken as none.
	    {door32({{9, ""}}), "DOOR32.SYS",
		"9: minutes left is not a number: \"\""},
	    {doorsys({{19, ""}}), "DOOR.SYS",
		"19: minutes left is not a number: \"\""},
	    {dorinfo({{12, " "}}), "DORINFO1.DEF",
		"12: minutes left is not a number: \"\""},
	    {chain({{16, ""}}), "CHAIN.TXT",
		"16: seconds left is not a number: \"\""},
	    {door32({}, 5), "DOOR32.SYS",
		"6: the file ends here; DOOR32.SYS needs 9 lines"},
	    {door32({}, 8, "\n"), "DOOR32.SYS",
		"9: the file ends here; DOOR32.SYS needs 9 lines"},
	    {"", "DOOR32.SYS",
		"1: the file ends here; DOOR32.SYS needs 9 lines"},
	    // The name, in any case, chooses the format over the content.
	    {door32(), "Door.Sys", "1: port is not COMn: \"2\""},
	    {doorsys(), "door32.sys",
		"1: comm type is not a number: \"COM0:\""},
	    {doorsys({{1, "LPT1"}}), "DOOR.SYS",
		"1: port is not COMn: \"LPT1\""},
	    {doorsys({{1, "COM:"}}), "DOOR.SYS",
		"1: port is not COMn: \"COM:\""},
	    {doorsys({{4, "x"}}), "DOOR.SYS", "4: node is not a number: \"x\""},
	    {doorsys({{19, "-5"}}), "DOOR.SYS",
		"19: minutes left is a negative number: \"-5\""},
	    {doorsys({{18, "lots"}}), "DOOR.SYS",
		"18: seconds left is not a number: \"lots\""},
	    {doorsys({{20, "XX"}}), "DOOR.SYS",
		"20: graphics mode is not GR, NG, RIP or 7E: \"XX\""},
	    {doorsys({{22, "maybe"}}), "DOOR.SYS",
		"22: expert mode is not Y or N: \"maybe\""},
	    {doorsys({{26, "#42"}}), "DOOR.SYS",
		"26: user record number is not a number: \"#42\""},
	    {doorsys({}, 12), "DOOR.SYS",
		"13: the file ends here; DOOR.SYS needs 19 lines"},
	    {doorsys({}, 18), "DOOR.SYS",
		"19: the file ends here; DOOR.SYS needs 19 lines"},
	    {dorinfo({{4, "LPT1"}}), "DORINFO1.DEF",
		"4: port is not COMn: \"LPT1\""},
	    {dorinfo({{6, "x"}}), "DORINFO1.DEF",
		"6: network type is not a number: \"x\""},
	    {dorinfo({{10, "7"}}), "DORINFO1.DEF",
		"10: graphics is not 0 to 4: \"7\""},
	    {dorinfo({{11, "high"}}), "DORINFO1.DEF",
		"11: security level is not a number: \"high\""},
	    {dorinfo({{12, "-3"}}), "DORINFO1.DEF",
		"12: minutes left is a negative number: \"-3\""},
	    {dorinfo({}, 11), "DORINFO1.DEF",
		"12: the file ends here; DORINFOx.DEF needs 12 lines"},
	    {chain({{1, "#42"}}), "CHAIN.TXT",
		"1: user number is not a number: \"#42\""},
	    {chain({{14, "Y"}}), "CHAIN.TXT",
		"14: ANSI flag is not 1 or 0: \"Y\""},
	    {chain({{15, "2"}}), "CHAIN.TXT",
		"15: remote flag is not 1 or 0: \"2\""},
	    {chain({{16, "45 min"}}), "CHAIN.TXT",
		"16: seconds left is not a number: \"45 min\""},
	    {chain({{16, "-60.000000"}}), "CHAIN.TXT",
		"16: seconds left is a negative number: \"-60.000000\""},
	    {chain({{16, ".5"}}), "CHAIN.TXT",
		"16: seconds left is not a number: \".5\""},
	    {chain({{16, "2700.0.0"}}), "CHAIN.TXT",
		"16: seconds left is not a number: \"2700.0.0\""},
	    {chain({{16, "2147483648.000000"}}), "CHAIN.TXT",
		"16: seconds left is too large: \"2147483648.000000\""},
	    {chain({{21, "COM1"}}), "CHAIN.TXT",
		"21: COM port is not a number: \"COM1\""},
	    {chain({}, 15), "CHAIN.TXT",
		"16: the file ends here; CHAIN.TXT needs 16 lines"},
	    {sfdoors({}, 6), "SFDOORS.DAT",
		"7: the file ends here; SFDOORS.DAT needs 7 lines"},
	    {sfdoors({}, 3), "SFDOORS.DAT",
		"4: the file ends here; SFDOORS.DAT needs 7 lines"},
	    {sfdoors({{6, "COM1"}}), "SFDOORS.DAT",
		"6: COM port is not a number: \"COM1\""},
	    {sfdoors({{7, ""}}), "SFDOORS.DAT",
		"7: minutes left is not a number: \"\""},
	    {sfdoors({{7, std::string{'5', '\0', '7'}}}), "SFDOORS.DAT",
		"7: minutes left is not a number: \"5\\x007\""},
	    {sfdoors({{7, "57.5"}}), "SFDOORS.DAT",
		"7: minutes left is not a number: \"57.5\""},
	    {sfdoors({{24, std::string(30000, '9')}}), "SFDOORS.DAT",
		"24: node is too large: \"" + std::string(40, '9') + "\"..."},
	    {callinfo({}, 4), "CALLINFO.BBS",
		"5: the file ends here; CALLINFO.BBS needs 5 lines"},
	    {callinfo({{5, "lots"}}), "CALLINFO.BBS",
		"5: minutes left is not a number: \"lots\""},
	    {callinfo({{23, "24 lines"}}), "CALLINFO.BBS",
		"23: lines per page is not a number: \"24 lines\""},
	    {callinfo({{29, "LPT1"}}), "CALLINFO.BBS",
		"29: COM port is not COMn: \"LPT1\""},
	    {callinfo({{35, "-3"}}), "CALLINFO.BBS",
		"35: node is a negative number: \"-3\""},
	    {doorfile({}, 6), "DOORFILE.SR",
		"7: the file ends here; DOORFILE.SR needs 7 lines"},
	    {doorfile({}, 6, ""), "DOORFILE.SR",
		"2: the file ends here; DOORFILE.SR needs 7 lines"},
	    {doorfile({{4, ""}}), "DOORFILE.SR",
		"4: screen lines is not a number: \"\""},
	    {doorfile({{6, "COM1"}}), "DOORFILE.SR",
		"6: COM port is not a number: \"COM1\""},
	    {doorfile({{7, "-2"}}), "DOORFILE.SR",
		"7: minutes allowed is a negative number: \"-2\""},
	    {doorfile({{7, "unknown"}}), "DOORFILE.SR",
		"7: minutes allowed is not a number: \"unknown\""},
	    {doorfile({{7, "2147483648"}}), "DOORFILE.SR",
		"7: minutes allowed is too large: \"2147483648\""},
	    // Its text does not tell its format: without its name it is
	    // read as DOOR32.SYS.
	    {dorinfo(), "drop.txt",
		"1: comm type is not a number: \"Nimbrel Test BBS\""},
	    {chain(), "drop.txt", "1: comm type is not 0, 1 or 2: \"42\""},
	    {sfdoors(), "drop.txt", "1: comm type is not 0, 1 or 2: \"42\""},
	    {callinfo(), "drop.txt",
		"1: comm type is not a number: \"Jane Doe\""},
	    {doorfile(), "drop.txt", "1: comm type is not a number: \"JD\""},
	    // Where another format keeps its password, a line of a file
	    // that only its text tells is not shown.
	    {sfdoors({{1, "1"}}), "drop.txt",
		"3: baud rate is not a number (not shown: SFDOORS.DAT keeps a "
		"password at line 3; --dropformat names the format)"},
	    {door32({{3, "fast"}}), "drop.txt",
		"3: baud rate is not a number (not shown: SFDOORS.DAT keeps a "
		"password at line 3; --dropformat names the format)"},
	};
	tmpdir dir;
	for (const row &r : rows) {
		std::string path = dir / r.name;
		writefile(path, r.text);
		dropfile d;
		// A marker: a read that fails must leave the caller's record as it was, even when the
		// fault is on a late line and earlier ones were read well.
		d.realname = "untouched";
		std::string err;
		EXPECT_FALSE(dropread(path, dropany, &d, &err)) << r.err;
		// The message starts with the path as it was passed in, directory included, and not with
		// the format's name.
		EXPECT_EQ(err, path + ":" + r.err);
		EXPECT_EQ(d.realname, "untouched") << r.err;
		unlink(path.c_str());
	}
}

// The sample password is "s3cret", and it is searched for in the whole record, so it would be
// found in whichever field it had strayed into.
TEST(Dropfile, ThePasswordIsNeverKept)
{
	dropfile d;
	std::string err;
	ASSERT_TRUE(dropparse(doorsys(), "DOOR.SYS", dropany, &d, &err));
	EXPECT_EQ(fields(d).find("s3cret"), std::string::npos) << fields(d);
	// Nor shown when the file ends after it.
	EXPECT_FALSE(dropparse(doorsys({}, 14), "DOOR.SYS", dropany, &d, &err));
	EXPECT_EQ(err.find("s3cret"), std::string::npos) << err;
}

// Every format by its --dropformat word under a name that tells none, as
// by its own name (DORINFOx.DEF's without a node).
TEST(Dropfile, EachFormatByItsWord)
{
	// Starts past dropany, which stands for no format, and takes in each entry of the table, so a
	// new format is covered without a change here.
	for (int f = dropany + 1; f < dropformats; f++) {
		const dropkind &k = dropkinds[f];
		SCOPED_TRACE(k.name);
		std::string text = dropfiletext(k.format);
		std::string own = k.pattern;
		// With the star taken out, the pattern is a name that fits it with nothing in the star's
		// place. For DORINFOx.DEF that leaves no digits, so both reads below give node 0 and can
		// be compared whole.
		own.erase(std::remove(own.begin(), own.end(), '*'), own.end());
		dropfile want, d;
		std::string err;
		ASSERT_TRUE(dropparse(text, own, dropany, &want, &err)) << err;
		EXPECT_EQ(want.format, k.format);
		// The word must lead back to its own entry. Two formats sharing a word would fail here for
		// one of them.
		ASSERT_EQ(dropbyword(k.word), k.format);
		ASSERT_TRUE(
		    dropparse(text, "drop", dropbyword(k.word), &d, &err))
		    << err;
		EXPECT_EQ(fields(d), fields(want));
	}
	// A word that names no format gives dropany, the same value that means the format is left
	// open, so a caller has to tell the two apart itself.
	EXPECT_EQ(dropbyword("SFDOORS"), dropany);
	EXPECT_EQ(dropbyword(""), dropany);
}

// The password of every format that has one, whatever else the file
// holds: in no field, in no message, the file read or refused.
TEST(Dropfile, NoPasswordLineIsKeptOrShown)
{
	// The rows cover files cut right at the password, faults before and after it, and blanks
	// around it. An empty line end runs eight lines together into one, so the password sits in the
	// middle of a first line and the file is refused as too short.
	struct row {
		const char *name;
		std::string text;
		bool read;
	} rows[] = {
	    {"SFDOORS.DAT", sfdoors(), true},
	    {"SFDOORS.DAT", sfdoors({}, 3), false},
	    {"SFDOORS.DAT", sfdoors({{6, "x"}}), false},
	    {"SFDOORS.DAT", sfdoors({{3, " s3cret\t"}}, 3, "\n"), false},
	    {"CALLINFO.BBS", callinfo(), true},
	    {"CALLINFO.BBS", callinfo({}, 7), true},
	    {"CALLINFO.BBS", callinfo({}, 8, ""), false},
	    {"CALLINFO.BBS", callinfo({{23, "x"}}), false},
	    {"DOOR.SYS", doorsys({{15, "x"}}), false},
	    // Neither a name nor --dropformat tells an SFDOORS.DAT whose
	    // first line is 1: read as a DOOR32.SYS, its password is the
	    // baud rate that is no number.
	    {"drop", sfdoors({{1, "1"}}), false},
	};
	for (const row &r : rows) {
		SCOPED_TRACE(r.name + (" " + dd_quote(r.text.substr(0, 60))));
		// Guards the test itself: if the text held no password, the searches below would pass
		// without proving anything.
		ASSERT_NE(r.text.find("s3cret"), std::string::npos);
		dropfile d;
		std::string err;
		EXPECT_EQ(dropparse(r.text, r.name, dropany, &d, &err), r.read)
		    << err;
		// Looked at after a refusal too, since a record filled halfway could hold the password as
		// well as a complete one.
		EXPECT_EQ(fields(d).find("s3cret"), std::string::npos)
		    << fields(d);
		EXPECT_EQ(err.find("s3cret"), std::string::npos) << err;
	}
}

// Uses one path throughout and puts a different kind of thing there each time, so each step has to
// clear away the one before it.
TEST(Dropfile, OnlyARegularFileOfBoundedSizeIsRead)
{
	tmpdir dir;
	dropfile d;
	std::string err;
	std::string path = dir / "DOOR32.SYS";

	EXPECT_FALSE(dropread(path, dropany, &d, &err));
	EXPECT_EQ(err, path + ": No such file or directory");

	mkdir(path.c_str(), 0700);
	EXPECT_FALSE(dropread(path, dropany, &d, &err));
	EXPECT_EQ(err, path + ": not a regular file");
	rmdir(path.c_str());

	// A FIFO nobody writes to must not hold the reader (were it to, the
	// alarm ends the test).
	ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
	alarm(10);
	EXPECT_FALSE(dropread(path, dropany, &d, &err));
	// Cancels the alarm, which would otherwise go off in a later test and end the whole program.
	alarm(0);
	EXPECT_EQ(err, path + ": not a regular file");
	// The FIFO has to go before a file is written at this path: opening it for writing would wait
	// for a reader that never comes.
	unlink(path.c_str());

	// Extra lines may follow, but not without end.
	std::string big = door32();
	// Padded with empty lines to exactly the limit, 65536 bytes, which is still read. The next
	// file is one byte longer and is refused, so the limit itself is allowed.
	writefile(path, big + std::string(dropmaxsize - big.size(), '\n'));
	EXPECT_TRUE(dropread(path, dropany, &d, &err)) << err;
	writefile(path, big + std::string(dropmaxsize + 1 - big.size(), '\n'));
	EXPECT_FALSE(dropread(path, dropany, &d, &err));
	EXPECT_EQ(err, path + ": larger than 65536 bytes");

	// The sysop names the path: a link to the BBS's file is followed, and
	// the format is the link's name's.
	std::string real = dir / "node3.drop";
	writefile(real, door32());
	// The oversized file is still there, and symlink() fails if the name exists.
	unlink(path.c_str());
	ASSERT_EQ(symlink(real.c_str(), path.c_str()), 0);
	ASSERT_TRUE(dropread(path, dropany, &d, &err)) << err;
	EXPECT_EQ(fields(d), fields(door32file()));
}

} // namespace
