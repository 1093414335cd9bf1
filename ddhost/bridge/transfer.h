// Files between a bridge's door and its caller by ZMODEM: the door's
// sendfiles and getfiles run lrzsz's sz and rz as children, whose bytes
// ddhost relays to and from the caller's connection (over telnet, IAC
// doubled on the way out and undoubled on the way in, other commands
// consumed), within the caller's idle and time limits and a bound on the
// bytes received. A file received is put in place under its name only
// once whole, and never over a file that is there.
#ifndef DDHOST_TRANSFER_H
#define DDHOST_TRANSFER_H

#include <stdio.h>

#include <string>
#include <string_view>

#include "bridge.h"
#include "emu.h"

// The bytes a getfiles may receive by default (100 MiB); past them the
// transfer ends.
constexpr long long transfermaxdefault = 100LL << 20;

// The bridge's user side (userside(&b->user)) with sendfiles and getfiles
// served too, each file and its end in log (if any); at most most bytes
// are received from the caller by each getfiles.
emuside transferside(bridge *b, long long most, FILE *log);

// Sends the files that names names (blank-separated; a name is taken
// from ddhost's working directory, the door's first) to the caller; a
// name that cannot be read or is not a regular file is left out. Returns
// the number of files the caller received whole.
int transfersend(bridge *b, std::string_view names, emuwait *w, FILE *log);

// Receives the caller's files into directory dir, at most most bytes.
// Returns the number of files put in place.
int transferget(bridge *b, std::string_view dir, long long most, emuwait *w,
    FILE *log);

// The decoder of the caller's bytes during a transfer: telnet's commands
// taken out, IAC IAC as one byte 255, every other byte as it came (the
// transfer is binary: no line ends are changed).
struct tnbinary {
	int state = 0; // where the last byte left a command
};

// The data in in, going on from where the last call left off, appended
// to *out.
void tnbinaryfeed(tnbinary *t, std::string_view in, std::string *out);

// Data for the caller over telnet: each IAC doubled.
std::string tnbinaryout(std::string_view data);

#endif
