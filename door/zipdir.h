// The upload's own zip directory, read with minizip: under which name, if
// any, the archive holds its description at the top level.
#ifndef NIMBREL_ZIPDIR_H
#define NIMBREL_ZIPDIR_H

#include <string>

// Entries looked at, at most, as many as a zip without zip64 can hold:
// past them an archive is taken as one without a description rather than
// let it hold up the door (each entry costs the reader a few microseconds).
enum { zipdirmax = 65535 };

// The name of the top-level entry that is "file_id.diz" in any letter
// case, an exact "file_id.diz" preferred; empty when the archive has none
// or its directory cannot be read.
std::string findiz(const char *archive);

// Whether name is the description's name in any letter case.
bool isdizname(const std::string &name);

#endif
