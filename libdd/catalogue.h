// The numbered requests as one table: each one's code, its name (its
// function is dd_ and the name), the fields it fills besides command and
// what it returns. The host emulator names and logs requests from it, and
// the tests walk it from DD_CLOSE to DD_LASTREQUEST through the library,
// the emulator and dd.hpp. Not installed: doors see only dd.h.
#ifndef LIBDD_CATALOGUE_H
#define LIBDD_CATALOGUE_H

#include <stddef.h>

#include "dd.h"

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
	dd_rexchange, // the exchange's result
	dd_rone,      // 1, answered or not
	dd_rpair,     // nothing: the caller's pair is filled from the answer
};

struct dd_reqinfo {
	int code;
	const char *name;
	int fields;
	dd_returns returns;
};

// Indexed by code - 1.
inline constexpr dd_reqinfo dd_catalogue[DD_LASTREQUEST] = {
    {DD_CLOSE, "close", 0, dd_rexchange},
    {DD_SENDSTRING, "sendstring", dd_fstr, dd_rexchange},
    {DD_PROMPT, "prompt", dd_fstr | dd_fdata1 | dd_fdata2, dd_rdata1},
    {DD_HOTKEY, "hotkey", dd_fdata1, dd_rdata1},
    {DD_TYPEFILE, "typefile", dd_fstr | dd_fdata1, dd_rdata1},
    {DD_FLAGSINGLE, "flagsingle", dd_fstr | dd_fdata1, dd_rdata1},
    {DD_FINDUSERNAME, "findusername", dd_fstr, dd_rdata1},
    {DD_SYSTEM, "system", dd_fstr | dd_fdata1, dd_rone},
    {DD_DOCMD, "docmd", dd_fstr, dd_rone},
    {DD_WRITELOG, "writelog", dd_fstr, dd_rone},
    {DD_CHANGESTATUS, "changestatus", dd_fstr, dd_rone},
    {DD_PAUSE, "pause", 0, dd_rexchange},
    {DD_JOINCONF, "joinconf", dd_fdata1 | dd_fdata2, dd_rdata1},
    {DD_ISFREEDL, "isfreedl", dd_fstr, dd_rdata1},
    {DD_FLAGFILE, "flagfile", dd_fstr | dd_fdata1, dd_rdata1},
    {DD_GETLPRS, "getlprs", 0, dd_rpair},
    {DD_SETLPRS, "setlprs", dd_fdata1 | dd_fdata2, dd_rexchange},
    {DD_ISCONFACCESS, "isconfaccess", dd_fdata1, dd_rdata1},
    {DD_ISANYBASESTAGGED, "isanybasestagged", dd_fdata1, dd_rdata1},
    {DD_ISCONFTAGGED, "isconftagged", dd_fdata1, dd_rdata1},
    {DD_ISBASETAGGED, "isbasetagged", dd_fdata1 | dd_fdata2, dd_rdata1},
    {DD_GETMPRS, "getmprs", 0, dd_rpair},
    {DD_SETMPRS, "setmprs", dd_fdata1 | dd_fdata2, dd_rexchange},
    {DD_CHANGEMSGBASE, "changemsgbase", dd_fdata1 | dd_fdata2, dd_rdata1},
    {DD_SENDFILES, "sendfiles", dd_fstr, dd_rexchange},
    {DD_GETFILES, "getfiles", dd_fstr, dd_rexchange},
    {DD_FILEATTACH, "fileattach", 0, dd_rone},
    {DD_UNFLAGFILE, "unflagfile", dd_fstr, dd_rdata1},
    {DD_FINDFILESTOLIST, "findfilestolist", dd_fstr | dd_fstr2, dd_rdata1},
    {DD_ISFILETAGGED, "isfiletagged", dd_fstr, dd_rdata1},
    {DD_DUMPFILESTOFILE, "dumpfilestofile", dd_fstr, dd_rdata1},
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
constexpr bool dd_catalogueinorder()
{
	for (int i = 0; i < DD_LASTREQUEST; i++)
		if (dd_catalogue[i].code != i + 1 || !dd_catalogue[i].name)
			return false;
	return true;
}
static_assert(dd_catalogueinorder(), "one row per request, in code order");

// The row of a numbered request, or NULL for any other code (a value
// code).
inline const dd_reqinfo *dd_findrequest(int code)
{
	if (code < DD_CLOSE || code > DD_LASTREQUEST)
		return nullptr;
	return &dd_catalogue[code - 1];
}

#endif
