/*
 * Turns the text of a drop file into one dropfile record, driven by two tables: dropkinds
 * describes each format, droplines each line that is read. dropread loads a file into a bounded
 * buffer and gives it to dropparse, which settles the format, splits the text and passes each
 * row's line to readline; that stores a text, or has value turn it into a number. Afterwards
 * dropparse works out the time left and runs the format's finish step. The record reaches the
 * caller only when all of it succeeded; otherwise the error names file and line. Static assertions
 * hold the tables to the order the code relies on.
 */
#include "dropfile.h"

#include <errno.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <stdint.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>

#include <utility>
#include <vector>

#include "dd.h"
#include "io.h"
#include "rows.h"

// In line order within each format. DOOR.SYS's lines 3, 5 to 9, 13, 14
// (the password) and 23 on, other than those below, are not read; of
// SFDOORS.DAT, CALLINFO.BBS and DOORFILE.SR only what the bridge uses,
// and never SFDOORS.DAT's line 3 or CALLINFO.BBS's line 7, the caller's
// password.
constexpr dropline droplines[] = {
    {dropdoor32, 1, "comm type", dropcommtype, &dropfile::comm, nullptr,
	"the caller's connection: 0 standard input and output, 2 the telnet "
	"socket; 1 (serial) is refused"},
    {dropdoor32, 2, "socket handle", drophandle, &dropfile::handle, nullptr,
	"the telnet socket's descriptor, inherited from the BBS"},
    {dropdoor32, 3, "baud rate", dropnumber, &dropfile::baud, nullptr, ""},
    {dropdoor32, 4, "BBS name", droptext, nullptr, &dropfile::bbs, ""},
    {dropdoor32, 5, "user record number", dropnumber, &dropfile::record,
	nullptr, ""},
    {dropdoor32, 6, "real name", droptext, nullptr, &dropfile::realname,
	"value 103, the caller's name"},
    {dropdoor32, 7, "user's handle", droptext, nullptr, &dropfile::alias,
	"value 103 when the real name is empty"},
    {dropdoor32, 8, "security level", dropnumber, &dropfile::security, nullptr,
	""},
    {dropdoor32, 9, "minutes left", dropnumber, &dropfile::minutes, nullptr,
	"the time left"},
    {dropdoor32, 10, "emulation", dropemul, &dropfile::emulation, nullptr, ""},
    {dropdoor32, 11, "node", dropnumber, &dropfile::node, nullptr,
	"the node, when the command line gives none"},
    {dropdoorsys, 1, "port", dropport, &dropfile::comm, nullptr,
	"COM0: to COM4: are a caller on standard input and output (COM0: a "
	"local one); any other port (serial) is refused"},
    {dropdoorsys, 2, "baud rate", dropnumber, &dropfile::baud, nullptr, ""},
    {dropdoorsys, 4, "node", dropnumber, &dropfile::node, nullptr,
	"the node, when the command line gives none"},
    {dropdoorsys, 10, "user's name", droptext, nullptr, &dropfile::realname,
	"value 103, the caller's name"},
    {dropdoorsys, 11, "location", droptext, nullptr, &dropfile::location,
	"value 104, the caller's location"},
    {dropdoorsys, 12, "phone", droptext, nullptr, &dropfile::phone, ""},
    {dropdoorsys, 15, "security level", dropnumber, &dropfile::security,
	nullptr, ""},
    {dropdoorsys, 16, "number of calls", dropnumber, &dropfile::calls, nullptr,
	""},
    {dropdoorsys, 17, "last call date", droptext, nullptr, &dropfile::lastcall,
	""},
    {dropdoorsys, 18, "seconds left", dropnumber, &dropfile::seconds, nullptr,
	"the time left, where it ends before the minutes' worth"},
    {dropdoorsys, 19, "minutes left", dropnumber, &dropfile::minutes, nullptr,
	"the time left"},
    {dropdoorsys, 20, "graphics mode", dropgraphics, &dropfile::emulation,
	nullptr, ""},
    {dropdoorsys, 21, "screen length", dropnumber, &dropfile::screenlines,
	nullptr, ""},
    {dropdoorsys, 22, "expert mode", dropyesno, &dropfile::expert, nullptr, ""},
    {dropdoorsys, 26, "user record number", dropnumber, &dropfile::record,
	nullptr, ""},
    {dropdoorsys, 35, "sysop's name", droptext, nullptr, &dropfile::sysop, ""},
    {dropdoorsys, 36, "user's handle", droptext, nullptr, &dropfile::alias,
	"value 103 when the name is empty"},
    {dropdorinfo, 1, "BBS name", droptext, nullptr, &dropfile::bbs, ""},
    {dropdorinfo, 4, "port", dropport, &dropfile::comm, nullptr,
	"COM0 to COM4 are a caller on standard input and output (COM0 a local "
	"one); any other port (serial) is refused"},
    {dropdorinfo, 5, "speed", droptext, nullptr, nullptr, ""},
    {dropdorinfo, 6, "network type", dropnumber, nullptr, nullptr, ""},
    {dropdorinfo, 7, "user's first name", droptext, nullptr, &dropfile::first,
	"value 103, the caller's name, with the last name"},
    {dropdorinfo, 8, "user's last name", droptext, nullptr, &dropfile::last,
	"the rest of value 103"},
    {dropdorinfo, 9, "location", droptext, nullptr, &dropfile::location,
	"value 104, the caller's location"},
    {dropdorinfo, 10, "graphics", dropemul, &dropfile::emulation, nullptr, ""},
    {dropdorinfo, 11, "security level", dropnumber, &dropfile::security,
	nullptr, ""},
    {dropdorinfo, 12, "minutes left", dropnumber, &dropfile::minutes, nullptr,
	"the time left"},
    {dropdorinfo, 13, "FOSSIL flag", droptext, nullptr, nullptr, ""},
    {dropchain, 1, "user number", dropnumber, &dropfile::record, nullptr, ""},
    {dropchain, 2, "user's alias", droptext, nullptr, &dropfile::alias,
	"value 103 when the real name is empty"},
    {dropchain, 3, "real name", droptext, nullptr, &dropfile::realname,
	"value 103, the caller's name"},
    {dropchain, 8, "last logon date", droptext, nullptr, &dropfile::lastcall,
	""},
    {dropchain, 10, "screen lines", dropnumber, &dropfile::screenlines, nullptr,
	""},
    {dropchain, 11, "security level", dropnumber, &dropfile::security, nullptr,
	""},
    {dropchain, 14, "ANSI flag", dropflag, &dropfile::emulation, nullptr, ""},
    {dropchain, 15, "remote flag", dropflag, nullptr, nullptr, ""},
    {dropchain, 16, "seconds left", dropseconds, &dropfile::seconds, nullptr,
	"the time left"},
    {dropchain, 20, "speed", dropnumber, &dropfile::baud, nullptr, ""},
    {dropchain, 21, "COM port", dropcomnum, &dropfile::comm, nullptr,
	"0 to 4 are a caller on standard input and output (0 a local one); "
	"any other port (serial) is refused"},
    {dropchain, 22, "BBS name", droptext, nullptr, &dropfile::bbs, ""},
    {dropchain, 23, "sysop's name", droptext, nullptr, &dropfile::sysop, ""},
    {dropsfdoors, 2, "user's full name", droptext, nullptr, &dropfile::realname,
	"value 103, the caller's name"},
    {dropsfdoors, 6, "COM port", dropcomnum, &dropfile::comm, nullptr,
	"0 to 4 are a caller on standard input and output (0 a local one); "
	"any other port (serial) is refused"},
    {dropsfdoors, 7, "minutes left", dropnumber, &dropfile::minutes, nullptr,
	"the time left"},
    {dropsfdoors, 24, "node", dropnumber, &dropfile::node, nullptr,
	"the node, when the command line gives none"},
    {dropsfdoors, 32, "city and state", droptext, nullptr, &dropfile::location,
	"value 104, the caller's location"},
    {dropcallinfo, 1, "user's name", droptext, nullptr, &dropfile::realname,
	"value 103, the caller's name"},
    {dropcallinfo, 3, "calling from", droptext, nullptr, &dropfile::location,
	"value 104, the caller's location"},
    {dropcallinfo, 5, "minutes left", dropnumber, &dropfile::minutes, nullptr,
	"the time left"},
    {dropcallinfo, 23, "lines per page", dropnumber, &dropfile::screenlines,
	nullptr, ""},
    {dropcallinfo, 29, "COM port", dropport, &dropfile::comm, nullptr,
	"COM0 to COM4 are a caller on standard input and output (COM0 a local "
	"one); any other port (serial) is refused"},
    {dropcallinfo, 35, "node", dropnumber, &dropfile::node, nullptr,
	"the node, when the command line gives none"},
    {dropdoorfile, 1, "caller's name or handle", droptext, nullptr,
	&dropfile::alias, "value 103 when the real name is empty"},
    {dropdoorfile, 4, "screen lines", dropnumber, &dropfile::screenlines,
	nullptr, ""},
    {dropdoorfile, 6, "COM port", dropcomnum, &dropfile::comm, nullptr,
	"0 to 4 are a caller on standard input and output (0 a local one); "
	"any other port (serial) is refused"},
    {dropdoorfile, 7, "minutes allowed", droplimit, &dropfile::minutes, nullptr,
	"the time left; -1 (unknown) sets no limit"},
    {dropdoorfile, 8, "real name", droptext, nullptr, &dropfile::realname,
	"value 103, the caller's name"},
};
// The header declares droplines without a size, so other sources need this count to walk it.
const int ndroplines = sizeof droplines / sizeof droplines[0];

