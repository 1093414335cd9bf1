// The configuration checker: reads a configuration file with the door's
// own reader and explains, line by line, what the door will make of it.
#ifndef CHECKER_CHECK_H
#define CHECKER_CHECK_H

#include <stdio.h>

#include <string>

// The sample upload whose values fill the macros.
struct checkopts {
	std::string upload = "SAMPLE.ZIP";
	std::string user = "Sample User";
	std::string location = "Sample Town";
	std::string node = "1";
	std::string size = "123456";
	// The upload's working directory, where the door opens relative
	// template paths; empty: unknown.
	std::string workdir;
};

// What the door would do with the file; checknomem: the checker ran out
// of memory reading it.
enum { checkok = 0, checkwarn = 1, checkrefused = 2, checknomem = 3 };

// Writes the report on the file at path to out; returns checkok when the
// door runs the file as written, checkwarn when something in it is likely
// not what the sysop meant, checkrefused when the door would stop on it.
// Throws std::bad_alloc when memory runs out.
int checkconfig(const char *path, const checkopts &o, FILE *out);

// bnimbrel-check --description: the host's hook asks which entry of
// archive the door extends as its description. Writes its name and a line
// end to out and returns 0; returns 1, with the reason on err, when the
// door extends none (the hook then extracts none).
int checkdescription(const char *archive, FILE *out, FILE *err);

#endif
