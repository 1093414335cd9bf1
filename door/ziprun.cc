#include "ziprun.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

const char *zipprog = "/usr/bin/zip";

static int spawn(pid_t *pid, const char *path,
    const posix_spawn_file_actions_t *actions, char *const argv[],
    char *const envp[])
{
	return posix_spawn(pid, path, actions, nullptr, argv, envp);
}
spawnfunc spawner = spawn;

volatile sig_atomic_t runningchild = 0;
volatile sig_atomic_t stopsignal = 0;

static std::string asfile(const std::string &name)
{
	if (name[0] == '-')
		return "./" + name;
	return name;
}

std::vector<std::string> zipcmd(const char *archive,
    const std::vector<std::string> &files, const std::string &out)
{
	size_t slash = out.rfind('/');
	std::string dir =
	    slash == std::string::npos ? "." : out.substr(0, slash);
	std::vector<std::string> v = {zipprog, "-qqj", "-b", dir, "--out", out,
	    asfile(archive)};
	for (const std::string &f : files)
		v.push_back(asfile(f));
	return v;
}

extern char **environ;

// The environment without the variables zip reads its options from.
static std::vector<char *> childenv()
{
	std::vector<char *> env;
	for (char **e = environ; *e; e++)
		if (strncmp(*e, "ZIPOPT=", 7) != 0 &&
		    strncmp(*e, "ZIP=", 4) != 0)
			env.push_back(*e);
	env.push_back(nullptr);
	return env;
}

// Reads fd to its end, keeping the first line that says something (zip
// begins some messages with an empty line), at most saidmax bytes of it.
static void readsaid(int fd, std::string *said)
{
	char buf[4096];
	bool line = false; // that line has ended
	for (;;) {
		ssize_t n = read(fd, buf, sizeof buf);
		if (n < 0 && errno == EINTR)
			continue;
		if (n <= 0)
			return;
		for (ssize_t i = 0; i < n && !line; i++) {
			if (buf[i] == '\n')
				line = said->find_first_not_of(" \t\r") !=
				    std::string::npos;
			else if (said->size() < saidmax)
				*said += buf[i];
			if (buf[i] == '\n' && !line)
				said->clear();
		}
	}
}

spawnresult forkcmd(const std::vector<std::string> &argv, int *wstatus,
    std::string *said)
{
	std::vector<char *> v;
	for (const std::string &a : argv)
		v.push_back(const_cast<char *>(a.c_str()));
	v.push_back(nullptr);
	std::vector<char *> env = childenv();
	fflush(stdout);
	int p[2];
	if (pipe2(p, O_CLOEXEC) < 0)
		return errno == EMFILE || errno == ENFILE ? nochild
							  : notrunnable;
	posix_spawn_file_actions_t fa;
	posix_spawn_file_actions_init(&fa);
	posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
	posix_spawn_file_actions_adddup2(&fa, p[1], 1);
	posix_spawn_file_actions_adddup2(&fa, p[1], 2);
	// posix_spawn starts the child without copying the door's memory map;
	// it reports a child that could not be made (EAGAIN, ENOMEM) apart
	// from a program that could not be run.
	pid_t pid;
	int err = spawner(&pid, v[0], &fa, v.data(), env.data());
	posix_spawn_file_actions_destroy(&fa);
	close(p[1]);
	if (err != 0) {
		close(p[0]);
		return err == EAGAIN || err == ENOMEM ? nochild : notrunnable;
	}
	runningchild = pid;
	if (stopsignal)
		kill(pid, SIGTERM);
	std::string ignored;
	if (said)
		said->clear();
	readsaid(p[0], said ? said : &ignored);
	close(p[0]);
	int st = 0, w;
	while ((w = waitpid(pid, &st, 0)) < 0 && errno == EINTR)
		;
	runningchild = 0;
	// Without the child's status nothing says that it did its work.
	if (w != pid)
		return unwaited;
	if (wstatus)
		*wstatus = st;
	return spawned;
}
