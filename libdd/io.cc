#include "io.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

// The one write loop: a socket with send(MSG_NOSIGNAL), anything else
// with write(2); waiting for room, or not. The count written, or -1 when
// a write failed before any byte went.
static ssize_t writeloop(int fd, const void *buf, size_t n, bool wait)
{
	const char *p = (const char *)buf;
	size_t done = 0;
	bool sock = true;
	int flags = MSG_NOSIGNAL | (wait ? 0 : MSG_DONTWAIT);
	while (done < n) {
		ssize_t w = sock ? send(fd, p + done, n - done, flags)
				 : write(fd, p + done, n - done);
		if (w < 0 && sock && errno == ENOTSOCK) {
			sock = false;
			continue;
		}
		if (w < 0 && errno == EINTR)
			continue;
		if (w < 0 && !wait && (errno == EAGAIN || errno == EWOULDBLOCK))
			break;
		if (w < 0)
			return done ? (ssize_t)done : -1;
		done += (size_t)w;
	}
	return (ssize_t)done;
}

int dd_writeall(int fd, const void *buf, size_t n)
{
	return writeloop(fd, buf, n, true) == (ssize_t)n ? 0 : -1;
}

ssize_t dd_writesome(int fd, const void *buf, size_t n)
{
	return writeloop(fd, buf, n, false);
}

static long long nowms()
{
	timespec ts;
	clock_gettime(CLOCK_MONOTONIC, &ts);
	return (long long)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

// Waits until fd has something to read, or ms pass (-1: no limit):
// false, with ETIMEDOUT, when they pass first.
static bool readable(int fd, int ms)
{
	if (ms < 0)
		return true; // the read itself waits
	long long until = nowms() + ms;
	for (;;) {
		long long left = until - nowms();
		pollfd pf = {fd, POLLIN, 0};
		int r = poll(&pf, 1, left < 0 ? 0 : (int)left);
		if (r > 0)
			return true;
		if (r == 0 || errno != EINTR) {
			errno = r == 0 ? ETIMEDOUT : errno;
			return false;
		}
	}
}

// The one read loop.
ssize_t dd_readtimed(int fd, void *buf, size_t n, int firstms, int restms)
{
	char *p = (char *)buf;
	size_t got = 0;
	long long until = 0;
	while (got < n) {
		int ms = firstms;
		if (got) {
			long long left = until - nowms();
			ms = restms < 0 ? -1 : left < 0 ? 0 : (int)left;
		}
		if (!readable(fd, ms)) {
			if (got)
				break;
			return -1;
		}
		ssize_t r = read(fd, p + got, n - got);
		if (r < 0 && errno == EINTR)
			continue;
		if (r < 0)
			return got ? (ssize_t)got : -1;
		if (r == 0)
			break;
		if (!got && restms >= 0)
			until = nowms() + restms;
		got += (size_t)r;
	}
	return (ssize_t)got;
}

ssize_t dd_readall(int fd, void *buf, size_t n)
{
	return dd_readtimed(fd, buf, n, -1, -1);
}

ssize_t dd_readsome(int fd, void *p, size_t n)
{
	bool sock = true;
	for (;;) {
		ssize_t r =
		    sock ? recv(fd, p, n, MSG_DONTWAIT) : read(fd, p, n);
		if (r < 0 && sock && errno == ENOTSOCK) {
			sock = false;
			continue;
		}
		if (r < 0 && errno == EINTR)
			continue;
		return r;
	}
}

int dd_openregular(const char *path, int flags, mode_t mode)
{
	// O_NONBLOCK keeps an open of a FIFO from waiting for its other end;
	// it is taken off again once the file is known to be regular. A
	// terminal named instead does not become the process's own.
	int fd = open(path, flags | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, mode);
	if (fd < 0)
		return -1;
	struct stat st;
	int err = 0;
	if (fstat(fd, &st) < 0)
		err = errno;
	else if (!S_ISREG(st.st_mode))
		err = EINVAL;
	if (err) {
		close(fd);
		errno = err;
		return -1;
	}
	if (!(flags & O_NONBLOCK))
		fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
	return fd;
}
