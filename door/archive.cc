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

static const char dizpath[] = "file_id.diz";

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

// What one run's additions share: the upload held in w, what its
// directory holds, and the door's files prepared for the one zip run.
struct additions {
	doorlink *d;
	const macroblock *mb;
	std::string fn; // the upload's name, as the log shows it
	additions(doorlink *dl, const macroblock *m)
	    : d(dl), mb(m), fn(shown(m->fn))
	{
	}
	workspace w;
	bool tried = false;           // the upload was opened, or could not be
	dizlookup found{diznone, ""}; // the upload's description
	bool adheld = false; // the upload holds an entry of the ad's name
	std::string ad, diz; // the door's files in w, prepared
	std::optional<dizmark> replaced; // the description diz replaces
};

static const char waitstatus[] = "Nimbrel: Waiting";
static const char waitline[] =
    "another upload of this file is being processed; waiting\n";

// Why another holder of the upload's lock kept the door out, in words.
static std::string heldby(const additions &a)
{
	std::string s = std::to_string(lockwaitms / 1000) + " s";
	switch (a.w.holder) {
	case holderdoor:
		return "another door has been changing " + a.fn + " for " + s;
	case holderofd:
		return a.fn + " has been locked for " + s +
		    " by a program that is not a door (no door is at work "
		    "beside it)";
	case holderposix:
		return a.fn + " has been locked for " + s + " by process " +
		    std::to_string(a.w.holderpid) +
		    (a.w.holdername.empty()
			    ? ""
			    : " (" + shown(a.w.holdername) + ")") +
		    ", which is not a door";
	case holderunknown: break;
	}
	return a.fn + " has been locked for " + s + " by another program";
}