static_assert(rowsascending(droplines,
		  [](const dropline &l) {
			  return std::pair(l.format, l.line);
		  }),
    "droplines are in line order within each format, the formats in the "
    "order of dropformat: a file's first fault is the one named");

// Runs at compile time: for each format after dropany it looks through the whole table for at
// least one row. A format added to the enum without rows then stops the build.
static constexpr bool everyformatread()
{
	for (int f = dropany + 1; f < dropformats; f++) {
		bool any = false;
		for (const dropline &l : droplines)
			any = any || l.format == f;
		if (!any)
			return false;
	}
	return true;
}
static_assert(everyformatread(),
    "every format has its lines in droplines: one that reads none would "
    "take any file for a caller of no name and no time");

// Declared ahead because portfirst and dorinfo compare without regard to case, and both must stand
// before dropkinds, which holds their addresses.
static bool startsnocase(std::string_view s, std::string_view prefix);
static bool eqnocase(std::string_view s, std::string_view t);
static std::string_view trim(std::string_view s);

// DOOR32.SYS begins with its comm type, DOOR.SYS with its port.
static bool commfirst(std::string_view line)
{
	// An exact match is enough, since dropguess trims the line first, a carriage return included.
	return line == "0" || line == "1" || line == "2";
}

static bool portfirst(std::string_view line)
{
	// Just the prefix counts here; whether a port number follows is left to value, so a first line
	// of "COMX" is taken for DOOR.SYS and then refused as not COMn:.
	return startsnocase(line, "COM");
}

