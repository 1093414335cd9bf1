/*
 * Turns ddhost's command line into an options value and, from the same table of options, writes
 * the usage and the manual's list of options. parseargs() works in three steps: getopt_long reads
 * the options, the words left over give the node, the door and so the mode, and last the options
 * are checked against that mode and each other. The steps share the options value, getopt's global
 * optind and the list of option ids given, so their order is fixed. A check that fails does not
 * return: it ends the process through fatal() or usage(), with a status taken from hostends.
 */
#include "options.h"

#include <errno.h>
#include <fcntl.h>
#include <getopt.h>
#include <limits.h>
#include <pwd.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <initializer_list>

#include "io.h"
#include "record.h"
#include "rows.h"
#include "version.h"

// fatal() finds the exit status by using the hostfailure as an index, so a new failure needs its
// row at the same place as its enumerator. The texts are printed with a full stop added after them
// in the roff form, so they end without one.
constexpr hostend hostends[] = {
    {hostusage, 93,
	"a wrong command line: the usage, or a line that names the option "
	"and its value"},
    {hostrefused, 94,
	"refused, before any door ran, what it was given: a drop file, the "
	"address of --listen, a log, transcript or record, /tmp/dd or what "
	"stands at the node's "
	"socket, or a file of -f or --expect; the line on standard error "
	"says which and why"},
    {hostfailed, 95,
	"could not go on: no process for the door, no door's connection "
	"accepted, a wait that failed, a file not written at the end; the "
	"socket is removed, and a door that ddhost started is waited for"},
};

static_assert(rowsbyid(hostends, &hostend::failure, hostfailures),
    "every failure has its row in hostends, in the order of hostfailure");

// Callers rely on this not returning: codeof(), for one, uses the pointer it has just tested
// without another branch. The message goes to standard error as one line, so what needs no newline
// at its end.
[[noreturn]] void fatal(const std::string &what, hostfailure f)
{
	fprintf(stderr, "ddhost: %s\n", what.c_str());
	exit(hostends[f].status);
}

// A wrong command line.
[[noreturn]] static void bad(const std::string &what)
{
	fatal(what, hostusage);
}

std::string hostendspage(bool roff)
{
	std::string s;
	for (const hostend &e : hostends)
		s += roff
		    ? ".TP\n.B " + std::to_string(e.status) + "\n" +
			std::string(e.what) + ".\n"
		    : "- " + std::to_string(e.status) + ": " + e.what + "\n";
	return s;
}

// A number given to option opt (in its argument arg), from lo to hi: an
// int unless said otherwise, never one cut to fit.
static long long number(const char *s, const char *opt, const char *arg,
    long long lo = INT_MIN, long long hi = INT_MAX, hostfailure f = hostusage)
{
	char *end;
	errno = 0;
	// Base 0 takes the number as C writes it: 121, 0x79 and 0171 are all the same value, and a
	// leading zero means octal, so 010 is 8.
	long long v = strtoll(s, &end, 0);
	// errno was cleared first because strtoll sets it on overflow but does not reset it on
	// success. end == s catches a text without digits, such as the empty one in "5=", and *end
	// catches anything left behind the digits, as in "12x".
	if (errno || end == s || *end || v < lo || v > hi)
		fatal(std::string(opt) + ": bad number \"" + s + "\" in \"" +
			arg + "\"",
		    f);
	return v;
}

// "CODE=VALUE": the code, and the value's text in *rest.
static int codeof(const char *arg, const char *opt, const char **rest,
    hostfailure f = hostusage)
{
	// The first "=" splits the argument, so the value may hold others: "5=a=b" gives code 5 and
	// the text "a=b". An empty value passes here; for a number it is number() that refuses it.
	const char *eq = strchr(arg, '=');
	if (!eq)
		fatal(std::string(opt) + ": expected CODE=VALUE, not \"" + arg +
			"\"",
		    f);
	// Copied because number() wants a text that ends where the code ends. *rest, on the other
	// hand, points into arg and is good only as long as arg is.
	std::string code(arg, eq);
	*rest = eq + 1;
	return (int)number(code.c_str(), opt, arg, INT_MIN, INT_MAX, f);
}

