// ddhost as the host of a libdd door on another BBS: the drop file that
// BBS wrote says who the caller is and how long they may stay, and the
// caller's own connection (standard input and output, or a telnet socket
// the BBS passes on) carries the door's text and the caller's keys. Only
// the door the bridge started, and what it starts, may use the node.
#ifndef DDHOST_BRIDGE_H
#define DDHOST_BRIDGE_H

#include <stdio.h>
#include <sys/types.h>

#include <string>

#include "userside.h"
#include "dropfile.h"
#include "emu.h"

// Who echoes what a telnet caller types, in the session the BBS set up.
enum bridgeecho {
	echoserver, // the BBS does (it said WILL ECHO, as most do): the
	// bridge echoes at a prompt and negotiates nothing
	echoclient, // the caller's client does: the bridge neither
	// echoes nor negotiates
	echonegotiate, // the bridge asks for the server's echo and no
	// go-aheads itself, and takes back what it changed
	echocount // their count
};

// The one table of the ways of --echo: the word, what the bridge does
// with a telnet session in it, and what ddhost(1) says.
struct echorow {
	bridgeecho echo;
	const char *word;
	tnmode mode; // how the bridge takes the session
	bool echoes; // the bridge echoes what is typed at a prompt
	const char *help;
};
extern const echorow echoes[echocount];

// How a local caller's standard input and output are read.
enum bridgestdio {
	stdioauto,   // a TCP socket as a telnet session, anything else raw
	stdiotelnet, // as a telnet session
	stdioraw,    // as raw bytes, whatever they are
	stdiocount   // their count
};

// The one table of --stdio's words and what ddhost(1) says of each.
struct stdiorow {
	bridgestdio stdio;
	const char *word;
	const char *help;
};
extern const stdiorow stdios[stdiocount];

struct bridge {
	std::string path; // the drop file (a telnet door server's address)
	dropfile drop;
	// A caller of the telnet door server: where from ("" for a BBS's),
	// whether their name is yet to be asked, and whether the session
	// ended there, with no door.
	std::string peer;
	bool askname = false;
	bool nodoor = false;
	emuuser user; // the caller
	int idle = 0; // the longest wait for a key, in seconds (0: none)
	// The door's standard output and error, as ddhost reads them: the
	// pipe's end and the line not yet ended.
	int doorout = -1;
	std::string doorline;
};

// The longest line of the door's output that the log takes as one; the
// rest goes on the next.
constexpr size_t bridgedoorlinemax = 1024;

// Reads the drop file at path (format f) and sets up the caller's
// connection and limits: the time left from now, idle seconds for a key
// (0: no limit), who echoes a telnet caller's keys, and how a local
// caller's standard input and output are read. The connection's
// settings are changed as userraw, usernonblock and useroobinline do, and
// undone by userrestore. False with one line in *err, naming the file
// and its line where one is at fault; nothing is changed then.
bool bridgeopen(const std::string &path, dropformat f, int idle,
    bridgeecho echo, bridgestdio stdio, bridge *b, std::string *err);

// Sets up a caller of the telnet door server (ddhost --listen at server)
// on fd, a TCP connection from peer, as bridgeopen does a BBS's telnet
// caller, in a telnet session of the bridge's own (it negotiates its
// echo): minutes of time (0: no limit), idle seconds for a key. False
// with one line in *err.
bool bridgetelnet(const std::string &server, int fd, const std::string &peer,
    int minutes, int idle, bridge *b, std::string *err);

// What the telnet door server asks its caller, and the longest name.
constexpr char bridgenameprompt[] = "What is your name? ";
enum { bridgenamemax = 40 };

// The caller is name (their real name), as findusername and value 103
// know them.
void bridgenamed(bridge *b, const std::string &name);

// Asks the caller's name, if it is yet to be asked, and serves it as
// value 103 of c; false, with the caller and the log (if any) told why,
// when the caller gave none or the session was cut before (b->nodoor).
bool bridgeaskname(bridge *b, emucfg *c, emuwait *w, FILE *log);

// Ends the telnet door server's connection to its caller: what is still
// for them goes out first, within bridgeclosems, and what they send
// meanwhile is read, so that the end does not reset the connection.
void bridgehangup(bridge *b);

// Hands the caller's telnet session back to the BBS: takes back the
// options the bridge turned on and takes the client's answers to that,
// with at most bridgeclosems' wait for a caller who does not read or
// answer.
void bridgeclose(bridge *b);

