#include "zipdir.h"

#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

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

dizlookup findiz(const char *archive)
{
	unzFile z = unzOpen64(archive);
	if (!z)
		return {diznone, ""};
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
	int n = 0, r;
	for (r = unzGoToFirstFile(z); r == UNZ_OK && n < zipdirmax;
	     r = unzGoToNextFile(z), n++) {
		unz_file_info64 info;
		// A name longer than the description's is cut here and then
		// has the wrong length: it cannot match.
		char name[sizeof dizname + 1];
		if (unzGetCurrentFileInfo64(z, &info, name, sizeof name,
			nullptr, 0, nullptr, 0) != UNZ_OK) {
			r = UNZ_ERRNO;
			break;
		}
		if (info.size_filename != sizeof dizname - 1 ||
		    !isdizname(name))
			continue;
		auto it = seen.begin();
		while (it != seen.end() && it->name != name)
			it++;
		if (it == seen.end())
			seen.push_back({name, 1, info.crc,
			    (long long)info.uncompressed_size});
		else
			it->count++;
	}
	bool toomany = r == UNZ_OK;
	unzClose(z);
	if (toomany)
		return {diztoomany, ""};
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

bool copyentry(const char *archive, const std::string &name, int out)
{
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