// DORINFOx.DEF names its node in its own name, x; its user's name is in
// two lines. A file read as one by --dropformat may have any name.
static void dorinfo(dropfile *d, std::string_view base)
{
	// DORINFO and .DEF make 11 characters, so a longer name has at least one for x. DORINFO12.DEF
	// has 13, and substr(7, 2) gives "12"; DORINFO.DEF has exactly 11 and names no node.
	bool named = base.size() > 11 && startsnocase(base, "DORINFO") &&
	    eqnocase(base.substr(base.size() - 4), ".DEF");
	std::string_view x = named ? base.substr(7, base.size() - 11) : "";
	long long n = 0;
	bool digits = !x.empty() && x.size() <= 9;
	for (char c : x) {
		digits = digits && c >= '0' && c <= '9';
		n = n * 10 + (c - '0');
	}
	d->node = digits ? n : 0;
	// The blank goes in only between two parts that are both there: an empty last name leaves the
	// first alone, and an empty first name leaves the last without a leading blank.
	d->realname = d->first;
	if (!d->last.empty())
		d->realname += (d->realname.empty() ? "" : " ") + d->last;
	// Each part was cut to DD_STRMAX by readline, but the two joined may be longer again.
	d->realname = d->realname.substr(0, DD_STRMAX);
}

