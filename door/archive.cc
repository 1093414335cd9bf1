#include "archive.h"

#include <errno.h>
#include <fcntl.h>
#include <ftw.h>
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
#include "zipdir.h"

const char *zipprog = "/usr/bin/zip";

static int spawn(pid_t *pid, const char *path, char *const argv[],
    char *const envp[])
{
	return posix_spawn(pid, path, nullptr, nullptr, argv, envp);
}
spawnfunc spawner = spawn;

static const char dizpath[] = "file_id.diz";

// zip's new archive, inside the door's directory.
static const char newname[] = "new.zip";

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

static int removeone(const char *p, const struct stat *, int, FTW *)
{
	return remove(p);
}

namespace {
// The additions' workspace: the file that the host's name for the upload
// stands for, and a directory of the door's own beside it, made for the
// first addition. The door's file is written there, zip writes its new
// archive and its temporary file beside it, each addition removes what it
// made, and the directory goes with everything in it at the end: whatever
// fails or is killed leaves nothing behind, and a door killed itself at
// most this directory.
struct workspace {
	std::string target; // the upload, every link resolved
	struct stat st;     // its status before the addition
	std::string dir;    // the door's directory; empty until made
	std::string name;   // the door's file of this addition
	workspace() = default;
	workspace(const workspace &) = delete;
	workspace &operator=(const workspace &) = delete;
	~workspace()
	{
		if (!dir.empty())
			nftw(dir.c_str(), removeone, 4, FTW_DEPTH | FTW_PHYS);
	}
	std::string file() const { return dir + "/" + name; }
	// zip's new archive: a name that is not the door's file's.
	std::string fresh() const
	{
		return dir + "/" + (name == newname ? "_" : "") + newname;
	}
	// Removes what an addition made: its file, and the old or the new
	// archive.
	void clear() const
	{
		unlink(file().c_str());
		unlink(fresh().c_str());
	}
};
} // namespace

// Sets up w for an addition of the door's file name to the upload. zip
// never runs on an archive that is not there as a regular file, which it
// would create; the new archive is made beside the upload, so that it
// takes the upload's place without crossing file systems.
static addresult openspace(doorlink *d, const macroblock *mb, workspace *w,
    const std::string &name)
{
	std::string fn = shown(mb->fn);
	w->name = name;
	w->target.clear();
	char *p = realpath(mb->fn, nullptr);
	if (p) {
		w->target = p;
		free(p);
	}
	if (w->target.empty() || stat(w->target.c_str(), &w->st) < 0 ||
	    !S_ISREG(w->st.st_mode)) {
		logline(d,
		    "Nimbrel: " + fn +
			" is not there as a regular file; nothing is added");
		return addstop;
	}
	if (!w->dir.empty())
		return addnext;
	std::string tpl =
	    w->target.substr(0, w->target.rfind('/')) + "/.nimbrel-XXXXXX";
	if (mkdtemp(tpl.data()))
		w->dir = tpl;
	if (w->dir.empty()) {
		logline(d,
		    "Nimbrel: no room for a new archive beside " + fn + " (" +
			strerror(errno) + "); nothing more is added");
		return addstop;
	}
	return addnext;
}

