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
#ifndef DDHOST_RECORD_H
#define DDHOST_RECORD_H

#include <string>
#include <string_view>
#include <vector>

#include "emu.h"

// One field of an answer, "NAME=VALUE": data1, data2 or ldata and a
// number as C writes it (121, 0x79), or str and a text, in double quotes
// as the log quotes it where quoted, as it stands where not (ddhost -a).
// The one reader of answers' fields, strict: false with why in *err.
bool recfield(std::string_view word, bool quoted, emuanswer *a,
    std::string *err);

// A recorded answer: its fields, and the bytes sent (324, fewer for a
// short answer, 0 when the host closed the link instead).
struct recanswer {
	emuanswer fields;
	int len = DD_MSGSIZE;
};

// One request of a record and its answer, with the line it stands on.
struct recstep {
	std::string request; // after "> "
	recanswer answer;    // after "< "
	int line = 0;
};

// The record of a session, as text.
std::string recwrite(const std::vector<emurequest> &seen);

// Reads a record; false with "line N: why" in *err for the first line
// that is not one, an answer's field that is not one included.
bool recread(const std::string &text, std::vector<recstep> *steps,
    std::string *err);

// Whether a request line matches an expected one, marks included.
bool recmatch(const std::string &expected, const std::string &got);

// --expect: the record a door is checked against, and what it found, the
// first request that differs, said once on standard error.
struct expectation {
	std::string path;
	std::vector<recstep> steps;
	bool failed = false;
	// The answer to request n from the record (the request answered in
	// *a), or 0 to close the link: the request differs.
	int answer(int n, const doormsg &req, doormsg *a);
	// After the session of made requests: a door that stopped short of
	// the record.
	void ended(size_t made);
};

// Reads the record at path for --expect; false with why in *err.
bool readexpect(const std::string &path, expectation *e, std::string *err);

#endif
