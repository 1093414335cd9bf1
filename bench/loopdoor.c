/* loopdoor: the bridge's benchmark door. "loopdoor NODE keys N" takes N
 * hotkeys and sends each back, as a door that draws what is typed does;
 * "loopdoor NODE lines N" asks N times at a prompt "> " and answers each
 * line with a line of its own, as a door's menu does. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "dd.h"

int main(int argc, char **argv)
{
	struct doorlink *d = argc == 4 ? dd_initdoor(argv[1]) : NULL;
	char buf[DD_STRSIZE], line[DD_STRSIZE + 16];
	long i, n;
	int closed;
	if (!d)
		return 2;
	n = atol(argv[3]);
	for (i = 0; i < n; i++) {
		if (strcmp(argv[2], "keys") == 0) {
			buf[0] = (char)dd_hotkey(d, 0);
			buf[1] = 0;
			dd_sendstring(d, buf);
		} else {
			strcpy(buf, "> ");
			dd_prompt(d, buf, 30, 0);
			snprintf(line, sizeof line, "you said %s\r\n", buf);
			dd_sendstring(d, line);
		}
	}
	closed = dd_close(d);
	dd_free(d);
	return closed == DD_MSGSIZE ? 0 : 1;
}
