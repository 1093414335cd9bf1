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
	int n =
	    snprintf(path, sizeof path, DD_SOCKPREFIX "%s", node ? node : "");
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

// Exchanges that a signal cuts short, for a door that asked: this
// thread's one that waits for the call that goes on with it. The record
// is given back as the request went out, so that the call, made again
// with the same arguments, rebuilds the same record; the answer's bytes
// that came wait here.
struct cutexchange {
	doorlink *d; // null: none waits
	int piece;   // dd_sendstring's piece
	doormsg sent;
	doormsg answer; // its first read.done bytes
	dd_progress write, read;
};
static thread_local bool interruptible;
static thread_local cutexchange cut;
// The piece of dd_sendstring's text that the exchange under way sends.
static thread_local int sendpiece;

int dd_interruptible(int on)
{
	int was = interruptible;
	interruptible = on != 0;
	return was;
}

static int transfer(doorlink *d);
static int goon(doorlink *d);

int writedm(doorlink *d)
{
	if (cut.d == d) {
		// Only the request that was cut, made again, goes on with it.
		if (cut.piece != sendpiece ||
		    memcmp(&d->msg, &cut.sent, sizeof d->msg) != 0) {
			errno = EALREADY;
			return lastexchange = -1;
		}
		memcpy(&d->msg, &cut.answer, cut.read.done);
		return lastexchange = goon(d);
	}
	// One cut exchange per thread: another link's waits as before.
	if (!interruptible || cut.d)
		return lastexchange = transfer(d);
	cut.piece = sendpiece;
	cut.sent = d->msg;
	cut.write = cut.read = dd_progress{0, 0};
	return lastexchange = goon(d);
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

// transfer(), from where cut says, keeping its place when a signal
// interrupts it (unless the door has stopped asking since).
static int goon(doorlink *d)
{
	char *p = (char *)&d->msg;
	for (;;) {
		ssize_t r = -1;
		if (dd_writeon(d->sock, p, DD_MSGSIZE, &cut.write) == 0 ||
		    errno != EINTR)
			r = dd_readon(d->sock, p, DD_MSGSIZE, -1, restwaitms,
			    &cut.read);
		if (r >= 0 || errno != EINTR) {
			cut.d = nullptr;
			return (int)r;
		}
		if (interruptible) {
			cut.d = d;
			memcpy(&cut.answer, &d->msg, cut.read.done);
			d->msg = cut.sent;
			errno = EINTR;
			return -1;
		}
	}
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
	if (cut.d == d)
		cut.d = nullptr;
	if (d->sock >= 0)
		close(d->sock);
	free(d);
}

// The pieces of a text of n characters.
static int pieces(size_t n)
{
	return n == 0 ? 1 : (int)((n - 1) / DD_STRMAX + 1);
}

int dd_sendstring(doorlink *d, const char *text)
{
	size_t left = strlen(text);
	// Made again for the text of a piece that a signal cut short, it goes
	// on from that piece: the ones before it were answered.
	int from =
	    cut.d == d && cut.sent.command == DD_SENDSTRING ? cut.piece : 0;
	if (from >= pieces(left)) {
		errno = EALREADY;
		return lastexchange = -1;
	}
	int r = -1;
	for (int i = 0;; i++) {
		bool last = left <= DD_STRMAX;
		if (i >= from) {
			d->msg.command = DD_SENDSTRING;
			if (last) {
				memset(d->msg.str, 0, DD_STRSIZE);
				memcpy(d->msg.str, text, left);
			} else {
				memcpy(d->msg.str, text, DD_STRMAX);
				d->msg.str[DD_STRMAX] = '\0';
			}
			sendpiece = i;
			r = writedm(d);
			sendpiece = 0;
			if (cut.d == d)
				return r; // cut short, or refused
		}
		if (last)
			return r;
		text += DD_STRMAX;
		left -= DD_STRMAX;
	}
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
