/* quiz: a door that asks. It prompts for a name, waits for a key and
 * tells the user what it got; run it in the console:
 *
 *   ddhost --console -f examples/values.txt 7 -- ./quiz 7
 *
 * or on another BBS, for the caller its drop file names:
 *
 *   ddhost --dropfile /bbs/node7/DOOR32.SYS -o quiz.log 7 -- ./quiz 7
 */
#include <stdio.h>

#include <dd.h>

int main(int argc, char **argv)
{
	struct doorlink *d;
	char name[DD_STRSIZE] = "";
	/* A prompt's text is its question; the answer comes back in its
	 * place. */
	char answer[DD_STRSIZE] = "What shall I call you? ";
	char line[DD_STRSIZE + 64];
	int key;

	if (argc != 2) {
		fprintf(stderr, "usage: quiz NODE\n");
		return 2;
	}
	d = dd_initdoor(argv[1]);
	if (!d) {
		fprintf(stderr, "quiz: cannot reach the host on node %s\n",
		    argv[1]);
		return 1;
	}
	dd_changestatus(d, "Quiz: asking");
	dd_getstrval(d, name, 103);
	snprintf(line, sizeof line, "Welcome, %s. ", name);
	dd_sendstring(d, line);
	dd_prompt(d, answer, 30, 0);
	snprintf(line, sizeof line, "\r\nHello, %s! Press any key: ", answer);
	dd_sendstring(d, line);
	key = dd_hotkey(d, 0);
	/* A key's byte of 0 is no key: the keys ended, or a NUL came. */
	if ((key & 0xff) != 0)
		snprintf(line, sizeof line, "\r\nYou pressed '%c'. Bye!\r\n",
		    key & 0xff);
	else
		snprintf(line, sizeof line, "\r\nYou pressed no key. Bye!\r\n");
	dd_sendstring(d, line);
	dd_changestatus(d, "Quiz: done");
	key = dd_close(d);
	dd_free(d); /* the handle and its socket: the door is done */
	return key == DD_MSGSIZE ? 0 : 1;
}
