#include "io.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

int dd_writeall(int fd, const void *buf, size_t n)
{
	const char *p = (const char *)buf;
	bool sock = true;
	while (n > 0) {
		ssize_t w =
		    sock ? send(fd, p, n, MSG_NOSIGNAL) : write(fd, p, n);
		if (w < 0 && sock && errno == ENOTSOCK) {
			sock = false;
			continue;
		}
		if (w < 0 && errno == EINTR)
			continue;
		if (w < 0)
			return -1;
		p += w;
		n -= (size_t)w;
	}
	return 0;
}

ssize_t dd_readall(int fd, void *buf, size_t n)
{
	char *p = (char *)buf;
	size_t got = 0;
	while (got < n) {
		ssize_t r = read(fd, p + got, n - got);
		if (r < 0 && errno == EINTR)
			continue;
		if (r < 0)
			return -1;
		if (r == 0)
			break;
		got += (size_t)r;
	}
	return (ssize_t)got;
}

ssize_t dd_writesome(int fd, const void *buf, size_t n)
{
	const char *p = (const char *)buf;
	size_t done = 0;
	bool sock = true;
	while (done < n) {
		ssize_t w = sock
		    ? send(fd, p + done, n - done, MSG_NOSIGNAL | MSG_DONTWAIT)
		    : write(fd, p + done, n - done);
		if (w < 0 && sock && errno == ENOTSOCK) {
			sock = false;
			continue;
		}
		if (w < 0 && errno == EINTR)
			continue;
		if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
			break;
		if (w < 0)
			return -1;
		done += (size_t)w;
	}
	return (ssize_t)done;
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

int dd_createprivate(const char *path, int append)
{
	return open(path,
	    O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY |
		(append ? O_APPEND : O_TRUNC),
	    0600);
}
