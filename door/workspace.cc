#include "workspace.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>

#include "io.h"

int lockwaitms = 60000;

static bool sameinode(const struct stat &a, const struct stat &b)
{
	return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

static bool sametime(const struct timespec &a, const struct timespec &b)
{
	return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// Whether the archive zip read is still the one that was locked: the
// same file, not written to since. A writer that puts the size and the
// modification time back (cp -p, rsync --inplace -t, touch -r) still
// changes the status change time, which no one can set.
static bool unchanged(const struct stat &a, const struct stat &b)
{
	return sameinode(a, b) && a.st_size == b.st_size &&
	    sametime(a.st_mtim, b.st_mtim) && sametime(a.st_ctim, b.st_ctim);
}

// The upload, by its descriptor and by its name, is still what was
// locked.
static bool stillsame(const workspace *w)
{
	struct stat byfd, byname;
	return fstat(w->fd, &byfd) == 0 && unchanged(byfd, w->st) &&
	    stat(w->target.c_str(), &byname) == 0 && unchanged(byname, w->st);
}

static void closefd(int *fd)
{
	if (*fd >= 0)
		close(*fd);
	*fd = -1;
}

// A stream of the entries of the open directory fd, which stays open.
static DIR *entries(int fd)
{
	int dup = fcntl(fd, F_DUPFD_CLOEXEC, 0);
	DIR *d = dup < 0 ? nullptr : fdopendir(dup);
	if (!d && dup >= 0)
		close(dup);
	return d;
}

// Removes the entries of the open directory fd (a door's holds files
// only; a directory found there is removed if it is empty); with bytes,
// only adds up their sizes there. False when one could not be removed.
static bool emptydir(int fd, long long *bytes)
{
	DIR *d = entries(fd);
	if (!d)
		return false;
	bool ok = true;
	while (struct dirent *e = readdir(d)) {
		if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, ".."))
			continue;
		struct stat st;
		if (fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) < 0)
			continue;
		if (bytes) {
			*bytes += st.st_size;
			continue;
		}
		int flag = S_ISDIR(st.st_mode) ? AT_REMOVEDIR : 0;
		if (unlinkat(fd, e->d_name, flag) < 0 && errno != ENOENT)
			ok = false;
	}
	closedir(d);
	return ok;
}

