/* asker: a door that asks a host for what only a BBS can do (run a
 * command, send files, join a conference, ...) and reads the values it
 * is given, printing what each request gave on standard output. The
 * bridge's tests run it where no BBS is. */
#include <stdio.h>

#include "dd.h"

int main(int argc, char **argv)
{
	struct doorlink *d = argc == 3 ? dd_initdoor(argv[1]) : NULL;
	struct dd_pair p = {1, 2};
	char name[DD_STRSIZE];
	int closed;
	if (!d)
		return 2;
	printf("system %d\n", dd_system(d, argv[2], 5));
	printf("docmd %d\n", dd_docmd(d, argv[2]));
	printf("joinconf %d\n", dd_joinconf(d, 7, 8));
	printf("isconfaccess %d\n", dd_isconfaccess(d, 9));
	printf("sendfiles %d\n", dd_sendfiles(d, "a.zip"));
	printf("getfiles %d\n", dd_getfiles(d, "b.zip"));
	dd_getlprs(d, &p);
	printf("getlprs %u %u\n", p.first, p.second);
	printf("setintval %d\n", dd_setintval(d, 105, 42));
	printf("getintval %d\n", dd_getintval(d, 105));
	printf("getlintval %lld\n", (long long)dd_getlintval(d, 106));
	dd_getstrval(d, name, 103);
	printf("getstrval %s\n", name);
	dd_getstrval(d, name, 104);
	printf("location %s\n", name);
	closed = dd_close(d);
	dd_free(d);
	return closed == DD_MSGSIZE ? 0 : 1;
}
