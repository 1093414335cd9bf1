/* resumer: hello's requests from a door that asks for exchanges that a
 * signal cuts short (dd_interruptible) and makes each cut request again,
 * which goes on with it. With a third argument "other" it first tries
 * another request on the cut link, which must be refused. It prints how
 * many requests were cut and refused, and how many signals its handler
 * saw, for the tests that interrupt its calls under strace. */
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>

#include "dd.h"

static volatile sig_atomic_t signals;
static int cuts, refused, other;

static void onsignal(int sig)
{
	(void)sig;
	signals++;
}

/* Whether the latest request was cut short, to be made again. */
static int cut(struct doorlink *d)
{
	if (dd_lastexchange() != -1 || errno != EINTR)
		return 0;
	cuts++;
	if (other) {
		other = 0;
		dd_hotkey(d, 0);
		if (dd_lastexchange() == -1 && errno == EALREADY)
			refused++;
	}
	return 1;
}

int main(int argc, char **argv)
{
	struct sigaction sa;
	struct doorlink *d;
	char name[DD_STRSIZE], line[DD_STRSIZE + 16], text[601];
	int r;

	memset(&sa, 0, sizeof sa);
	sa.sa_handler = onsignal; /* no SA_RESTART */
	sigaction(SIGWINCH, &sa, NULL);
	other = argc == 3 && strcmp(argv[2], "other") == 0;
	d = argc >= 2 ? dd_initdoor(argv[1]) : NULL;
	if (!d)
		return 2;
	dd_interruptible(1);
	do
		dd_changestatus(d, "Hello door");
	while (cut(d));
	do
		dd_getstrval(d, name, 103);
	while (cut(d));
	snprintf(line, sizeof line, "Hello, %s!\r\n", name);
	do
		dd_sendstring(d, line);
	while (cut(d));
	/* Three pieces: 299, 299 and 2 characters. */
	memset(text, 'x', 600);
	text[600] = '\0';
	do
		dd_sendstring(d, text);
	while (cut(d));
	do
		r = dd_close(d);
	while (cut(d));
	printf("cuts %d refused %d signals %d\n", cuts, refused, (int)signals);
	return r == DD_MSGSIZE ? 0 : 1;
}
