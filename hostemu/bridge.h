// ddhost as the host of a libdd door on another BBS: the drop file that
// BBS wrote says who the caller is and how long they may stay, and the
// caller's own connection (standard input and output, or a telnet socket
// the BBS passes on) carries the door's text and the caller's keys. Only
// the door the bridge started, and what it starts, may use the node.
#ifndef HOSTEMU_BRIDGE_H
#define HOSTEMU_BRIDGE_H

#include <stdio.h>
#include <sys/types.h>

#include <string>

#include "console.h"
#include "dropfile.h"
#include "emu.h"

// Who echoes what a telnet caller types, in the session the BBS set up.
enum bridgeecho {
	echoserver,    // the BBS does (it said WILL ECHO, as most do): the
		       // bridge echoes at a prompt and negotiates nothing
	echoclient,    // the caller's client does: the bridge neither
		       // echoes nor negotiates
	echonegotiate, // the bridge asks for the server's echo and no
		       // go-aheads itself, and takes back what it changed
};

struct bridge {
	std::string path; // the drop file
	dropfile drop;
	emuuser user; // the caller
	int idle = 0; // the longest wait for a key, in seconds (0: none)
};

// Reads the drop file at path (format f) and sets up the caller's
// connection and limits: the time left from now, idle seconds for a key
// (0: no limit), who echoes a telnet caller's keys. The connection's
// settings are changed as userraw, usernonblock and useroobinline do, and
// undone by userrestore. False with one line in *err, naming the file
// and its line where one is at fault; nothing is changed then.
bool bridgeopen(const std::string &path, dropformat f, int idle,
    bridgeecho echo, bridge *b, std::string *err);

// Hands the caller's telnet session back to the BBS: takes back the
// options the bridge turned on, with at most a second's wait for a
// caller who does not read.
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

// The row of a cause; the first row for one that has none.
const bridgeend &bridgeendof(usercause c);

// Tells the caller (unless gone) and the log (if any) why the session
// was cut, once it has been.
void bridgecut(bridge *b, emuwait *w, FILE *log);

// How long the door has after its link was closed before SIGTERM, and
// after SIGTERM before SIGKILL.
enum { bridgegracems = 1000 };

#endif
