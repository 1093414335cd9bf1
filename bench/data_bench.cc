// Conference lookups on a file of 255 conferences with 255 message bases
// each, beside the floor: one read of the same file.

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "dd.h"

namespace {

std::string home;
size_t filesize;

// The host's home of the run, gone at the end.
void removehome()
{
	unlink((home + "/data/conferences.dat").c_str());
	rmdir((home + "/data").c_str());
	rmdir(home.c_str());
}

void makefile()
{
	// The library may call a benchmark function several times and each one starts here, so a home
	// already set means the file stands.
	if (!home.empty())
		return;
	char tpl[] = "/tmp/nimbrel-bench-XXXXXX";
	if (!mkdtemp(tpl))
		abort();
	home = tpl;
	// Registered only once home is set, since removehome builds its paths from it.
	atexit(removehome);
	mkdir((home + "/data").c_str(), 0755);
	setenv("DAYDREAM", home.c_str(), 1);
	std::string f;
	// Each conference is a 300-byte record followed by its 255 base records of the same size: 255
	// * 256 * 300 = 19,584,000 bytes.
	for (int c = 0; c < 255; c++) {
		std::string rec(300, 'c');
		rec[0] = (char)c;
		rec[83] = (char)255;
		f += rec;
		for (int b = 0; b < 255; b++) {
			std::string base(300, 'b');
			base[1] = (char)b;
			f += base;
		}
	}
	FILE *out = fopen((home + "/data/conferences.dat").c_str(), "w");
	fwrite(f.data(), 1, f.size(), out);
	fclose(out);
	filesize = f.size();
}

void readfile(benchmark::State &st)
{
	makefile();
	std::vector<char> buf(filesize);
	std::string path = home + "/data/conferences.dat";
	for (auto _ : st) {
		int fd = open(path.c_str(), O_RDONLY);
		size_t got = 0;
		while (got < filesize) {
			// A read may return less than asked, so each goes on where the last one stopped.
			ssize_t r = read(fd, buf.data() + got, filesize - got);
			if (r <= 0)
				break;
			got += (size_t)r;
		}
		close(fd);
		benchmark::DoNotOptimize(buf.data());
	}
	st.SetBytesProcessed((int64_t)(st.iterations() * filesize));
}

void firstload(benchmark::State &st)
{
	makefile();
	for (auto _ : st) {
		// Dropped inside the timed loop, so that no iteration finds the data of the one before.
		freecdatas();
		benchmark::DoNotOptimize(dd_getconfdata());
	}
	freecdatas();
	st.SetBytesProcessed((int64_t)(st.iterations() * filesize));
}

void lastbase(benchmark::State &st)
{
	makefile();
	// Loaded before timing starts, to keep the file read out of the lookup's figure.
	dd_getconfdata();
	for (auto _ : st)
		benchmark::DoNotOptimize(dd_getbase(254, 254));
	// Numbers run from 0 to 254, so this is the last record; a failed lookup must not pass as a
	// fast one.
	if (!dd_getbase(254, 254))
		abort();
	freecdatas();
}

BENCHMARK(readfile)->UseRealTime();
BENCHMARK(firstload)->UseRealTime();
BENCHMARK(lastbase);

} // namespace

BENCHMARK_MAIN();
