// The door run: from the command line to the exit status. Only the run
// decides how the process ends.
#ifndef NIMBREL_NIMBREL_H
#define NIMBREL_NIMBREL_H

#include "dd.h"

// Exit statuses besides the host's answer to the close request.
enum {
	exitfork = 1,     // no child process for zip
	exitnocfg = 2,    // the configuration file cannot be opened
	exitbadcfg = 3,   // the configuration file is malformed
	exitusage = 100,  // wrong number of arguments
	exitnohost = 101, // no link to the host
	exitnomem = 102,  // memory exhausted
};

// The line that each fatal end prints on standard output, without its
// line end: the one place these texts are kept.
struct exitline {
	int status;
	const char *line;
};
inline constexpr exitline exitlines[] = {
    {exitfork, "*unf* her findes ingen gaffel :)"},
    {exitnocfg, "gawd, ingen .cfg fundet"},
    {exitbadcfg, "m00h, error in .cfg, please tell sysop!"},
    {exitnomem, "bnimbrel: out of memory"},
};

// The line of a fatal end's status.
constexpr const char *exitmessage(int status)
{
	for (const exitline &e : exitlines)
		if (e.status == status)
			return e.line;
	return nullptr;
}

// The whole run; returns the exit status of a run that ends normally.
int doorrun(int argc, char **argv);

// A run that cannot go on: prints the status's line of exitlines, sends
// the close request where the host expects one (a missing configuration)
// and ends the process with the status. d may be null.
[[noreturn]] void fatal(int status, doorlink *d);

#endif
