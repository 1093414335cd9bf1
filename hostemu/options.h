// ddhost's command line: the emulator's settings, the files to write and
// the door to start; and its one-line fatal message.
#ifndef HOSTEMU_OPTIONS_H
#define HOSTEMU_OPTIONS_H

#include <string>

#include "emu.h"

// Everything the command line says.
struct options {
	emucfg c;
	const char *logpath = nullptr;    // the log, when not standard output
	const char *userpath = nullptr;   // the text the user was sent
	const char *recordpath = nullptr; // the conversation to write
	const char *expectpath = nullptr; // the conversation to check
	bool keep = false;                // serve door after door
	char **door = nullptr;            // the door to start, if any
};

// The command line, or the usage (status 2), the help or the version
// (status 0) and an exit.
options parseargs(int argc, char **argv);

// "ddhost: what" on standard error, and status 2.
[[noreturn]] void fatal(const std::string &what);

#endif
