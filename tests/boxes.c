/* boxes: a door whose text is CP437, as door text is, for the bridge's
 * tests of character sets: "café" in a box drawn with CP437's lines, a
 * prompt whose answer it greets, and a hotkey whose key it shows as a
 * number. */
#include <stdio.h>
#include <string.h>

#include "dd.h"

int main(int argc, char **argv)
{
	struct doorlink *d = argc == 2 ? dd_initdoor(argv[1]) : NULL;
	char line[DD_STRSIZE], name[DD_STRSIZE];
	int key, closed;
	if (!d)
		return 2;
	dd_sendstring(d,
	    "\xda\xc4\xc4\xc4\xc4\xbf\r\n"
	    "\xb3"
	    "caf\x82\xb3\r\n"
	    "\xc0\xc4\xc4\xc4\xc4\xd9\r\n");
	strcpy(name, "Name? ");
	dd_prompt(d, name, 10, 0);
	snprintf(line, sizeof line, "Gr\x81\xe1 dich, %.40s! Key? ", name);
	dd_sendstring(d, line);
	key = dd_hotkey(d, 0);
	snprintf(line, sizeof line, "\r\nkey %d\r\n", key);
	dd_sendstring(d, line);
	closed = dd_close(d);
	dd_free(d);
	return closed == DD_MSGSIZE ? 0 : 1;
}