// "REQ.FIELD=VALUE": what the answer to numbered request REQ carries in
// FIELD, as a record's answer line says it, the text as it stands.
static void scriptanswer(emucfg *c, const char *arg)
{
	const char *dot = strchr(arg, '.');
	if (!dot)
		bad(std::string("-a: expected REQ.FIELD=VALUE, not \"") + arg +
		    "\"");
	int req = (int)number(std::string(arg, dot).c_str(), "-a", arg);
	// This has to come before the request is used as an index into answers: number() has only made
	// sure that it is an int.
	if (!emunumbered(req))
		bad(std::string("-a: answers are scripted for requests ") +
		    std::to_string(DD_CLOSE) + " to " +
		    std::to_string(DD_LASTREQUEST) + ", not \"" + arg + "\"");
	std::string err;
	if (!recfield(dot + 1, false, &c->answers[req], &err))
		bad("-a: " + err);
}

// "s CODE=TEXT", "i CODE=N" or "l CODE=N" on each line: string, int and
// 64-bit values; blank lines and lines beginning with "#" are skipped.
static void readvalues(emucfg *c, const char *path)
{
	// f ends up null both when the open fails and when fdopen does, so one test reports either
	// from errno. Once fdopen has succeeded the descriptor belongs to f, and the fclose at the end
	// closes both.
	int fd = dd_openregular(path, O_RDONLY, 0);
	FILE *f = fd < 0 ? nullptr : fdopen(fd, "r");
	if (!f)
		fatal(std::string("-f: ") + path + ": " + strerror(errno));
	char line[1024];
	int n = 0;
	while (fgets(line, sizeof line, f)) {
		n++;
		// Cuts at whichever comes first, so lines ending in CR LF, in LF alone, or in nothing at
		// the end of the file all read the same.
		line[strcspn(line, "\r\n")] = '\0';
		if (!line[0] || line[0] == '#')
			continue;
		std::string where = std::string(path) + ":" + std::to_string(n);
		const char *rest;
		// The length is tested first so that line[1] and line + 2 lie within the text. strchr
		// would also find a terminating zero, but the empty line has already been skipped above.
		if (strlen(line) < 3 || line[1] != ' ' ||
		    !strchr("sil", line[0]))
			fatal(where +
			    ": expected s, i or l, a blank and "
			    "CODE=VALUE, not \"" +
			    line + "\"");
		// where ("values:3" for the third line of values) takes the place of the option's name in
		// the messages. hostrefused is passed on because the mistake is in a file and not on the
		// command line: the status is then 94 instead of number()'s default, 93.
		int code = codeof(line + 2, where.c_str(), &rest, hostrefused);
		if (line[0] == 's')
			c->strvals[code] = rest;
		else if (line[0] == 'i')
			c->intvals[code] = (int32_t)number(rest, where.c_str(),
			    line, INT_MIN, INT_MAX, hostrefused);
		else
			c->lintvals[code] = number(rest, where.c_str(), line,
			    INT64_MIN, INT64_MAX, hostrefused);
	}
	fclose(f);
}

// The argument of an option that takes one of the words of its table
// (words() says which): the usage and the manual write them out.
static constexpr char words[] = "{WORDS}";

