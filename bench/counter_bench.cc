// counter_bench: draws per second from the shared fido counter, from one
// process and from 8 at once, with the library's lock and with the same
// read-increment-write loop without it (whose draws may repeat).
//
//   counter_bench SECONDS

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "dd.h"

static std::string home;

static double now()
{
	timespec ts;
	clock_gettime(CLOCK_MONOTONIC, &ts);
	return ts.tv_sec + ts.tv_nsec / 1e9;
}

// The draw without the lock: open, read, add one, write, close.
static int unlocked()
{
	std::string path = home + "/data/fidocnt.dat";
	int fd = open(path.c_str(), O_RDWR | O_CREAT, 0644);
	if (fd < 0)
		return 0;
	unsigned char b[4] = {0, 0, 0, 0};
	if (pread(fd, b, 4, 0) < 0)
		b[0] = 0;
	uint32_t n = (uint32_t)b[0] | (uint32_t)b[1] << 8 |
	    (uint32_t)b[2] << 16 | (uint32_t)b[3] << 24;
	n++;
	for (int i = 0; i < 4; i++)
		b[i] = (unsigned char)(n >> (8 * i));
	if (pwrite(fd, b, 4, 0) != 4)
		n = 0;
	close(fd);
	return (int)n;
}

// Draws from procs processes for secs seconds; returns draws per second.
static double run(int procs, double secs, bool lock)
{
	unlink((home + "/data/fidocnt.dat").c_str());
	int fds[2];
	if (pipe(fds) < 0)
		abort();
	for (int p = 0; p < procs; p++) {
		if (fork() == 0) {
			long n = 0;
			double end = now() + secs;
			while (now() < end) {
				for (int i = 0; i < 100; i++)
					lock ? dd_getfidounique() : unlocked();
				n += 100;
			}
			if (write(fds[1], &n, sizeof n) != sizeof n)
				_exit(1);
			_exit(0);
		}
	}
	long total = 0;
	for (int p = 0; p < procs; p++) {
		long n = 0;
		if (read(fds[0], &n, sizeof n) == sizeof n)
			total += n;
		wait(nullptr);
	}
	close(fds[0]);
	close(fds[1]);
	return (double)total / secs;
}

int main(int argc, char **argv)
{
	double secs = argc > 1 ? atof(argv[1]) : 2;
	char tpl[] = "/tmp/nimbrel-counter-XXXXXX";
	home = mkdtemp(tpl);
	mkdir((home + "/data").c_str(), 0755);
	setenv("DAYDREAM", home.c_str(), 1);
	for (int procs : {1, 8}) {
		double l = run(procs, secs, true);
		double u = run(procs, secs, false);
		printf("counter procs %d locked %.0f unlocked %.0f ratio "
		       "%.3f\n",
		    procs, l, u, l / u);
	}
	unlink((home + "/data/fidocnt.dat").c_str());
	rmdir((home + "/data").c_str());
	rmdir(home.c_str());
	return 0;
}
