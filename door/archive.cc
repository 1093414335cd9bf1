#include "archive.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "io.h"
#include "linelist.h"
#include "macro.h"
#include "piece.h"
#include "random.h"
#include "workspace.h"
#include "zipdir.h"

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

std::vector<std::string> zipcmd(const char *archive, const char *file,
    const std::string &out)
{
	size_t slash = out.rfind('/');
	std::string dir =
	    slash == std::string::npos ? "." : out.substr(0, slash);
	return {zipprog, "-qqj", "-b", dir, "--out", out, asfile(archive),
	    asfile(file)};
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
	int st = 0, w;
	while ((w = waitpid(pid, &st, 0)) < 0 && errno == EINTR)
		;
	// Without the child's status nothing says that it did its work.
	if (w != pid)
		return unwaited;
	if (wstatus)
		*wstatus = st;
	return spawned;
}

// One line for the host's log; the library cuts it to the record.
static void logline(doorlink *d, const std::string &line)
{
	dd_writelog(d, line.c_str());
}

// A name that a user or the sysop chose, as a log line shows it: line
// ends and other controls escaped, so that no name can forge a line.
static std::string shown(std::string_view name)
{
	return dd_escape(name, true);
}

// Opens the upload in w for the additions, once: locked against a
// second door, with a directory of the door's own beside it. zip never
// runs on an archive that is not there as a regular file, which it would
// create, nor on one the door may not write.
static addresult holdupload(doorlink *d, const macroblock *mb, workspace *w)
{
	if (w->open())
		return addnext;
	std::string fn = shown(mb->fn);
	std::vector<std::string> removed;
	int err;
	spaceresult r = openspace(w, mb->fn, &removed, &err);
	for (const std::string &n : removed)
		logline(d,
		    "Nimbrel: removed " + shown(n) +
			", which a door that did not end left beside " + fn);
	std::string why = err ? std::string(" (") + strerror(err) + ")" : "";
	switch (r) {
	case spaceok:
		return addnext;
	case spacegone:
		logline(d,
		    "Nimbrel: " + fn +
			" is not there as a regular file; nothing is added");
		break;
	case spacedenied:
		logline(d,
		    "Nimbrel: " + fn + " may not be written by the door" + why +
			"; nothing is added");
		break;
	case spacebusy:
		logline(d,
		    "Nimbrel: another door has been changing " + fn +
			" for " + std::to_string(lockwaitms / 1000) +
			" s; nothing is added");
		break;
	case spacenolock:
		logline(d,
		    "Nimbrel: " + fn + " cannot be locked against another door" +
			why + "; nothing is added");
		break;
	case spacenoroom:
		logline(d,
		    "Nimbrel: no room for a new archive beside " + fn + why +
			"; nothing is added");
		break;
	}
	return addstop;
}

// Puts the additions made in w in the upload's place.
static void finish(doorlink *d, const macroblock *mb, workspace *w)
{
	int err;
	putresult r = putback(w, &err);
	std::string fn = shown(mb->fn);
	std::string why = std::string(" (") + strerror(err) + ")";
	switch (r) {
	case putnone:
	case putdone:
		return;
	case putowner:
		logline(d,
		    "Nimbrel: the new archive cannot have the owner, group "
		    "and mode of " +
			fn + why + "; nothing is added");
		return;
	case putchanged:
		logline(d,
		    "Nimbrel: " + fn +
			" was changed by another program while zip read it; "
			"nothing is added");
		return;
	case putfailed:
		logline(d,
		    "Nimbrel: the new archive cannot take the place of " + fn +
			why + "; nothing is added");
		return;
	}
}