// The options, in the order the usage and the manual list them.
constexpr ddhostoption ddhostoptions[] = {
    {optstr, "", 's', "CODE=TEXT", inany,
	"Answer the string value CODE with TEXT (cut to 299 characters)."},
    {optint, "", 'i', "CODE=N", inany,
	"Answer the int value CODE with N (in data1)."},
    {optlint, "", 'l', "CODE=N", inany,
	"Answer the 64-bit value CODE with N (in ldata)."},
    {optanswer, "", 'a', "REQ.FIELD=VALUE", inany,
	"Answer request REQ (one of the numbered requests of libdd(3)) with "
	"VALUE in FIELD (data1, data2, ldata or str). A number is written "
	"as C writes it (121, 0x79): a hotkey's key is its code, 121 for y. "
	"A text is served as it is, not cut to a prompt's length, so that a "
	"door's handling of a long answer can be tried. Off the console and "
	"the bridge, without -a, a prompt gets its own question back and a "
	"hotkey its own data1."},
    {optvalues, "", 'f', "VALUES", inany,
	"Read values from the file VALUES: one per line, \"s CODE=TEXT\" for "
	"a string, \"i CODE=N\" for an int, \"l CODE=N\" for a 64-bit value; "
	"blank lines and lines beginning with \"#\" are skipped."},
    {optlog, "", 'o', "LOG", inany,
	"Write the log to LOG (made with mode 0600) instead of standard "
	"output; on the console, the transcript (ddhost.log by default); in "
	"a bridge and the telnet door server, added to run after run (none "
	"without -o)."},
    {optuserfile, "", 'u', "FILE", inemulator | inconsole,
	"Write all text sent to the user to FILE."},
    {optrecord, "record", 0, "FILE", indoor | inserve | inconsole | inbridge,
	"Write the conversation to FILE when the door is done (see Doors "
	"under test); one door, not with --keep or --expect."},
    {optexpect, "expect", 0, "FILE", indoor | inserve | inconsole | inbridge,
	"Answer from FILE and check the door's requests against it (see "
	"Doors under test); one door, not with --keep or --record."},
    {optcloseat, "close-at", 0, "K", inemulator,
	"Close the link instead of answering request K."},
    {optshortat, "short-at", 0, "K[:LEN]", inemulator,
	"Answer request K with only LEN bytes (10 by default). With LEN 0 "
	"nothing is sent and a door of libdd(3) waits for the answer for "
	"ever: when the door sends nothing for a second after it, the host "
	"closes the link and logs \"no request for 1000 ms after an empty "
	"answer: link closed\"."},
    {optnotermat, "noterm-at", 0, "K", inemulator,
	"Answer request K with a text area that holds no terminator."},
    {optsplitat, "split-at", 0, "K", inemulator,
	"Send the answer to request K in two parts, 5 ms apart."},
    {optslow, "slow", 0, "MS", inemulator,
	"Wait MS milliseconds before every answer."},
    {optuser, "user", 0, "NAME", inany,
	"Become user NAME, with its group and groups, before the socket is "
	"made (needs root): the socket is that user's, and so is the door "
	"that ddhost starts; the telnet door server becomes it once it "
	"listens, before its first caller. A door refuses such a host unless "
	"it runs as that user. This is the way to serve, from root, a door "
	"that runs as "
	"another user: a socket of root's is not the door's to connect to, "
	"and the door says so (\"the socket belongs to uid 0, mode 0755; "
	"this door runs as uid 1000: the host must run as that user or as "
	"root, and let it connect, as ddhost does with --user\")."},
    {optkeep, "keep", 0, "", inserve,
	"Without a door, serve one door after another until killed; the log "
	"starts each with a line \"host: --- door N ---\". A connection that "
	"sends no request, such as another host's check of the socket, is "
	"not counted."},
    {optconsole, "console", 0, "", inconsole,
	"Run the door as on a local console: the text it sends to the user "
	"appears on the terminal, its status texts in brackets on standard "
	"error, a prompt is answered with a line typed at the keyboard and a "
	"hotkey with one key pressed (see Prompts and hotkeys). The door's "
	"standard input is /dev/null. The transcript of every request, with "
	"what was typed, is written when the door ends, to ddhost.log unless "
	"-o names another file."},
    {optdropfile, "dropfile", 0, "PATH", inbridge,
	"Be the host of a door for the caller that the drop file at PATH "
	"names (see Running a door on another BBS)."},
    {optdropformat, "dropformat", 0, "FORMAT", inbridge,
	"Read the drop file in FORMAT, whatever its name: {FORMATS}. By "
	"default the name tells, in any letter case, and otherwise the "
	"first line (DOOR.SYS begins with its port, DOOR32.SYS with its comm "
	"type)."},
    {optidle, "idle", 0, "SECONDS", inbridge | inlisten,
	"End the door when no key has come for SECONDS while it waits for "
	"one (a prompt or a hotkey), or no byte has moved either way for as "
	"long in a file transfer; 300 by default, 0 for no limit, at most "
	"86400."},
    {optecho, "echo", 0, words, inbridge,
	"Who echoes what a telnet caller types. {WORDS}"},
    {optcharset, "charset", 0, words, inbridge | inconsole | inlisten,
	"The character set of the caller's terminal, or on the console the "
	"terminal's; the door's text and what is typed at a prompt are taken "
	"in it. {WORDS} The telnet door server takes auto unless told "
	"otherwise."},
    {optlogkeys, "log-keys", 0, "", inbridge | inlisten,
	"Log what the caller types at a prompt and the hotkey's key, not "
	"only how much."},
    {optlogtext, "log-text", 0, "", inbridge | inlisten,
	"Log the text the door sends the caller (a prompt's question too), "
	"not only its size: it may hold what the caller typed, echoed."},
    {optsyslog, "syslog", 0, "", inbridge | inlisten,
	"Write the log to the system log (facility daemon, as ddhost, each "
	"line with the node) instead of a file; not with -o."},
    {optstdio, "stdio", 0, words, inbridge,
	"How a local caller's standard input and output are read. {WORDS}"},
    {optlisten, "listen", 0, "[ADDR:]PORT", inlisten,
	"Be a telnet door server at PORT of ADDR, a numeric address "
	"(127.0.0.1 by default, [::1] for IPv6; 0.0.0.0 or [::] is every "
	"address of the machine), each caller served as a bridge's on a node "
	"of --nodes (see The telnet door server). Port 0 has the system "
	"choose one, which ddhost names."},
    {optnodes, "nodes", 0, "A-B", inlisten,
	"The nodes the callers' sessions take: A to B, or A alone; 1-4 by "
	"default, at most 1000 nodes."},
    {opttime, "time", 0, "MINUTES", inlisten,
	"Each caller's time, in minutes, as a drop file gives it: 60 by "
	"default, 0 for no limit, at most 1440."},
    {optreceivemax, "receive-max", 0, "BYTES", inbridge | inlisten,
	"End a transfer of the caller's files to the door (getfiles) once "
	"the caller has sent more than BYTES; 104857600 (100 MiB) by "
	"default, at least 1. The files received whole before it are "
	"kept."},
    {opthelp, "help", 'h', "", inany,
	"The usage, on standard output; status 0."},
    {optversion, "version", 0, "", inany, "The version; status 0."},
};
const int nddhostoptions = sizeof ddhostoptions / sizeof ddhostoptions[0];

