// The archive additions: an advertisement file and a line of the
// description "file_id.diz", each added to the upload by a zip run.
#ifndef NIMBREL_ARCHIVE_H
#define NIMBREL_ARCHIVE_H

#include <spawn.h>

#include <string>
#include <vector>

#include "config.h"
#include "dd.h"
#include "upload.h"

// The program that adds a file to an archive. Tests point it elsewhere.
extern const char *zipprog;

// How a child is started: posix_spawn's contract. Tests put in one that
// fails the way a full process table does.
typedef int (*spawnfunc)(pid_t *pid, const char *path, char *const argv[],
    char *const envp[]);
extern spawnfunc spawner;

// The argument vector that adds file to archive under its bare name. Each
// name stays one argument, and a name that begins with "-" is passed as
// "./-..." so that zip never reads it as an option.
std::vector<std::string> zipcmd(const char *archive, const char *file);

enum spawnresult {
	spawned,     // the child ran and has ended
	nochild,     // no process could be made (EAGAIN, ENOMEM)
	notrunnable, // the program could not be run
};

// Runs argv (no shell, no splitting) as a child and waits for it.
spawnresult forkcmd(const std::vector<std::string> &argv);

// Copies the rest of in to out, in bounded memory; false when a read or a
// write failed.
bool copyfd(int in, int out);

// Performs the additions that dc switches on: first the advertisement,
// then the description line. False, at once, when no child process could
// be made for zip: the run cannot go on then.
bool parseconfig(const doorconf *dc, doorlink *d, const macroblock *mb);

#endif
