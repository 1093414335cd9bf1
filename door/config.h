// The door's configuration file: four header lines (two switches, the
// name pattern, a free line) and five sections of lines, each ended by a
// line that begins with "~".
#ifndef NIMBREL_CONFIG_H
#define NIMBREL_CONFIG_H

#include <stdio.h>

#include <string>
#include <vector>

#include "dd.h"
#include "linelist.h"
#include "nimbrel.h"

struct doorconf {
	int addarc; // advertisement file: 0 off
	int adddiz; // description line: 0 off
	char namepattern[100];
	linelist intro;    // section 1: sent to the user after reading
	linelist arctext;  // section 2: sent when the advertisement is added
	linelist diztext;  // section 3: sent when the description line is added
	linelist dizlines; // section 5: candidate description lines
	linelist adfiles;  // section 4: advertisement template paths
};

// Where a read of the layout went: header lines 1 to 4, then sections.
enum cfgslot {
	slotaddarc, slotadddiz, slotpattern, slotfree,
	slotintro, slotarctext, slotdiztext, slotadfiles, slotdizlines,
};

// One read of the file, for tools that explain a configuration.
struct cfgread {
	cfgslot slot;
	int line;         // the file line on which the read began
	bool whole;       // the read ended with the line's LF
	bool endline;     // a "~" line that ended its section
	bool stored;      // it became an entry of the slot's list
	bool crlf;        // the read ended with CR LF
	std::string text; // as read, before expansion (up to any NUL)
};

enum cfgresult { cfgok, cfgbroken };

// Reads the layout from f into dc, expanding sections 1, 2, 3 and 5
// against mb. cfgbroken when the file ends (or fails) before or with the
// fifth end line. Records every read in trace when given. Prints nothing.
cfgresult loadconfig(doorconf *dc, FILE *f, const macroblock *mb,
    std::vector<cfgread> *trace);

// Reads the file at path into dc; on a file that cannot be opened or is
// malformed it prints the door's message and ends the process.
void readconfig(doorconf *dc, doorlink *d, const char *path,
    const macroblock *mb);

// One piece of a line as fgets reads it (at most size-1 bytes, up to and
// with LF), NUL-terminated; *nread tells its length, NUL bytes included.
// NULL when nothing was read. A read error ends it like the end of file.
char *readpiece(char *buf, int size, FILE *f, int *nread);

// One line as fgets reads it (at most size-1 bytes, up to and with LF),
// cut at its first CR or LF. NULL, buffer unchanged, when nothing was read.
char *fgetsnolfs(char *buf, int size, FILE *f);

#endif