// checkoptions() looks a row up by using the option's id as an index. A row out of its place would
// have an option judged by another's modes, so the build stops here instead.
static_assert(rowsbyid(ddhostoptions, &ddhostoption::id, ddhostoptioncount) &&
	everyrow(ddhostoptions,
	    [](const ddhostoption &x) {
		    return x.modes && *x.help && (*x.name || x.letter);
	    }),
    "every option has its row, in the order of optid, with a name, its "
    "modes and what it does");

// How an option is written on the command line: "-s" or "--keep".
static std::string spelled(const ddhostoption &x)
{
	// The long name wins where a row has both: help is written "--help", not "-h".
	return *x.name ? std::string("--") + x.name
		       : std::string("-") + x.letter;
}

// The mode as the usage writes its command line.
static const char *const modelines[ddmodes] = {
    "ddhost [OPTION...] NODE",
    "ddhost [OPTION...] NODE -- DOOR [ARG...]",
    "ddhost --console [OPTION...] NODE [-- DOOR [ARG...]]",
    "ddhost --dropfile PATH [OPTION...] [NODE] -- DOOR [ARG...]",
    "ddhost --listen [ADDR:]PORT [OPTION...] -- DOOR [ARG...]",
};

// And as messages name it.
static const char *const modenames[ddmodes] = {
    "the emulator without a door (ddhost NODE)",
    "the emulator with a door (ddhost NODE -- DOOR)",
    "the console (ddhost --console)",
    "the bridge (ddhost --dropfile)",
    "the telnet door server (ddhost --listen)",
};

// The modes of an option, as messages and ddhost(1) name them: "A", "A
// and B", "A, B and C".
static std::string modesnamed(unsigned modes)
{
	// The modes are counted first so that the second loop knows which one is the last and takes "
	// and ". With three modes k is 0, 1 and 2 as each is reached: nothing goes before the first,
	// ", " before the second, and " and " before the third, where k has just become equal to n.
	int n = 0;
	for (int m = 0; m < ddmodes; m++)
		if (modes & (1u << m))
			n++;
	std::string in;
	for (int m = 0, k = 0; m < ddmodes; m++)
		if (modes & (1u << m))
			in +=
			    std::string(k++ ? (k == n ? " and " : ", ") : "") +
			    modenames[m];
	return in;
}

// The words an option takes (its argument is words), in the order of
// the values they choose, with what ddhost(1) says of each; "" for a
// value that has no word (the default). Empty for any other option.
struct optwords {
	// The two vectors run in step: word[i] and help[i] belong to the value i. That is why a value
	// without a word keeps its place as "" instead of being left out.
	std::vector<const char *> word, help;
};

// Works for any table whose rows have a word and a help; taking the array by reference lets the
// compiler find its length.
template <typename row, size_t n> static optwords wordsof(const row (&rows)[n])
{
	optwords w;
	for (const row &r : rows) {
		w.word.push_back(r.word);
		w.help.push_back(r.help);
	}
	return w;
}

