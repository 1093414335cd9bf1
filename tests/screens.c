/* screens: a door of what a bridge shows and asks of the caller on its
 * own. After the node, each word is a request made in turn, with its
 * arguments: "say TEXT" (sendstring), "typefile PATH N", "pause",
 * "findusername TEXT", "system TEXT" and "docmd TEXT". What each gave is
 * printed on standard output, one line each, which the bridge's log
 * takes. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "dd.h"

int main(int argc, char **argv)
{
	struct doorlink *d = argc >= 2 ? dd_initdoor(argv[1]) : NULL;
	int i, closed;
	if (!d)
		return 2;
	for (i = 2; i < argc; i++) {
		const char *w = argv[i];
		const char *arg = i + 1 < argc ? argv[i + 1] : "";
		if (strcmp(w, "pause") == 0) {
			printf("pause %d\n", dd_pause(d));
		} else if (strcmp(w, "say") == 0) {
			dd_sendstring(d, arg);
			i++;
		} else if (strcmp(w, "typefile") == 0 && i + 2 < argc) {
			printf("typefile %d\n",
			    dd_typefile(d, arg, atoi(argv[i + 2])));
			i += 2;
		} else if (strcmp(w, "findusername") == 0) {
			printf("findusername %s: %d\n", arg,
			    dd_findusername(d, arg));
			i++;
		} else if (strcmp(w, "system") == 0) {
			printf("system %d\n", dd_system(d, arg, 1));
			i++;
		} else if (strcmp(w, "docmd") == 0) {
			printf("docmd %d\n", dd_docmd(d, arg));
			i++;
		} else {
			fprintf(stderr, "screens: what is %s?\n", w);
			return 2;
		}
		fflush(stdout);
	}
	closed = dd_close(d);
	dd_free(d);
	return closed == DD_MSGSIZE ? 0 : 1;
}
