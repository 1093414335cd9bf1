// The description lookup over arbitrary archive bytes: it ends, what it
// names is the description's name in some letter case, given exactly when
// it found one, and an entry it holds under the description's own name is
// one the lookup saw as a description.

#include <stdio.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>

#include "io.h"
#include "zipdir.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	int fd = memfd_create("archive", MFD_CLOEXEC);
	if (fd < 0 || dd_writeall(fd, data, size) < 0)
		abort();
	std::string path = "/proc/self/fd/" + std::to_string(fd);
	dizlookup l = findiz(path.c_str());
	bool named = l.kind == dizone || l.kind == dizseveral;
	if (named != !l.name.empty() || (named && !isdizname(l.name)))
		abort();
	bool held = false;
	dizlookup again = lookdir(fd, "file_id.diz", &held);
	if (again.kind != l.kind || again.name != l.name ||
	    again.crc != l.crc || again.size != l.size)
		abort();
	if (held && l.kind == diznone)
		abort();
	if (l.kind == dizone && l.name == "file_id.diz" && !held)
		abort();
	close(fd);
	return 0;
}