// Serves the drop file's values where the command line gave none: 103
// the caller's name (the real name, or the handle where that is empty),
// 104 the location. The node is the drop file's when c has none; false
// with *err when neither gives one.
bool bridgevalues(const bridge &b, emucfg *c, std::string *err);

// Whether the door's connection fd comes from the door (pid door) or a
// process it started, of this process's own user; else why not in *why.
bool bridgeadmit(int fd, pid_t door, std::string *why);

// Whether process pid is from or one of its descendants, as far as
// /proc tells (a process whose parent has ended is not).
bool bridgedescends(pid_t pid, pid_t from);

// Why a session can end on the caller's side: the exit status, the log's
// words and what the caller is told (%d: the idle seconds).
struct bridgeend {
	usercause cause;
	int status;
	const char *why;
	const char *tell;
};
extern const bridgeend bridgeends[];
extern const int nbridgeends;

// The row of a cause.
const bridgeend &bridgeendof(usercause c);

// Tells the caller (unless gone) and the log (if any) why the session
// was cut, once it has been.
void bridgecut(bridge *b, emuwait *w, FILE *log);

// The door's arguments "{node}" become the node, which the drop file may
// have given.
void bridgedoorargs(char **door, const std::string &node);

// The log's first line of a bridge's run: the drop file, the caller, the
// connection, the node and the door.
void bridgelogstart(const bridge &b, const std::string &node, const char *door,
    FILE *log);

// What the caller's side says of the requests only a bridge serves
// (typefile's reasons, findusername's answer) goes to log as "bridge: "
// lines.
void bridgenotes(bridge *b, FILE *log);

// Sets the caller's character set; under charauto it asks the terminal
// first (userprobe, at most bridgeprobems). The log says which it is, and
// for auto why, unless bytes pass as sent.
void bridgecharset(bridge *b, charset cs, emuwait *w, FILE *log);

// Tells the log when the caller typed what the door got as "?", once;
// with keys (--log-keys), which character came first.
void bridgelogkeys(const bridge &b, FILE *log, bool keys);

// A pipe for the door's standard output and error: returns the end to
// give the door (-1 when none can be had; the door then writes nowhere),
// the other kept in b, to be read into the log.
int bridgedoorpipe(bridge *b);

// While the door runs, every wait of w reads what it writes into log,
// line by line, each as "door: " and the line (control characters
// escaped): nothing the door writes reads as ddhost's own line.
void bridgedoorreading(bridge *b, emuwait *w, FILE *log);

// Once the door's session has ended: the rest of its output into log.
void bridgedoordrain(bridge *b, FILE *log);

// What the door's processes leave behind comes to ddhost from now on
// (its subreaper), to be ended with the door.
void bridgeadopt();

// Whether connection fd is the door's (pid door) to serve; another is
// closed with a line in the log.
bool bridgeadmitted(int fd, pid_t door, FILE *log);

// While the door's session runs, every wait of w closes any other
// connection to lfd at once, with a line in the log.
void bridgerefusing(emuwait *w, int lfd, FILE *log);

// Ends what is left of the door's session once the door has: every
// process of its session (its keeper too), and those that left it (a
// daemon's double fork), which came to ddhost. They are all gone when
// this returns.
void bridgeendsession(pid_t door);

// Ends the door's session without ddhost, as its keeper (the caller, a
// process of that session) does once ddhost has gone: SIGTERM to every
// process of it, so that the door can clean up, and SIGKILL to those
// left gracems later (or sooner, once none is). What the door writes
// meanwhile is read from output (the read end of its pipe, if not -1)
// and dropped: the door does not die of SIGPIPE in the midst of its
// clean-up.
void bridgekillsession(pid_t door, int gracems, int output);

// ddhost's exit status: the door's (doorexit), or the end's status when
// the caller's side ended the door.
int bridgestatus(const bridge &b, int doorexit);

// How long the door has after its link was closed before SIGTERM, and
// after SIGTERM before SIGKILL.
enum { bridgegracems = 1000 };

// How long the door's session has between SIGTERM and SIGKILL when ddhost
// has gone without ending it (killed with SIGKILL, say): all of it ends
// within a second.
enum { bridgekeepgracems = 500 };

// How long a terminal has to say where its cursor is.
enum { bridgeprobems = 2000 };

// How long the caller's client has, at the end, to take the text and the
// options taken back, and to answer.
enum { bridgeclosems = 1000 };

#endif
