// The waits of the host's side: each is one poll over what it waits for
// and the caller's wake descriptor (a signalfd, say), so that nothing the
// caller must see, a signal or the door's end, can come between a check
// and a blocking call and be missed.
#ifndef HOSTEMU_WAIT_H
#define HOSTEMU_WAIT_H

#include <poll.h>

#include <functional>

struct emuwait {
	int wake = -1; // readable when the caller has news; -1: none
	// Reads what made wake readable; false once the door has ended.
	std::function<bool()> woken;
	// A limit for every wait, in emunow() milliseconds (0: none); once
	// it has passed, the session ends as if the door had.
	long long until = 0;
	// The door has ended: nothing more is waited for, and only what it
	// left in its socket is read.
	bool ended = false;
};

// Milliseconds on the monotonic clock.
long long emunow();

// Waits until one of the n descriptors of fds has an event it asks for
// (revents filled), or ms pass (-1: no limit). w may be null. Once the
// door has ended it only looks. Returns the index of the first ready
// descriptor, or -1: the time has passed, the door has ended, or poll
// failed (errno set).
int emuawait(pollfd *fds, int n, int ms, emuwait *w);

#endif
