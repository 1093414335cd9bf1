#include "logfile.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <syslog.h>
#include <time.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "emu.h"
#include "io.h"

// What stands at a path, for a refusal.
static std::string kind(const struct stat &st)
{
	return S_ISLNK(st.st_mode) ? "a symbolic link"
	    : S_ISFIFO(st.st_mode) ? "a FIFO"
	    : S_ISSOCK(st.st_mode) ? "a socket"
	    : S_ISCHR(st.st_mode)  ? "a character device"
	    : S_ISBLK(st.st_mode)  ? "a block device"
	    : S_ISDIR(st.st_mode)  ? "a directory"
				   : "a file";
}

static int refused(int fd, std::string *why, const std::string &what)
{
	if (fd >= 0)
		close(fd);
	*why = what;
	errno = EPERM;
	return -1;
}

int logopen(const std::string &path, bool append, std::string *why)
{
	// O_NONBLOCK: a FIFO is refused at once (ENXIO without a reader),
	// never waited for; O_NOFOLLOW: a link is not followed.
	int flags = O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY |
	    (append ? O_APPEND : 0);
	int fd = open(path.c_str(), flags | O_CREAT | O_EXCL, 0600);
	bool made = fd >= 0;
	if (!made && errno == EEXIST)
		fd = open(path.c_str(), flags);
	struct stat st;
	if (fd < 0) {
		int e = errno;
		if (lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
			return refused(-1, why,
			    kind(st) + " of " + emuwhose(st.st_uid) +
				" stands there, not a regular file: ddhost "
				"writes to none; remove it");
		*why = strerror(e);
		errno = e;
		return -1;
	}
	if (fstat(fd, &st) < 0) {
		int e = errno;
		close(fd);
		*why = strerror(e);
		errno = e;
		return -1;
	}
	char mode[8];
	snprintf(mode, sizeof mode, "%04o", (unsigned)(st.st_mode & 07777));
	// The null device is a way to keep no log; it keeps nothing.
	if (S_ISCHR(st.st_mode) && st.st_rdev == makedev(1, 3))
		return fd;
	if (!S_ISREG(st.st_mode))
		return refused(fd, why,
		    kind(st) + " of " + emuwhose(st.st_uid) +
			" stands there, not a regular file: ddhost writes to "
			"none; remove it");
	if (st.st_uid != geteuid())
		return refused(fd, why,
		    "the file of " + emuwhose(st.st_uid) +
			", not of the user ddhost runs as (" +
			emuwhose(geteuid()) +
			"), who could read or change what it says; remove "
			"it, or give it to that user");
	if (st.st_mode & (S_IWGRP | S_IWOTH))
		return refused(fd, why,
		    std::string("mode ") + mode +
			": others may write to it and change what it says; "
			"chmod go-w it");
	if (st.st_nlink != 1)
		return refused(fd, why,
		    "a file of " + std::to_string(st.st_nlink) +
			" links, which could be another file's: give it a "
			"name of its own");
	// Past the umask, for a file made now; one there keeps its mode.
	if ((made && fchmod(fd, 0600) < 0) ||
	    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) < 0 ||
	    (!append && ftruncate(fd, 0) < 0)) {
		int e = errno;
		close(fd);
		*why = strerror(e);
		errno = e;
		return -1;
	}
	return fd;
}

std::string logtime(long long seconds)
{
	time_t t = (time_t)seconds;
	struct tm tm;
	char buf[32];
	if (!gmtime_r(&t, &tm) ||
	    strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm) == 0)
		return "?";
	return buf;
}

namespace {
struct logsink {
	int fd;
	bool sys;
	std::string node;
	std::string line; // not yet ended
};
} // namespace

// The sink of the log stream that is open: a process that exits with it
// open (ddhost refusing something, by its one-line fatal message) has not
// lost it, as the leak checker sees.
static logsink *opensink;

// One whole line, without its end.
static void logline(logsink *k, std::string_view line)
{
	if (k->fd >= 0) {
		std::string s = logtime((long long)time(nullptr));
		s += " node ";
		s += k->node;
		s += ' ';
		s += line;
		s += '\n';
		dd_writeall(k->fd, s.data(), s.size());
	}
	if (k->sys)
		syslog(LOG_INFO, "node %s %.*s", k->node.c_str(),
		    (int)line.size(), line.data());
}

static ssize_t logwrite(void *cookie, const char *p, size_t n)
{
	logsink *k = (logsink *)cookie;
	k->line.append(p, n);
	size_t from = 0, nl;
	while ((nl = k->line.find('\n', from)) != std::string::npos) {
		logline(k, std::string_view(k->line).substr(from, nl - from));
		from = nl + 1;
	}
	k->line.erase(0, from);
	return (ssize_t)n;
}

static int logclose(void *cookie)
{
	logsink *k = (logsink *)cookie;
	if (!k->line.empty())
		logline(k, k->line);
	int r = k->fd >= 0 ? close(k->fd) : 0;
	if (k->sys)
		closelog();
	if (opensink == k)
		opensink = nullptr;
	delete k;
	return r;
}

FILE *logstream(int fd, bool sys, const std::string &node)
{
	logsink *k = new logsink{fd, sys, node, ""};
	opensink = k;
	if (sys)
		openlog("ddhost", LOG_PID | LOG_NDELAY, LOG_DAEMON);
	cookie_io_functions_t io = {nullptr, logwrite, nullptr, logclose};
	FILE *f = fopencookie(k, "w", io);
	if (!f) {
		if (sys)
			closelog();
		opensink = nullptr;
		delete k;
	}
	return f;
}
