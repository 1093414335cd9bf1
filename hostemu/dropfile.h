// Drop files: what another BBS package writes for a door it starts, the
// 11-line DOOR32.SYS or the 52-line DOOR.SYS, read into one record of who
// the caller is, how long they may stay and how they are connected.
#ifndef HOSTEMU_DROPFILE_H
#define HOSTEMU_DROPFILE_H

#include <string>
#include <string_view>

enum dropformat {
	dropany,    // by the file's name, else by its first line
	dropdoor32, // DOOR32.SYS
	dropdoorsys // DOOR.SYS
};

// How the caller is connected (DOOR32.SYS line 1; DOOR.SYS COM0: to
// COM4: are on standard input and output, any other port serial).
enum dropcomm { droplocal = 0, dropserial = 1, droptelnet = 2 };

// Every text is trimmed and at most 299 characters; every number is 0
// to 2147483647. What the file does not give is 0 or empty. DOOR.SYS's
// password is never kept.
struct dropfile {
	dropformat format = dropany; // the format it was read as
	long long comm = droplocal;
	long long handle = -1; // the inherited socket (telnet only; else -1)
	long long baud = 0;
	long long node = 0;   // 0: not given
	std::string bbs;      // the BBS's name and version (DOOR32.SYS)
	long long record = 0; // the user's record number, from 1
	std::string realname;
	std::string alias; // the user's handle
	std::string location;
	std::string phone;    // home or voice phone (DOOR.SYS)
	std::string lastcall; // date of the last call, as written (DOOR.SYS)
	std::string sysop;    // the sysop's name (DOOR.SYS)
	long long security = 0;
	long long calls = 0;
	long long minutes = 0; // minutes left
	// Seconds left: the minutes' worth, or DOOR.SYS's line 18 where that
	// ends sooner.
	long long seconds = 0;
	long long emulation = 0; // 0 ASCII, 1 ANSI, 2 AVATAR, 3 RIP, 4 max
	long long screenlines = 0;
	long long expert = 0; // 1 in expert mode
};

// What one line of a format holds and how it is read: the one table of
// the lines read, for the reader, its tests and the manual.
enum droptype {
	droptext,     // free text
	dropnumber,   // a number from 0
	dropcommtype, // 0, 1 or 2
	drophandle,   // the socket handle: a number, read for telnet only
	dropport,     // "COMn:"
	dropgraphics, // GR, NG, RIP or 7E
	dropemul,     // 0 to 4
	dropyesno     // Y or N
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

// Lines a file of the format needs (the rest may be missing).
int droprequired(dropformat f);

// "DOOR32.SYS" or "DOOR.SYS".
const char *dropname(dropformat f);

// The format of a file named path (its last component, in any case),
// else of its first line; never dropany.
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