// Creates the door's file name in w. Whatever lay at the name in the
// working directory is unlinked first: a file there is left over, and a
// link planted there is neither written through nor added.
static int createout(const workspace &w)
{
	unlink(w.name.c_str());
	return open(w.file().c_str(),
	    O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
}

// Gives the new archive the upload's owner, group and permission bits,
// as far as the door may set them, and puts it in the upload's place in
// one step: the upload is at every moment either the old archive or the
// new one.
static bool replace(const workspace &w)
{
	int fd = open(w.fresh().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
	if (fd < 0)
		return false;
	// Root keeps the owner; anyone else the group, where the door is in
	// it, and otherwise its own: the bits still apply.
	bool owned = fchown(fd, w.st.st_uid, w.st.st_gid) == 0 ||
	    fchown(fd, (uid_t)-1, w.st.st_gid) == 0;
	(void)owned;
	int err = fchmod(fd, w.st.st_mode & 07777) == 0 ? 0 : errno;
	close(fd);
	if (err) {
		errno = err;
		return false;
	}
	// Exchanged where the file system can: the upload's name names an
	// archive throughout either way, but a rename over an existing file
	// makes ext4 write the new archive out at once, which costs the run
	// what zip's own copy costs. The old archive is then in w, and goes
	// with it.
	if (renameat2(AT_FDCWD, w.fresh().c_str(), AT_FDCWD, w.target.c_str(),
		RENAME_EXCHANGE) == 0)
		return true;
	if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
		return false;
	return rename(w.fresh().c_str(), w.target.c_str()) == 0;
}

// Adds the door's file in w (the advertisement or the description, as
// what says) to the archive. A file that could not be written whole (err
// says why) is not added: the archive would get a damaged copy. zip writes
// the new archive into w, which takes the upload's place only when zip
// has done its work; a zip that fails leaves the upload as it was.
static addresult zipadd(doorlink *d, const macroblock *mb, const workspace &w,
    const char *what, int err)
{
	std::string fn = shown(mb->fn);
	if (err) {
		logline(d,
		    "Nimbrel: the " + std::string(what) + " " + shown(w.name) +
			" cannot be written (" + strerror(err) +
			"); it is not added to " + fn);
		return addnext;
	}
	int ws = 0;
	spawnresult r =
	    forkcmd(zipcmd(w.target.c_str(), w.file().c_str(), w.fresh()), &ws);
	if (r == nochild)
		return addnochild;
	if (r == notrunnable) {
		logline(d,
		    "Nimbrel: " + std::string(zipprog) +
			" cannot be run; nothing is added to " + fn);
		return addstop;
	}
	if (r == unwaited) {
		logline(d,
		    "Nimbrel: the end of zip on " + fn +
			" cannot be learned; nothing more is added");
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
	struct stat st;
	if (lstat(w.fresh().c_str(), &st) < 0 || !S_ISREG(st.st_mode) ||
	    st.st_size == 0) {
		logline(d,
		    "Nimbrel: zip left no new archive for " + fn +
			"; nothing more is added");
		return addstop;
	}
	if (!replace(w)) {
		logline(d,
		    "Nimbrel: the new archive cannot take the place of " + fn +
			" (" + strerror(errno) + "); nothing more is added");
		return addstop;
	}
	return addnext;
}

// zipadd, and then w is left as it was for the next addition.
static addresult addfile(doorlink *d, const macroblock *mb, const workspace &w,
    const char *what, int err)
{
	addresult r = zipadd(d, mb, w, what, err);
	w.clear();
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
	addresult r = openspace(d, mb, w, name);
	int fd = r == addnext ? createout(*w) : -1;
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
	return addfile(d, mb, *w, "advertisement", err);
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
// (in, when it is open) and the drawn line after them; then adds it.
static addresult putdiz(doorlink *d, const macroblock *mb, workspace *w,
    const std::string &name, int in, const std::optional<std::string> &line)
{
	addresult r = openspace(d, mb, w, name);
	if (r != addnext)
		return r;
	int out = createout(*w);
	if (out < 0) {
		logline(d,
		    "Nimbrel: the description " + shown(name) +
			" cannot be created (" + strerror(errno) +
			"); it is not added to " + shown(mb->fn));
		return addnext;
	}
	int err = 0;
	if (in >= 0 && !copyfd(in, out))
		err = errno;
	if (!err && line && dd_writeall(out, line->data(), line->size()) < 0)
		err = errno;
	if (close(out) < 0 && !err)
		err = errno;
	return addfile(d, mb, *w, "description", err);
}

static addresult adddesc(const doorconf *dc, doorlink *d, const macroblock *mb,
    workspace *w)
{
	dd_changestatus(d, "Nimbrel: Diz Add");
	showreverse(dc->diztext, d);
	std::string fn = shown(mb->fn);
	dizlookup found = findiz(mb->fn);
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
		// section 5 is empty: added back as it was).
		addresult r = putdiz(d, mb, w, name, in, getrl(dc->dizlines));
		close(in);
		return r;
	}
	// Not extracted (encrypted, a link, a method unzip lacks): the
	// archive's own stays as it is; with none anywhere an empty one is
	// added.
	if (found.kind == dizone)
		return addnext;
	return putdiz(d, mb, w, name, -1, std::nullopt);
}

addresult parseconfig(const doorconf *dc, doorlink *d, const macroblock *mb)
{
	workspace w;
	addresult r = dc->addarc ? addadvert(dc, d, mb, &w) : addnext;
	if (r == addnext && dc->adddiz)
		r = adddesc(dc, d, mb, &w);
	return r;
}