// The dropany row is a placeholder that keeps each format at its own index. In the other rows the
// required count is the line that gives the time left (19 for DOOR.SYS, 16 for CHAIN.TXT), so a
// file that ends sooner is refused, while later lines may be missing. The last three columns are
// firstline, finish and the password's line.
constexpr dropkind dropkinds[] = {
    {dropany, "", "", "", "", 0, nullptr, nullptr, 0},
    {dropdoor32, "DOOR32.SYS", "DOOR32.SYS", "door32",
	"by any other name, a file whose first line is a comm type; and "
	"one that nothing tells",
	9, commfirst, nullptr, 0},
    {dropdoorsys, "DOOR.SYS", "DOOR.SYS", "doorsys",
	"by any other name, a file whose first line is a port", 19, portfirst,
	nullptr, 14},
    {dropdorinfo, "DORINFOx.DEF", "DORINFO*.DEF", "dorinfo",
	"the node is the number in its name (DORINFO3.DEF: node 3; "
	"DORINFO.DEF gives none), the caller's name its first and last "
	"name",
	12, nullptr, dorinfo, 0},
    {dropchain, "CHAIN.TXT", "CHAIN.TXT", "chain",
	"no node (the command line gives it); the seconds left may have a "
	"fraction, which is dropped; a file that ends before its COM port "
	"is a caller on standard input and output",
	16, nullptr, nullptr, 0},
    {dropsfdoors, "SFDOORS.DAT", "SFDOORS.DAT", "sfdoors",
	"its password (line 3) is never read", 7, nullptr, nullptr, 3},
    {dropcallinfo, "CALLINFO.BBS", "CALLINFO.BBS", "callinfo",
	"its password (line 7) is never read; a file that ends before its "
	"COM port is a caller on standard input and output",
	5, nullptr, nullptr, 7},
    {dropdoorfile, "DOORFILE.SR", "DOORFILE.SR", "doorfile",
	"no node (the command line gives it)", 7, nullptr, nullptr, 0},
};

// dropkindof and nopasswordread use a format as an index into this table, so a row out of place
// would describe the wrong format.
static_assert(rowsbyid(dropkinds, &dropkind::format, dropformats),
    "every format has its row in dropkinds, in the order of dropformat");

// Compile-time check of each row against its own format's password line. A format without a
// password has 0 there, which no row matches, as lines count from 1.
static constexpr bool nopasswordread()
{
	for (const dropline &l : droplines)
		if (l.line == dropkinds[l.format].password)
			return false;
	return true;
}
static_assert(nopasswordread(),
    "no row of droplines reads a format's password line");

// The format that keeps a password at line, if any (nullptr: none).
static const dropkind *passwordat(int line)
{
	for (const dropkind &k : dropkinds)
		if (k.password == line)
			return line ? &k : nullptr;
	return nullptr;
}

const dropkind &dropkindof(dropformat f)
{
	// dropany and values outside the enum fall back to DOOR32.SYS, so the index stays inside the
	// table.
	return dropkinds[f > dropany && f < dropformats ? f : dropdoor32];
}

// The word must match exactly, case included. To dropparse the dropany returned for an unknown
// word means to guess, so a caller that wants to refuse such a word has to test for it.
dropformat dropbyword(std::string_view word)
{
	for (const dropkind &k : dropkinds)
		if (k.format != dropany && word == k.word)
			return k.format;
	return dropany;
}

int droplineof(dropformat f, long long dropfile::*num)
{
	// Puts DOOR32.SYS in the place of dropany, as dropkindof does; without it dropany would match
	// no row. For the node field DOOR.SYS gives 4, and CHAIN.TXT, which has no such line, 0.
	f = dropkindof(f).format;
	for (int i = 0; i < ndroplines; i++)
		if (droplines[i].format == f && droplines[i].num == num)
			return droplines[i].line;
	return 0;
}

// The result is a view into s, not a copy. Carriage returns count as blanks, which is how files
// with CR LF line ends are read; a line of blanks alone comes back empty.
static std::string_view trim(std::string_view s)
{
	const char *blanks = " \t\r\f\v";
	size_t a = s.find_first_not_of(blanks);
	if (a == std::string_view::npos)
		return {};
	return s.substr(a, s.find_last_not_of(blanks) - a + 1);
}

