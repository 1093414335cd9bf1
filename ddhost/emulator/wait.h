// The waits of the host's side: each is one poll over what it waits for,
// the caller's wake descriptor (a signalfd, say) and the user's side (a
// bridge's caller, the console's keyboard), so that nothing the caller
// must see, a signal, the door's end or the user's, can come between a
// check and a blocking call and be missed.
#ifndef DDHOST_WAIT_H
#define DDHOST_WAIT_H

#include <poll.h>

#include <functional>

struct emuwait {
	int wake = -1; // readable when the caller has news; -1: none
	// Reads what made wake readable; false once the door has ended.
	std::function<bool()> woken;
	// A limit for every wait, in dd_nowms() milliseconds (0: none); once
	// it has passed, the session ends as if the door had.
	long long until = 0;
	// The door has ended: nothing more is waited for, and only what it
	// left in its socket is read.
	bool ended = false;
	// The user's side: a descriptor that every wait looks at too (fd
	// -1: none), unless the wait asks for it itself, and a moment by
	// which it is looked at again (0: none). look gets the events that
	// came, 0 when the moment has come; it may cut the session.
	pollfd side = {-1, 0, 0};
	long long sideat = 0;
	std::function<void(short revents)> look;
	// One more descriptor every wait looks at (fd -1: none), and what
	// is done when it is ready: a listening socket whose connections
	// are refused while a session runs, say.
	pollfd other = {-1, 0, 0};
	std::function<void()> onother;
	// And one more, read whenever it is ready (fd -1: none): the door's
	// output, which must never wait for ddhost.
	pollfd out = {-1, 0, 0};
	std::function<void()> onout;
	// The session ends now, as if the host had hung up: nothing more is
	// waited for or read.
	bool cut = false;
};

// The earlier of two moments, 0 being none.
long long emusooner(long long a, long long b);

// Waits until one of the n descriptors of fds has an event it asks for
// (revents filled), or ms pass (-1: no limit). w may be null. Once the
// door has ended it only looks. Returns the index of the first ready
// descriptor, or -1: the time has passed, the door has ended, the session
// was cut, or poll failed (errno set).
int emuawait(pollfd *fds, int n, int ms, emuwait *w);

#endif
