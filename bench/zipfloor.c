/* zipfloor: the floor of a door run, the two zip runs the door makes and
 * nothing else: "/usr/bin/zip -qqj ARCHIVE FILE" for each FILE given, one
 * after the other, each waited for. With --sync, what the door's
 * durability costs at the least follows: one fdatasync of the archive and
 * one fsync of the directory that holds it.
 *
 *   zipfloor [--sync] ARCHIVE FILE...
 */
#include <fcntl.h>
#include <libgen.h>
#include <stdio.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

static int flush(const char *path, int data)
{
	int fd = open(path, O_RDONLY);
	int r = fd < 0 ? -1 : data ? fdatasync(fd) : fsync(fd);
	if (fd >= 0)
		close(fd);
	return r;
}

int main(int argc, char **argv)
{
	int i, sync = argc > 1 && strcmp(argv[1], "--sync") == 0;
	char dir[4096];
	if (argc < 3 + sync) {
		fputs("usage: zipfloor [--sync] ARCHIVE FILE...\n", stderr);
		return 2;
	}
	for (i = 2 + sync; i < argc; i++) {
		static char zip[] = "/usr/bin/zip", opts[] = "-qqj";
		char *v[] = {zip, opts, argv[1 + sync], argv[i], NULL};
		pid_t pid = fork();
		if (pid < 0)
			return 1;
		if (pid == 0) {
			execv(v[0], v);
			_exit(127);
		}
		waitpid(pid, NULL, 0);
	}
	if (!sync)
		return 0;
	snprintf(dir, sizeof dir, "%s", argv[2]);
	return flush(argv[2], 1) < 0 || flush(dirname(dir), 0) < 0;
}
