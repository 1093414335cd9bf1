// Running /usr/bin/zip: the command line that adds files to an archive,
// the child that runs it with its output read by the door, and zip's exit
// statuses in words.
#ifndef NIMBREL_ZIPRUN_H
#define NIMBREL_ZIPRUN_H

#include <signal.h>
#include <spawn.h>

#include <string>
#include <vector>

#include "rows.h"

// The program that adds a file to an archive. Tests point it elsewhere.
extern const char *zipprog;

// How a child is started: posix_spawn's contract. Tests put in one that
// fails the way a full process table does.
typedef int (*spawnfunc)(pid_t *pid, const char *path,
    const posix_spawn_file_actions_t *actions, char *const argv[],
    char *const envp[]);
extern spawnfunc spawner;

// The argument vector that adds files, in their order, to archive under
// their bare names, writing the new archive to out and zip's temporary
// file beside it, and leaving archive as it is. Each name stays one
// argument, and a name that begins with "-" is passed as "./-..." so that
// zip never reads it as an option.
std::vector<std::string> zipcmd(const char *archive,
    const std::vector<std::string> &files, const std::string &out);

enum spawnresult {
	spawned,     // the child ran and has ended
	nochild,     // no process could be made (EAGAIN, ENOMEM)
	notrunnable, // the program could not be run
	unwaited,    // its end could not be learned: waitpid failed
};

// What a child said: the first line of its standard output and error
// (which share one pipe), cut to saidmax bytes; the rest is read and
// dropped, so that a chatty child costs no memory.
enum { saidmax = 200 };

// Runs argv (no shell, no splitting) as a child, its standard input
// /dev/null and its output read into *said (when given), and waits for
// it; its wait status goes to *wstatus when given. The child gets the
// door's environment without ZIPOPT and ZIP, through which zip would take
// options from the host's environment.
spawnresult forkcmd(const std::vector<std::string> &argv,
    int *wstatus = nullptr, std::string *said = nullptr);

// The child that forkcmd waits for, 0 when there is none, and the signal
// that asked the door to stop, 0 until one did: the handler of that
// signal sets stopsignal and ends the child, and a child started just
// after it is ended as it starts.
extern volatile sig_atomic_t runningchild;
extern volatile sig_atomic_t stopsignal;

// zip's exit statuses, in the words of zip(1)'s DIAGNOSTICS: the log
// lines and the manuals both read this table.
struct zipstatus {
	int status;
	const char *words;
};
inline constexpr zipstatus zipstatuses[] = {
    {2, "unexpected end of zip file"},
    {3, "a generic error in the zip file format"},
    {4, "zip could not allocate memory"},
    {5, "a severe error in the zip file format"},
    {6, "entry too large to be processed"},
    {7, "invalid comment format"},
    {8, "zip -T failed or out of memory"},
    {9, "zip was interrupted"},
    {10, "error using a temporary file"},
    {11, "read or seek error"},
    {12, "zip has nothing to do"},
    {13, "missing or empty zip file"},
    {14, "error writing to a file"},
    {15, "zip could not create a file to write to"},
    {16, "bad command line parameters"},
    {18, "zip could not open a specified file to read"},
    {19, "zip was built with options not supported on this system"},
};
static_assert(rowsascending(zipstatuses,
		  [](const zipstatus &z) { return z.status; }),
    "zip's statuses in rising order, each once: the manuals list them "
    "so, and a status has one meaning");

// The words of zip's status, or nullptr for one zip does not document.
constexpr const char *zipwords(int status)
{
	for (const zipstatus &z : zipstatuses)
		if (z.status == status)
			return z.words;
	return nullptr;
}

#endif