// The length is tested first because a view need not end in a NUL, and strncasecmp must not read
// past it.
static bool startsnocase(std::string_view s, std::string_view prefix)
{
	return s.size() >= prefix.size() &&
	    strncasecmp(s.data(), prefix.data(), prefix.size()) == 0;
}

static bool eqnocase(std::string_view s, std::string_view t)
{
	return s.size() == t.size() && startsnocase(s, t);
}

static std::string_view basename(std::string_view path)
{
	size_t slash = path.rfind('/');
	return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Whether base is a file name of format k.
static bool named(const dropkind &k, std::string_view base)
{
	// fnmatch wants a string that ends in a NUL, which a view does not promise, hence the copy.
	return fnmatch(k.pattern, std::string(base).c_str(), FNM_CASEFOLD) == 0;
}

// The format that a file's name tells, or dropany.
static dropformat byname(std::string_view path)
{
	std::string_view base = basename(path);
	for (const dropkind &k : dropkinds)
		if (k.format != dropany && named(k, base))
			return k.format;
	return dropany;
}

dropformat dropguess(std::string_view path, std::string_view text)
{
	// A name that fits a pattern settles the format, whatever the text looks like; the first line
	// is asked only after that.
	if (dropformat f = byname(path); f != dropany)
		return f;
	// Without a newline find gives npos and the whole text is the first line. A first line of "2"
	// means DOOR32.SYS and "COM1:" DOOR.SYS; the other formats have no test of their own, so
	// anything else ends as DOOR32.SYS.
	std::string_view first = trim(text.substr(0, text.find('\n')));
	for (const dropkind &k : dropkinds)
		if (k.firstline && k.firstline(first))
			return k.format;
	return dropdoor32;
}

// The lines of text, without line ends and outer blanks.
static std::vector<std::string_view> splitlines(std::string_view text)
{
	std::vector<std::string_view> v;
	// A newline ends a line and does not begin another: "a\nb\n" gives two lines, and "a\n\n"
	// gives "a" and an empty one. The views point into text, which must outlive them.
	while (!text.empty()) {
		size_t nl = text.find('\n');
		v.push_back(trim(text.substr(0, nl)));
		if (nl == std::string_view::npos)
			break;
		text.remove_prefix(nl + 1);
	}
	return v;
}

// Valid numbers start at 0, so these share the return value with them, and a caller can test for n
// < 0 before it asks which fault it was.
enum { notnumber = -1, toolarge = -2, negative = -3 };

// Decimal digits for 0 to INT32_MAX, which every request field holds; a
// minus sign before them is a number all the same, one that no line may
// hold (a BBS that writes a caller's time as "-5").
static long long number(std::string_view s)
{
	// "-5" is told apart from text that is no number; a lone "-" is not, and falls through to
	// notnumber.
	if (s.size() > 1 && s[0] == '-' &&
	    s.find_first_not_of("0123456789", 1) == s.npos)
		return negative;
	if (s.empty() || s.find_first_not_of("0123456789") != s.npos)
		return notnumber;
	long long v = 0;
	for (char c : s) {
		v = v * 10 + (c - '0');
		// Tested after each digit, so v is at most INT32_MAX before it is multiplied and long long
		// cannot overflow, however many digits follow. 2147483647 passes, 2147483648 is too large.
		if (v > INT32_MAX)
			return toolarge;
	}
	return v;
}

// What a line held, for a message: quoted, and cut where it is long.
static std::string shown(std::string_view s)
{
	const size_t most = 40;
	if (s.size() <= most)
		return dd_quote(s);
	return dd_quote(s.substr(0, most)) + "...";
}

// The number a line of type t gives, or -1 with the complaint in *why.
static long long value(droptype t, std::string_view v, std::string *why)
{
	// Worked out for each type, although those that take words or a port replace or ignore it. A
	// negative code that a case does not answer itself reaches the complaints at the end.
	long long n = number(v);
	switch (t) {
	case droptext: return 0; // never asked: a text is taken as it is
	case dropnumber:
	case drophandle: break;
	case droplimit:
		// This has to come before the complaint about negative numbers: -1 alone means unknown,
		// while "-5" is still refused.
		if (v == "-1")
			return dropnolimit;
		break;
	case dropcommtype:
		// A negative code is not above droptelnet, so "x" or "-1" passes this test and gets its
		// own message below.
		if (n > droptelnet) {
			*why = "is not 0, 1 or 2:";
			return -1;
		}
		break;
	case dropemul:
		if (n > 4) {
			*why = "is not 0 to 4:";
			return -1;
		}
		break;
	case dropport:
		// The line as a whole is no number, so the digits after COM are read instead, with one
		// closing colon dropped. "COM0:" and "COM4" give droplocal, "COM5:" gives 5 and so
		// dropserial, and "COM" alone has no digits and is refused.
		n = notnumber;
		if (startsnocase(v, "COM")) {
			std::string_view digits = v.substr(3);
			if (!digits.empty() && digits.back() == ':')
				digits.remove_suffix(1);
			n = number(digits);
		}
		if (n >= 0)
			return n <= 4 ? droplocal : dropserial;
		*why = "is not COMn:";
		return -1;
	case dropgraphics:
		// The words become the codes that dropemul lines use as numbers: 0 ASCII, 1 ANSI, 3 RIP.
		if (eqnocase(v, "GR"))
			return 1;
		if (eqnocase(v, "RIP"))
			return 3;
		if (eqnocase(v, "NG") || eqnocase(v, "7E"))
			return 0;
		*why = "is not GR, NG, RIP or 7E:";
		return -1;
	case dropyesno:
		if (eqnocase(v, "Y") || eqnocase(v, "N"))
			return eqnocase(v, "Y");
		*why = "is not Y or N:";
		return -1;
	case dropflag:
		if (n == 0 || n == 1)
			return n;
		*why = "is not 1 or 0:";
		return -1;
	case dropcomnum:
		if (n >= 0)
			return n <= 4 ? droplocal : dropserial;
		break;
	case dropseconds: {
		// Written by some packages as a C double: "2700.000000".
		size_t dot = v.find('.');
		// Both sides of the dot must be digits, though the fraction may be empty: "2700.000000"
		// and "2700." give 2700, ".5" and "2700.x" are not numbers. The fraction is dropped, not
		// rounded.
		if (dot != v.npos) {
			std::string_view frac = v.substr(dot + 1);
			n = number(v.substr(0, dot));
			if (frac.find_first_not_of("0123456789") != frac.npos)
				n = notnumber;
		}
		break;
	}
	}
	// Each complaint ends in a colon because readline puts the line's text after it. A number that
	// passed leaves *why alone and is returned as it is.
	if (n == notnumber)
		*why = "is not a number:";
	else if (n == toolarge)
		*why = "is too large:";
	else if (n == negative)
		*why = "is a negative number:";
	return n;
}

// Reads one line of its table row into *d; false with the complaint (to
// follow "NAME:LINE: ") in *why. In a file whose format was guessed from
// its text, the line may be another format's password: its text is then
// not shown where one keeps it.
static bool readline(const dropline &l, std::string_view v, bool guessed,
    dropfile *d, std::string *why)
{
	if (l.type == droptext) {
		// Cut at the first NUL, then at DD_STRMAX bytes. A text line cannot fail: a blank one
		// gives an empty field, and a row without a field reads nothing from it.
		v = v.substr(0, v.find('\0'));
		if (l.text)
			d->*l.text = std::string(v.substr(0, DD_STRMAX));
		return true;
	}
	// comm is already set, as its row comes first. For other callers the handle stays at -1 and
	// the line may hold anything.
	if (l.type == drophandle && d->comm != droptelnet)
		return true; // meaningless without a socket
	long long n = value(l.type, v, why);
	const dropkind *secret = guessed ? passwordat(l.line) : nullptr;
	if (n < 0 && secret) {
		why->pop_back(); // its colon
		*why = std::string(l.what) + " " + *why +
		    " (not shown: " + secret->name +
		    " keeps a password at line " + std::to_string(l.line) +
		    "; --dropformat names the format)";
		return false;
	}
	if (n < 0) {
		*why = std::string(l.what) + " " + *why + " " + shown(v);
		return false;
	}
	// A row without a field, such as DORINFOx.DEF's network type, has its number checked all the
	// same and then dropped.
	if (l.num)
		d->*l.num = n;
	return true;
}

bool dropparse(std::string_view text, std::string_view name, dropformat f,
    dropfile *d, std::string *err)
{
	// Saved by an editor that marks UTF-8.
	if (text.substr(0, 3) == "\xef\xbb\xbf")
		text.remove_prefix(3);
	// Neither the sysop nor the file's name says what it is: a line
	// read may be another format's password.
	bool guessed = f == dropany && byname(name) == dropany;
	// guessed has to be settled before this, because f no longer tells afterwards whether the
	// caller named a format.
	if (f == dropany)
		f = dropguess(name, text);
	const dropkind &k = dropkindof(f);
	std::vector<std::string_view> lines = splitlines(text);
	int need = k.required;
	auto fail = [&](size_t line, const std::string &why) {
		*err =
		    std::string(name) + ":" + std::to_string(line) + ": " + why;
		return false;
	};
	// Filled in place of *d, so the caller's record is untouched when a line fails.
	dropfile r;
	r.format = f;
	// The table is in line order: the first fault in the file is named.
	for (int i = 0; i < ndroplines; i++) {
		const dropline &l = droplines[i];
		if (l.format != f)
			continue;
		// Lines the file does not have are passed over for now: a bad line before the end is
		// reported first, and a file that is too short after the loop.
		if ((size_t)l.line > lines.size())
			continue;
		std::string_view v = lines[l.line - 1];
		// A blank line within the required ones is still read: a text becomes empty, but a number
		// is refused as not a number.
		if (l.line > need && v.empty())
			continue; // an optional line left blank
		std::string why;
		if (!readline(l, v, guessed, &r, &why))
			return fail(l.line, why);
	}
	if ((int)lines.size() < need)
		return fail(lines.size() + 1,
		    std::string("the file ends here; ") + k.name + " needs " +
			std::to_string(need) + " lines");
	// A format with a line of seconds left has the sooner of the two;
	// one with no line of minutes has the seconds, and the minutes begun.
	long long m = r.minutes * 60;
	bool secs = droplineof(f, &dropfile::seconds) > 0;
	// CHAIN.TXT takes the first branch: 2700 seconds are 45 minutes, and 2701 are 46, the last one
	// begun. In DOOR.SYS 10 minutes with 400 seconds leave 400, with 900 seconds 600. The formats
	// without a line of seconds get the minutes' worth.
	if (droplineof(f, &dropfile::minutes) == 0)
		r.minutes = (r.seconds + 59) / 60;
	else
		r.seconds = secs && r.seconds < m ? r.seconds : m;
	// Last, since dorinfo builds the real name from the first and last name that the loop stored.
	if (k.finish)
		k.finish(&r, basename(name));
	*d = std::move(r);
	return true;
}

bool dropread(const std::string &path, dropformat f, dropfile *d,
    std::string *err)
{
	int fd = dd_openregular(path.c_str(), O_RDONLY, 0);
	if (fd < 0) {
		*err = path + ": " + dd_openwhy(errno, path.c_str());
		return false;
	}
	// One byte above the limit, so that a file of exactly dropmaxsize bytes is told from a larger
	// one. dropparse works on views into this buffer and copies into the record what it keeps.
	std::vector<char> buf(dropmaxsize + 1);
	ssize_t n = dd_readall(fd, buf.data(), buf.size());
	// Saved at once, as close may change errno before the message is made.
	int e = errno;
	close(fd);
	bool ok = false;
	if (n < 0)
		*err = path + ": " + strerror(e);
	else if (n > dropmaxsize)
		*err = path + ": larger than " + std::to_string(dropmaxsize) +
		    " bytes";
	else
		ok = dropparse(std::string_view(buf.data(), (size_t)n), path, f,
		    d, err);
	// DOOR.SYS holds the caller's password: leave no copy of it behind.
	explicit_bzero(buf.data(), buf.size());
	return ok;
}
