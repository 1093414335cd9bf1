// The archive additions: an advertisement file and a line of the
// description "file_id.diz", both prepared and then added to the upload
// by one zip run.
#ifndef NIMBREL_ARCHIVE_H
#define NIMBREL_ARCHIVE_H

#include <string>
#include <vector>

#include "config.h"
#include "dd.h"
#include "upload.h"
#include "ziprun.h"

// How an addition ended, for the next one and for the run: this is how
// the run learns that no child process could be made, or that a signal
// asked the door to stop, which end it.
enum addresult {
	addnext,    // go on
	addstop,    // no further change to the archive
	addnochild, // no process could be made: the run ends with exitfork
	addsignal,  // stopsignal came: the run ends as that signal ends it
};

// Whether name is one the advertisement may have whatever the working
// directory holds: not empty, ".", ".." or with a "/", and not the
// description's in any letter case.
bool plainname(const std::string &name);

// Whether the advertisement may be made under name in the working
// directory: a plain name, and not the upload itself.
bool advertname(const std::string &name, const char *upload);

// Copies the rest of in to out, in bounded memory; false when a read or a
// write failed.
bool copyfd(int in, int out);

// Performs the additions that dc switches on: first the advertisement,
// then the description line, each with its status text and lines, and
// then one zip run that adds both files. zip runs only on an archive that
// is there as a regular file; when it fails, is killed or cannot be run,
// nothing is added (but the advertisement, when the description alone
// failed) and the host's log gets one line that says why, as it does for
// every addition that is not made. addnochild, at once, when no child
// process could be made for zip: the run cannot go on then.
addresult parseconfig(const doorconf *dc, doorlink *d, const macroblock *mb);

#endif
