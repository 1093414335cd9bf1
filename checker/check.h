// The configuration checker: reads a configuration file with the door's
// own reader and explains, line by line, what the door will make of it.
#ifndef CHECKER_CHECK_H
#define CHECKER_CHECK_H

#include <stdio.h>

#include <string>
#include <vector>

#include "rows.h"

// The sample upload whose values fill the macros.
struct checkopts {
	std::string upload = "SAMPLE.ZIP";
	std::string user = "Sample User";
	std::string location = "Sample Town";
	std::string node = "1";
	std::string size = "123456";
	// The upload's working directory, where the door opens relative
	// template paths; empty: unknown.
	std::string workdir;
	bool operator==(const checkopts &) const = default;
};

// What the door would do with the file; checknomem: the checker ran out
// of memory reading it; checkusage: a command line or an option value it
// cannot work with (sysexits' EX_USAGE).
enum {
	checkok = 0,
	checkwarn = 1,
	checkrefused = 2,
	checknomem = 3,
	checkusage = 64
};

// Everything the checker warns of or notes, each with its row in
// checkmsgs.
enum checkcode {
	cklongline,
	ckbom,
	cknul,
	ckmeantoff,
	ckwildcard,
	ckpatblanks,
	cknotplain,
	ckdizname,
	ckuploadname,
	ckremoves,
	ckfixedname,
	ckfreemacros,
	ckfreeend,
	ckindented,
	cklongentry,
	ckshiftlate,
	ckshiftstill,
	ckshiftearly,
	ckrelative,
	cktplopen,
	cktplregular,
	ckafter,
	cknotemplate,
	cknopattern,
	cknodizlines,
	ckcrlf,
	ckstale,
	cknoxattrs,
	checkcodecount
};

// A warning counts against the file (status checkwarn); a note only
// explains.
enum checkkind { checkwarning, checknote };

// One message: the checker prints "warning: TEXT; FIX" (or "note: ..."),
// and the manuals list the same words. Each "{NAME}" in the text or the
// fix stands for the value given under that name.
struct checkmsg {
	checkcode code;
	checkkind kind;
	const char *text;
	const char *fix; // what to change; empty only for a note
};