static optwords wordsof(optid id)
{
	// An option that takes words needs its table named here as well as words as its argument in
	// ddhostoptions. Without it the default gives an empty list, and the usage and the manual
	// would show no words for it.
	switch (id) {
	case optecho: return wordsof(echoes);
	case optcharset: return wordsof(charsets);
	case optstdio: return wordsof(stdios);
	default: return {};
	}
}

std::string optionarg(const ddhostoption &x)
{
	// Compares addresses, not texts: the rows that take words hold a pointer to this very array.
	if (x.arg != words)
		return x.arg;
	std::string s;
	for (const char *w : wordsof(x.id).word)
		if (*w)
			s += (s.empty() ? "" : "|") + std::string(w);
	return s;
}

// Builds one paragraph for each mode: its command line, then its options in the table's order,
// wrapped to 79 columns. Since it is made from the table, a new row shows up here without further
// work.
std::string usagetext()
{
	std::string s;
	for (int m = 0; m < ddmodes; m++) {
		s += (m ? "       " : "usage: ");
		s += modelines[m];
		s += '\n';
		// Its options, but for those that choose the mode and those
		// of every command line.
		std::string line = "         ";
		for (const ddhostoption &x : ddhostoptions) {
			if (!(x.modes & (1u << m)) || x.id == optconsole ||
			    x.id == optdropfile || x.id == optlisten ||
			    x.id == opthelp || x.id == optversion)
				continue;
			// Appended piece by piece: GCC 12 at -O3 misreads a
			// literal prepended to a string as an overlapping copy.
			std::string w = "[";
			w += spelled(x);
			if (*x.arg) {
				w += ' ';
				w += optionarg(x);
			}
			w += ']';
			// The 1 is the blank put before w. A line of 70 characters takes an option of 8 (79 in
			// all), but with one of 9 it would reach 80, so it is written out and a new line
			// begun.
			if (line.size() + 1 + w.size() > 79) {
				s += line + "\n";
				line = "         ";
			}
			line += " " + w;
		}
		// Writes the last line, which the loop leaves unfinished. It is not blank, since each mode
		// has at least the options of inany, such as -s.
		s += line + "\n";
	}
	s += "       ddhost --help | --version\n";
	return s;
}

// Text for roff: a leading dot or quote, and each "-" and "\", escaped.
static std::string roff(std::string_view t)
{
	std::string s;
	for (char c : t) {
		if (c == '-' || c == '\\')
			s += '\\';
		s += c;
	}
	// roff takes a dot or a quote at the start of a line as a request; "\&" is a character of no
	// width that prevents it. It goes in after the loop, which would otherwise escape its
	// backslash: ".a-b" becomes "\&.a\-b". Only the start of the whole text is looked at, so t
	// should be a single line.
	if (!s.empty() && (s[0] == '.' || s[0] == '\''))
		s.insert(0, "\\&");
	return s;
}

// The value of the option opt whose word arg is, or the option's error
// naming its words.
static int choice(const char *opt, const char *arg, const optwords &w)
{
	std::string all;
	std::vector<const char *> named;
	for (const char *x : w.word)
		if (*x)
			named.push_back(x);
	// The result is the index in w.word, with the wordless values counted, because callers cast it
	// to the option's enum; an index in named would be off after a "". The test for an empty word
	// keeps an empty argument from choosing the wordless default.
	for (size_t i = 0; i < w.word.size(); i++)
		if (*w.word[i] && strcmp(arg, w.word[i]) == 0)
			return (int)i;
	// Reached only when nothing matched. Three words are joined as "a, b or c" and two as "a or
	// b".
	for (size_t i = 0; i < named.size(); i++)
		all += std::string(i == 0              ? ""
			       : i + 1 == named.size() ? " or "
						       : ", ") +
		    named[i];
	bad(std::string(opt) + ": " + all + ", not \"" + arg + "\"");
}

// The drop-file formats' words, "door32 (DOOR32.SYS), ... or ...".
static std::string formatwords()
{
	std::string s;
	// Begins after dropany, which stands for no chosen format and so has no word to offer.
	for (int f = dropany + 1; f < dropformats; f++) {
		const dropkind &k = dropkinds[f];
		s += std::string(f == dropany + 1   ? ""
			     : f + 1 == dropformats ? " or "
						    : ", ") +
		    k.word + " (" + k.name + ")";
	}
	return s;
}

