#include "archive.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "io.h"
#include "linelist.h"
#include "macro.h"
#include "piece.h"
#include "random.h"
#include "zipdir.h"

const char *zipprog = "/usr/bin/zip";

static int spawn(pid_t *pid, const char *path, char *const argv[],
    char *const envp[])
{
	return posix_spawn(pid, path, nullptr, nullptr, argv, envp);
}
spawnfunc spawner = spawn;

static const char dizpath[] = "file_id.diz";

// What an addition leaves for the next.
enum addresult {
	addnext,    // go on
	addstop,    // no further change to the archive
	addnochild, // no process could be made: the run ends
};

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

// The environment without the variables zip reads its options from.
static std::vector<char *> childenv()
{
	std::vector<char *> env;
	for (char **e = environ; *e; e++)
		if (strncmp(*e, "ZIPOPT=", 7) != 0 &&
		    strncmp(*e, "ZIP=", 4) != 0)
			env.push_back(*e);
	env.push_back(nullptr);
	return env;
}

spawnresult forkcmd(const std::vector<std::string> &argv, int *wstatus)
{
	std::vector<char *> v;
	for (const std::string &a : argv)
		v.push_back(const_cast<char *>(a.c_str()));
	v.push_back(nullptr);
	std::vector<char *> env = childenv();
	fflush(stdout);
	// posix_spawn starts the child without copying the door's memory map;
	// it reports a child that could not be made (EAGAIN, ENOMEM) apart
	// from a program that could not be run.
	pid_t pid;
	int err = spawner(&pid, v[0], v.data(), env.data());
	if (err == EAGAIN || err == ENOMEM)
		return nochild;
	if (err != 0)
		return notrunnable;
	int st = 0;
	while (waitpid(pid, &st, 0) < 0 && errno == EINTR)
		;
	if (wstatus)
		*wstatus = st;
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

// One line for the host's log; the library cuts it to the record.
static void logline(doorlink *d, const std::string &line)
{
	dd_writelog(d, line.c_str());
}

// Adds the door's file to the archive and removes it. A file whose writing
// failed is not added: the archive would get a damaged copy. zip never
// runs on an archive that is not there as a regular file, which it would
// create; a zip that fails leaves the archive to the sysop.
static addresult addfile(doorlink *d, const macroblock *mb, const char *name,
    bool written)
{
	struct stat st;
	if (!written) {
		unlink(name);
		return addnext;
	}
	std::string fn = mb->fn;
	if (stat(mb->fn, &st) < 0 || !S_ISREG(st.st_mode)) {
		unlink(name);
		logline(d,
		    "Nimbrel: " + fn +
			" is not there as a regular file; nothing is added");
		return addstop;
	}
	int ws = 0;
	spawnresult r = forkcmd(zipcmd(mb->fn, name), &ws);
	unlink(name);
	if (r == nochild)
		return addnochild;
	if (r == notrunnable) {
		logline(d,
		    "Nimbrel: " + std::string(zipprog) +
			" cannot be run; nothing is added to " + fn);
		return addstop;
	}
	if (WIFSIGNALED(ws)) {
		logline(d,
		    "Nimbrel: zip was killed by signal " +
			std::to_string(WTERMSIG(ws)) + " on " + fn +
			"; nothing more is added");
		return addstop;
	}
	if (WEXITSTATUS(ws) != 0) {
		logline(d,
		    "Nimbrel: zip failed with status " +
			std::to_string(WEXITSTATUS(ws)) + " on " + fn +
			"; nothing more is added");
		return addstop;
	}
	return addnext;
}

bool plainname(const std::string &name)
{
	return !name.empty() && name != "." && name != ".." &&
	    name.find('/') == std::string::npos && !isdizname(name);
}

bool advertname(const std::string &name, const char *upload)
{
	if (!plainname(name))
		return false;
	// The upload under another spelling: a second link to it, or the link
	// by which the host names it.
	struct stat n, u;
	if (lstat(name.c_str(), &n) < 0)
		return true;
	for (int follow = 0; follow < 2; follow++)
		if ((follow ? stat(upload, &u) : lstat(upload, &u)) == 0 &&
		    n.st_dev == u.st_dev && n.st_ino == u.st_ino)
			return false;
	return true;
}

static addresult addadvert(const doorconf *dc, doorlink *d,
    const macroblock *mb)
{
	dd_changestatus(d, "Nimbrel: Arc Add");
	showreverse(dc->arctext, d);
	std::string name = parsefn(dc->namepattern);
	// No template to draw from is the same as one that cannot be opened,
	// and so is a name the door may not make: the draws stay as they are.
	std::optional<std::string> path = getrl(dc->adfiles);
	if (!path || !advertname(name, mb->fn))
		return addnext;
	FILE *tpl = fopen(path->c_str(), "r");
	if (!tpl)
		return addnext;
	FILE *out = createout(name.c_str());
	if (!out) {
		fclose(tpl);
		return addnext;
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
	return addfile(d, mb, name.c_str(), ok);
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

static addresult adddesc(const doorconf *dc, doorlink *d, const macroblock *mb)
{
	dd_changestatus(d, "Nimbrel: Diz Add");
	showreverse(dc->diztext, d);
	// The archive's own description may be under another letter case
	// (FILE_ID.DIZ): the extended one replaces it under that name.
	std::string entry = findiz(mb->fn);
	const char *name = entry.empty() ? dizpath : entry.c_str();
	int in = opendiz();
	// A description that the host could not extract (encrypted, a link,
	// a method unzip lacks) stays as the archive holds it.
	if (in < 0 && !entry.empty())
		return addnext;
	std::optional<std::string> line;
	if (in >= 0)
		line = getrl(dc->dizlines);
	FILE *out = createout(name);
	bool ok = out != nullptr;
	if (ok && in >= 0)
		ok = fflush(out) == 0 && copyfd(in, fileno(out));
	if (in >= 0)
		close(in);
	if (!out)
		return addnext;
	if (line)
		fputs(line->c_str(), out);
	ok = closeout(out) && ok;
	return addfile(d, mb, name, ok);
}

bool parseconfig(const doorconf *dc, doorlink *d, const macroblock *mb)
{
	addresult r = dc->addarc ? addadvert(dc, d, mb) : addnext;
	if (r == addnext && dc->adddiz)
		r = adddesc(dc, d, mb);
	return r != addnochild;
}
