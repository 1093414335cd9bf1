#include "archive.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "io.h"
#include "linelist.h"
#include "macro.h"
#include "piece.h"
#include "random.h"

const char *zipprog = "/usr/bin/zip";

static int spawn(pid_t *pid, const char *path, char *const argv[],
    char *const envp[])
{
	return posix_spawn(pid, path, nullptr, nullptr, argv, envp);
}
spawnfunc spawner = spawn;

static const char dizpath[] = "file_id.diz";

static std::string asfile(const char *name)
{
	if (name[0] == '-')
		return std::string("./") + name;
	return name;
}

std::vector<std::string> zipcmd(const char *archive, const char *file)
{
	return {zipprog, "-qqj", asfile(archive), asfile(file)};
}

extern char **environ;

spawnresult forkcmd(const std::vector<std::string> &argv)
{
	std::vector<char *> v;
	for (const std::string &a : argv)
		v.push_back(const_cast<char *>(a.c_str()));
	v.push_back(nullptr);
	fflush(stdout);
	// posix_spawn starts the child without copying the door's memory map;
	// it reports a child that could not be made (EAGAIN, ENOMEM) apart
	// from a program that could not be run.
	pid_t pid;
	int err = spawner(&pid, v[0], v.data(), environ);
	if (err == EAGAIN || err == ENOMEM)
		return nochild;
	if (err != 0)
		return notrunnable;
	while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR)
		;
	return spawned;
}

// Creates a file of the door's own in the working directory. Whatever lay
// at the name is unlinked first, so that a link planted there can neither
// be written through nor end up in the archive.
static FILE *createout(const char *name)
{
	unlink(name);
	int fd = open(name,
	    O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
	if (fd < 0)
		return nullptr;
	FILE *f = fdopen(fd, "w");
	if (!f)
		close(fd);
	return f;
}

// Closes a file made by createout; false when anything written was lost.
static bool closeout(FILE *f)
{
	bool ok = !ferror(f);
	return fclose(f) == 0 && ok;
}

// Adds the door's file to the archive and removes it. A file whose writing
// failed is not added: the archive would get a damaged copy.
static spawnresult addfile(const macroblock *mb, const char *name, bool written)
{
	spawnresult r = written ? forkcmd(zipcmd(mb->fn, name)) : spawned;
	unlink(name);
	return r;
}

static spawnresult addadvert(const doorconf *dc, doorlink *d,
    const macroblock *mb)
{
	dd_changestatus(d, "Nimbrel: Arc Add");
	showreverse(dc->arctext, d);
	std::string name = parsefn(dc->namepattern);
	// No template to draw from is the same as one that cannot be opened.
	std::optional<std::string> path = getrl(dc->adfiles);
	if (!path)
		return spawned;
	FILE *tpl = fopen(path->c_str(), "r");
	if (!tpl)
		return spawned;
	FILE *out = createout(name.c_str());
	if (!out) {
		fclose(tpl);
		return spawned;
	}
	// Pieces of at most 999 bytes, each expanded on its own; bytes are
	// counted, so a NUL in a template is copied like any other byte.
	char buf[1000];
	int n;
	while (readpiece(buf, sizeof buf, tpl, &n)) {
		std::string s = pstr(std::string_view(buf, (size_t)n), mb);
		fwrite(s.data(), 1, s.size(), out);
	}
	bool ok = !ferror(tpl);
	fclose(tpl);
	ok = closeout(out) && ok;
	return addfile(mb, name.c_str(), ok);
}

// The description that the host extracted from the upload. It comes from
// the user: a link or anything but a regular file counts as missing.
static int opendiz()
{
	return dd_openregular("./.packtmp/file_id.diz", O_RDONLY | O_NOFOLLOW,
	    0);
}

bool copyfd(int in, int out)
{
	// Inside the kernel where the file system allows it, else through a
	// buffer.
	for (;;) {
		ssize_t n =
		    copy_file_range(in, nullptr, out, nullptr, 1 << 30, 0);
		if (n == 0)
			return true;
		if (n < 0 && errno == EINTR)
			continue;
		if (n < 0)
			break;
	}
	if (errno != EXDEV && errno != ENOSYS && errno != EINVAL &&
	    errno != EOPNOTSUPP)
		return false;
	static char buf[65536];
	for (;;) {
		ssize_t n = dd_readall(in, buf, sizeof buf);
		if (n < 0)
			return false;
		if (n == 0)
			return true;
		if (dd_writeall(out, buf, (size_t)n) < 0)
			return false;
	}
}

static spawnresult adddesc(const doorconf *dc, doorlink *d,
    const macroblock *mb)
{
	dd_changestatus(d, "Nimbrel: Diz Add");
	showreverse(dc->diztext, d);
	int in = opendiz();
	std::optional<std::string> line;
	if (in >= 0)
		line = getrl(dc->dizlines);
	FILE *out = createout(dizpath);
	bool ok = out != nullptr;
	if (ok && in >= 0)
		ok = fflush(out) == 0 && copyfd(in, fileno(out));
	if (in >= 0)
		close(in);
	if (!out)
		return spawned;
	if (line)
		fputs(line->c_str(), out);
	ok = closeout(out) && ok;
	return addfile(mb, dizpath, ok);
}

bool parseconfig(const doorconf *dc, doorlink *d, const macroblock *mb)
{
	if (dc->addarc && addadvert(dc, d, mb) == nochild)
		return false;
	return !dc->adddiz || adddesc(dc, d, mb) != nochild;
}
