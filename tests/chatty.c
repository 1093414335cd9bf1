/* chatty: a door that makes a long session, for the bridge's tests of
 * what a caller can make it hold. "chatty NODE text N" sends a line of
 * 299 characters N times; "chatty NODE keys N" takes N hotkeys; then it
 * closes the link. */
#include <stdlib.h>
#include <string.h>

#include "dd.h"

int main(int argc, char **argv)
{
	struct doorlink *d = argc == 4 ? dd_initdoor(argv[1]) : NULL;
	char line[DD_STRSIZE];
	long i, n;
	int closed;
	if (!d)
		return 2;
	n = atol(argv[3]);
	memset(line, 'x', DD_STRMAX - 2);
	strcpy(line + DD_STRMAX - 2, "\r\n");
	for (i = 0; i < n; i++) {
		if (strcmp(argv[2], "keys") == 0)
			dd_hotkey(d, 0);
		else
			dd_sendstring(d, line);
	}
	closed = dd_close(d);
	dd_free(d);
	return closed == DD_MSGSIZE ? 0 : 1;
}
