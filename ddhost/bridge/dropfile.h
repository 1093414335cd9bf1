// Drop files: what another BBS package writes for a door it starts (the
// 11-line DOOR32.SYS, the 52-line DOOR.SYS, the 13-line DORINFOx.DEF,
// WWIV's CHAIN.TXT of up to 32 lines, the 32-line SFDOORS.DAT, the
// 36-line CALLINFO.BBS, the 8-line DOORFILE.SR),
// read into one record of who the caller is, how long they may stay and
// how they are connected. The formats are one table, their lines another.
#ifndef DDHOST_DROPFILE_H
#define DDHOST_DROPFILE_H

#include <string>
#include <string_view>

enum dropformat {
	dropany,      // by the file's name, else by its first line
	dropdoor32,   // DOOR32.SYS
	dropdoorsys,  // DOOR.SYS
	dropdorinfo,  // DORINFOx.DEF
	dropchain,    // CHAIN.TXT
	dropsfdoors,  // SFDOORS.DAT
	dropcallinfo, // CALLINFO.BBS
	dropdoorfile, // DOORFILE.SR
	dropformats   // their count
};

// How the caller is connected (DOOR32.SYS line 1; a port COM0: to COM4:
// is on standard input and output, any other port serial).
enum dropcomm { droplocal = 0, dropserial = 1, droptelnet = 2 };

// Every text is trimmed and at most 299 characters; every number is 0
// to 2147483647. What the file does not give is 0 or empty. No password
// line (DOOR.SYS's, SFDOORS.DAT's, CALLINFO.BBS's) is ever read.
struct dropfile {
	dropformat format = dropany; // the format it was read as
	long long comm = droplocal;
	long long handle = -1; // the inherited socket (telnet only; else -1)
	long long baud = 0;
	long long node = 0;   // 0: not given (DORINFOx.DEF: the x of its name)
	std::string bbs;      // the BBS's name and version (DOOR32.SYS)
	long long record = 0; // the user's record number, from 1
	std::string realname; // DORINFOx.DEF: the first and last name
	std::string alias;    // the user's handle
	std::string first, last; // DORINFOx.DEF's two parts of the name
	std::string location;
	std::string phone;    // home or voice phone (DOOR.SYS)
	std::string lastcall; // date of the last call, as written (DOOR.SYS)
	std::string sysop;    // the sysop's name (DOOR.SYS)
	long long security = 0;
	long long calls = 0;
	long long minutes = 0; // minutes left (dropnolimit: the file sets none)
	// Seconds left: the minutes' worth, or DOOR.SYS's line 18 where that
	// ends sooner; CHAIN.TXT gives only seconds, and its minutes are
	// those begun.
	long long seconds = 0;
	long long emulation = 0;   // 0 ASCII, 1 ANSI, 2 AVATAR, 3 RIP, 4 max
	long long screenlines = 0; // the caller's page length
	long long expert = 0;      // 1 in expert mode
};

// The minutes left of a file that says it does not know them (DOORFILE.SR's
// -1): as good as no limit, the idle limit alone ending a silent caller.
constexpr long long dropnolimit = 2147483647;

// Whether the caller's time has no limit: the seconds left are those of
// dropnolimit minutes (a line of seconds that ends sooner is a limit).
inline bool dropunlimited(const dropfile &d)
{
	return d.seconds >= dropnolimit * 60;
}

// A format as a whole: the one table of the formats read, for the reader,
// the bridge, the command line and the manual. What each line holds is in
// droplines; the values that need more than one line, or none, in finish.
struct dropkind {
	dropformat format;
	const char *name;    // "DOOR32.SYS", as the manual names it
	const char *pattern; // its file's names, in any case (fnmatch(3))
	const char *word;    // --dropformat's word for it
	const char *about;   // what the manuals add of it ("": nothing)
	int required;        // lines a file needs: who the caller is and how
			     // long they stay
	// Whether a file that no name tells is of this format, by its first
	// line (null: its text does not tell).
	bool (*firstline)(std::string_view line);
	// Makes what the lines gave whole: from the file's name (base), what
	// no line of it holds.
	void (*finish)(dropfile *d, std::string_view base);
	// The line of the caller's password (0: none): never read, and, in a
	// file whose format only its text tells, never shown as another
	// format's line.
	int password;
};

extern const dropkind dropkinds[];

// The row of a format (not dropany).
const dropkind &dropkindof(dropformat f);

// The format that --dropformat's word names, or dropany for none.
dropformat dropbyword(std::string_view word);

// What one line of a format holds and how it is read: the one table of
// the lines read, for the reader, its tests and the manual.
enum droptype {
	droptext,     // free text
	dropnumber,   // a number from 0
	dropcommtype, // 0, 1 or 2
	drophandle,   // the socket handle: a number, read for telnet only
	dropport,     // "COMn:" or "COMn"
	dropgraphics, // GR, NG, RIP or 7E
	dropemul,     // 0 to 4
	dropyesno,    // Y or N
	dropflag,     // 1 or 0
	dropcomnum,   // a COM port's number alone
	dropseconds,  // a number, perhaps with a fraction, which is dropped
	droplimit     // a number, or -1 for unknown: dropnolimit
};

struct dropline {
	dropformat format;
	int line;
	const char *what; // for messages and the manual
	droptype type;
	long long dropfile::*num;
	std::string dropfile::*text;
	const char *use; // what ddhost's bridge makes of it ("": nothing)
};

extern const dropline droplines[];
extern const int ndroplines;

// The line of format f that gives the number field num (0: none), for
// messages that name it.
int droplineof(dropformat f, long long dropfile::*num);

// The format of a file named path (its last component, in any case),
// else of its first line, else DOOR32.SYS; never dropany.
dropformat dropguess(std::string_view path, std::string_view text);

// Reads a drop file's text into *d as format f (dropany: guessed from
// name and text). Returns false with "NAME:LINE: what" in *err, NAME
// being name, when a needed line is missing or a line does not hold what
// its place needs.
bool dropparse(std::string_view text, std::string_view name, dropformat f,
    dropfile *d, std::string *err);

// The same for the file at path, which must be a regular file of at most
// dropmaxsize bytes; a link is followed. Errors name path.
bool dropread(const std::string &path, dropformat f, dropfile *d,
    std::string *err);

constexpr long dropmaxsize = 65536;

#endif
