/*
 * Runs one poll loop over the caller's descriptors and those of a shared emuwait, whose handlers
 * it calls until a descriptor of the caller's is ready or the wait ends. A handler may change the
 * emuwait, so each pass builds its poll set and time limit from it again.
 */
#include "wait.h"

#include <errno.h>
#include <limits.h>

#include "io.h"

long long emusooner(long long a, long long b)
{
	return !a || (b && b < a) ? b : a;
}

int emuawait(pollfd *fds, int n, int ms, emuwait *w)
{
	enum { most = 8 };
	if (n < 0 || n > most - 4) {
		errno = EINVAL;
		return -1;
	}
	// The moment is fixed once, so neither handlers nor EINTR prolong the wait.
	long long end = ms < 0 ? 0 : dd_nowms() + ms;
	if (w)
		end = emusooner(end, w->until);
	for (;;) {
		if (w && w->cut)
			return -1;
		pollfd all[most];
		int k = 0;
		for (int i = 0; i < n; i++)
			all[k++] = {fds[i].fd, fds[i].events, 0};
		bool live = w && !w->ended;
		int wake = -1, side = -1, other = -1, out = -1;
		if (live && w->wake >= 0) {
			wake = k;
			all[k++] = {w->wake, POLLIN, 0};
		}
		// A wait that asks for the side's descriptor itself reads it.
		bool asked = false;
		for (int i = 0; w && i < n; i++)
			asked = asked || fds[i].fd == w->side.fd;
		if (live && w->side.fd >= 0 && !asked) {
			side = k;
			all[k++] = {w->side.fd, w->side.events, 0};
		}
		if (live && w->other.fd >= 0) {
			other = k;
			all[k++] = {w->other.fd, w->other.events, 0};
		}
		if (live && w->out.fd >= 0) {
			out = k;
			all[k++] = {w->out.fd, w->out.events, 0};
		}
		long long until = live ? emusooner(end, w->sideat) : end;
		int left = -1;
		if (w && w->ended) {
			left = 0;
		} else if (until) {
			long long l = until - dd_nowms();
			left = l < 0 ? 0 : l > INT_MAX ? INT_MAX : (int)l;
		}
		int r = poll(all, (nfds_t)k, left);
		if (r < 0 && errno == EINTR)
			continue;
		if (r < 0)
			return -1;
		// The caller's descriptors come before any handler; revents is filled only up to the index
		// returned.
		for (int i = 0; i < n; i++) {
			fds[i].revents = all[i].revents;
			if (all[i].revents)
				return i;
		}
		if (wake >= 0 && all[wake].revents) {
			// One more pass follows with a timeout of 0, over fds alone, to find what the door
			// left.
			if (!w->woken())
				w->ended = true;
			continue;
		}
		if (side >= 0 && all[side].revents) {
			w->look(all[side].revents);
			continue;
		}
		if (other >= 0 && all[other].revents) {
			w->onother();
			continue;
		}
		if (out >= 0 && all[out].revents) {
			w->onout();
			continue;
		}
		// look must move or clear sideat, or cut the session: otherwise it is called again at
		// once.
		if (live && w->sideat && dd_nowms() >= w->sideat) {
			w->look(0);
			continue;
		}
		if (w && w->until && dd_nowms() >= w->until)
			w->ended = true;
		return -1;
	}
}
