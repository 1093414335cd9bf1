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

// The argument vector that adds file to archive under its bare name,
// writing the new archive to out and zip's temporary file beside it, and
// leaving archive as it is. Each name stays one argument, and a name that begins
// with "-" is passed as "./-..." so that zip never reads it as an option.
std::vector<std::string> zipcmd(const char *archive, const char *file,
    const std::string &out);

// How an addition ended, for the next one and for the run: this is how
// the run learns that no child process could be made, which ends it.
enum addresult {
	addnext,    // go on
	addstop,    // no further change to the archive
	addnochild, // no process could be made: the run ends with exitfork
};

enum spawnresult {
	spawned,     // the child ran and has ended
	nochild,     // no process could be made (EAGAIN, ENOMEM)
	notrunnable, // the program could not be run
	unwaited,    // its end could not be learned: waitpid failed
};

// Runs argv (no shell, no splitting) as a child and waits for it; its
// wait status goes to *wstatus when given. The child gets the door's
// environment without ZIPOPT and ZIP, through which zip would take
// options from the host's environment.
spawnresult forkcmd(const std::vector<std::string> &argv,
    int *wstatus = nullptr);

// Whether name is one the advertisement may have whatever the working
// directory holds: not empty, ".", ".." or with a "/", and not the
// description's in any letter case.
bool plainname(const std::string &name);

// Whether the advertisement may be made under name in the working
// directory: a plain name, and not the upload itself.
bool advertname(const std::string &name, const char *upload);

// Copies the rest of in to out, in bounded memory; false when a read or a
// write failed.
bool copyfd(int in, int out);

// Performs the additions that dc switches on: first the advertisement,
// then the description line. zip runs only on an archive that is there
// as a regular file; when it fails, is killed or cannot be run, nothing
// more is added and the host's log gets one line that says why, as it
// does for every addition that is not made. addnochild, at once, when no
// child process could be made for zip: the run cannot go on then.
addresult parseconfig(const doorconf *dc, doorlink *d, const macroblock *mb);

#endif
