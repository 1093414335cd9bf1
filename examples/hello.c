/* hello: the smallest useful door. It sets the node's status text, greets
 * the user by name and hands the node back to the host.
 *
 *   cc hello.c $(pkg-config --cflags --libs libdd) -o hello
 *   ddhost -s 103="Jane Doe" 7 -- ./hello 7
 */
#include <stdio.h>
#include <string.h>

#include <dd.h>

int main(int argc, char **argv)
{
	struct doorlink *d;
	char name[DD_STRSIZE];
	char line[DD_STRSIZE + 32];
	int closed;

	if (argc != 2) {
		fprintf(stderr, "usage: hello NODE\n");
		return 2;
	}
	d = dd_initdoor(argv[1]);
	if (!d) {
		fprintf(stderr, "hello: cannot reach the host on node %s\n",
		    argv[1]);
		return 1;
	}
	dd_changestatus(d, "Hello door");
	dd_getstrval(d, name, 103);
	snprintf(line, sizeof line, "Hello, %s!\r\n", name);
	dd_sendstring(d, line);
	closed = dd_close(d);
	dd_free(d); /* the handle and its socket: the door is done */
	return closed == DD_MSGSIZE ? 0 : 1;
}