// Creates the door's file name in w. Whatever lay at the name in the
// working directory is unlinked first: a file there is left over, and a
// link planted there is neither written through nor added.
static int createout(const workspace &w, const std::string &name)
{
	unlink(name.c_str());
	return open(w.file(name).c_str(),
	    O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
}

// Adds the door's file name in w (the advertisement or the description,
// as what says) to the archive that w's next zip reads. A file that could
// not be written whole (err says why) is not added: the archive would get
// a damaged copy. zip writes its new archive into w, which the next zip
// reads and which takes the upload's place at the end; a zip that fails
// leaves the archive it read as it was.
static addresult zipadd(doorlink *d, const macroblock *mb, workspace *w,
    const std::string &name, const char *what, int err)
{
	std::string fn = shown(mb->fn);
	if (err) {
		logline(d,
		    "Nimbrel: the " + std::string(what) + " " + shown(name) +
			" cannot be written (" + strerror(err) +
			"); it is not added to " + fn);
		return addnext;
	}
	std::string out = newarchive(w, name);
	// A zip that fails may leave part of its new archive behind.
	auto stop = [&](const std::string &line) {
		unlink(out.c_str());
		logline(d, line);
		return addstop;
	};
	int ws = 0;
	spawnresult r =
	    forkcmd(zipcmd(w->current.c_str(), w->file(name).c_str(), out), &ws);
	if (r == nochild) {
		unlink(out.c_str());
		return addnochild;
	}
	if (r == notrunnable)
		return stop("Nimbrel: " + std::string(zipprog) +
		    " cannot be run; nothing is added to " + fn);
	if (r == unwaited)
		return stop("Nimbrel: the end of zip on " + fn +
		    " cannot be learned; nothing more is added");
	if (WIFSIGNALED(ws))
		return stop("Nimbrel: zip was killed by signal " +
		    std::to_string(WTERMSIG(ws)) + " on " + fn +
		    "; nothing more is added");
	if (WEXITSTATUS(ws) != 0)
		return stop("Nimbrel: zip failed with status " +
		    std::to_string(WEXITSTATUS(ws)) + " on " + fn +
		    "; nothing more is added");
	struct stat st;
	if (lstat(out.c_str(), &st) < 0 || !S_ISREG(st.st_mode) ||
	    st.st_size == 0)
		return stop("Nimbrel: zip left no new archive for " + fn +
		    "; nothing more is added");
	advance(w, out);
	return addnext;
}

// zipadd, and then the door's file is gone: w holds only the archive the
// next zip reads.
static addresult addfile(doorlink *d, const macroblock *mb, workspace *w,
    const std::string &name, const char *what, int err)
{
	addresult r = zipadd(d, mb, w, name, what, err);
	unlink(w->file(name).c_str());
	return r;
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

// Why an open of outside input with dd_openregular failed, in words.
static std::string openwhy(int err)
{
	if (err == EINVAL)
		return "not a regular file";
	if (err == ELOOP)
		return "a symbolic link";
	return strerror(err);
}

static addresult addadvert(const doorconf *dc, doorlink *d,
    const macroblock *mb, workspace *w)
{
	dd_changestatus(d, "Nimbrel: Arc Add");
	showreverse(dc->arctext, d);
	std::string name = parsefn(dc->namepattern);
	std::string to = "; no advertisement is added to " + shown(mb->fn);
	// The draws stay as they are whatever follows: the name, then the
	// template.
	std::optional<std::string> path = getrl(dc->adfiles);
	if (!path) {
		logline(d,
		    "Nimbrel: no advertisement template to draw from" + to);
		return addnext;
	}
	if (!advertname(name, mb->fn)) {
		logline(d,
		    "Nimbrel: the drawn name " + shown(name) +
			" is not one the door makes" + to);
		return addnext;
	}
	int tfd = dd_openregular(path->c_str(), O_RDONLY, 0);
	FILE *tpl = tfd < 0 ? nullptr : fdopen(tfd, "r");
	if (!tpl) {
		logline(d,
		    "Nimbrel: the template " + shown(*path) +
			" cannot be opened (" + openwhy(errno) + ")" + to);
		if (tfd >= 0)
			close(tfd);
		return addnext;
	}
	addresult r = holdupload(d, mb, w);
	int fd = r == addnext ? createout(*w, name) : -1;
	FILE *out = fd < 0 ? nullptr : fdopen(fd, "w");
	if (!out) {
		if (r == addnext)
			logline(d,
			    "Nimbrel: the advertisement " + shown(name) +
				" cannot be created (" + strerror(errno) + ")" +
				to);
		if (fd >= 0)
			close(fd);
		fclose(tpl);
		return r;
	}
	// Pieces of at most 999 bytes, each expanded on its own; bytes are
	// counted, so a NUL in a template is copied like any other byte.
	char buf[1000];
	int n, err = 0;
	while (!err && readpiece(buf, sizeof buf, tpl, &n)) {
		std::string s = pstr(std::string_view(buf, (size_t)n), mb);
		if (fwrite(s.data(), 1, s.size(), out) != s.size())
			err = errno;
	}
	int rerr = !err && ferror(tpl) ? errno : 0;
	fclose(tpl);
	if (fclose(out) != 0 && !err)
		err = errno;
	// A template cut short would give a cut advertisement.
	if (rerr) {
		logline(d,
		    "Nimbrel: the template " + shown(*path) +
			" cannot be read (" + strerror(rerr) + ")" + to);
		return addnext;
	}
	return addfile(d, mb, w, name, "advertisement", err);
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

// Writes the door's description under name: the extracted one's bytes
// (in, when it is open; with own, the archive's own entry of that name)
// and the drawn line after them; then adds it. The archive's own, when
// it had one (replaced), is then one the new archive has superseded.
static addresult putdiz(doorlink *d, const macroblock *mb, workspace *w,
    const std::string &name, int in, bool own,
    const std::optional<std::string> &line,
    const std::optional<dizmark> &replaced)
{
	int out = createout(*w, name);
	if (out < 0) {
		logline(d,
		    "Nimbrel: the description " + shown(name) +
			" cannot be created (" + strerror(errno) +
			"); it is not added to " + shown(mb->fn));
		return addnext;
	}
	int err = 0;
	if (own && !copyentry(w->current.c_str(), name, out)) {
		close(out);
		unlink(w->file(name).c_str());
		logline(d,
		    "Nimbrel: the door cannot read " + shown(name) + " of " +
			shown(mb->fn) +
			" (encrypted, or packed in a way it lacks); its "
			"description is left as it is");
		return addnext;
	}
	if (!own && in >= 0 && !copyfd(in, out))
		err = errno;
	if (!err && line && dd_writeall(out, line->data(), line->size()) < 0)
		err = errno;
	if (close(out) < 0 && !err)
		err = errno;
	std::string before = w->current;
	addresult r = addfile(d, mb, w, name, "description", err);
	if (replaced && w->current != before)
		w->superseded.push_back(*replaced);
	return r;
}

static addresult adddesc(const doorconf *dc, doorlink *d, const macroblock *mb,
    workspace *w)
{
	dd_changestatus(d, "Nimbrel: Diz Add");
	showreverse(dc->diztext, d);
	addresult held = holdupload(d, mb, w);
	if (held != addnext)
		return held;
	std::string fn = shown(mb->fn);
	// The archive as it is now: the advertisement's zip, or another door
	// before this one, may have changed it.
	dizlookup found = findiz(w->current.c_str());
	if (found.kind == diztoomany) {
		logline(d,
		    "Nimbrel: " + fn + " holds more than " +
			std::to_string(zipdirmax) +
			" entries; its description is left as it is");
		return addnext;
	}
	if (found.kind == dizseveral) {
		logline(d,
		    "Nimbrel: " + fn + " holds more than one " + found.name +
			"; its description is left as it is");
		return addnext;
	}
	// The archive's own description may be under another letter case
	// (FILE_ID.DIZ): the extended one replaces it under that name.
	std::string name = found.kind == dizone ? found.name : dizpath;
	std::optional<dizmark> replaced;
	if (found.kind == dizone)
		replaced = dizmark{found.crc, found.size};
	int in = opendiz();
	// Not there is the usual way of not extracted; anything else there
	// is worth the sysop's notice.
	if (in < 0 && errno != ENOENT)
		logline(d,
		    "Nimbrel: ./.packtmp/file_id.diz cannot be read (" +
			openwhy(errno) + "); " +
			(found.kind == dizone
				? "the archive's own description is kept"
				: "an empty description is added"));
	if (in >= 0) {
		// Extracted by the host: extended with a drawn line (none when
		// section 5 is empty: added back as it was). But when another
		// door has extended that very description since the host
		// extracted it (the upload says so), the archive's own is
		// extended: that door's line stays.
		bool own = found.kind == dizone && oneof(in, w->superseded);
		if (own)
			logline(d,
			    "Nimbrel: another door has extended " +
				shown(name) + " of " + fn +
				" since ./.packtmp/file_id.diz was extracted; "
				"the archive's own is extended");
		addresult r = putdiz(d, mb, w, name, in, own,
		    getrl(dc->dizlines), replaced);
		close(in);
		return r;
	}
	// Not extracted (encrypted, a link, a method unzip lacks): the
	// archive's own stays as it is; with none anywhere an empty one is
	// added.
	if (found.kind == dizone)
		return addnext;
	return putdiz(d, mb, w, name, -1, false, std::nullopt, replaced);
}

addresult parseconfig(const doorconf *dc, doorlink *d, const macroblock *mb)
{
	// The additions are chained in the door's directory (the
	// description's zip reads the advertisement's new archive), so that
	// the upload is replaced once, after both.
	workspace w;
	addresult r = dc->addarc ? addadvert(dc, d, mb, &w) : addnext;
	if (r == addnext && dc->adddiz)
		r = adddesc(dc, d, mb, &w);
	finish(d, mb, &w);
	return r;
}
