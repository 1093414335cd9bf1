#include "zipdir.h"

#include <errno.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string_view>
#include <vector>

#include <unzip.h>
#include <zlib.h>

#include "io.h"

static const char dizname[] = "file_id.diz";

bool isdizname(const std::string &name)
{
	return name.size() == sizeof dizname - 1 &&
	    strcasecmp(name.c_str(), dizname) == 0;
}

namespace {

unsigned le16(const unsigned char *p)
{
	return p[0] | (unsigned)p[1] << 8;
}

unsigned long le32(const unsigned char *p)
{
	return le16(p) | (unsigned long)le16(p + 2) << 16;
}

unsigned long long le64(const unsigned char *p)
{
	return le32(p) | (unsigned long long)le32(p + 4) << 32;
}

// The records' signatures and fixed sizes.
const unsigned long sigentry = 0x02014b50, sigend = 0x06054b50,
		    sigloc64 = 0x07064b50, sigend64 = 0x06064b50;
enum {
	endsize = 22,
	locsize = 20,
	end64size = 56,
	entrysize = 46,
	commentmax = 65535
};
// The most of a directory read at once: zipdirmax entries with names of
// 60 bytes or so.
const long long dirreadmax = 8 << 20;

// The archive's bytes through one window: the tail as read first, and
// where the directory lies before it, further windows read in order.
struct window {
	int fd;
	long long filesize;
	std::vector<unsigned char> buf;
	long long at = 0; // the file position of buf[0]

	// The n bytes at the file position pos, or nullptr when they are
	// not all in the file or cannot be read.
	const unsigned char *get(long long pos, size_t n)
	{
		if (pos < 0 || pos + (long long)n > filesize)
			return nullptr;
		if (pos >= at &&
		    pos + (long long)n <= at + (long long)buf.size())
			return buf.data() + (pos - at);
		size_t want = n > ziptailmax ? n : (size_t)ziptailmax;
		if (pos + (long long)want > filesize)
			want = (size_t)(filesize - pos);
		buf.resize(want);
		at = pos;
		size_t got = 0;
		while (got < want) {
			ssize_t r = pread(fd, buf.data() + got, want - got,
			    pos + (off_t)got);
			if (r < 0 && errno == EINTR)
				continue;
			if (r <= 0)
				break;
			got += (size_t)r;
		}
		buf.resize(got);
		return got >= n ? buf.data() : nullptr;
	}
};

// Where the directory lies: its first byte's file position, its size
// and its entries as the end record counts them.
struct place {
	long long pos = 0, size = 0;
	unsigned long long entries = 0;
};

// The end record closest to the end of the file, within a comment's
// reach, as zip's readers take it; -1 when there is none.
long long findend(window &w)
{
	long long lowest = w.filesize - endsize - commentmax;
	if (lowest < 0)
		lowest = 0;
	long long from = w.filesize - endsize;
	const unsigned char *p = w.get(lowest, (size_t)(w.filesize - lowest));
	if (!p)
		return -1;
	for (long long i = from; i >= lowest; i--)
		if (le32(p + (i - lowest)) == sigend)
			return i;
	return -1;
}

// The zip64 end record that the locator before the end record at end
// names: where the locator's offset says, or, in an archive with bytes
// before it, just before the locator. -1 when there is none.
long long findend64(window &w, long long end, unsigned long long *rel)
{
	const unsigned char *loc = w.get(end - locsize, locsize);
	if (!loc || le32(loc) != sigloc64 || le32(loc + 4) != 0)
		return -1;
	*rel = le64(loc + 8);
	long long candidates[] = {(long long)*rel, end - locsize - end64size};
	for (long long c : candidates) {
		const unsigned char *r = c >= 0 && *rel < (1ULL << 62)
		    ? w.get(c, end64size)
		    : nullptr;
		if (r && le32(r) == sigend64)
			return c;
	}
	return -1;
}

// Finds the directory; false when the archive has none that can be read.
bool finddir(window &w, place *pl)
{
	long long end = findend(w);
	if (end < 0)
		return false;
	const unsigned char *e = w.get(end, endsize);
	if (!e)
		return false;
	// One disk only, as the door's archives are.
	if (le16(e + 4) != 0 || le16(e + 6) != 0 || le16(e + 8) != le16(e + 10))
		return false;
	unsigned long long entries = le16(e + 10), size = le32(e + 12),
			   offset = le32(e + 16);
	long long recpos = end; // the record the directory ends before
	unsigned long long rel = 0;
	long long end64 = findend64(w, end, &rel);
	if (end64 >= 0) {
		const unsigned char *r = w.get(end64, end64size);
		if (!r || le32(r + 16) != 0 || le32(r + 20) != 0 ||
		    le64(r + 24) != le64(r + 32))
			return false;
		entries = le64(r + 32);
		size = le64(r + 40);
		offset = le64(r + 48);
		recpos = end64;
	}
	// Bytes before the archive shift every position by the same amount:
	// the directory ends where the record after it begins.
	if (size > (unsigned long long)recpos ||
	    offset > (unsigned long long)recpos - size)
		return false;
	pl->pos = recpos - (long long)size;
	pl->size = (long long)size;
	pl->entries = entries;
	return true;
}

// The uncompressed size of an entry, from its zip64 extra field where
// the directory's own field says it is there.
long long usize(const unsigned char *entry, const unsigned char *extra,
    unsigned extralen)
{
	unsigned long long size = le32(entry + 24);
	if (size != 0xffffffffUL)
		return (long long)size;
	for (unsigned i = 0; i + 4 <= extralen;) {
		unsigned tag = le16(extra + i), len = le16(extra + i + 2);
		if (tag == 1 && len >= 8 && i + 4 + 8 <= extralen)
			return (long long)le64(extra + i + 4);
		i += 4 + len;
	}
	return (long long)size;
}

} // namespace

