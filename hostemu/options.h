// ddhost's command line: the emulator's settings, the files to write and
// the door to start; and its one-line fatal message.
#ifndef HOSTEMU_OPTIONS_H
#define HOSTEMU_OPTIONS_H

#include <string>

#include "bridge.h"
#include "dropfile.h"
#include "emu.h"

// Everything the command line says.
struct options {
	emucfg c;
	const char *logpath = nullptr;    // the log, when not standard output
	const char *userpath = nullptr;   // the text the user was sent
	const char *recordpath = nullptr; // the conversation to write
	const char *expectpath = nullptr; // the conversation to check
	bool keep = false;                // serve door after door
	bool console = false;             // the user at this terminal
	char **door = nullptr;            // the door to start, if any
	// A bridge to another BBS's caller: its drop file (the node may
	// then come from there, c.node left empty), the file's format, and
	// the longest wait for a key in seconds (0: none).
	const char *dropfile = nullptr;
	dropformat dropfmt = dropany;
	int idle = 300;
	bridgeecho echo = echoserver; // who echoes a telnet caller's keys
	bool logkeys = false; // the log shows what a bridge's caller types
};

// The command line, or the usage (status 2), the help or the version
// (status 0) and an exit.
options parseargs(int argc, char **argv);

// "ddhost: what" on standard error, and status 2.
[[noreturn]] void fatal(const std::string &what);

#endif