// Opens the upload in a for the additions, once: locked against a second
// door, with a directory of the door's own beside it, and its directory
// read (with the advertisement's name, ad, when there is one). zip never
// runs on an archive that is not there as a regular file, which it would
// create, nor on one the door may not write. A door that must wait for
// another tells the caller, then shows its own status again.
static addresult holdupload(additions &a, const char *status,
    const std::string &ad)
{
	if (a.tried)
		return a.w.open() ? addnext : addstop;
	a.tried = true;
	std::vector<std::string> removed;
	int err;
	spaceresult r = openspace(&a.w, a.mb->fn, 0, &removed, &err);
	if (r == spacebusy) {
		dd_changestatus(a.d, waitstatus);
		dd_sendstring(a.d, waitline);
		dd_changestatus(a.d, status);
		r = openspace(&a.w, a.mb->fn, lockwaitms, &removed, &err);
	}
	for (const std::string &n : removed)
		logline(a.d,
		    "Nimbrel: removed " + shown(n) +
			", which a door that did not end left beside " + a.fn);
	std::string why = err ? std::string(" (") + strerror(err) + ")" : "";
	std::string none = "; nothing is added";
	switch (r) {
	case spaceok: a.found = lookdir(a.w.fd, ad, &a.adheld); return addnext;
	case spacestopped: return addsignal;
	case spacegone:
		logline(a.d,
		    "Nimbrel: " + a.fn + " is not there as a regular file" +
			none);
		break;
	case spacedenied:
		logline(a.d,
		    "Nimbrel: " + a.fn + " may not be written by the door" +
			why + none);
		break;
	case spacebusy: logline(a.d, "Nimbrel: " + heldby(a) + none); break;
	case spacenolock:
		logline(a.d,
		    "Nimbrel: " + a.fn +
			" cannot be locked against another door" + why + none);
		break;
	case spacenowrite:
		logline(a.d,
		    "Nimbrel: the door may not write in the directory that "
		    "holds " +
			a.fn + why + none);
		break;
	case spacenoroom:
		logline(a.d,
		    "Nimbrel: no room for a new archive beside " + a.fn + why +
			none);
		break;
	case spacenodir:
		logline(a.d,
		    "Nimbrel: no directory can be made beside " + a.fn + why +
			none);
		break;
	}
	return addstop;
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

// The door's file name (the advertisement or the description, as what
// says), written: it goes into the one zip run. A file that could not be
// written whole (err says why) is not added: the archive would get a
// damaged copy.
static bool prepared(additions &a, const std::string &name, const char *what,
    int err)
{
	if (!err)
		return true;
	unlink(a.w.file(name).c_str());
	logline(a.d,
	    "Nimbrel: the " + std::string(what) + " " + shown(name) +
		" cannot be written (" + strerror(err) +
		"); it is not added to " + a.fn);
	return false;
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

static const char arcstatus[] = "Nimbrel: Arc Add";
static const char dizstatus[] = "Nimbrel: Diz Add";

static addresult addadvert(const doorconf *dc, additions &a)
{
	dd_changestatus(a.d, arcstatus);
	showreverse(dc->arctext, a.d);
	std::string name = parsefn(dc->namepattern);
	std::string to = "; no advertisement is added to " + a.fn;
	// The draws stay as they are whatever follows: the name, then the
	// template.
	std::optional<std::string> path = getrl(dc->adfiles);
	if (!path) {
		logline(a.d,
		    "Nimbrel: no advertisement template to draw from" + to);
		return addnext;
	}
	if (!advertname(name, a.mb->fn)) {
		logline(a.d,
		    "Nimbrel: the drawn name " + shown(name) +
			" is not one the door makes" + to);
		return addnext;
	}
	int tfd = dd_openregular(path->c_str(), O_RDONLY, 0);
	FILE *tpl = tfd < 0 ? nullptr : fdopen(tfd, "r");
	if (!tpl) {
		logline(a.d,
		    "Nimbrel: the template " + shown(*path) +
			" cannot be opened (" +
			dd_openwhy(errno, path->c_str()) + ")" + to);
		if (tfd >= 0)
			close(tfd);
		return addnext;
	}
	addresult r = holdupload(a, arcstatus, name);
	int fd = r == addnext ? createout(a.w, name) : -1;
	FILE *out = fd < 0 ? nullptr : fdopen(fd, "w");
	if (!out) {
		if (r == addnext)
			logline(a.d,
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
		std::string s = pstr(std::string_view(buf, (size_t)n), a.mb);
		if (fwrite(s.data(), 1, s.size(), out) != s.size())
			err = errno;
	}
	int rerr = !err && ferror(tpl) ? errno : 0;
	fclose(tpl);
	if (fclose(out) != 0 && !err)
		err = errno;
	// A template cut short would give a cut advertisement.
	if (rerr) {
		unlink(a.w.file(name).c_str());
		logline(a.d,
		    "Nimbrel: the template " + shown(*path) +
			" cannot be read (" + strerror(rerr) + ")" + to);
		return addnext;
	}
	if (prepared(a, name, "advertisement", err))
		a.ad = name;
	return addnext;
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
// and the drawn line after them, for the zip run. The archive's own, when
// it had one (replaced), is then one the new archive supersedes.
static addresult putdiz(additions &a, const std::string &name, int in, bool own,
    const std::optional<std::string> &line,
    const std::optional<dizmark> &replaced)
{
	int out = createout(a.w, name);
	if (out < 0) {
		logline(a.d,
		    "Nimbrel: the description " + shown(name) +
			" cannot be created (" + strerror(errno) +
			"); it is not added to " + a.fn);
		return addnext;
	}
	int err = 0;
	// A write that failed (a full disk) is said as the door's own file
	// not written, below.
	if (own && !copyentry(a.w.target.c_str(), name, out, &err) && !err) {
		close(out);
		unlink(a.w.file(name).c_str());
		logline(a.d,
		    "Nimbrel: the door cannot read " + shown(name) + " of " +
			a.fn +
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
	if (prepared(a, name, "description", err)) {
		a.diz = name;
		a.replaced = replaced;
	}
	return addnext;
}

static addresult adddesc(const doorconf *dc, additions &a)
{
	dd_changestatus(a.d, dizstatus);
	showreverse(dc->diztext, a.d);
	addresult held = holdupload(a, dizstatus, "");
	if (held != addnext)
		return held;
	const dizlookup &found = a.found;
	if (found.kind == diztoomany) {
		logline(a.d,
		    "Nimbrel: " + a.fn + " holds more than " +
			std::to_string(zipdirmax) +
			" entries; its description is left as it is");
		return addnext;
	}
	if (found.kind == dizseveral) {
		logline(a.d,
		    "Nimbrel: " + a.fn + " holds more than one " + found.name +
			"; its description is left as it is");
		return addnext;
	}
	// The archive's own description may be under another letter case
	// (FILE_ID.DIZ): the extended one replaces it under that name.
	std::string name = found.kind == dizone ? found.name : dizpath;
	std::optional<dizmark> replaced;
	if (found.kind == dizone)
		replaced = dizmark{found.crc, found.size};
	if (a.w.marks == marksfailed)
		logline(a.d,
		    "Nimbrel: the door's marks on " + a.fn +
			" cannot be read (" + strerror(a.w.markerr) +
			"); ./.packtmp/file_id.diz is taken as the description "
			"to extend");
	int in = opendiz();
	// Not there is the usual way of not extracted; anything else there
	// is worth the sysop's notice.
	if (in < 0 && errno != ENOENT)
		logline(a.d,
		    "Nimbrel: ./.packtmp/file_id.diz cannot be read (" +
			dd_openwhy(errno, "./.packtmp/file_id.diz") + "); " +
			(found.kind == dizone
				? "the archive's own description is kept"
				: "an empty description is added"));
	if (in >= 0) {
		// Extracted by the host: extended with a drawn line (none when
		// section 5 is empty: added back as it was). But when another
		// door has extended that very description since the host
		// extracted it (the upload says so), the archive's own is
		// extended: that door's line stays.
		bool own = found.kind == dizone && oneof(in, a.w.superseded);
		if (own)
			logline(a.d,
			    "Nimbrel: another door has extended " +
				shown(name) + " of " + a.fn +
				" since ./.packtmp/file_id.diz was extracted; "
				"the archive's own is extended");
		// Where no marks can be kept, that cannot be told: a door
		// that extends what differs from the archive's own may be
		// replacing another door's line, and says so.
		if (found.kind == dizone && a.w.marks == marksnostore &&
		    !oneof(in, {*replaced}))
			logline(a.d,
			    "Nimbrel: the file system of " + a.fn +
				" keeps no extended attributes, in which doors "
				"mark the descriptions they extend; "
				"./.packtmp/file_id.diz differs from " +
				shown(name) + " of " + a.fn +
				" and replaces it, with any line another door "
				"added to it");
		addresult r =
		    putdiz(a, name, in, own, getrl(dc->dizlines), replaced);
		close(in);
		return r;
	}
	// Not extracted (encrypted, a link, a method unzip lacks): the
	// archive's own stays as it is; with none anywhere an empty one is
	// added.
	if (found.kind == dizone)
		return addnext;
	return putdiz(a, name, -1, false, std::nullopt, replaced);
}

// zip's failure in words, adding name: its status, what zip(1) calls
// it, and the first line it said.
static std::string zipfailure(const additions &a, const zipoutcome &o,
    const std::string &name)
{
	std::string s = "zip failed with status " + std::to_string(o.code);
	if (const char *w = zipwords(o.code))
		s += std::string(" (") + w + ")";
	s += " adding " + shown(name) + " to " + a.fn;
	if (!o.said.empty())
		s += ", saying " + dd_quote(o.said, true);
	return s;
}

// The log line of a zip run that added nothing; false when it ran well.
static bool zipsaid(additions &a, const zipoutcome &o,
    const std::string &adding)
{
	std::string none = "; nothing is added";
	switch (o.end) {
	case zipdone: return false;
	case zipnochild:
	case zipstopped: return true;
	case zipnotrun:
		logline(a.d,
		    "Nimbrel: " + std::string(zipprog) +
			" cannot be run; nothing is added to " + a.fn);
		break;
	case zipunwaited:
		logline(a.d,
		    "Nimbrel: the end of zip on " + a.fn +
			" cannot be learned" + none);
		break;
	case zipkilled:
		logline(a.d,
		    "Nimbrel: zip was killed by signal " +
			std::to_string(o.code) + " on " + a.fn + none);
		break;
	case zipfailed:
		logline(a.d, "Nimbrel: " + zipfailure(a, o, adding) + none);
		break;
	case zipnoarchive:
		logline(a.d,
		    "Nimbrel: zip left no new archive for " + a.fn + none);
		break;
	case zipchanged:
		logline(a.d,
		    "Nimbrel: " + a.fn +
			" was changed by another program while zip read it" +
			none);
		break;
	}
	return true;
}

static addresult zipended(const zipoutcome &o)
{
	return o.end == zipnochild ? addnochild
	    : o.end == zipstopped  ? addsignal
				   : addnext;
}

// Puts the new archive in the upload's place, and says what came of it.
static addresult finish(additions &a)
{
	int err;
	putnotes notes;
	putresult r = putback(&a.w, &err, &notes);
	std::string why = std::string(" (") + strerror(err) + ")";
	std::string none = "; nothing is added";
	switch (r) {
	case putnone: return addnext;
	case putstopped: return addsignal;
	case putdone: break;
	case putowner:
		logline(a.d,
		    "Nimbrel: the new archive cannot have the owner, group "
		    "and mode of " +
			a.fn + why + none);
		return addnext;
	case putchanged:
		logline(a.d,
		    "Nimbrel: " + a.fn +
			" was changed by another program while the door worked "
			"on it" +
			none);
		return addnext;
	case putfailed:
		logline(a.d,
		    "Nimbrel: the new archive cannot take the place of " +
			a.fn + why + none);
		return addnext;
	case putwiden:
		logline(a.d,
		    "Nimbrel: the new archive cannot carry " + notes.widening +
			" of " + a.fn +
			", and without it the upload's group would get more "
			"access" +
			none);
		return addnext;
	}
	if (a.adheld && !a.ad.empty())
		logline(a.d,
		    "Nimbrel: replaced " + shown(a.ad) + " that " + a.fn +
			" held");
	for (const std::string &n : notes.dropped)
		logline(a.d,
		    "Nimbrel: the new archive does not carry " + n + " of " +
			a.fn);
	if (notes.markerr)
		logline(a.d,
		    "Nimbrel: the mark of the description this door replaced "
		    "cannot be kept on " +
			a.fn + " (" + strerror(notes.markerr) +
			"); a door that extends the description extracted "
			"before may replace this door's line");
	if (notes.syncerr)
		logline(a.d,
		    "Nimbrel: the directory that holds " + a.fn +
			" cannot be flushed to disk (" +
			strerror(notes.syncerr) + "): " + a.fn +
			" has the additions, but a power cut may bring back "
			"the archive as it was");
	if (notes.removeerr)
		logline(a.d,
		    "Nimbrel: the door's directory " + shown(a.w.dir) +
			" cannot be removed (" + strerror(notes.removeerr) +
			"); the next door run beside " + a.fn + " removes it");
	return addnext;
}

// Both prepared files in one zip run, the advertisement first. When that
// run fails, a run of the advertisement alone tells which of the two
// failed: the advertisement is kept when the description alone did.
static addresult addprepared(additions &a)
{
	std::vector<std::string> files;
	if (!a.ad.empty())
		files.push_back(a.ad);
	if (!a.diz.empty())
		files.push_back(a.diz);
	if (files.empty())
		return addnext;
	zipoutcome o = zipinto(&a.w, files);
	if (o.end == zipfailed && files.size() == 2) {
		zipoutcome alone = zipinto(&a.w, {a.ad});
		if (alone.end != zipdone) {
			zipsaid(a, alone, a.ad);
			return zipended(alone);
		}
		logline(a.d,
		    "Nimbrel: " + zipfailure(a, o, a.diz) +
			"; only the advertisement is added");
		a.diz.clear();
		a.replaced.reset();
	} else if (zipsaid(a, o, files.back())) {
		return zipended(o);
	}
	if (a.replaced)
		a.w.superseded.push_back(*a.replaced);
	return finish(a);
}

addresult parseconfig(const doorconf *dc, doorlink *d, const macroblock *mb)
{
	// Both files are made in the door's directory and added by one zip
	// run, so that the upload is copied once and replaced once.
	addresult r;
	{
		additions a(d, mb);
		r = dc->addarc ? addadvert(dc, a) : addnext;
		if (r == addnext && dc->adddiz)
			r = adddesc(dc, a);
		if (r == addnext)
			r = addprepared(a);
	}
	// The workspace is gone, and with it all the door made: a signal
	// that came meanwhile ends the run now.
	return stopsignal ? addsignal : r;
}
