// The upload's own zip directory: which top-level entry, if any, the
// archive holds as its description, and whether it holds an entry of the
// advertisement's name, both from one read of the archive's tail by the
// door's own reader; the description's bytes are read with minizip. The
// door and the host's hook (through bnimbrel-check --description) both
// ask this one lookup, so the entry the hook extracts is the entry the
// door extends.
#ifndef NIMBREL_ZIPDIR_H
#define NIMBREL_ZIPDIR_H

#include <string>
#include <vector>

// Entries looked at, at most, as many as a zip without zip64 can hold:
// past them an archive is not searched further rather than let it hold up
// the door (each entry costs the reader a few microseconds).
enum { zipdirmax = 65535 };

enum dizkind {
	diznone,    // no description at the top level, or no directory
	dizone,     // name is the description
	dizseveral, // several entries carry name: zip replaces one of them,
		    // and which cannot be told
	diztoomany, // more than zipdirmax entries: one may lie past them
};

struct dizlookup {
	dizkind kind;
	std::string name;      // dizone, dizseveral: the entry's name
	unsigned long crc = 0; // dizone: its CRC-32
	long long size = 0;    // dizone: its size uncompressed
};

// The description is the top-level entry named "file_id.diz", or failing
// that the first top-level entry whose name is "file_id.diz" in another
// letter case.
dizlookup findiz(const char *archive);

// The same for the archive open at fd; with held, also whether the
// archive holds an entry named exactly name (as zip -j replaces one),
// among the entries looked at. The directory is found from the end
// record (after a comment, if any; the zip64 record where a locator
// says so; bytes before the archive, as a self-extracting one has,
// allowed for) and read in one read of the archive's tail when it lies
// there.
dizlookup lookdir(int fd, const std::string &name = "", bool *held = nullptr);

// The bytes the lookup reads from the archive's end at once: the end
// record with the longest comment, the zip64 records and a directory of
// about a thousand entries.
enum { ziptailmax = 128 * 1024 };

// Writes the entry name of archive to out, uncompressed and checked
// against its CRC. Only a stored or deflated entry that is not encrypted
// can be read; false for any other, or when a read or a write fails, *err
// then errno when it was a write, else 0.
bool copyentry(const char *archive, const std::string &name, int out, int *err);

// A description's bytes, as the zip directory tells them apart.
struct dizmark {
	unsigned long crc;
	long long size;
	bool operator==(const dizmark &) const = default;
};

// Whether the bytes of fd from its start are those of one of marks; fd is
// back at its start afterwards. It is read only when a size matches.
bool oneof(int fd, const std::vector<dizmark> &marks);

// Whether name is the description's name in any letter case.
bool isdizname(const std::string &name);

#endif
