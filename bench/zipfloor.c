/* zipfloor: the floor of a door run, the two zip runs the door makes and
 * nothing else: "/usr/bin/zip -qqj ARCHIVE FILE" for each FILE given, one
 * after the other, each waited for.
 *
 *   zipfloor ARCHIVE FILE...
 */
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char **argv)
{
	int i;
	if (argc < 3) {
		fputs("usage: zipfloor ARCHIVE FILE...\n", stderr);
		return 2;
	}
	for (i = 2; i < argc; i++) {
		static char zip[] = "/usr/bin/zip", opts[] = "-qqj";
		char *v[] = {zip, opts, argv[1], argv[i], NULL};
		pid_t pid = fork();
		if (pid < 0)
			return 1;
		if (pid == 0) {
			execv(v[0], v);
			_exit(127);
		}
		waitpid(pid, NULL, 0);
	}
	return 0;
}
