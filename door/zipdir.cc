#include "zipdir.h"

#include <strings.h>

#include <vector>

#include <unzip.h>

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
	// Every spelling met, in the order first met, with its count: the
	// whole directory is read, since a duplicate may come last.
	std::vector<std::pair<std::string, int>> seen;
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
		while (it != seen.end() && it->first != name)
			it++;
		if (it == seen.end())
			seen.push_back({name, 1});
		else
			it->second++;
	}
	bool toomany = r == UNZ_OK;
	unzClose(z);
	if (toomany)
		return {diztoomany, ""};
	if (seen.empty())
		return {diznone, ""};
	auto pick = seen.begin();
	for (auto it = seen.begin(); it != seen.end(); it++)
		if (it->first == dizname)
			pick = it;
	return {pick->second > 1 ? dizseveral : dizone, pick->first};
}
