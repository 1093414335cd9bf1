// The upload while the door changes it: held against a second door by a
// write lock on the file itself, copied by one zip run into a directory
// of the door's own beside it, and put back in one step that is on disk
// before the door goes on. After a crash at any moment the upload is the
// archive as it was or the one with the additions, never empty, cut or
// damaged; another program's change to it is never replaced.
#ifndef NIMBREL_WORKSPACE_H
#define NIMBREL_WORKSPACE_H

#include <signal.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "zipdir.h"
#include "ziprun.h"

// How long a door waits for another door on the same upload, in
// milliseconds, before it leaves the upload as it is. Tests shorten it.
extern int lockwaitms;

// The extended attribute in which an archive that a door made keeps the
// descriptions its own has superseded, as "CRC:SIZE" words (CRC in hex),
// oldest first: a door whose extracted description is one of them knows
// that another door extended it since, and extends the archive's own.
// Past supersededmax the oldest but the first go: the first is the
// description as uploaded, which a host extracts before any door runs.
inline constexpr char supersededattr[] = "user.nimbrel.superseded";
enum { supersededmax = 64 };

// The door's directories are named so, plus mkdtemp's six characters.
inline constexpr char spaceprefix[] = ".nimbrel-";

// What the upload's marks could be read as.
enum markstate {
	marksread,    // read (none, or some)
	marksnostore, // its file system keeps no user extended attributes
	marksfailed,  // they could not be read (markerr says why)
};

// Who holds the upload's lock, as far as the door can tell.
enum holderkind {
	holderdoor,  // a door: a door's directory beside the upload is in use
	holderofd,   // a lock of the kind doors take, but no door at work
	holderposix, // a process's own lock (holderpid, holdername)
	holderunknown,
};

struct workspace {
	std::string target; // the upload, every link resolved
	int fd = -1;        // target, open for writing and locked
	struct stat st;     // target's status when locked
	int parentfd = -1;  // the directory that holds target
	std::string dir;    // the door's directory beside target
	int dirfd = -1;     // dir, locked for as long as the door uses it
	std::string out;    // the new archive zip writes in dir
	bool made = false;  // out is a new archive to take target's place
	// The descriptions that the upload's own has superseded, by a door's
	// extension of them; the new archive carries them on.
	std::vector<dizmark> superseded;
	markstate marks = marksread;
	int markerr = 0;
	// Who held the lock when the door gave up waiting for it.
	holderkind holder = holderunknown;
	long holderpid = 0;
	std::string holdername;
	// The handlers of SIGTERM and SIGINT before the workspace's.
	struct sigaction oldterm, oldint;
	bool handling = false;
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
	spacegone,    // not there as a regular file
	spacedenied,  // the door may not write it (err says why)
	spacebusy,    // another holds its lock (w->holder says who)
	spacenolock,  // it cannot be locked (err says why)
	spacenowrite, // the door may not write the directory that holds it
	spacenoroom,  // no room for a directory beside it (err says why)
	spacenodir,   // no directory can be made beside it (err says why)
	spacestopped, // a signal asked the door to stop while it waited
};

// Opens the upload that name stands for in w: locks it, waiting for
// another holder at most waitms (0: tried once), removes the directories
// that doors which did not end left beside it (their names go to
// *removed), and makes the door's own. From then until w ends, SIGTERM
// and SIGINT set stopsignal (and end zip) rather than end the door at
// once, so that it leaves nothing of its own. *err is errno where the
// result needs it.
spaceresult openspace(workspace *w, const char *name, int waitms,
    std::vector<std::string> *removed, int *err);

// How a zip run into the workspace ended.
enum zipend {
	zipdone,      // w->made: the new archive holds the files
	zipnochild,   // no process could be made
	zipnotrun,    // zipprog could not be run
	zipunwaited,  // its end could not be learned
	zipkilled,    // a signal ended it (code)
	zipfailed,    // it ended with the status code
	zipnoarchive, // it ended well but left no archive, or an empty one
	zipchanged,   // another program changed the upload while zip read it
	zipstopped,   // a signal asked the door to stop
};

struct zipoutcome {
	zipend end;
	int code = 0;     // zipkilled: the signal; zipfailed: the status
	std::string said; // the first line of zip's output
};

// Runs zip once to add files (names in w's directory), in their order, to
// the upload, writing the one new archive of w; the archive of a run
// before is replaced. The upload must still be the archive that was
// locked when zip has ended, whatever zip said.
zipoutcome zipinto(workspace *w, const std::vector<std::string> &files);

enum putresult {
	putnone,    // no new archive: nothing to put back
	putdone,    // the upload is the new archive, on disk
	putowner,   // it cannot get the upload's owner, group or mode
	putchanged, // the upload is not the archive zip read
	putfailed,  // the flush, a check or the rename failed
	putwiden,   // an attribute that cannot be carried narrows access
	putstopped, // a signal asked the door to stop before the rename
};

// What putback has to say besides its result.
struct putnotes {
	std::vector<std::string> dropped; // attributes not carried, and why
	std::string widening;             // putwiden: the attribute, and why
	int markerr = 0;                  // the mark could not be written
	int syncerr = 0;   // the directory's flush failed after the rename
	int removeerr = 0; // the door's directory could not be removed
};

// How the new archive takes the upload's place: its data made durable,
// the upload checked to be the archive zip read at the last moment, then
// the rename. Tests put in one that leaves out the flush, to see the
// crash test catch it, or one that changes the upload first.
typedef putresult (*replacefunc)(workspace *w, int fd, int *err);
extern replacefunc replacer;
putresult durablereplace(workspace *w, int fd, int *err);

// Puts w's new archive in the upload's place with the upload's owner,
// group, mode, extended attributes and ACL, makes it and the door
// directory's removal durable, and releases the upload. *err is errno
// where the result needs it.
putresult putback(workspace *w, int *err, putnotes *notes);

// Whether dropping an access ACL (its extended attribute's bytes) would
// widen access: its mask, which the file's group bits then become, grants
// the owning group more than the group's own entry does. A value that
// does not read as an ACL counts as one that would.
bool aclwidens(const std::string &xattr);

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

// Whether the directory path is on a file system that keeps no user
// extended attributes (a door's marks cannot be kept there).
bool noxattrs(const std::string &path);

#endif
