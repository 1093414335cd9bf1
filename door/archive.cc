#include "archive.h"

#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "linelist.h"
#include "macro.h"

const char *zipprog = "/usr/bin/zip";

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

void forkcmd(const std::vector<std::string> &argv)
{
	std::vector<char *> v;
	for (const std::string &a : argv)
		v.push_back(const_cast<char *>(a.c_str()));
	v.push_back(nullptr);
	fflush(stdout);
	// posix_spawn starts the child without copying the door's memory map;
	// it reports a child that could not be made (EAGAIN, ENOMEM) apart
	// from a program that could not be run, which is passed over.
	pid_t pid;
	int err = posix_spawn(&pid, v[0], nullptr, nullptr, v.data(), environ);
	if (err == EAGAIN || err == ENOMEM) {
		fputs("*unf* her findes ingen gaffel :)\n", stdout);
		exit(exitfork);
	}
	if (err != 0)
		return;
	while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR)
		;
}

// Creates a file of the door's own in the working directory. Whatever lay
// at the name is unlinked first, so that a link planted there can neither
// be written through nor end up in the archive.
static FILE *createout(const char *name)
{
	unlink(name);
	int fd = open(name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
	    0666);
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
static void addfile(const macroblock *mb, const char *name, bool written)
{
	if (written)
		forkcmd(zipcmd(mb->fn, name));
	unlink(name);
}

static void addadvert(const doorconf *dc, doorlink *d, const macroblock *mb)
{
	dd_changestatus(d, "Nimbrel: Arc Add");
	showreverse(dc->arctext, d);
	std::string name = parsefn(dc->namepattern);
	// No template to draw from is the same as one that cannot be opened.
	std::optional<std::string> path = getrl(dc->adfiles);
	if (!path)
		return;
	FILE *tpl = fopen(path->c_str(), "r");
	if (!tpl)
		return;
	FILE *out = createout(name.c_str());
	if (!out) {
		fclose(tpl);
		return;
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
	addfile(mb, name.c_str(), ok);
}

// The description that the host extracted from the upload. It comes from
// the user: a link or anything but a regular file counts as missing.
static int opendiz()
{
	int fd = open("./.packtmp/file_id.diz",
	    O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
	if (fd < 0)
		return -1;
	struct stat st;
	if (fstat(fd, &st) < 0 || !S_ISREG(st.st_mode)) {
		close(fd);
		return -1;
	}
	return fd;
}

// Copies the description as it is, in bounded memory: inside the kernel
// where the file system allows it, else through a buffer.
static bool copyall(int in, FILE *out)
{
	int fd = fileno(out);
	if (fflush(out) != 0)
		return false;
	for (;;) {
		ssize_t n = copy_file_range(in, nullptr, fd, nullptr, 1 << 30, 0);
		if (n == 0)
			return true;
		if (n < 0 && errno == EINTR)
			continue;
		if (n < 0)
			break;
	}
	if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP)
		return false;
	static char buf[65536];
	for (;;) {
		ssize_t n = read(in, buf, sizeof buf);
		if (n < 0 && errno == EINTR)
			continue;
		if (n < 0)
			return false;
		if (n == 0)
			return true;
		if (fwrite(buf, 1, (size_t)n, out) != (size_t)n)
			return false;
	}
}

static void adddesc(const doorconf *dc, doorlink *d, const macroblock *mb)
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
		ok = copyall(in, out);
	if (in >= 0)
		close(in);
	if (!out)
		return;
	if (line)
		fputs(line->c_str(), out);
	ok = closeout(out) && ok;
	addfile(mb, dizpath, ok);
}

void parseconfig(const doorconf *dc, doorlink *d, const macroblock *mb)
{
	if (dc->addarc)
		addadvert(dc, d, mb);
	if (dc->adddiz)
		adddesc(dc, d, mb);
}
