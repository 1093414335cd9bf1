#include "macro.h"

#include <stddef.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include <gtest/gtest.h>

#include "io.h"
#include "uploadrecord.h"
#include "testutil.h"

namespace {

macroblock record()
{
	return testrecord("abc", "7", 1234);
}

TEST(Pstr, WidthSuffixTable)
{
	macroblock mb = record();
	struct {
		const char *in, *out;
	} cases[] = {
	    {"@UN", "abc"},
	    {"@UN<06", "abc   "},
	    {"@UN>06", "   abc"},
	    {"@UN<03", "abc"},
	    {"@UN>03", "abc"},
	    {"@UN<02", "ab"},
	    {"@UN>02", "ab"},
	    {"@UN<00", ""},
	    {"@UN<123", "abc         3"},
	    {"@UN<6", "abc<6"},
	    {"@UN<6\n", "abc<6\n"},
	    {"@UN<a1", "abc<a1"},
	    {"@UN< 6", "abc< 6"},
	    {"@UNITS", "abcITS"},
	    {"@un", "@un"},
	    {"@UN and @UN<05", "abc and abc  "},
	    {"x@UN<", "xabc<"},
	    {"@UN<0", "abc<0"},
	    {"no macros here\r\n", "no macros here\r\n"},
	    {"@ULx @FN @FS>06 @NODE<03| @DATE @TIME @STIM\n",
		"Sysopx up.zip   1234 7  | 05-01-24 09:05:03 09:05\n"},
	    {"@@UN@", "@abc@"},
	    {"", ""},
	};
	for (auto c : cases)
		EXPECT_EQ(pstr(c.in, &mb), c.out) << c.in;
}

TEST(Pstr, ValuesHoldingMacroNames)
{
	macroblock mb = record();
	// A later macro's name inside a value is expanded by the later pass;
	// its own or an earlier one's stays plain.
	strcpy(mb.fn, "@UN-@FN-@DATE.zip");
	EXPECT_EQ(pstr("@FN", &mb), "@UN-@FN-05-01-24.zip");
	strcpy(mb.un, "@UN@UN");
	EXPECT_EQ(pstr("@UN @UN", &mb), "@UN@UN @UN@UN");
	// Empty value: the name vanishes; with a width it becomes spaces.
	strcpy(mb.ul, "");
	EXPECT_EQ(pstr("[@UL][@UL>04][@UL<02]", &mb), "[][    ][  ]");
	// Cut to the width in both alignments, keeping the beginning.
	strcpy(mb.ul, "abcdefgh");
	EXPECT_EQ(pstr("@UL<03|@UL>03", &mb), "abc|abc");
}

TEST(Pstr, GrowthIsBounded)
{
	macroblock mb = record();
	// Each value names the next macro many times: unchecked, the passes
	// would multiply the line's length.
	std::string un, ul, fn;
	for (int i = 0; i < 99; i++) {
		un += "@UL";
		ul += "@FN";
		fn += "@FS";
	}
	strcpy(mb.un, un.c_str());
	strcpy(mb.ul, ul.c_str());
	strcpy(mb.fn, fn.c_str());
	strcpy(mb.fs, "123456789012345678");
	std::string line;
	for (int i = 0; i < 300; i++)
		line += "@UN";
	std::string out = pstr(line, &mb);
	EXPECT_EQ(out.size(), (size_t)expandmax);
	EXPECT_EQ(out.substr(0, 18), "123456789012345678");
	// Cut short, a line keeps its line end.
	out = pstr(line + "\r\n", &mb);
	EXPECT_EQ(out.size(), (size_t)expandmax);
	EXPECT_EQ(out.substr(out.size() - 3),
	    "4\r\n"); // 65534 = 18 * 3640 + 14
	// A long line without macros comes through whole.
	std::string plain(5000, 'p');
	EXPECT_EQ(pstr(plain, &mb), plain);
}

TEST(Pstr, TheLimitItself)
{
	macroblock mb = record();
	strcpy(mb.un, std::string(256, 'u').c_str());
	std::string at; // 255 macros of 256 and 255 more: 65535, then LF
	for (int i = 0; i < 255; i++)
		at += "@UN";
	struct {
		std::string line, want;
	} cases[] = {
	    {at + std::string(255, 'x') + "\n",
		std::string(65280, 'u') + std::string(255, 'x') + "\n"},
	    {at + "@UN", std::string(65536, 'u')},
	    // One over: cut, keeping the line end.
	    {at + std::string(256, 'x') + "\n",
		std::string(65280, 'u') + std::string(255, 'x') + "\n"},
	    {at + std::string(255, 'x') + "\r\n",
		std::string(65280, 'u') + std::string(254, 'x') + "\r\n"},
	    {at + "@UNy", std::string(65536, 'u')},
	};
	for (auto &c : cases) {
		std::string out = pstr(c.line, &mb);
		ASSERT_EQ(out.size(), (size_t)expandmax) << c.line.size();
		EXPECT_EQ(out, c.want) << c.line.size();
	}
}

TEST(Outfield, Alignment)
{
	EXPECT_EQ(outfield("abc", 5, 1), "abc  ");
	EXPECT_EQ(outfield("abc", 5, 0), "  abc");
	EXPECT_EQ(outfield("abc", 3, 0), "abc");
	EXPECT_EQ(outfield("abcdef", 2, 0), "ab");
	EXPECT_EQ(outfield("", 99, 1), std::string(99, ' '));
}

TEST(Digits, Str2toiAndChar2int)
{
	EXPECT_EQ(str2toi("00"), 0);
	EXPECT_EQ(str2toi("99"), 99);
	EXPECT_EQ(str2toi("07"), 7);
	EXPECT_EQ(str2toi("a1"), -1);
	EXPECT_EQ(str2toi("1a"), -1);
	EXPECT_EQ(str2toi("-1"), -1);
	struct {
		char c;
		int want;
	} cases[] = {{'0', 0}, {'1', 1}, {'5', 5}, {'9', 9}, {'/', -1},
	    {':', -1}, {'a', -1}, {' ', -1}, {'\0', -1}, {'\xb9', -1},
	    {'\xff', -1}};
	for (auto c : cases)
		EXPECT_EQ(char2int(c.c), c.want) << (int)c.c;
}

TEST(Parse, ReportsWhetherTheMacroOccurredAndACut)
{
	std::string s = "x @FS y";
	bool cut = false;
	EXPECT_EQ(parse(s, "@UN", "v", &cut), 0);
	EXPECT_EQ(s, "x @FS y");
	EXPECT_EQ(parse(s, "@FS", "12", &cut), 1);
	EXPECT_EQ(s, "x 12 y");
	EXPECT_FALSE(cut);
	std::string big(expandmax - 2, 'v'); // " y" falls behind the limit
	EXPECT_EQ(parse(s, "12", big, &cut), 1);
	EXPECT_EQ(s, "x " + big);
	EXPECT_TRUE(cut);
}

// The macros and their order are the door's promise to sysops: each name
// in its place, expanding to its value in the test record.
TEST(Macros, TheDoorsOrderAndValues)
{
	macroblock mb = record();
	struct {
		std::string_view name, value;
	} want[] = {
	    {"@UN", "abc"},
	    {"@UL", "Sysop"},
	    {"@FN", "up.zip"},
	    {"@FS", "1234"},
	    {"@NODE", "7"},
	    {"@DATE", "05-01-24"},
	    {"@TIME", "09:05:03"},
	    {"@STIM", "09:05"},
	};
	ASSERT_EQ(std::size(want), (size_t)macrocount);
	for (int i = 0; i < macrocount; i++) {
		EXPECT_EQ(macros[i].name, want[i].name) << i;
		EXPECT_EQ(pstr(macros[i].name, &mb), want[i].value)
		    << macros[i].name;
	}
}

// The checks that keep a new macro from breaking the table, on tables
// made wrong on purpose.
TEST(Macros, TheTableChecksRefuseUnsafeTables)
{
	auto row = [](std::string_view name, size_t at, size_t size) {
		return macrodef{name, at, size, "v"};
	};
	const size_t un = offsetof(macroblock, un),
		     fs = offsetof(macroblock, fs);
	using table = std::vector<macrodef>;
	struct {
		const char *why;
		table t;
		bool inorder;
	} order[] = {
	    {"a longer name first", {row("@FSK", fs, 1), row("@FS", fs, 1)},
		true},
	    {"a name after one that begins it",
		{row("@FS", fs, 1), row("@FSK", fs, 1)}, false},
	    {"unrelated names", {row("@UN", un, 1), row("@NU", un, 1)}, true},
	    {"a lower-case letter", {row("@Un", un, 1)}, false},
	    {"a digit", {row("@UN1", un, 1)}, false},
	    {"no \"@\"", {row("UN", un, 1)}, false},
	    {"\"@\" alone", {row("@", un, 1)}, false},
	    {"no description", {macrodef{"@UN", un, 1, ""}}, false},
	};
	for (const auto &c : order)
		EXPECT_EQ(macrosinorder(c.t), c.inorder) << c.why;

	EXPECT_TRUE(macrosfillrecord(macros));
	table lacking(std::begin(macros), std::end(macros) - 1);
	EXPECT_FALSE(macrosfillrecord(lacking));
	table twice(std::begin(macros), std::end(macros));
	twice.push_back(macros[0]);
	EXPECT_FALSE(macrosfillrecord(twice));
	table shifted = twice;
	shifted.pop_back();
	shifted[0].at++; // its last byte lies in the next slot
	EXPECT_FALSE(macrosfillrecord(shifted));
}

// The README's table of the macros and the manual page's list, from the
// table.
std::string readmetable()
{
	std::string s = "| macro | value |\n|---|---|";
	for (const macrodef &m : macros)
		s += "\n| `" + std::string(m.name) + "` | " +
		    std::string(m.what) + " |";
	return s;
}

std::string manlist()
{
	std::string s;
	for (const macrodef &m : macros)
		s += ".TP\n.B " + std::string(m.name) + "\n" +
		    std::string(m.what) + "\n";
	return s;
}

TEST(Macros, ManualsMatchTheTable)
{
	struct {
		const char *file, *begin, *end;
		std::string body;
	} docs[] = {
	    {"README.md", "### Macros\n\n", "\n\n", readmetable()},
	    {"doc/bnimbrel.1", ".SH MACROS\n", ".PP\n", manlist()},
	};
	for (const auto &d : docs)
		expectdocpart(std::string(NIMBREL_SOURCE) + "/" + d.file,
		    d.begin, d.end, d.body);
}

} // namespace
