// Line lists, kept newest first and handed back in the order of addition,
// and the door's random choices: the seed, small draws, a random line of a
// list and a randomised file-name pattern.
#ifndef NIMBREL_LINELIST_H
#define NIMBREL_LINELIST_H

#include <stdio.h>
#include <time.h>

#include <optional>
#include <string>

#include "dd.h"

enum { linemax = 255 }; // characters one node holds

struct linenode {
	char text[linemax + 1];
	linenode *next; // the next older node
};
typedef linenode *linelist;

// Pushes a copy of line and returns the new head. A line longer than 255
// characters is cut to fit, keeping its line end (LF or CR LF).
linelist pushl(linelist l, const char *line);

// Releases every node; returns the empty list.
linelist closelist(linelist l);

int countlist(linelist l);

// Send every line to the user, or write it to f, oldest first. Neither
// recurses nor allocates: the list is reversed in place and back.
void showreverse(linelist l, doorlink *d);
void putreverse(linelist l, FILE *f);

// A copy of one line drawn at random (one draw), or nothing for the empty
// list, which takes no draw.
std::optional<std::string> getrl(linelist l);

// Seeds the generator from the clock (or from t): minute times second.
void initrand();
void initrandat(time_t t);

// A draw from 0 to n-1; every call takes one value of the generator.
int frandom(int n);

// The pattern with each "#" replaced by a digit, "@" by a letter a to y,
// "$" by either, drawn left to right.
std::string parsefn(const char *pattern);

#endif