inline constexpr checkmsg checkmsgs[] = {
    {cklongline, checkwarning,
	"line {LINE} is longer than the door reads at once ({LIMIT} "
	"characters): the rest of it counts as the next line, and every "
	"later line moves down one place",
	"shorten it or split it into lines"},
    {ckbom, checkwarning,
	"the file begins with a UTF-8 byte order mark, which the door reads "
	"as part of line 1 (a \"no\" after it is not seen)",
	"save the file without it"},
    {cknul, checkwarning,
	"line {LINE} holds a NUL byte: the door cuts the line there, its "
	"line end too",
	"remove it"},
    {ckmeantoff, checkwarning,
	"this switches the {SWITCH} ON: only a line that begins with \"no\" "
	"switches it off",
	"write \"no\" to switch it off"},
    {ckwildcard, checkwarning,
	"zip reads \"*\", \"?\" and \"[\" in the name of a file to add as a "
	"pattern: it may add other files of the working directory instead",
	"leave them out"},
    {ckpatblanks, checkwarning,
	"the name pattern ends in blanks, which become part of the "
	"advertisement's name",
	"remove them"},
    {cknotplain, checkwarning,
	"the advertisement must be a plain name in the upload's working "
	"directory, without \"/\" and not \".\" or \"..\": the door makes "
	"none",
	"write a name such as ad####.txt"},
    {ckdizname, checkwarning,
	"the pattern can give the description's name, file_id.diz: the door "
	"then makes no advertisement",
	"choose another name"},
    {ckuploadname, checkwarning,
	"the pattern can give the upload's own name, {NAME}: the door then "
	"makes no advertisement",
	"choose a name that no upload has"},
    {ckremoves, checkwarning,
	"the pattern can give the names of files that stand in the working "
	"directory ({NAMES}): the door removes whatever stands at the name "
	"it draws before it adds the advertisement",
	"choose a pattern that none of them matches"},
    {ckfixedname, checkwarning,
	"the name pattern has no \"#\", \"@\" or \"$\": every "
	"advertisement is named {NAME}, and replaces a file of that name "
	"that an uploader put in the archive (the host's log says so when it "
	"does)",
	"add random characters, as in ad####.txt"},
    {ckfreemacros, checkwarning,
	"line {LINE}, the free text, holds macros as an intro line does, but "
	"the door ignores it: if the header has lost a line, this line was "
	"meant for section 1",
	"give the header all four lines: the two switches, the name pattern "
	"and a free line"},
    {ckfreeend, checkwarning,
	"line {LINE}, the free text, begins with \"~\" as an end line does, "
	"but the door ignores it: if it was meant to end section 1, the "
	"header has lost a line and every section is read one place late",
	"give the header all four lines: the two switches, the name pattern "
	"and a free line"},
    {ckindented, checkwarning,
	"this line begins with blanks before \"~\": the door takes it as an "
	"entry, not as the end of the section",
	"remove the blanks"},
    {cklongentry, checkwarning,
	"expands to more than {MAX} characters: the rest is cut",
	"shorten the line or the widths of its macros"},
    {ckshiftlate, checkwarning,
	"line {LINE} holds {WHAT}, as {LIKE} does, but the door reads it as "
	"part of {SECTION}: an end line is probably missing above it, and "
	"every later section is read one place late",
	"add the missing \"~\" line where its section ends, above line "
	"{LINE}"},
    {ckshiftstill, checkwarning,
	"line {LINE} holds {WHAT}, as {LIKE} does, but the door reads it as "
	"part of {SECTION}: the sections are still read one place late, as "
	"from line {FROM}",
	"mend the file above line {FROM} first, then check it again"},
    {ckshiftearly, checkwarning,
	"line {LINE} holds {WHAT}, as {LIKE} does, but the door reads it as "
	"part of {SECTION}: an end line above it probably ends a section too "
	"early, and every later section is read one place early",
	"remove the \"~\" line too many above line {LINE}"},
    {ckrelative, checknote,
	"a relative path: the door opens it in the upload's working "
	"directory, not here",
	"--workdir DIR checks it there"},
    {cktplopen, checkwarning, "this template cannot be opened: {WHY}",
	"correct the path"},
    {cktplregular, checkwarning,
	"this template is not a regular file: the door cannot copy an "
	"advertisement from it",
	"name a file"},
    {ckafter, checkwarning,
	"line {LINE} and everything after it come after the fifth end line: "
	"the door never reads them",
	"move them into their section or remove them"},
    {cknotemplate, checkwarning,
	"the advertisement is on but section 4 lists no template: none is "
	"added",
	"name a template in section 4, or switch the advertisement off with "
	"\"no\""},
    {cknopattern, checkwarning,
	"the advertisement is on but its name pattern is empty: no file can "
	"be made",
	"write a name pattern such as ad####.txt"},
    {cknodizlines, checkwarning,
	"the description line is on but section 5 is empty: file_id.diz is "
	"added back without a line",
	"write description lines in section 5, or switch the description "
	"line off with \"no\""},
    {ckcrlf, checknote,
	"the file has CR LF line ends: the name pattern and the template "
	"paths lose the CR, the other lines keep CR LF",
	""},
    {ckstale, checkwarning,
	"{NAME} is what a door that did not end left of its work ({BYTES} "
	"bytes)",
	"remove it, or leave it to the next door run beside it, which "
	"removes it"},
    {cknoxattrs, checkwarning,
	"{DIR} is on a file system that keeps no user extended attributes, "
	"in which doors mark the descriptions they extend: where two doors "
	"run on one upload there, the second may replace the first's "
	"description line (the host's log says so when it may)",
	"keep the uploads on a file system that keeps them (ext4, XFS, "
	"btrfs, tmpfs; NFS 4.2 with user_xattr), or mount it with "
	"user_xattr"},
};

static_assert(rowsbyid(checkmsgs, &checkmsg::code, checkcodecount) &&
	everyrow(checkmsgs,
	    [](const checkmsg &m) {
		    return m.text[0] && (m.kind != checkwarning || m.fix[0]);
	    }),
    "every code has its row, in the order of the codes, and every warning "
    "says what to change");

// Writes the report on the file at path to out; returns checkok when the
// door runs the file as written, checkwarn when something in it is likely
// not what the sysop meant, checkrefused when the door would stop on it.
// Throws std::bad_alloc when memory runs out.
// The codes of the messages printed go to *said when given, in order.
int checkconfig(const char *path, const checkopts &o, FILE *out,
    std::vector<checkcode> *said = nullptr);

// Why the door could never be run for the sample upload o, as a message
// that names the option and its value; empty when it could.
std::string badoption(const checkopts &o);

// bnimbrel-check --description: the host's hook asks which entry of
// archive the door extends as its description. Writes its name and a line
// end to out and returns 0; returns 1, with the reason on err, when the
// door extends none (the hook then extracts none).
int checkdescription(const char *archive, FILE *out, FILE *err);

#endif
