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

#include "io.h"

int lockwaitms = 60000;

static int durablerename(int fd, const char *from, const char *to,
    const std::vector<std::string> &spent)
{
	// The disk starts on the new archive's data at once, and the archives
	// before it are freed while it works.
	sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
	for (const std::string &p : spent)
		unlink(p.c_str());
	if (fdatasync(fd) < 0)
		return -1;
	return rename(from, to);
}
replacefunc replacer = durablerename;

static long long nowms()
{
	struct timespec t;
	clock_gettime(CLOCK_MONOTONIC, &t);
	return (long long)t.tv_sec * 1000 + t.tv_nsec / 1000000;
}

static bool sameinode(const struct stat &a, const struct stat &b)
{
	return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether the archive zip read is still the one that was locked: the
// same file, not written to since.
static bool unchanged(const struct stat &a, const struct stat &b)
{
	return sameinode(a, b) && a.st_size == b.st_size &&
	    a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
	    a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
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

// Takes the upload's write lock, waiting for another door for at most
// lockwaitms. A write lock needs the file open for writing: no one who
// may not write the upload can hold it, and it ends with its holder.
static spaceresult lockupload(workspace *w, const char *name, int *err)
{
	long long until = nowms() + lockwaitms;
	for (;;) {
		char *p = realpath(name, nullptr);
		w->target = p ? p : "";
		free(p);
		struct stat st;
		if (w->target.empty() || lstat(w->target.c_str(), &st) < 0 ||
		    !S_ISREG(st.st_mode))
			return spacegone;
		w->fd = dd_openregular(w->target.c_str(), O_RDWR | O_NOFOLLOW,
		    0);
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
			if (fcntl(w->fd, F_OFD_SETLK, &l) == 0)
				break;
			if (errno == EINTR)
				continue;
			if (errno != EAGAIN && errno != EACCES) {
				*err = errno;
				closefd(&w->fd);
				return spacenolock;
			}
			if (nowms() >= until) {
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
		if (nowms() >= until)
			return spacebusy;
	}
}

// The directory that holds path, an absolute path.
static std::string dirof(const std::string &path)
{
	size_t slash = path.rfind('/');
	return slash == 0 || slash == std::string::npos ? std::string(1, '/')
						       : path.substr(0, slash);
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
			return spacenoroom;
		}
		int fd = open(tpl.c_str(),
		    O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
		if (fd < 0) {
			*err = errno;
			rmdir(tpl.c_str());
			return spacenoroom;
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
	return spacenoroom;
}

// The marks an upload carries: words that do not read as a mark are
// passed over, and at most supersededmax are kept.
static std::vector<dizmark> readmarks(int fd)
{
	char buf[supersededmax * 32];
	ssize_t n = fgetxattr(fd, supersededattr, buf, sizeof buf - 1);
	std::vector<dizmark> marks;
	if (n <= 0)
		return marks;
	buf[n] = 0;
	char *save = nullptr;
	for (char *word = strtok_r(buf, " ", &save); word;
	     word = strtok_r(nullptr, " ", &save)) {
		unsigned long crc;
		long long size;
		int used;
		if (sscanf(word, "%8lx:%lld%n", &crc, &size, &used) == 2 &&
		    !word[used] && size >= 0 && marks.size() < supersededmax)
			marks.push_back({crc, size});
	}
	return marks;
}

static void writemarks(int fd, const std::vector<dizmark> &marks)
{
	std::string v;
	size_t from = marks.size() > supersededmax
	    ? marks.size() - supersededmax
	    : 0;
	for (size_t i = from; i < marks.size(); i++) {
		char word[32];
		snprintf(word, sizeof word, "%s%08lx:%lld", v.empty() ? "" : " ",
		    marks[i].crc & 0xffffffffUL, marks[i].size);
		v += word;
	}
	// A file system without extended attributes keeps none: the door
	// then reads the extracted description as it always does.
	if (!v.empty())
		fsetxattr(fd, supersededattr, v.data(), v.size(), 0);
}

spaceresult openspace(workspace *w, const char *name,
    std::vector<std::string> *removed, int *err)
{
	*err = 0;
	spaceresult r = lockupload(w, name, err);
	if (r != spaceok)
		return r;
	w->current = w->target;
	w->superseded = readmarks(w->fd);
	w->parentfd =
	    open(dirof(w->target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	if (w->parentfd < 0) {
		*err = errno;
		closefd(&w->fd);
		return spacenoroom;
	}
	for (const std::string &n : spacenames(w->parentfd))
		if (lookspace(w->parentfd, n.c_str(), true) == spacestale)
			removed->push_back(n);
	r = makedir(w, err);
	if (r != spaceok)
		closefd(&w->fd);
	return r;
}

std::string newarchive(workspace *w, const std::string &avoid)
{
	std::string name = "new" + std::to_string(++w->made) + ".zip";
	if (name == avoid)
		name = "_" + name;
	return w->file(name);
}

void advance(workspace *w, const std::string &next)
{
	if (w->current != w->target)
		w->spent.push_back(w->current);
	w->current = next;
}

// Removes the door's directory with all it holds.
static void removedir(workspace *w)
{
	if (w->dirfd < 0)
		return;
	if (emptydir(w->dirfd, nullptr)) {
		std::string base = w->dir.substr(w->dir.rfind('/') + 1);
		unlinkat(w->parentfd, base.c_str(), AT_REMOVEDIR);
	}
	closefd(&w->dirfd);
}

putresult putback(workspace *w, int *err)
{
	*err = 0;
	if (!w->open() || w->current == w->target)
		return putnone;
	int fd = open(w->current.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
	if (fd < 0) {
		*err = errno;
		return putfailed;
	}

	// What zip itself would keep in place: the owner and group, where
	// the door may give them, and the bits; anything less would hand the
	// upload to the door's user.
	// The marks first, while the new archive is still the door's to
	// write: its mode may be the upload's read-only one next.
	writemarks(fd, w->superseded);
	putresult r = putdone;
	if (fchown(fd, w->st.st_uid, w->st.st_gid) < 0 ||
	    fchmod(fd, w->st.st_mode & 07777) < 0)
		r = putowner;
	struct stat now;
	if (r == putdone &&
	    (stat(w->target.c_str(), &now) < 0 || !unchanged(now, w->st)))
		r = putchanged;
	if (r == putdone &&
	    replacer(fd, w->current.c_str(), w->target.c_str(), w->spent) < 0)
		r = putfailed;
	if (r != putdone)
		*err = errno;
	close(fd);
	if (r != putdone)
		return r;
	w->current = w->target;
	// The rename and the directory's removal are on disk once the
	// directory that holds them is.
	removedir(w);
	fsync(w->parentfd);
	return putdone;
}

workspace::~workspace()
{
	removedir(this);
	closefd(&parentfd);
	// The lock goes last: a door waiting for it finds the upload whole.
	closefd(&fd);
}
