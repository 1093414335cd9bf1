// Every request against arbitrary answer bytes: whatever the host sends,
// no request reads or writes outside the record or the caller's buffers,
// and every text handed back is terminated within 300 bytes.

#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "dd.h"

static void checktext(const char *t)
{
	if (strnlen(t, DD_STRSIZE) >= DD_STRSIZE)
		__builtin_trap();
}

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, size_t size)
{
	int sv[2];
	if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) < 0)
		return 0;
	if (size > 60000)
		size = 60000;
	if (size && write(sv[1], data, size) != (ssize_t)size)
		abort();
	shutdown(sv[1], SHUT_WR); // the host has said all it will say
	doorlink *d = (doorlink *)calloc(1, sizeof *d);
	d->sock = sv[0];
	char buf[DD_STRSIZE];
	strcpy(buf, "prompt");
	dd_pair p = {1, 2};
	std::string long_(700, 'L');

	dd_sendstring(d, long_.c_str());
	dd_prompt(d, buf, 1, 2);
	checktext(buf);
	dd_hotkey(d, 3);
	dd_typefile(d, long_.c_str(), 4);
	dd_flagsingle(d, "f", 5);
	dd_findusername(d, "u");
	dd_system(d, "s", 6);
	dd_docmd(d, "c");
	dd_writelog(d, "l");
	dd_changestatus(d, long_.c_str());
	dd_pause(d);
	dd_joinconf(d, 7, 8);
	dd_isfreedl(d, "i");
	dd_flagfile(d, "f", 9);
	dd_getlprs(d, &p);
	dd_setlprs(d, &p);
	dd_isconfaccess(d, 1);
	dd_isanybasestagged(d, 2);
	dd_isconftagged(d, 3);
	dd_isbasetagged(d, 4, 5);
	dd_getmprs(d, &p);
	dd_setmprs(d, &p);
	dd_changemsgbase(d, 6, 7);
	dd_sendfiles(d, "s");
	dd_getfiles(d, "g");
	dd_fileattach(d);
	dd_unflagfile(d, "u");
	dd_findfilestolist(d, "a", long_.c_str());
	dd_isfiletagged(d, "t");
	dd_dumpfilestofile(d, "d");
	dd_getstrval(d, buf, 103);
	checktext(buf);
	dd_setstrval(d, long_.c_str(), 104);
	dd_getintval(d, 105);
	dd_setintval(d, 106, 1);
	dd_getlintval(d, 107);
	dd_setlintval(d, 108, 2);
	int r = dd_close(d);
	if (r < -1 || r > DD_MSGSIZE)
		__builtin_trap();
	dd_free(d);
	close(sv[1]);
	return 0;
}