dizlookup lookdir(int fd, const std::string &name, bool *held)
{
	if (held)
		*held = false;
	struct stat st;
	if (fstat(fd, &st) < 0 || !S_ISREG(st.st_mode))
		return {diznone, ""};
	window w{fd, st.st_size, {}};
	long long tail = std::min<long long>(st.st_size, ziptailmax);
	w.get(st.st_size - tail, (size_t)tail);
	place pl;
	if (!finddir(w, &pl))
		return {diznone, ""};
	// A directory larger than the tail read is read whole in one more
	// read, up to a bound; past it, a window at a time.
	if (pl.pos < w.at)
		w.get(pl.pos, (size_t)std::min(pl.size, dirreadmax));
	// Every spelling met, in the order first met, with its count and the
	// first entry's CRC and size: the whole directory is read, since a
	// duplicate may come last.
	struct spelling {
		std::string name;
		int count;
		unsigned long crc;
		long long size;
	};
	std::vector<spelling> seen;
	// Entries are read while their records are whole and carry their
	// signature; a count of 0xffff in the end record may stand for more,
	// so then the directory is read to its first record that is not one.
	long long pos = pl.pos;
	unsigned long long n = 0;
	bool more = true;
	for (; n < zipdirmax; n++) {
		if (pl.entries != 0xffff && n >= pl.entries && n > 0) {
			more = false;
			break;
		}
		const unsigned char *h = w.get(pos, entrysize);
		if (!h || le32(h) != sigentry) {
			more = false;
			break;
		}
		unsigned nl = le16(h + 28), el = le16(h + 30),
			 cl = le16(h + 32);
		const unsigned char *e = w.get(pos, entrysize + nl + el + cl);
		if (!e) {
			more = false;
			break;
		}
		std::string_view entry((const char *)e + entrysize, nl);
		if (held && !name.empty() && entry == name)
			*held = true;
		pos += entrysize + nl + el + cl;
		std::string spelt(entry);
		if (!isdizname(spelt))
			continue;
		auto it = seen.begin();
		while (it != seen.end() && it->name != spelt)
			it++;
		if (it == seen.end())
			seen.push_back({spelt, 1, le32(e + 16),
			    usize(e, e + entrysize + nl, el)});
		else
			it->count++;
	}
	// Past zipdirmax entries, one more whole entry means the lookup
	// stopped short of the end.
	if (more && n == zipdirmax) {
		const unsigned char *h = w.get(pos, entrysize);
		if (h && le32(h) == sigentry)
			return {diztoomany, ""};
	}
	if (seen.empty())
		return {diznone, ""};
	auto pick = seen.begin();
	for (auto it = seen.begin(); it != seen.end(); it++)
		if (it->name == dizname)
			pick = it;
	if (pick->count > 1)
		return {dizseveral, pick->name};
	return {dizone, pick->name, pick->crc, pick->size};
}

dizlookup findiz(const char *archive)
{
	int fd = dd_openregular(archive, O_RDONLY, 0);
	if (fd < 0)
		return {diznone, ""};
	dizlookup l = lookdir(fd);
	close(fd);
	return l;
}

bool copyentry(const char *archive, const std::string &name, int out, int *err)
{
	*err = 0;
	unzFile z = unzOpen64(archive);
	if (!z)
		return false;
	unz_file_info64 info;
	bool ok = unzLocateFile(z, name.c_str(), 1) == UNZ_OK &&
	    unzGetCurrentFileInfo64(z, &info, nullptr, 0, nullptr, 0, nullptr,
		0) == UNZ_OK &&
	    !(info.flag & 1) &&
	    (info.compression_method == 0 ||
		info.compression_method == Z_DEFLATED) &&
	    unzOpenCurrentFile(z) == UNZ_OK;
	if (!ok) {
		unzClose(z);
		return false;
	}
	static char buf[65536];
	int n;
	while ((n = unzReadCurrentFile(z, buf, sizeof buf)) > 0)
		if (dd_writeall(out, buf, (size_t)n) < 0) {
			*err = errno;
			ok = false;
			break;
		}
	// Closing the entry compares what was read with its CRC.
	if (unzCloseCurrentFile(z) != UNZ_OK || n < 0)
		ok = false;
	unzClose(z);
	return ok;
}

bool oneof(int fd, const std::vector<dizmark> &marks)
{
	struct stat st;
	if (fstat(fd, &st) < 0)
		return false;
	bool sized = false;
	for (const dizmark &m : marks)
		sized = sized || m.size == st.st_size;
	if (!sized)
		return false;
	static unsigned char buf[65536];
	uLong c = crc32(0, nullptr, 0);
	ssize_t n;
	while ((n = dd_readall(fd, buf, sizeof buf)) > 0)
		c = crc32(c, buf, (uInt)n);
	bool found = false;
	for (const dizmark &m : marks)
		found = found || (n == 0 && m.crc == c && m.size == st.st_size);
	return lseek(fd, 0, SEEK_SET) == 0 && found;
}
