// The archive additions: an advertisement file and a line of the
// description "file_id.diz", each added to the upload by a zip run.
#ifndef NIMBREL_ARCHIVE_H
#define NIMBREL_ARCHIVE_H

#include <string>
#include <vector>

#include "config.h"
#include "dd.h"
#include "nimbrel.h"

// The program that adds a file to an archive. Tests point it elsewhere.
extern const char *zipprog;

// The argument vector that adds file to archive under its bare name. Each
// name stays one argument, and a name that begins with "-" is passed as
// "./-..." so that zip never reads it as an option.
std::vector<std::string> zipcmd(const char *archive, const char *file);

// Runs argv (no shell, no splitting) as a child and waits for it. When no
// child can be made, prints the door's message and ends with status 1; a
// program that cannot be run is passed over.
void forkcmd(const std::vector<std::string> &argv);

// Performs the additions that dc switches on: first the advertisement,
// then the description line.
void parseconfig(const doorconf *dc, doorlink *d, const macroblock *mb);

#endif
