// The door's configuration file: four header lines (two switches, the
// name pattern, a free line) and five sections of lines, each ended by a
// line that begins with "~". The reader's rules live here once, for the
// door and for the checker that explains a file.
#ifndef NIMBREL_CONFIG_H
#define NIMBREL_CONFIG_H

#include <stdio.h>

#include <string>
#include <vector>

#include "linelist.h"
#include "rows.h"
#include "upload.h"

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

// Bytes one read may take, terminator included: a line of the file is
// read in pieces of readlimit-1 characters (the name pattern:
// patternlimit-1), and every piece counts as a line.
enum { readlimit = 253, patternlimit = 100 };
static_assert(patternlimit == sizeof doorconf{}.namepattern,
    "the pattern is read straight into its field");

// Where a read of the layout went: header lines 1 to 4, then sections.
enum cfgslot {
	slotaddarc,
	slotadddiz,
	slotpattern,
	slotfree,
	slotintro,
	slotarctext,
	slotdiztext,
	slotadfiles,
	slotdizlines,
	slotcount
};

// What each slot is, in the words the checker shows a sysop.
struct cfgslotinfo {
	cfgslot slot;
	const char *name;
};
inline constexpr cfgslotinfo cfgslots[] = {
    {slotaddarc, "advertisement file"},
    {slotadddiz, "description line"},
    {slotpattern, "name pattern"},
    {slotfree, "free text"},
    {slotintro, "section 1, sent to the user first"},
    {slotarctext, "section 2, sent when the advertisement is added"},
    {slotdiztext, "section 3, sent when the description line is added"},
    {slotadfiles, "section 4, advertisement templates"},
    {slotdizlines, "section 5, description lines to draw from"},
};
static_assert(rowsbyid(cfgslots, &cfgslotinfo::slot, slotcount),
    "every slot has its entry, in the order of the slots");

// The list a section slot fills; nullptr for the header slots.
linelist *slotlist(doorconf *dc, cfgslot slot);

// The switch rule of lines 1 and 2: off only when the line begins with
// "no" in any letter case.
bool switchon(const char *line);

// One read of the file, for tools that explain a configuration.
struct cfgread {
	cfgslot slot;
	int line;         // the file line on which the read began
	bool whole;       // the read ended with the line's LF
	bool endline;     // a "~" line that ended its section
	bool stored;      // it became an entry of the slot's list
	bool crlf;        // the read ended with CR LF
	bool nul;         // it held a NUL byte, where the door's text ends
	std::string text; // as read, before expansion (up to any NUL)
};

enum cfgresult { cfgok, cfgmissing, cfgbroken };

// Where a file that ends too early ended: the slot whose read met the end,
// and whether that read was the slot's end line, without its line end.
struct cfgend {
	cfgslot slot = slotcount;
	bool endline = false;
};

// Reads the layout from f into dc, expanding sections 1, 2, 3 and 5
// against mb. cfgbroken when the file ends (or fails) before or with the
// fifth end line, with where in *end when given. Records every read in
// trace when given. Prints nothing.
cfgresult loadconfig(doorconf *dc, FILE *f, const macroblock *mb,
    std::vector<cfgread> *trace, cfgend *end = nullptr);

// Opens the configuration at path for reading, without waiting on a FIFO:
// only a regular file opens (errno EINVAL for anything else). nullptr on
// failure, errno set.
FILE *openconfig(const char *path);

// Reads the file at path into dc: cfgmissing when it cannot be opened as
// a regular file (errno set), else as loadconfig. After cfgok or
// cfgbroken dc owns its lists.
cfgresult readconfig(doorconf *dc, const char *path, const macroblock *mb,
    cfgend *end = nullptr);

// Releases the five lists of dc and clears them.
void freeconf(doorconf *dc);

#endif
