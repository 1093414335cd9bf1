// ddhost's command line: its modes, the one table of its options (from
// which the parser, the usage text and the manual's list come), and what
// a command line says; and its one-line fatal message.
#ifndef DDHOST_OPTIONS_H
#define DDHOST_OPTIONS_H

#include <string>

#include "bridge.h"
#include "dropfile.h"
#include "emu.h"
#include "listen.h"
#include "transfer.h"

// What ddhost is for, this run: the emulator of door tests, serving
// whatever door connects or the door it starts; a local door console; the
// bridge to another BBS's caller; the telnet door server, whose every
// caller is a bridge's.
enum ddmode {
	modeserve,
	modedoor,
	modeconsole,
	modebridge,
	modelisten,
	ddmodes
};

// The modes an option belongs to.
enum : unsigned {
	inserve = 1u << modeserve,
	indoor = 1u << modedoor,
	inconsole = 1u << modeconsole,
	inbridge = 1u << modebridge,
	inlisten = 1u << modelisten,
	inemulator = inserve | indoor,
	inany = inemulator | inconsole | inbridge | inlisten,
};

enum optid {
	optstr,
	optint,
	optlint,
	optanswer,
	optvalues,
	optlog,
	optuserfile,
	optrecord,
	optexpect,
	optcloseat,
	optshortat,
	optnotermat,
	optsplitat,
	optslow,
	optuser,
	optkeep,
	optconsole,
	optdropfile,
	optdropformat,
	optidle,
	optecho,
	optcharset,
	optlogkeys,
	optlogtext,
	optsyslog,
	optstdio,
	optlisten,
	optnodes,
	opttime,
	optreceivemax,
	opthelp,
	optversion,
	ddhostoptioncount
};

struct ddhostoption {
	optid id;
	const char *name; // the long name, without "--" ("" for none)
	char letter;      // the short one, or 0
	const char *arg;  // what its argument is, for the usage; "" none
	unsigned modes;   // the modes it belongs to
	const char *help; // what it does, for the manual
};

extern const ddhostoption ddhostoptions[];
extern const int nddhostoptions;

// Everything the command line says.
struct options {
	ddmode mode = modeserve;
	emucfg emu;
	const char *logpath = nullptr;    // the log, when not standard output
	const char *userpath = nullptr;   // the text the user was sent
	const char *recordpath = nullptr; // the conversation to write
	const char *expectpath = nullptr; // the conversation to check
	bool keep = false;                // serve door after door
	char **door = nullptr;            // the door to start, if any
	// A bridge to another BBS's caller: its drop file (the node may
	// then come from there, emu.node left empty), the file's format,
	// the longest wait for a key in seconds (0: none), who echoes a
	// telnet caller's keys, the caller's character set, and whether the
	// log shows the keys.
	const char *dropfile = nullptr;
	dropformat dropfmt = dropany;
	int idle = 300;
	bridgeecho echo = echoserver;
	charset cs = charbytes;
	bool logkeys = false;
	// The log shows the door's text, not only its size; it goes to the
	// system log; how a socket on standard input and output is read.
	bool logtext = false;
	bool syslog = false;
	bridgestdio stdio = stdioauto;
	// The telnet door server: where it listens (len 0: it is none), the
	// nodes its sessions take, each caller's minutes (0: no limit).
	listenaddr listen;
	noderange nodes;
	int minutes = 60;
	// The most bytes a getfiles of the door's receives from the caller.
	long long receivemax = transfermaxdefault;
};

// The command line, or the usage (hostusage), the help or the version
// (status 0) and an exit. An option of another mode than the command
// line's is refused.
options parseargs(int argc, char **argv);

// The usage text, written from the table.
std::string usagetext();

// What an option's argument is, as the usage and the manual write it
// ("" for none); an option that takes one of a table's words has them,
// "a|b|c".
std::string optionarg(const ddhostoption &x);

// The manual's list of options (roff), written from the table.
std::string optionspage();

// ddhost's own ends, each with an exit status that no door of the
// project gives and no end of a bridge's caller has: the one table the
// code, the tests and the manuals read.
enum hostfailure {
	hostusage,   // a wrong command line
	hostrefused, // what it was given, refused before any door ran
	hostfailed,  // it could not go on serving
	hostfailures // their count
};
struct hostend {
	hostfailure failure;
	int status;
	const char *what; // for the manuals
};
extern const hostend hostends[];

// "ddhost: what" on standard error, and the status of failure f.
[[noreturn]] void fatal(const std::string &what, hostfailure f = hostrefused);

// The manuals' list of ddhost's own ends, roff or markdown.
std::string hostendspage(bool roff);

#endif