// An option's words as the manual says them: "word: what it does."
static std::string wordshelp(optid id)
{
	optwords w = wordsof(id);
	std::string s;
	for (size_t i = 0; i < w.word.size(); i++) {
		if (!s.empty())
			s += ' ';
		// The wordless value gives its help alone, without "word: ", and so describes the default.
		if (*w.word[i]) {
			s += w.word[i];
			s += ": ";
		}
		s += w.help[i];
	}
	return s;
}

std::string optionspage()
{
	std::string s;
	for (const ddhostoption &x : ddhostoptions) {
		s += ".TP\n.B " + roff(spelled(x));
		if (*x.arg)
			s += " \\fI" + roff(optionarg(x)) + "\\fP";
		std::string help = x.help;
		for (auto [mark, text] :
		    {std::pair<const char *, std::string>{"{FORMATS}",
			 formatwords()},
			{"{WORDS}", wordshelp(x.id)}}) {
			// The marks are filled in before roff() sees the help, so that the words put in are
			// escaped along with the rest. Only the first of each mark in a help text is replaced.
			size_t at = help.find(mark);
			if (at != std::string::npos)
				help.replace(at, strlen(mark), text);
		}
		s += '\n';
		s += roff(help);
		// An option of every mode gets no such line; for the others the modes are named in
		// brackets after the help.
		if ((x.modes & inany) != inany)
			s += "\n(" + roff("For " + modesnamed(x.modes) + ".") +
			    ")";
		s += "\n";
	}
	return s;
}

// For a command line too wrong to name one option. Unlike --help it writes to standard error and
// exits with the status of hostusage.
[[noreturn]] static void usage()
{
	fputs(usagetext().c_str(), stderr);
	exit(hostends[hostusage].status);
}

// Takes the value of option x, given arg (null for none), into o.
// The value of option name, a number of units from 0 to most.
static int within(const char *arg, const char *name, const char *units,
    long most)
{
	// number() keeps to the range of an int unless told otherwise, so neither the long nor the
	// cast below loses anything. "--idle 90000" passes number() and is refused here, with a
	// message that gives the limit of 86400.
	long v = number(arg, name, arg);
	if (v < 0 || v > most)
		bad(std::string(name) + ": " + units + " from 0 to " +
		    std::to_string(most) + ", not \"" + arg + "\"");
	return (int)v;
}

