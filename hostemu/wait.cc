/*
 * Polls the caller's descriptors and the wake descriptor together, against one deadline kept
 * across repeated polls.
 */
#include "wait.h"

#include <errno.h>
#include <limits.h>
#include <time.h>

long long emunow()
{
	timespec ts;
	clock_gettime(CLOCK_MONOTONIC, &ts);
	return (long long)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

int emuawait(pollfd *fds, int n, int ms, emuwait *w)
{
	enum { most = 4 };
	// One of the four slots is kept for the wake descriptor, so n is at most 3.
	if (n < 0 || n >= most) {
		errno = EINVAL;
		return -1;
	}
	long long end = ms < 0 ? 0 : emunow() + ms;
	if (w && w->until && (!end || w->until < end))
		end = w->until;
	for (;;) {
		pollfd all[most];
		for (int i = 0; i < n; i++)
			all[i] = {fds[i].fd, fds[i].events, 0};
		bool wake = w && w->wake >= 0 && !w->ended;
		if (wake)
			all[n] = {w->wake, POLLIN, 0};
		int left = -1;
		if (w && w->ended) {
			left = 0;
		} else if (end) {
			long long l = end - emunow();
			left = l < 0 ? 0 : l > INT_MAX ? INT_MAX : (int)l;
		}
		int r = poll(all, (nfds_t)(n + wake), left);
		// The time left is worked out anew from end, so an interruption does not lengthen the
		// wait.
		if (r < 0 && errno == EINTR)
			continue;
		if (r < 0)
			return -1;
		// These come before wake, so a ready descriptor is returned before any news is read.
		for (int i = 0; i < n; i++) {
			fds[i].revents = all[i].revents;
			if (all[i].revents)
				return i;
		}
		if (wake && all[n].revents) {
			if (!w->woken())
				w->ended = true;
			continue;
		}
		if (w && w->until && emunow() >= w->until)
			w->ended = true;
		return -1;
	}
}
