// Line lists: lines of at most 255 characters, kept newest first and
// handed back in the order of addition.
#ifndef NIMBREL_LINELIST_H
#define NIMBREL_LINELIST_H

#include <string>
#include <vector>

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

// The lines in the order of addition, copied.
std::vector<std::string> listlines(linelist l);

// Sends every line to the user, oldest first. It neither recurses nor
// allocates: the list is reversed in place and back.
void showreverse(linelist l, doorlink *d);

#endif
