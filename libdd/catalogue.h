// The numbered requests as one table: each one's code, its name (its
// function is dd_ and the name), the fields it fills besides command,
// what it returns, what it is and its arguments after the link. The host
// emulator names and logs requests from it, pycatalogue writes the Python
// package's methods from it, and the tests walk it from DD_CLOSE to
// DD_LASTREQUEST through the library, the emulator, dd.hpp and the Python
// package. Not installed: doors see only dd.h.
#ifndef LIBDD_CATALOGUE_H
#define LIBDD_CATALOGUE_H

#include <stddef.h>

#include "dd.h"
#include "rows.h"

// The fields a request fills besides command.
enum dd_fields {
	dd_fstr = 1,   // the text in str (with dd_fstr2: the first text)
	dd_fdata1 = 2, // data1
	dd_fdata2 = 4, // data2
	dd_fstr2 = 8,  // a second text, from str + dd_str2at
};

// Where the second text of request 29 begins in str: its first text has
// the bytes before, of which the host takes DD_FINDMAX characters.
enum { dd_str2at = 50 };
static_assert(DD_FINDMAX < dd_str2at, "the first text ends before the second");

// What a request returns.
enum dd_returns {
	dd_rdata1,    // the answer's data1
	dd_rkey,      // the answer's data1, the code of a key
	dd_rexchange, // the exchange's result
	dd_rone,      // 1, answered or not
	dd_rpair,     // nothing: the caller's pair is filled from the answer
};

// What an argument of a request's function is.
enum dd_argkind {
	dd_anone,   // no argument: the end of the list
	dd_atext,   // a text
	dd_abuffer, // a text that the answer's text replaces (300 bytes)
	dd_aint,    // an int
	dd_aflags,  // an int whose meaning is the host's: 0 when left out
	dd_apair,   // the caller's pair, sent
	dd_afilled, // the caller's pair, filled from the answer
};

struct dd_arginfo {
	dd_argkind kind;
	int field;        // the fields it travels in (dd_fields)
	const char *name; // what callers call it: the Python keyword
	const char *what; // what it is
};

struct dd_reqinfo {
	int code;
	const char *name;
	int fields;
	dd_returns returns;
	const char *title;  // what the request is, after "Request N, "
	dd_arginfo args[3]; // its arguments after the link, in order
};

// The arguments that recur, a braced row each.
// clang-format off
#define DD_TEXT(name, what) {dd_atext, dd_fstr, name, what}
#define DD_FILE DD_TEXT("file", "the file's name")
#define DD_CONF {dd_aint, dd_fdata1, "conf", "the conference's number"}
#define DD_BASE {dd_aint, dd_fdata2, "base", "the message base's number"}
#define DD_FLAGS(field) {dd_aflags, field, "flags", "flags that the host defines"}
#define DD_PAIR {dd_apair, dd_fdata1 | dd_fdata2, "pair", "the pair"}
#define DD_FILLED {dd_afilled, 0, "pair", "receives the pair"}
// clang-format on

