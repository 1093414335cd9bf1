// The host's data files: the cached conference image and the shared fido
// counter.

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "internal.h"

enum { recsize = 300, countbyte = 83, endmark = 255 };

unsigned char *__confdatas = nullptr;
static size_t confsize; // bytes of the file in the image, before the marker

// "$DAYDREAM/" + rest into buf; false when DAYDREAM is unset or too long.
static bool datapath(char *buf, size_t size, const char *rest)
{
	const char *home = getenv("DAYDREAM");
	if (!home)
		return false;
	int n = snprintf(buf, size, "%s/data/%s", home, rest);
	return n >= 0 && (size_t)n < size;
}

unsigned char *dd_getconfdata(void)
{
	if (__confdatas)
		return __confdatas;
	char path[1024];
	if (!datapath(path, sizeof path, "conferences.dat"))
		return nullptr;
	int fd = dd_openregular(path, O_RDONLY, 0);
	if (fd < 0)
		return nullptr;
	struct stat st;
	if (fstat(fd, &st) < 0) {
		close(fd);
		return nullptr;
	}
	size_t size = (size_t)st.st_size;
	unsigned char *img = (unsigned char *)malloc(size + 2);
	if (!img) {
		close(fd);
		return nullptr;
	}
	// A file that shrank, or yields less than it claims, leaves only what
	// was read; a read error leaves nothing.
	ssize_t r = dd_readall(fd, img, size);
	size_t got = r < 0 ? 0 : (size_t)r;
	close(fd);
	img[got] = endmark;
	img[got + 1] = 0;
	confsize = got;
	__confdatas = img;
	return img;
}

// Whether a whole record starts at off inside the file's bytes.
static bool whole(size_t off)
{
	return off <= confsize && confsize - off >= recsize;
}

unsigned char *dd_getconf(int conf)
{
	unsigned char *img = dd_getconfdata();
	if (!img)
		return nullptr;
	// Every step needs a whole record, so the walk never leaves the image
	// even when the counts do not add up to the file's size.
	for (size_t off = 0; whole(off) && img[off] != endmark;
	     off += (size_t)recsize * (1 + img[off + countbyte])) {
		if (img[off] == conf)
			return img + off;
	}
	return nullptr;
}

unsigned char *dd_getbase(int conf, int base)
{
	unsigned char *c = dd_getconf(conf);
	if (!c)
		return nullptr;
	size_t off = (size_t)(c - __confdatas);
	int k = c[countbyte];
	for (int i = 1; i <= k && whole(off + (size_t)i * recsize); i++) {
		unsigned char *b = c + (size_t)i * recsize;
		if (b[1] == base)
			return b;
	}
	return nullptr;
}

void freecdatas(void)
{
	free(__confdatas);
	__confdatas = nullptr;
	confsize = 0;
}

int dd_getfidounique(void)
{
	char path[1024];
	if (!datapath(path, sizeof path, "fidocnt.dat"))
		return 0;
	int fd = dd_openregular(path, O_RDWR | O_CREAT, 0644);
	if (fd < 0)
		return 0;
	// The doors of every node draw from this file.
	while (flock(fd, LOCK_EX) < 0) {
		if (errno != EINTR) {
			close(fd);
			return 0;
		}
	}
	unsigned char b[4] = {0, 0, 0, 0};
	// A new file reads as empty: the counter starts from 0.
	if (dd_readall(fd, b, sizeof b) < 0) {
		close(fd);
		return 0;
	}
	uint32_t n = (uint32_t)b[0] | (uint32_t)b[1] << 8 |
	    (uint32_t)b[2] << 16 | (uint32_t)b[3] << 24;
	n++;
	for (int i = 0; i < 4; i++)
		b[i] = (unsigned char)(n >> (8 * i));
	if (lseek(fd, 0, SEEK_SET) < 0 || dd_writeall(fd, b, sizeof b) < 0) {
		close(fd);
		return 0;
	}
	if (close(fd) < 0)
		return 0;
	return (int)n;
}
