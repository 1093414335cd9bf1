// The door link: opening the node's door socket, the record exchange, and
// the requests that every door needs (close, text, status, string value).

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include "internal.h"
#include "io.h"

// How long the rest of an answer may take once its first bytes are in.
static const int restwaitms = 100;

static_assert(sizeof(sockaddr_un) == 110,
    "the host expects a 110-byte address");

void dd_puttext(char *dst, size_t room, const char *text)
{
	size_t n = strnlen(text, room - 1);
	memcpy(dst, text, n);
	dst[n] = '\0';
}

void dd_gettext(const doormsg *m, char *dest)
{
	size_t n = strnlen(m->str, DD_STRMAX);
	memmove(dest, m->str, n);
	dest[n] = '\0';
}

doorlink *dd_initdoor(const char *node)
{
	char path[80];
	int n = snprintf(path, sizeof path, DD_SOCKPREFIX "%s", node ? node : "");
	if (!node || n < 0 || (size_t)n >= sizeof path) {
		errno = ENAMETOOLONG;
		return nullptr;
	}
	// Cleared, so that no stale heap bytes go out in the first request.
	doorlink *d = (doorlink *)calloc(1, sizeof *d);
	if (!d)
		return nullptr;
	sockaddr_un sa;
	memset(&sa, 0, sizeof sa);
	sa.sun_family = AF_UNIX;
	memcpy(sa.sun_path, path, (size_t)n + 1);
	d->sock = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
	if (d->sock < 0) {
		free(d);
		return nullptr;
	}
	int err = 0;
	if (connect(d->sock, (sockaddr *)&sa, sizeof sa) < 0) {
		err = errno;
	} else {
		// Anyone can listen at a path under /tmp: only a host that runs
		// as our own user or as root may see the upload.
		ucred cr;
		socklen_t len = sizeof cr;
		if (getsockopt(d->sock, SOL_SOCKET, SO_PEERCRED, &cr, &len) < 0)
			err = errno;
		else if (cr.uid != geteuid() && cr.uid != 0)
			err = EACCES;
	}
	if (err) {
		close(d->sock);
		free(d);
		errno = err;
		return nullptr;
	}
	signal(SIGHUP, SIG_IGN);
	return d;
}

// One link per thread at a time: the latest result is the thread's own.
static thread_local int lastexchange;

int dd_lastexchange(void)
{
	return lastexchange;
}

static int transfer(doorlink *d);

int writedm(doorlink *d)
{
	return lastexchange = transfer(d);
}

static int transfer(doorlink *d)
{
	char *p = (char *)&d->msg;
	dd_writeall(d->sock, p, DD_MSGSIZE);
	// The first bytes may take as long as the host needs (a prompt waits
	// for the user); the rest of a record that the kernel split comes at
	// once, and a host that sends a short answer must not hang the door.
	return (int)dd_readtimed(d->sock, p, DD_MSGSIZE, -1, restwaitms);
}

int dd_close(doorlink *d)
{
	freecdatas();
	d->msg.command = DD_CLOSE;
	return writedm(d);
}

void dd_free(doorlink *d)
{
	if (!d)
		return;
	if (d->sock >= 0)
		close(d->sock);
	free(d);
}

int dd_sendstring(doorlink *d, const char *text)
{
	size_t left = strlen(text);
	while (left > DD_STRMAX) {
		d->msg.command = DD_SENDSTRING;
		memcpy(d->msg.str, text, DD_STRMAX);
		d->msg.str[DD_STRMAX] = '\0';
		writedm(d);
		text += DD_STRMAX;
		left -= DD_STRMAX;
	}
	d->msg.command = DD_SENDSTRING;
	memset(d->msg.str, 0, DD_STRSIZE);
	memcpy(d->msg.str, text, left);
	return writedm(d);
}

int dd_changestatus(doorlink *d, const char *text)
{
	d->msg.command = DD_CHANGESTATUS;
	dd_puttext(d->msg.str, DD_STRSIZE, text);
	writedm(d);
	return 1;
}

char *dd_getstrval(doorlink *d, char *dest, int code)
{
	d->msg.command = (uint16_t)code;
	d->msg.data1 = 0;
	writedm(d);
	dd_gettext(&d->msg, dest);
	return dest;
}