// Indexed by code - 1.
inline constexpr dd_reqinfo dd_catalogue[DD_LASTREQUEST] = {
    {DD_CLOSE, "close", 0, dd_rexchange, "tell the host that the door is done",
	{}},
    {DD_SENDSTRING, "sendstring", dd_fstr, dd_rexchange,
	"text for the user's screen",
	{DD_TEXT("text",
	    "the text, of any length: longer than 299 "
	    "characters, it goes in pieces of 299")}},
    {DD_PROMPT, "prompt", dd_fstr | dd_fdata1 | dd_fdata2, dd_rdata1,
	"a prompt: the user types a line",
	{{dd_abuffer, dd_fstr, "question",
	     "the question, shown before the user types; the answer's text "
	     "comes back in its place"},
	    {dd_aint, dd_fdata1, "length", "the longest answer, in characters"},
	    DD_FLAGS(dd_fdata2)}},
    {DD_HOTKEY, "hotkey", dd_fdata1, dd_rkey,
	"a hotkey: the host waits for one key", {DD_FLAGS(dd_fdata1)}},
    {DD_TYPEFILE, "typefile", dd_fstr | dd_fdata1, dd_rdata1,
	"type a file to the user", {DD_FILE, DD_FLAGS(dd_fdata1)}},
    {DD_FLAGSINGLE, "flagsingle", dd_fstr | dd_fdata1, dd_rdata1,
	"flag a single file for download", {DD_FILE, DD_FLAGS(dd_fdata1)}},
    {DD_FINDUSERNAME, "findusername", dd_fstr, dd_rdata1, "find a user by name",
	{DD_TEXT("name", "the user's name")}},
    {DD_SYSTEM, "system", dd_fstr | dd_fdata1, dd_rone,
	"have the host run a system command",
	{DD_TEXT("command", "the command"), DD_FLAGS(dd_fdata1)}},
    {DD_DOCMD, "docmd", dd_fstr, dd_rone, "run one of the host's own commands",
	{DD_TEXT("command", "the host's command")}},
    {DD_WRITELOG, "writelog", dd_fstr, dd_rone, "a line for the host's log",
	{DD_TEXT("line", "the line")}},
    {DD_CHANGESTATUS, "changestatus", dd_fstr, dd_rone,
	"the node's status text", {DD_TEXT("text", "the status text")}},
    {DD_PAUSE, "pause", 0, dd_rexchange, "pause: the host waits for the user",
	{}},
    {DD_JOINCONF, "joinconf", dd_fdata1 | dd_fdata2, dd_rdata1,
	"join a conference", {DD_CONF, DD_FLAGS(dd_fdata2)}},
    {DD_ISFREEDL, "isfreedl", dd_fstr, dd_rdata1, "is a download free",
	{DD_FILE}},
    {DD_FLAGFILE, "flagfile", dd_fstr | dd_fdata1, dd_rdata1, "flag a file",
	{DD_FILE, DD_FLAGS(dd_fdata1)}},
    {DD_GETLPRS, "getlprs", 0, dd_rpair,
	"read the lprs pair: first from data1, second from data2", {DD_FILLED}},
    {DD_SETLPRS, "setlprs", dd_fdata1 | dd_fdata2, dd_rexchange,
	"write the lprs pair: first in data1, second in data2", {DD_PAIR}},
    {DD_ISCONFACCESS, "isconfaccess", dd_fdata1, dd_rdata1,
	"may the user enter a conference", {DD_CONF}},
    {DD_ISANYBASESTAGGED, "isanybasestagged", dd_fdata1, dd_rdata1,
	"are any message bases of a conference tagged", {DD_CONF}},
    {DD_ISCONFTAGGED, "isconftagged", dd_fdata1, dd_rdata1,
	"is a conference tagged", {DD_CONF}},
    {DD_ISBASETAGGED, "isbasetagged", dd_fdata1 | dd_fdata2, dd_rdata1,
	"is a message base tagged", {DD_CONF, DD_BASE}},
    {DD_GETMPRS, "getmprs", 0, dd_rpair,
	"read the mprs pair: first from data2, second from data1", {DD_FILLED}},
    {DD_SETMPRS, "setmprs", dd_fdata1 | dd_fdata2, dd_rexchange,
	"write the mprs pair: second in data1, first in data2", {DD_PAIR}},
    {DD_CHANGEMSGBASE, "changemsgbase", dd_fdata1 | dd_fdata2, dd_rdata1,
	"change the message base", {DD_CONF, DD_BASE}},
    {DD_SENDFILES, "sendfiles", dd_fstr, dd_rexchange, "send files to the user",
	{DD_TEXT("files", "the files")}},
    {DD_GETFILES, "getfiles", dd_fstr, dd_rexchange,
	"receive files from the user", {DD_TEXT("files", "the files")}},
    {DD_FILEATTACH, "fileattach", 0, dd_rone, "file attach", {}},
    {DD_UNFLAGFILE, "unflagfile", dd_fstr, dd_rdata1, "unflag a file",
	{DD_FILE}},
    {DD_FINDFILESTOLIST, "findfilestolist", dd_fstr | dd_fstr2, dd_rdata1,
	"find files to a list",
	{DD_TEXT("first",
	     "the first text, at most 48 characters (a longer "
	     "one is refused)"),
	    {dd_atext, dd_fstr2, "second",
		"the second text, at offset 74, cut to 249 characters"}}},
    {DD_ISFILETAGGED, "isfiletagged", dd_fstr, dd_rdata1, "is a file tagged",
	{DD_FILE}},
    {DD_DUMPFILESTOFILE, "dumpfilestofile", dd_fstr, dd_rdata1,
	"dump the tagged files to a file", {DD_FILE}},
};
#undef DD_TEXT
#undef DD_FILE
#undef DD_CONF
#undef DD_BASE
#undef DD_FLAGS
#undef DD_PAIR
#undef DD_FILLED

// The value requests: the host's values, read and written by value code
// (the code in command, data1 0 to get and 1 to set).
enum dd_valuekind {
	dd_vstr,  // a text, in str
	dd_vint,  // an int: set in data2, got from data1
	dd_vlint, // a 64-bit int, in ldata
};

struct dd_valuereq {
	const char *name; // its function is dd_ and the name
	bool set;
	dd_valuekind kind;
};

inline constexpr dd_valuereq dd_valuerequests[] = {
    {"getstrval", false, dd_vstr},
    {"setstrval", true, dd_vstr},
    {"getintval", false, dd_vint},
    {"setintval", true, dd_vint},
    {"getlintval", false, dd_vlint},
    {"setlintval", true, dd_vlint},
};

// The host's value codes that doors commonly read, as dd.hpp's dd::value
// names them (the generator of the Python module checks that they agree).
struct dd_valueinfo {
	int code;
	const char *name;
	const char *what;
};

inline constexpr dd_valueinfo dd_values[] = {
    {103, "username", "the user's name"},
    {104, "location", "the user's location"},
    {129, "uploaded", "the file just uploaded: its name or path"},
};

// A row left out leaves a row of code 0 at the end, or puts one out of
// place; a row too many does not compile.
static_assert(rowsbyid(dd_catalogue, &dd_reqinfo::code, DD_LASTREQUEST,
		  DD_CLOSE) &&
	everyrow(dd_catalogue, [](const dd_reqinfo &r) { return r.name; }),
    "one row per request, in code order");

// Each row's arguments carry the fields it fills, each in one argument,
// and the pair that a get request fills is its one argument.
constexpr bool dd_argsmatchfields()
{
	for (const dd_reqinfo &r : dd_catalogue) {
		int f = 0, filled = 0;
		for (const dd_arginfo &a : r.args) {
			if ((f & a.field) || (a.kind != dd_anone && !a.name))
				return false;
			f |= a.field;
			filled += a.kind == dd_afilled;
		}
		if (f != r.fields || (filled == 1) != (r.returns == dd_rpair))
			return false;
	}
	return true;
}
static_assert(dd_argsmatchfields(),
    "each field a request fills in one argument");

// The row of a numbered request, or NULL for any other code (a value
// code).
inline const dd_reqinfo *dd_findrequest(int code)
{
	if (code < DD_CLOSE || code > DD_LASTREQUEST)
		return nullptr;
	return &dd_catalogue[code - 1];
}

#endif
