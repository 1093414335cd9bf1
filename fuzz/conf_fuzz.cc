// The conference walk over arbitrary file bytes and numbers: every record
// returned lies whole inside the file, and it is the one a plain bounded
// walk finds.

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "dd.h"

static std::string home;

static long walk(const std::string &f, int conf)
{
	size_t off = 0;
	while (off + 300 <= f.size() && (unsigned char)f[off] != 255) {
		if ((unsigned char)f[off] == conf)
			return (long)off;
		// Byte 83 counts the base records that follow the conference's own, so a count of 2 moves
		// off on by 900 bytes. The loop's check has already put that byte inside the file.
		off += 300 * (1 + (size_t)(unsigned char)f[off + 83]);
	}
	return -1;
}

static long walkbase(const std::string &f, int conf, int base)
{
	long c = walk(f, conf);
	if (c < 0)
		return -1;
	int k = (unsigned char)f[(size_t)c + 83];
	for (int i = 1; i <= k; i++) {
		size_t off = (size_t)c + 300 * (size_t)i;
		// The count may promise more records than the file holds; the first one cut short ends the
		// search as not found.
		if (off + 300 > f.size())
			return -1;
		if ((unsigned char)f[off + 1] == base)
			return (long)off;
	}
	return -1;
}

// The host's home of the run, under $TMPDIR, gone at the end.
static void removehome()
{
	unlink((home + "/data/conferences.dat").c_str());
	rmdir((home + "/data").c_str());
	rmdir(home.c_str());
}

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, size_t size)
{
	if (home.empty()) {
		const char *tmp = getenv("TMPDIR");
		std::string tpl = std::string(tmp && *tmp ? tmp : "/tmp") +
		    "/nimbrel-fuzz-XXXXXX";
		if (!mkdtemp(tpl.data()))
			__builtin_trap();
		home = tpl;
		atexit(removehome);
		mkdir((home + "/data").c_str(), 0755);
		setenv("DAYDREAM", home.c_str(), 1);
	}
	if (size < 2)
		return 0;
	int conf = (signed char)data[0];
	int base = data[1] == 0xff ? 256 : data[1];
	std::string file((const char *)data + 2, size - 2);
	FILE *f = fopen((home + "/data/conferences.dat").c_str(), "w");
	fwrite(file.data(), 1, file.size(), f);
	fclose(f);
	freecdatas();
	unsigned char *img = dd_getconfdata();
	if (!img)
		__builtin_trap();
	unsigned char *c = dd_getconf(conf);
	long want = walk(file, conf);
	if ((c ? (long)(c - img) : -1) != want)
		__builtin_trap();
	unsigned char *b = dd_getbase(conf, base);
	long wantb = walkbase(file, conf, base);
	if ((b ? (long)(b - img) : -1) != wantb)
		__builtin_trap();
	freecdatas();
	return 0;
}
