// The door run: from the command line to the exit status, and the upload
// record that every later step reads.
#ifndef NIMBREL_NIMBREL_H
#define NIMBREL_NIMBREL_H

#include <time.h>

#include <string>

#include "dd.h"

// Exit statuses besides the host's answer to the close request.
enum {
	exitfork = 1,      // no child process for zip
	exitnocfg = 2,     // the configuration file cannot be opened
	exitbadcfg = 3,    // the configuration file is malformed
	exitusage = 100,   // wrong number of arguments
	exitnohost = 101,  // no link to the host
	exitnomem = 102,   // memory exhausted
};

// The details of one upload, as the macros show them. Each slot holds its
// longest possible text and a terminator: the node text the link accepts,
// host string values of up to 299 characters, any 64-bit file size.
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

int doorrun(int argc, char **argv);

// Fills a new record from the host's values, the clock and the uploaded
// file's size.
macroblock *getmacros(doorlink *d, const char *node);

// The local date (kind 0, DD-MM-YY), time (1, HH:MM:SS) or short time
// (2, HH:MM) now, or at t.
std::string makedate(int kind);
std::string makedateat(int kind, time_t t);

// The size of a file in bytes, or -1 when it cannot be examined.
long long getfs(const char *path);

// 1 when the whole string matches the whole pattern ("?" one character,
// "*" any run), letters compared without regard to case.
int wildcmp(const char *s, const char *p);

#endif