// Puts one option into o at once, in command-line order. What depends on other options is left to
// readoperands() and checkoptions(), since those may still follow.
static void readoption(options *o, const ddhostoption &x, const char *arg)
{
	emucfg &c = o->emu;
	const char *rest;
	std::string err;
	switch (x.id) {
	case optstr: {
		int code = codeof(arg, "-s", &rest);
		// A code given twice keeps its last value. Values from -f go into the same tables, so
		// between -f and -s, -i or -l the later on the command line wins.
		c.strvals[code] = rest;
		break;
	}
	case optint: {
		int code = codeof(arg, "-i", &rest);
		c.intvals[code] = (int32_t)number(rest, "-i", arg);
		break;
	}
	case optlint: {
		int code = codeof(arg, "-l", &rest);
		c.lintvals[code] =
		    number(rest, "-l", arg, INT64_MIN, INT64_MAX);
		break;
	}
	case optanswer: scriptanswer(&c, arg); break;
	case optvalues: readvalues(&c, arg); break;
	// logpath, recordpath and expectpath stay pointers into argv, which therefore has to outlive
	// the options. An option given again replaces the earlier path.
	case optlog: o->logpath = arg; break;
	case optuserfile: o->userpath = arg; break;
	case optrecord: o->recordpath = arg; break;
	case optexpect: o->expectpath = arg; break;
	case optcloseat: c.closeat = (int)number(arg, "--close-at", arg); break;
	case optshortat: {
		std::string k = arg;
		size_t colon = k.find(':');
		// "3:20" sets shortlen to 20, then cuts k to "3" for shortat. LEN is read before the cut,
		// which drops it from k; without a colon shortlen keeps its default.
		if (colon != std::string::npos) {
			c.shortlen = (int)number(k.c_str() + colon + 1,
			    "--short-at", arg);
			k.resize(colon);
		}
		c.shortat = (int)number(k.c_str(), "--short-at", arg);
		break;
	}
	case optnotermat:
		c.notermat = (int)number(arg, "--noterm-at", arg);
		break;
	case optsplitat: c.splitat = (int)number(arg, "--split-at", arg); break;
	case optslow: c.slowms = (int)number(arg, "--slow", arg); break;
	case optuser: {
		// Nothing changes user here: the account is only looked up and its ids noted, so an
		// unknown name is refused while the command line is still being read.
		passwd *pw = getpwnam(arg);
		if (!pw)
			bad(std::string("--user: no such user \"") + arg +
			    "\"");
		c.uid = (long)pw->pw_uid;
		c.gid = (long)pw->pw_gid;
		c.username = pw->pw_name;
		break;
	}
	case optkeep: o->keep = true; break;
	// Only the console sets the mode at once. --dropfile and --listen leave their own values in o,
	// from which readoperands() notices a clash and works out the mode.
	case optconsole: o->mode = modeconsole; break;
	case optdropfile: o->dropfile = arg; break;
	case optdropformat:
		o->dropfmt = dropbyword(arg);
		if (o->dropfmt == dropany)
			bad("--dropformat: " + formatwords() + ", not \"" +
			    arg + "\"");
		break;
	case optidle: o->idle = within(arg, "--idle", "seconds", 86400); break;
	case optecho:
		// The cast is right only while the rows of echoes stand in the order of bridgeecho; the
		// same goes for charsets and stdios below.
		o->echo = (bridgeecho)choice("--echo", arg, wordsof(x.id));
		break;
	case optcharset:
		o->cs = (charset)choice("--charset", arg, wordsof(x.id));
		break;
	case optlogkeys: o->logkeys = true; break;
	case optlogtext: o->logtext = true; break;
	case optsyslog: o->syslog = true; break;
	case optstdio:
		o->stdio = (bridgestdio)choice("--stdio", arg, wordsof(x.id));
		break;
	case optlisten:
		if (!listenparse(arg, &o->listen, &err))
			bad(err);
		break;
	case optnodes:
		if (!nodesparse(arg, &o->nodes, &err))
			bad(err);
		break;
	case opttime:
		o->minutes = within(arg, "--time", "minutes", 1440);
		break;
	case optreceivemax:
		// The lower bound is 0 here so that 0 gets the message below, which names the least value;
		// a negative number is already refused by number().
		o->receivemax = number(arg, "--receive-max", arg, 0, INT64_MAX);
		if (o->receivemax < 1)
			bad(std::string("--receive-max: bytes from 1, not \"") +
			    arg + "\"");
		break;
	case opthelp:
		// Takes effect as soon as it is read: options after it are not looked at, but a wrong one
		// before it has already ended the run.
		fputs(usagetext().c_str(), stdout);
		puts("See ddhost(1).");
		exit(0);
	case optversion:
		printf("ddhost (Nimbrel) %s\n", NIMBREL_VERSION);
		exit(0);
	// No row has this id. Naming it lets the switch do without a default, so that a compiler can
	// warn when a new option has no case.
	case ddhostoptioncount: usage();
	}
}

// Reads the options of argv into o, as getopt_long finds them; the ids
// given, in their order. *lastarg is the last option's argument.
static std::vector<optid> readoptions(int argc, char **argv, options *o,
    const char **lastarg)
{
	std::vector<option> longs;
	std::string shorts = "+";
	for (const ddhostoption &x : ddhostoptions) {
		int has = *x.arg ? required_argument : no_argument;
		// Long options return 256 plus their id, which keeps them clear of the letters, all below
		// 256. The null flag makes getopt_long return that value instead of storing it.
		if (*x.name)
			longs.push_back({x.name, has, nullptr, 256 + x.id});
		if (x.letter)
			shorts +=
			    std::string(1, x.letter) + (*x.arg ? ":" : "");
	}
	// getopt_long finds the end of the table by this row of zeros.
	longs.push_back({nullptr, 0, nullptr, 0});
	// Kept beside o because o cannot tell a default from the same value typed by the user:
	// checkoptions() needs that for --charset, and to judge each option by its mode.
	std::vector<optid> given;
	*lastarg = nullptr;
	int ch;
	// "+": the first word that is not an option, the node, ends them.
	while ((ch = getopt_long(argc, argv, shorts.c_str(), longs.data(),
		    nullptr)) != -1) {
		*lastarg = optarg;
		const ddhostoption *x = nullptr;
		// An option with both forms is found by either: -h and --help lead to the same row. For an
		// unknown option or a missing argument getopt_long prints its own message and returns "?",
		// which matches no row, so the usage follows.
		for (const ddhostoption &y : ddhostoptions)
			if (ch == 256 + y.id || (y.letter && ch == y.letter))
				x = &y;
		if (!x)
			usage();
		given.push_back(x->id);
		readoption(o, *x, optarg);
	}
	return given;
}

