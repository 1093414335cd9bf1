// ddhost's own files (the log, the console's transcript, a record, the
// text sent to the user): opened so that no other user can point them
// elsewhere or read what a caller typed.
#ifndef DDHOST_LOGFILE_H
#define DDHOST_LOGFILE_H

#include <string>

// Opens path for writing, close-on-exec: added to with append, else
// emptied once it is known to be ddhost's. Refused at once, with the
// reason in *why, unless it is a regular file with one link, owned by
// the user ddhost runs as and writable by no group or other user: a
// symbolic link is never followed, and a FIFO or a device never waited
// for or written. A missing file is made with mode 0600; an existing
// one keeps its mode (a sysop may let a group read the log). -1 when
// refused or when it cannot be opened (errno set).
int logopen(const std::string &path, bool append, std::string *why);

#endif
