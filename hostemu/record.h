// A door's whole conversation with the host as text, for ddhost --record
// and --expect. Each request stands on a line of its own after "> ", as
// the emulator's log shows it; the answer it was given follows after
// "< ": the fields in which the answer differs from the request
// ("data1=5 str=\"typed\""), nothing when it came back as it went,
// "closed" when the host closed the link instead, "short N" before the
// fields of an answer of N bytes. Lines that begin with "#" are comments.
//
// In an expected record a request's field may be marked as one that
// varies: "str=*" takes any value, "str~\"Node 7 at *\"" any value that
// the glob matches (as fnmatch does, on the text as it is written).
#ifndef HOSTEMU_RECORD_H
#define HOSTEMU_RECORD_H

#include <string>
#include <vector>

#include "emu.h"

// One request of a record and its answer, with the line it stands on.
struct recstep {
	std::string request; // after "> "
	std::string answer;  // after "< "
	int line = 0;
};

// The record of a session, as text.
std::string recwrite(const std::vector<emurequest> &seen);

// Reads a record; false with a message in *err when a line is not one.
bool recread(const std::string &text, std::vector<recstep> *steps,
    std::string *err);

// Whether a request line matches an expected one, marks included.
bool recmatch(const std::string &expected, const std::string &got);

// Puts a recorded answer into answer (which holds the request); returns
// the bytes to send: 324, fewer for a short answer, 0 to close the link.
int recanswer(const std::string &line, doormsg *answer);

#endif