spacestate lookspace(int parentfd, const char *name, bool remove,
    long long *bytes)
{
	if (strncmp(name, spaceprefix, sizeof spaceprefix - 1) != 0)
		return spacenotdoor;
	int fd = openat(parentfd, name,
	    O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
	if (fd < 0)
		return spacenotdoor;
	struct stat st;
	// Another user's is not this door's to remove, though root's door
	// clears any: the entries go by name inside the directory itself, so
	// no link in it leads elsewhere.
	if (fstat(fd, &st) < 0 ||
	    (remove && geteuid() != 0 && st.st_uid != geteuid())) {
		close(fd);
		return spacenotdoor;
	}
	// A running door holds its directory's lock from the moment it made
	// it; one that is gone holds nothing.
	if (flock(fd, (remove ? LOCK_EX : LOCK_SH) | LOCK_NB) < 0) {
		close(fd);
		return errno == EWOULDBLOCK ? spaceinuse : spacenotdoor;
	}
	if (bytes) {
		*bytes = 0;
		emptydir(fd, bytes);
	}
	bool gone = remove && emptydir(fd, nullptr) &&
	    unlinkat(parentfd, name, AT_REMOVEDIR) == 0;
	close(fd);
	return !remove || gone ? spacestale : spacekept;
}

std::vector<std::string> spacenames(int parentfd)
{
	std::vector<std::string> names;
	DIR *d = entries(parentfd);
	if (!d)
		return names;
	while (struct dirent *e = readdir(d))
		if (!strncmp(e->d_name, spaceprefix, sizeof spaceprefix - 1))
			names.push_back(e->d_name);
	closedir(d);
	return names;
}

// The directory that holds path, an absolute path.
static std::string dirof(const std::string &path)
{
	size_t slash = path.rfind('/');
	return slash == 0 || slash == std::string::npos ? std::string(1, '/')
							: path.substr(0, slash);
}

// What a process's name is, from /proc; empty when it cannot be read.
static std::string commof(long pid)
{
	std::string path = "/proc/" + std::to_string(pid) + "/comm";
	int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
	char buf[64];
	ssize_t n = fd < 0 ? -1 : dd_readall(fd, buf, sizeof buf);
	if (fd >= 0)
		close(fd);
	std::string name = n > 0 ? std::string(buf, (size_t)n) : "";
	while (!name.empty() && name.back() == '\n')
		name.pop_back();
	return name;
}

// Who holds the lock on w->fd. A door's lock belongs to an open file
// description (l_pid -1), as any program's lock of that kind does: only
// a door's directory in use beside the upload says it is a door's.
static void whoholds(workspace *w)
{
	struct flock l = {};
	l.l_type = F_WRLCK;
	l.l_whence = SEEK_SET;
	w->holder = holderunknown;
	if (fcntl(w->fd, F_OFD_GETLK, &l) < 0 || l.l_type == F_UNLCK)
		return;
	if (l.l_pid > 0) {
		w->holder = holderposix;
		w->holderpid = l.l_pid;
		w->holdername = commof(l.l_pid);
		return;
	}
	w->holder = holderofd;
	int pfd =
	    open(dirof(w->target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	if (pfd < 0)
		return;
	for (const std::string &n : spacenames(pfd))
		if (lookspace(pfd, n.c_str(), false) == spaceinuse)
			w->holder = holderdoor;
	close(pfd);
}

// Takes the upload's write lock, waiting for another holder for at most
// waitms. A write lock needs the file open for writing: no one who may
// not write the upload can hold it, and it ends with its holder.
static spaceresult lockupload(workspace *w, const char *name, int waitms,
    int *err)
{
	long long until = dd_nowms() + waitms;
	for (;;) {
		char *p = realpath(name, nullptr);
		w->target = p ? p : "";
		free(p);
		struct stat st;
		if (w->target.empty() || lstat(w->target.c_str(), &st) < 0 ||
		    !S_ISREG(st.st_mode))
			return spacegone;
		w->fd =
		    dd_openregular(w->target.c_str(), O_RDWR | O_NOFOLLOW, 0);
		if (w->fd < 0) {
			*err = errno;
			return errno == EACCES || errno == EPERM ||
				errno == EROFS || errno == ETXTBSY
			    ? spacedenied
			    : spacegone;
		}
		struct flock l = {};
		l.l_type = F_WRLCK;
		l.l_whence = SEEK_SET;
		for (int pause = 1;; pause = pause < 50 ? pause * 2 : 50) {
			if (stopsignal) {
				closefd(&w->fd);
				return spacestopped;
			}
			if (fcntl(w->fd, F_OFD_SETLK, &l) == 0)
				break;
			if (errno == EINTR)
				continue;
			if (errno != EAGAIN && errno != EACCES) {
				*err = errno;
				closefd(&w->fd);
				return spacenolock;
			}
			if (dd_nowms() >= until) {
				whoholds(w);
				closefd(&w->fd);
				return spacebusy;
			}
			struct timespec t = {0, pause * 1000000L};
			nanosleep(&t, nullptr);
		}
		// Locked: but the door before may have put a new archive at
		// the name meanwhile, and this lock is then on the old one.
		if (fstat(w->fd, &w->st) == 0 &&
		    stat(w->target.c_str(), &st) == 0 && sameinode(st, w->st))
			return spaceok;
		closefd(&w->fd);
		if (dd_nowms() >= until)
			return spacebusy;
	}
}

// Makes the door's directory beside the upload and takes its lock. A
// run that clears stale directories at the same moment may take a new
// one before its lock is held and remove it: then another is made.
static spaceresult makedir(workspace *w, int *err)
{
	for (int tries = 0; tries < 10; tries++) {
		std::string tpl = dirof(w->target);
		tpl += '/';
		tpl += spaceprefix;
		tpl += "XXXXXX";
		if (!mkdtemp(tpl.data())) {
			*err = errno;
			if (errno == EACCES || errno == EPERM || errno == EROFS)
				return spacenowrite;
			return errno == ENOSPC || errno == EDQUOT ? spacenoroom
								  : spacenodir;
		}
		int fd = open(tpl.c_str(),
		    O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
		if (fd < 0) {
			*err = errno;
			rmdir(tpl.c_str());
			return spacenodir;
		}
		// Held: a run clearing stale directories is removing it, and
		// another is made. On a file system without flock no run can
		// take a lock to clear one: the directory is used unlocked.
		struct stat st;
		int locked = flock(fd, LOCK_EX | LOCK_NB) == 0 ? 0 : errno;
		if (locked != EWOULDBLOCK && fstat(fd, &st) == 0 &&
		    st.st_nlink > 0) {
			w->dir = tpl;
			w->dirfd = fd;
			return spaceok;
		}
		*err = locked ? locked : ENOENT;
		close(fd);
	}
	return spacenodir;
}

// The marks an upload carries: words that do not read as a mark are
// passed over, and at most supersededmax are kept. Whether they could be
// read goes to w.
static void readmarks(workspace *w)
{
	char buf[supersededmax * 32];
	ssize_t n = fgetxattr(w->fd, supersededattr, buf, sizeof buf - 1);
	if (n < 0 && errno != ENODATA) {
		w->marks = errno == ENOTSUP || errno == EOPNOTSUPP
		    ? marksnostore
		    : marksfailed;
		w->markerr = errno;
	}
	if (n <= 0)
		return;
	buf[n] = 0;
	char *save = nullptr;
	for (char *word = strtok_r(buf, " ", &save); word;
	     word = strtok_r(nullptr, " ", &save)) {
		unsigned long crc;
		long long size;
		int used;
		if (sscanf(word, "%8lx:%lld%n", &crc, &size, &used) == 2 &&
		    !word[used] && size >= 0 &&
		    w->superseded.size() < supersededmax)
			w->superseded.push_back({crc, size});
	}
}

// Writes the marks to fd; errno when that failed where the file system
// keeps them, else 0.
static int writemarks(int fd, const std::vector<dizmark> &marks)
{
	std::string v;
	// The first, and the newest after it.
	size_t skip =
	    marks.size() > supersededmax ? marks.size() - supersededmax : 0;
	for (size_t i = 0; i < marks.size(); i++) {
		if (i > 0 && i <= skip)
			continue;
		char word[32];
		snprintf(word, sizeof word, "%s%08lx:%lld",
		    v.empty() ? "" : " ", marks[i].crc & 0xffffffffUL,
		    marks[i].size);
		v += word;
	}
	// Where the file system keeps no user attributes the door has said
	// so when it found the upload without them.
	if (v.empty() ||
	    fsetxattr(fd, supersededattr, v.data(), v.size(), 0) == 0 ||
	    errno == ENOTSUP || errno == EOPNOTSUPP)
		return 0;
	return errno;
}

static void onstop(int sig)
{
	stopsignal = sig;
	pid_t child = runningchild;
	if (child > 0)
		kill(child, SIGTERM);
}

// From now on SIGTERM and SIGINT ask the door to stop at its next step
// rather than end it at once, unless the host left them ignored.
static void handlestop(workspace *w)
{
	if (w->handling)
		return;
	struct sigaction sa = {};
	sa.sa_handler = onstop;
	sigemptyset(&sa.sa_mask);
	sigaction(SIGTERM, nullptr, &w->oldterm);
	sigaction(SIGINT, nullptr, &w->oldint);
	if (w->oldterm.sa_handler != SIG_IGN)
		sigaction(SIGTERM, &sa, nullptr);
	if (w->oldint.sa_handler != SIG_IGN)
		sigaction(SIGINT, &sa, nullptr);
	w->handling = true;
}

spaceresult openspace(workspace *w, const char *name, int waitms,
    std::vector<std::string> *removed, int *err)
{
	*err = 0;
	handlestop(w);
	spaceresult r = lockupload(w, name, waitms, err);
	if (r != spaceok)
		return r;
	readmarks(w);
	w->parentfd =
	    open(dirof(w->target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	if (w->parentfd < 0) {
		*err = errno;
		closefd(&w->fd);
		return spacenodir;
	}
	for (const std::string &n : spacenames(w->parentfd))
		if (lookspace(w->parentfd, n.c_str(), true) == spacestale)
			removed->push_back(n);
	r = makedir(w, err);
	if (r != spaceok)
		closefd(&w->fd);
	return r;
}

zipoutcome zipinto(workspace *w, const std::vector<std::string> &files)
{
	if (stopsignal)
		return {zipstopped, 0, ""};
	// A name none of the door's files has.
	std::string name = "new.zip";
	while (std::find(files.begin(), files.end(), name) != files.end())
		name = "_" + name;
	w->out = w->file(name);
	w->made = false;
	unlink(w->out.c_str());
	std::vector<std::string> paths;
	for (const std::string &f : files)
		paths.push_back(w->file(f));
	int ws = 0;
	zipoutcome o{zipdone, 0, ""};
	spawnresult r =
	    forkcmd(zipcmd(w->target.c_str(), paths, w->out), &ws, &o.said);
	struct stat st;
	if (r == nochild)
		o.end = zipnochild;
	else if (r == notrunnable)
		o.end = zipnotrun;
	else if (r == unwaited)
		o.end = zipunwaited;
	else if (WIFSIGNALED(ws))
		o = {zipkilled, WTERMSIG(ws), o.said};
	else if (WEXITSTATUS(ws) != 0)
		o = {zipfailed, WEXITSTATUS(ws), o.said};
	else if (lstat(w->out.c_str(), &st) < 0 || !S_ISREG(st.st_mode) ||
	    st.st_size == 0)
		o.end = zipnoarchive;
	// A zip that ran may have failed because another program changed
	// the upload under it: that change is what went wrong.
	if (stopsignal)
		o.end = zipstopped;
	else if (o.end != zipnochild && o.end != zipnotrun && !stillsame(w))
		o.end = zipchanged;
	if (o.end == zipdone)
		w->made = true;
	else
		unlink(w->out.c_str());
	return o;
}

// Removes the door's directory with all it holds; errno when it cannot.
static int removedir(workspace *w)
{
	if (w->dirfd < 0)
		return 0;
	int err = 0;
	if (!emptydir(w->dirfd, nullptr))
		err = errno ? errno : EBUSY;
	std::string base = w->dir.substr(w->dir.rfind('/') + 1);
	if (!err && unlinkat(w->parentfd, base.c_str(), AT_REMOVEDIR) < 0)
		err = errno;
	closefd(&w->dirfd);
	return err;
}

putresult durablereplace(workspace *w, int fd, int *err)
{
	int r = fdatasync(fd);
	*err = r < 0 ? errno : 0;
	if (close(fd) < 0 && r == 0) {
		*err = errno;
		r = -1;
	}
	if (r < 0)
		return putfailed;
	// The last moment: a writer during the flush is seen here.
	if (stopsignal)
		return putstopped;
	if (!stillsame(w))
		return putchanged;
	if (rename(w->out.c_str(), w->target.c_str()) < 0) {
		*err = errno;
		return putfailed;
	}
	return putdone;
}
replacefunc replacer = durablereplace;

// The names of fd's extended attributes; none where its file system keeps
// none. *err is errno when they cannot be listed.
static std::vector<std::string> attrnames(int fd, int *err)
{
	std::vector<std::string> names;
	*err = 0;
	std::vector<char> buf(1024);
	ssize_t n;
	while ((n = flistxattr(fd, buf.data(), buf.size())) < 0 &&
	    errno == ERANGE && buf.size() < (1 << 20))
		buf.resize(buf.size() * 4);
	if (n < 0) {
		if (errno != ENOTSUP && errno != EOPNOTSUPP)
			*err = errno;
		return names;
	}
	for (ssize_t i = 0; i < n;) {
		std::string one(buf.data() + i);
		i += (ssize_t)one.size() + 1;
		if (!one.empty())
			names.push_back(one);
	}
	return names;
}

// One attribute's value; false (errno set) when it cannot be read.
static bool attrvalue(int fd, const std::string &name, std::string *v)
{
	for (size_t size = 256; size <= (1 << 20); size *= 4) {
		v->resize(size);
		ssize_t n = fgetxattr(fd, name.c_str(), v->data(), size);
		if (n >= 0) {
			v->resize((size_t)n);
			return true;
		}
		if (errno != ERANGE)
			return false;
	}
	return false;
}

static bool isuserattr(const std::string &name)
{
	return name.rfind("user.", 0) == 0;
}

static const char aclaccess[] = "system.posix_acl_access";

// Copies the upload's attribute name to fd; on failure, the note that
// names it, and with *value what it held.
static bool carryone(const workspace *w, int fd, const std::string &name,
    std::string *value, putnotes *notes)
{
	// One the new archive has already (a security label the directory
	// gave it) is left as it is.
	std::string now;
	if (attrvalue(w->fd, name, value) &&
	    ((attrvalue(fd, name, &now) && now == *value) ||
		fsetxattr(fd, name.c_str(), value->data(), value->size(), 0) ==
		    0))
		return true;
	notes->dropped.push_back(
	    dd_escape(name, true) + " (" + strerror(errno) + ")");
	return false;
}

// Gives the new archive fd what the upload has besides its bytes: its
// extended attributes (the door's mark written fresh), its owner, group
// and mode, and its ACL; what the new archive got from its directory
// and the upload lacks goes. The user attributes and the mark first,
// while the door may still write fd; the ACL and the others after the
// owner, whose change would clear some of them.
static putresult carry(workspace *w, int fd, putnotes *notes, int *err)
{
	int lerr;
	std::vector<std::string> names = attrnames(w->fd, &lerr);
	if (lerr)
		notes->dropped.push_back(
		    std::string("the extended attributes (") + strerror(lerr) +
		    ")");
	std::vector<std::string> inherited = attrnames(fd, &lerr);
	auto has = [&](const std::string &n) {
		return std::find(names.begin(), names.end(), n) != names.end();
	};
	std::string v;
	for (const std::string &n : names)
		if (isuserattr(n) && n != supersededattr)
			carryone(w, fd, n, &v, notes);
	notes->markerr = writemarks(fd, w->superseded);
	for (const std::string &n : inherited)
		if (!has(n) && n != supersededattr && isuserattr(n))
			fremovexattr(fd, n.c_str());
	if (fchown(fd, w->st.st_uid, w->st.st_gid) < 0 ||
	    fchmod(fd, w->st.st_mode & 07777) < 0) {
		*err = errno;
		return putowner;
	}
	// An ACL inherited from the directory's default, which the upload
	// lacks, would give others what the upload does not.
	for (const std::string &n : inherited)
		if (!has(n) && !isuserattr(n) &&
		    fremovexattr(fd, n.c_str()) < 0 && errno != ENODATA) {
			std::string why = dd_escape(n, true) +
			    " from the directory (" + strerror(errno) + ")";
			if (n == aclaccess) {
				notes->widening = why;
				return putwiden;
			}
			notes->dropped.push_back(why);
		}
	if (has(aclaccess) && !carryone(w, fd, aclaccess, &v, notes) &&
	    (v.empty() || aclwidens(v))) {
		notes->widening = notes->dropped.back();
		notes->dropped.pop_back();
		return putwiden;
	}
	for (const std::string &n : names)
		if (!isuserattr(n) && n != aclaccess)
			carryone(w, fd, n, &v, notes);
	return putdone;
}

bool aclwidens(const std::string &x)
{
	// A version word, then entries of a tag, permissions and an id.
	enum { userobj = 1, groupobj = 4, mask = 16 };
	auto le16 = [&](size_t at) {
		return (unsigned)(unsigned char)x[at] |
		    (unsigned)(unsigned char)x[at + 1] << 8;
	};
	if (x.size() < 4 || (x.size() - 4) % 8 != 0 || le16(0) != 2 ||
	    le16(2) != 0)
		return true;
	int group = -1, m = -1;
	for (size_t at = 4; at < x.size(); at += 8) {
		if (le16(at) == groupobj)
			group = (int)(le16(at + 2) & 7);
		if (le16(at) == mask)
			m = (int)(le16(at + 2) & 7);
	}
	if (group < 0)
		return true;
	return m >= 0 && (m & ~group) != 0;
}

putresult putback(workspace *w, int *err, putnotes *notes)
{
	*err = 0;
	if (!w->open() || !w->made)
		return putnone;
	if (stopsignal)
		return putstopped;
	int fd = open(w->out.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
	if (fd < 0) {
		*err = errno;
		return putfailed;
	}
	putresult r = carry(w, fd, notes, err);
	if (r != putdone) {
		close(fd);
		return r;
	}
	r = replacer(w, fd, err);
	if (r != putdone)
		return r;
	w->made = false;
	// The rename and the directory's removal are on disk once the
	// directory that holds them is.
	notes->removeerr = removedir(w);
	if (fsync(w->parentfd) < 0)
		notes->syncerr = errno;
	return putdone;
}

bool noxattrs(const std::string &path)
{
	return getxattr(path.c_str(), supersededattr, nullptr, 0) < 0 &&
	    (errno == ENOTSUP || errno == EOPNOTSUPP);
}

workspace::~workspace()
{
	removedir(this);
	closefd(&parentfd);
	if (handling) {
		sigaction(SIGTERM, &oldterm, nullptr);
		sigaction(SIGINT, &oldint, nullptr);
	}
	// The lock goes last: a door waiting for it finds the upload whole.
	closefd(&fd);
}
