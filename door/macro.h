// Macro expansion: the upload's details ("@UN", "@FN", "@DATE" ...) put
// into a line of text, optionally fitted to a width ("@UN<20", "@FS>10").
#ifndef NIMBREL_MACRO_H
#define NIMBREL_MACRO_H

#include <stddef.h>

#include <span>
#include <string>
#include <string_view>

#include "upload.h"

// One macro: its name, the slot of the record that holds its value (its
// offset and width) and what the value is, in the manuals' words.
struct macrodef {
	std::string_view name;
	size_t at, size;
	std::string_view what;
};

#define MACROSLOT(field) offsetof(macroblock, field), sizeof macroblock::field

// Every macro, in the order pstr expands them. Each pass sees what the
// earlier ones inserted, so a value that holds a later macro's name gets
// it expanded: the order is the door's behaviour. A name that begins
// another must come after it, or its pass would take the longer name's
// occurrences (the checks below refuse the table otherwise).
inline constexpr macrodef macros[] = {
    {"@UN", MACROSLOT(un), "the user's name (host value 103)"},
    {"@UL", MACROSLOT(ul), "the user's location (host value 104)"},
    {"@FN", MACROSLOT(fn), "the uploaded file's name (host value 129)"},
    {"@FS", MACROSLOT(fs),
	"the uploaded file's size in bytes (0 when it cannot be examined)"},
    {"@NODE", MACROSLOT(node), "the node"},
    {"@DATE", MACROSLOT(date), "the date, DD-MM-YY"},
    {"@TIME", MACROSLOT(time), "the time, HH:MM:SS"},
    {"@STIM", MACROSLOT(stim), "the time, HH:MM"},
};
#undef MACROSLOT
enum { macrocount = sizeof macros / sizeof macros[0] };

// "@" and capital letters: the name cannot hold a width suffix, and a name
// can only occur inside another at its start.
constexpr bool macroname(std::string_view name)
{
	if (name.size() < 2 || name[0] != '@')
		return false;
	for (char c : name.substr(1))
		if (c < 'A' || c > 'Z')
			return false;
	return true;
}

// Whether table t can be expanded in its order: names as above, each
// described, none after one that begins it.
constexpr bool macrosinorder(std::span<const macrodef> t)
{
	for (size_t i = 0; i < t.size(); i++) {
		if (!macroname(t[i].name) || t[i].what.empty())
			return false;
		for (size_t j = i + 1; j < t.size(); j++)
			if (t[j].name.starts_with(t[i].name))
				return false;
	}
	return true;
}
static_assert(macrosinorder(macros),
    "macro names are \"@\" and capitals, and a name that begins another "
    "comes after it");

// Whether every byte of the record lies in the slot of exactly one macro
// of table t.
constexpr bool macrosfillrecord(std::span<const macrodef> t)
{
	for (size_t b = 0; b < sizeof(macroblock); b++) {
		int n = 0;
		for (const macrodef &m : t)
			n += b >= m.at && b < m.at + m.size;
		if (n != 1)
			return false;
	}
	return true;
}
static_assert(macrosfillrecord(macros),
    "every slot of macroblock has its macro, and no two macros share one");

// No expansion grows a line past this many characters: values may hold
// the names of later macros, so unchecked growth would multiply per pass.
enum { expandmax = 65536 };

// The line with every macro expanded, in the table's order. A result cut
// at expandmax keeps the line's line end.
std::string pstr(std::string_view line, const macroblock *mb);

// Expands every occurrence of one macro in line; 1 if there was any. A
// line that grows past expandmax is cut there, and *cut is set.
int parse(std::string &line, std::string_view name, std::string_view value,
    bool *cut);

// value fitted into width characters: left-aligned (left) or
// right-aligned, cut to its first width characters when longer.
std::string outfield(std::string_view value, size_t width, bool left);

// Two decimal digits as 0 to 99, or -1.
int str2toi(const char *s);

// A decimal digit as 0 to 9, or -1.
int char2int(char c);

#endif
