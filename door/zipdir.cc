#include "zipdir.h"

#include <strings.h>

#include <unzip.h>

static const char dizname[] = "file_id.diz";

bool isdizname(const std::string &name)
{
	return name.size() == sizeof dizname - 1 &&
	    strcasecmp(name.c_str(), dizname) == 0;
}

std::string findiz(const char *archive)
{
	unzFile z = unzOpen64(archive);
	if (!z)
		return "";
	std::string best;
	int n = 0;
	for (int r = unzGoToFirstFile(z); r == UNZ_OK && n < zipdirmax;
	     r = unzGoToNextFile(z), n++) {
		unz_file_info64 info;
		// A name longer than the description's is cut here and then
		// has the wrong length: it cannot match.
		char name[sizeof dizname + 1];
		if (unzGetCurrentFileInfo64(z, &info, name, sizeof name,
			nullptr, 0, nullptr, 0) != UNZ_OK)
			break;
		if (info.size_filename != sizeof dizname - 1 ||
		    !isdizname(name))
			continue;
		best = name;
		if (best == dizname)
			break;
	}
	unzClose(z);
	return best;
}