// The words after the options: the node (a bridge may leave it to its
// drop file) and, after "--", the door; and so the mode.
static void readoperands(int argc, char **argv, const char *lastarg, options *o)
{
	// listen.len is what tells that --listen was given and parsed.
	bool listening = o->listen.len != 0;
	if (o->dropfile && o->mode == modeconsole)
		bad("--console and --dropfile: one is a local console, the "
		    "other a bridge to another BBS's caller");
	if (listening && (o->dropfile || o->mode == modeconsole))
		bad("--listen serves telnet callers of its own: not with "
		    "--console or --dropfile");
	// getopt ends at "--" too: a bridge may leave the node to its drop
	// file, and the telnet door server's nodes are --nodes'.
	bool nonode = optind > 1 && strcmp(argv[optind - 1], "--") == 0 &&
	    argv[optind - 1] != lastarg;
	// getopt_long has stepped over the "--" that ended the options, and stepping back lets the
	// test below find it. In "ddhost --dropfile D -- door" optind goes from 4 to 3, and the door
	// is then argv + 4. The comparison with lastarg, by address, keeps the "--" of "-o --", a
	// file's name, from being taken for that end.
	if ((o->dropfile || listening) && nonode)
		optind--;
	else if (listening && optind < argc)
		bad(std::string("--listen takes its nodes from --nodes, not "
				"\"") +
		    argv[optind] + "\": " + modelines[modelisten]);
	else if (optind >= argc && !listening)
		usage();
	else if (!listening)
		o->emu.node = argv[optind++];
	if (optind < argc) {
		if (strcmp(argv[optind], "--") != 0)
			bad(std::string("the door command must follow \"--\": "
					"ddhost NODE -- ") +
			    argv[optind] + " ...");
		if (++optind >= argc)
			bad("no door command after \"--\"");
		// The door's words are not copied. They end with the null that ends argv itself, so door
		// is a complete argument list.
		o->door = argv + optind;
	}
	// The console's mode is already set and stays. Without any of the three special modes, the
	// presence of a door alone decides between modedoor and modeserve.
	if (o->dropfile)
		o->mode = modebridge;
	else if (listening)
		o->mode = modelisten;
	else if (o->mode != modeconsole)
		o->mode = o->door ? modedoor : modeserve;
	if (!o->door && (o->mode == modebridge || o->mode == modelisten))
		bad(std::string(o->dropfile ? "--dropfile" : "--listen") +
		    " needs the door to start: " + modelines[o->mode]);
}

// What holds across the options: each given belongs to the mode, and
// no two say the opposite.
static void checkoptions(options *o, const std::vector<optid> &given)
{
	// Possible only now that the operands have settled the mode: in "ddhost --keep 1 -- door" it
	// is the door at the end that makes --keep wrong. The ids are in the order given, so the
	// message names the first misplaced option.
	for (optid id : given) {
		const ddhostoption &x = ddhostoptions[id];
		if (x.modes & (1u << o->mode))
			continue;
		bad(spelled(x) + ": an option of " + modesnamed(x.modes) +
		    ", not of " + modenames[o->mode]);
	}
	if (o->syslog && o->logpath)
		bad("-o and --syslog: one log, a file or the system log");
	if (o->recordpath && o->expectpath)
		bad("--record and --expect: one at a time");
	if ((o->recordpath || o->expectpath) && o->keep)
		bad("--record and --expect take one door, not --keep");
	// The console keeps the terminal for the door's screen: the log is
	// written when the door is done.
	if (o->mode == modeconsole && !o->logpath)
		o->logpath = "ddhost.log";
	// A telnet door server's callers come with terminals of every kind.
	if (o->mode == modelisten &&
	    std::find(given.begin(), given.end(), optcharset) == given.end())
		o->cs = charauto;
}

// The order of the calls matters: readoperands() starts from the optind that getopt_long left and
// needs --dropfile, --listen and --console read, and checkoptions() needs the mode that
// readoperands() sets. Whatever was not given keeps the default that options starts with, but for
// the log of the console and the character set of --listen.
options parseargs(int argc, char **argv)
{
	options o;
	const char *lastarg;
	std::vector<optid> given = readoptions(argc, argv, &o, &lastarg);
	readoperands(argc, argv, lastarg, &o);
	checkoptions(&o, given);
	return o;
}
