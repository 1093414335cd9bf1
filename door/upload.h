// The upload record: the details of one upload that the macros show (user,
// location, file name and size, node, date and times), built once per run.
#ifndef NIMBREL_UPLOAD_H
#define NIMBREL_UPLOAD_H

#include <stdio.h>
#include <time.h>

#include <string>
#include <string_view>

#include "dd.h"

// Each slot holds its longest possible text and a terminator: the node
// text the link accepts, host string values of up to 299 characters, any
// 64-bit file size.
struct macroblock {
	char node[65];
	char un[300];
	char ul[300];
	char fn[300];
	char fs[21];
	char date[9];
	char time[9];
	char stim[7];
};

// The host's string values that fill the record.
enum { valuser = 103, valulocation = 104, valupload = 129 };

// What a record is made from: the node, the host's three values, the
// upload's size in bytes and the local time.
struct uploadvalues {
	std::string_view node, user, location, upload;
	long long size;
	tm clock;
};

// Sets every slot of mb from v, each text cut to fit: the one builder of
// the record, for the run, the checker's sample and the tests.
void setrecord(macroblock *mb, const uploadvalues &v);

// A new record from the host's values, the clock and the uploaded file's
// size.
macroblock *getmacros(doorlink *d, const char *node);

// Copies value into a slot, cut to fit.
template <size_t n> void setslot(char (&slot)[n], std::string_view value)
{
	snprintf(slot, n, "%.*s", (int)value.size(), value.data());
}

// The local time at t; all zero when it cannot be told.
tm localclock(time_t t);

// The clock texts of the record.
enum clockkind {
	clockdate, // DD-MM-YY
	clocktime, // HH:MM:SS
	clockstim  // HH:MM
};
std::string makedate(clockkind kind, const tm &lt);

// The size of a file in bytes, or -1 when it cannot be examined.
long long getfs(const char *path);

// 1 when the whole string matches the whole pattern ("?" one character,
// "*" any run), letters compared without regard to case.
int wildcmp(const char *s, const char *p);

// Whether the door works on an upload of this name: one that ends in
// ".zip" in any letter case. For any other it reads no configuration.
bool iszipname(const char *name);

// tolower of the default locale, whatever the process's locale is: A to Z
// become a to z, every other byte stays.
char asciilower(char c);

#endif
