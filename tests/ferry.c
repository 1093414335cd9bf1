/* ferry: a door that sends the caller files (ferry NODE send NAMES) or
 * gets files from them (ferry NODE get DIRECTORY), printing the
 * request's result and the answer's data1 on standard output, then
 * telling the caller it is over. The bridge's transfer tests run it. */
#include <stdio.h>
#include <string.h>

#include "dd.h"

int main(int argc, char **argv)
{
	struct doorlink *d = argc == 4 ? dd_initdoor(argv[1]) : NULL;
	int r;
	if (!d)
		return 2;
	if (strcmp(argv[2], "send") == 0)
		r = dd_sendfiles(d, argv[3]);
	else
		r = dd_getfiles(d, argv[3]);
	printf("%s %d %d\n", argv[2], r, (int)d->msg.data1);
	fflush(stdout);
	dd_sendstring(d, "Transfer over.\n");
	r = dd_close(d);
	dd_free(d);
	return r == DD_MSGSIZE ? 0 : 1;
}
