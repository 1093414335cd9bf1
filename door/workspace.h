// The upload while the door changes it: held against a second door by a
// write lock on the file itself, copied by zip into a directory of the
// door's own beside it, and put back in one step that is on disk before
// the door goes on. After a crash at any moment the upload is the archive
// as it was or the one with the additions, never empty, cut or damaged.
#ifndef NIMBREL_WORKSPACE_H
#define NIMBREL_WORKSPACE_H

#include <sys/stat.h>

#include <string>
#include <vector>

#include "zipdir.h"

// How long a door waits for another door on the same upload, in
// milliseconds, before it leaves the upload as it is. Tests shorten it.
extern int lockwaitms;

// How the new archive takes the upload's place: makes fd's data durable,
// removing the spent archives while the disk writes it, then renames from
// over to. Tests put in one that leaves out the flush, to see the crash
// test catch it.
typedef int (*replacefunc)(int fd, const char *from, const char *to,
    const std::vector<std::string> &spent);
extern replacefunc replacer;

// The extended attribute in which an archive that a door made keeps the
// descriptions its own has superseded, as "CRC:SIZE" words (CRC in hex),
// oldest first: a door whose extracted description is one of them knows
// that another door extended it since, and extends the archive's own.
inline constexpr char supersededattr[] = "user.nimbrel.superseded";
enum { supersededmax = 16 };

// The door's directories are named so, plus mkdtemp's six characters.
inline constexpr char spaceprefix[] = ".nimbrel-";

struct workspace {
	std::string target;  // the upload, every link resolved
	int fd = -1;         // target, open for writing and locked
	struct stat st;      // target's status when locked
	int parentfd = -1;   // the directory that holds target
	std::string dir;     // the door's directory beside target
	int dirfd = -1;      // dir, locked for as long as the door uses it
	std::string current; // the archive the next zip reads
	std::vector<std::string> spent; // archives in dir no zip reads now
	int made = 0;        // new archives made in dir
	// The descriptions that the upload's own has superseded, by a door's
	// extension of them; the new archive carries them on.
	std::vector<dizmark> superseded;
	workspace() = default;
	workspace(const workspace &) = delete;
	workspace &operator=(const workspace &) = delete;
	~workspace();
	bool open() const { return fd >= 0; }
	std::string file(const std::string &name) const
	{
		return dir + "/" + name;
	}
};

enum spaceresult {
	spaceok,
	spacegone,   // not there as a regular file
	spacedenied, // the door may not write it (err says why)
	spacebusy,   // another door held it for lockwaitms
	spacenolock, // it cannot be locked (err says why)
	spacenoroom, // no directory can be made beside it (err says why)
};

// Opens the upload that name stands for in w: locks it (waiting for
// another door at most lockwaitms), removes the directories that doors
// which did not end left beside it (their names go to *removed), and
// makes the door's own. *err is errno where the result needs it.
spaceresult openspace(workspace *w, const char *name,
    std::vector<std::string> *removed, int *err);

// The path for zip's next new archive in w: a name that is neither
// avoid (the door's file) nor the archive zip reads.
std::string newarchive(workspace *w, const std::string &avoid);

// zip made next from w->current: the next zip reads it, and the archive
// before it, if it was one of the door's, is spent.
void advance(workspace *w, const std::string &next);

enum putresult {
	putnone,    // no new archive: nothing to put back
	putdone,    // the upload is the new archive, on disk
	putowner,   // it cannot get the upload's owner, group or mode
	putchanged, // the upload is not the archive zip read
	putfailed,  // the flush or the rename failed
};

// Puts w's new archive in the upload's place with the upload's owner,
// group and mode, makes it and the door directory's removal durable, and
// releases the upload. *err is errno where the result needs it.
putresult putback(workspace *w, int *err);

// A door's directory as another run sees it.
enum spacestate {
	spacenotdoor, // no directory of a door's, or not the caller's to see
	spaceinuse,   // its door still uses it
	spacestale,   // its door is gone (removed, with remove)
	spacekept,    // its door is gone, but it could not all be removed
};

// Looks at the entry name of the directory parentfd: a door's directory
// (spaceprefix, a directory, the caller's own unless it is root) and
// whether a door still holds it; *bytes (when given) gets the size of
// what it holds. With remove a stale one is removed; whatever a running
// door holds is never touched.
spacestate lookspace(int parentfd, const char *name, bool remove,
    long long *bytes = nullptr);

// The names in the directory parentfd that begin with spaceprefix.
std::vector<std::string> spacenames(int parentfd);

#endif
