#include "io.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

// fd as a socket while it is one (*sock): the socket's call, and the
// plain one where fd is not a socket; *sock is cleared at the first
// ENOTSOCK, and the calls after it go straight to the plain one.
template <typename Socket, typename Plain>
static ssize_t transfer(bool *sock, Socket socket, Plain plain)
{
	if (*sock) {
		ssize_t r = socket();
		if (r >= 0 || errno != ENOTSOCK)
			return r;
		*sock = false;
	}
	return plain();
}

// The one write loop: a socket with send(MSG_NOSIGNAL), anything else
// with write(2); waiting for room, or not; from *done on, which it
// advances. The count written, or -1 when a write failed before any byte
// went, or with EINTR when intr and a signal interrupted it.
static ssize_t writeloop(int fd, const void *buf, size_t n, bool wait,
    bool intr, size_t *done)
{
	const char *p = (const char *)buf;
	size_t start = *done;
	bool sock = true;
	int flags = MSG_NOSIGNAL | (wait ? 0 : MSG_DONTWAIT);
	while (*done < n) {
		const char *at = p + *done;
		size_t left = n - *done;
		ssize_t w = transfer(
		    &sock, [&] { return send(fd, at, left, flags); },
		    [&] { return write(fd, at, left); });
		if (w < 0 && errno == EINTR && !intr)
			continue;
		if (w < 0 && !wait && (errno == EAGAIN || errno == EWOULDBLOCK))
			break;
		if (w < 0)
			return *done > start && errno != EINTR
			    ? (ssize_t)(*done - start)
			    : -1;
		*done += (size_t)w;
	}
	return (ssize_t)(*done - start);
}

int dd_writeall(int fd, const void *buf, size_t n)
{
	size_t done = 0;
	return writeloop(fd, buf, n, true, false, &done) == (ssize_t)n ? 0 : -1;
}

int dd_writeon(int fd, const void *buf, size_t n, dd_progress *pr)
{
	if (writeloop(fd, buf, n, true, true, &pr->done) < 0 && errno == EINTR)
		return -1;
	return pr->done == n ? 0 : -1;
}

ssize_t dd_writesome(int fd, const void *buf, size_t n)
{
	size_t done = 0;
	return writeloop(fd, buf, n, false, false, &done);
}

long long dd_nowms(void)
{
	timespec ts;
	clock_gettime(CLOCK_MONOTONIC, &ts);
	return (long long)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

// Waits until fd has something to read, or ms pass (-1: no limit):
// false, with ETIMEDOUT, when they pass first, or with EINTR when intr
// and a signal interrupted the wait.
static bool readable(int fd, int ms, bool intr)
{
	if (ms < 0)
		return true; // the read itself waits
	long long until = dd_nowms() + ms;
	for (;;) {
		long long left = until - dd_nowms();
		pollfd pf = {fd, POLLIN, 0};
		int r = poll(&pf, 1, left < 0 ? 0 : (int)left);
		if (r > 0)
			return true;
		if (r == 0 || errno != EINTR || intr) {
			errno = r == 0 ? ETIMEDOUT : errno;
			return false;
		}
	}
}

// The one read loop, from pr->done on.
static ssize_t readloop(int fd, void *buf, size_t n, int firstms, int restms,
    bool intr, dd_progress *pr)
{
	char *p = (char *)buf;
	while (pr->done < n) {
		int ms = firstms;
		if (pr->done) {
			long long left = pr->until - dd_nowms();
			ms = restms < 0 ? -1 : left < 0 ? 0 : (int)left;
		}
		if (!readable(fd, ms, intr)) {
			if (pr->done && errno != EINTR)
				break;
			return -1;
		}
		ssize_t r = read(fd, p + pr->done, n - pr->done);
		if (r < 0 && errno == EINTR && !intr)
			continue;
		if (r < 0)
			return pr->done && errno != EINTR ? (ssize_t)pr->done
							  : -1;
		if (r == 0)
			break;
		if (!pr->done && restms >= 0)
			pr->until = dd_nowms() + restms;
		pr->done += (size_t)r;
	}
	return (ssize_t)pr->done;
}

ssize_t dd_readtimed(int fd, void *buf, size_t n, int firstms, int restms)
{
	dd_progress pr = {0, 0};
	return readloop(fd, buf, n, firstms, restms, false, &pr);
}

ssize_t dd_readon(int fd, void *buf, size_t n, int firstms, int restms,
    dd_progress *pr)
{
	return readloop(fd, buf, n, firstms, restms, true, pr);
}

ssize_t dd_readall(int fd, void *buf, size_t n)
{
	return dd_readtimed(fd, buf, n, -1, -1);
}

ssize_t dd_readsome(int fd, void *p, size_t n)
{
	bool sock = true;
	for (;;) {
		ssize_t r = transfer(
		    &sock, [&] { return recv(fd, p, n, MSG_DONTWAIT); },
		    [&] { return read(fd, p, n); });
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
