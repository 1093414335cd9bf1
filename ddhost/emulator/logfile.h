// ddhost's own files (the log, the console's transcript, a record, the
// text sent to the user): opened so that no other user can point them
// elsewhere or read what a caller typed.
#ifndef DDHOST_LOGFILE_H
#define DDHOST_LOGFILE_H

#include <stdio.h>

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

// A log of lines a sysop can read in a file that many sessions share: a
// stream whose every line goes out, when it is whole, as one write to fd
// (if not -1) with the time (ISO 8601, UTC) and the node in front
// ("2026-01-04T05:32:10Z node 3 bridge: ..."), and to the system log
// (with syslog, where the time is the system log's) as "node 3 bridge:
// ...". Closing it closes fd. Null with errno when it cannot be made.
FILE *logstream(int fd, bool syslog, const std::string &node);

// The time as the log writes it, for a moment of the real-time clock.
std::string logtime(long long seconds);

#endif
