#include "screen.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "io.h"

bool screenread(const char *path, std::string *text, std::string *why)
{
	int fd = dd_openregular(path, O_RDONLY | O_NOCTTY, 0);
	if (fd < 0) {
		*why = errno == EINVAL ? "not a regular file" : strerror(errno);
		return false;
	}
	// The size first, so that a large file is not read at all; one byte
	// past the bound then tells a file that grew since.
	struct stat st;
	std::string buf;
	ssize_t n = screenmaxsize + 1;
	if (fstat(fd, &st) < 0) {
		n = -1;
	} else if (st.st_size <= screenmaxsize) {
		buf.resize((size_t)screenmaxsize + 1);
		n = dd_readall(fd, buf.data(), buf.size());
	}
	int e = errno;
	close(fd);
	if (n < 0) {
		*why = strerror(e);
		return false;
	}
	if (n > screenmaxsize) {
		*why =
		    "larger than " + std::to_string(screenmaxsize) + " bytes";
		return false;
	}
	buf.resize((size_t)n);
	size_t eof = buf.find('\x1a');
	if (eof != std::string::npos)
		buf.resize(eof);
	*text = std::move(buf);
	return true;
}

size_t screenend(std::string_view text, size_t from, int lines)
{
	int left = lines > 1 ? lines - 1 : 1;
	size_t at = from;
	while (left-- > 0) {
		size_t nl = text.find('\n', at);
		if (nl == std::string_view::npos)
			return text.size();
		at = nl + 1;
	}
	return at;
}
