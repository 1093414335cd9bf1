/* roundtrip: a door that makes COUNT requests of one kind and prints the
 * nanoseconds each took, for bench/run to set beside roundtrip.py, the
 * same door in Python on the same library and host.
 *
 *   roundtrip NODE changestatus|getstrval COUNT
 */
#define _POSIX_C_SOURCE 200809L /* clock_gettime under a strict -std */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <dd.h>

static double now(void)
{
	struct timespec t;
	clock_gettime(CLOCK_MONOTONIC, &t);
	return (double)t.tv_sec * 1e9 + (double)t.tv_nsec;
}

int main(int argc, char **argv)
{
	if (argc != 4)
		return 2;
	struct doorlink *d = dd_initdoor(argv[1]);
	if (!d)
		return 1;
	int status = strcmp(argv[2], "changestatus") == 0;
	long n = atol(argv[3]);
	char name[DD_STRSIZE];
	double t0 = now();
	for (long i = 0; i < n; i++) {
		if (status)
			dd_changestatus(d, "Nimbrel: Loading");
		else
			dd_getstrval(d, name, 103);
		if (dd_lastexchange() != DD_MSGSIZE)
			return 1;
	}
	double t = now() - t0;
	printf("%.1f\n", t / (double)n);
	return dd_close(d) == DD_MSGSIZE ? 0 : 1;
}
