#include "dd.h"

#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testutil.h"

namespace {

// A conference record with its number and count, and message bases.
std::string conf(int number, std::vector<int> bases)
{
	std::string c(300, 'c');
	c[0] = (char)number;
	c[83] = (char)bases.size();
	for (int b : bases) {
		std::string r(300, 'b');
		r[1] = (char)b;
		r[2] = (char)number; // so a test can tell whose base it is
		c += r;
	}
	return c;
}

struct datadir : ::testing::Test {
	tmpdir home;
	void SetUp() override
	{
		mkdir((home / "data").c_str(), 0755);
		setenv("DAYDREAM", home.path.c_str(), 1);
		freecdatas();
	}
	void TearDown() override
	{
		freecdatas();
		unsetenv("DAYDREAM");
	}
	void conferences(const std::string &bytes)
	{
		writefile(home / "data/conferences.dat", bytes);
	}
	std::string counter() { return readfile(home / "data/fidocnt.dat"); }
};

TEST_F(datadir, LookupsOverAFixture)
{
	conferences(conf(1, {1, 2, 255}) + conf(0, {}) + conf(7, {3}) +
	    conf(1, {9}) + conf(255, {}) + conf(9, {}));
	unsigned char *img = dd_getconfdata();
	ASSERT_NE(img, nullptr);
	struct {
		int c, b;
		// -1: none; else the conference that byte 2 of the base holds
		int found;
	} bases[] = {
	    {1, 1, 1},
	    {1, 255, 1},
	    {1, 9, -1},
	    {7, 3, 7},
	    {7, 1, -1},
	    {0, 0, -1},
	    {1, 256, -1},
	    {1, -1, -1},
	    {9, 0, -1},
	    {5, 1, -1},
	};
	for (auto b : bases) {
		unsigned char *r = dd_getbase(b.c, b.b);
		if (b.found < 0) {
			EXPECT_EQ(r, nullptr) << b.c << "/" << b.b;
		} else {
			ASSERT_NE(r, nullptr) << b.c << "/" << b.b;
			EXPECT_EQ(r[1], b.b);
			EXPECT_EQ(r[2], b.found);
		}
	}
	EXPECT_EQ(dd_getconf(1), img); // the first of two wins
	EXPECT_EQ(dd_getconf(0), img + 300 * 4);
	EXPECT_EQ(dd_getconf(7), img + 300 * 5);
	EXPECT_EQ(dd_getconf(9), nullptr); // behind the 255 record
	EXPECT_EQ(dd_getconf(255), nullptr);
	EXPECT_EQ(dd_getconf(256), nullptr);
	EXPECT_EQ(dd_getconf(-1), nullptr);
}

TEST_F(datadir, CacheLifecycle)
{
	// No file: null, and nothing is cached.
	EXPECT_EQ(dd_getconfdata(), nullptr);
	EXPECT_EQ(dd_getconf(1), nullptr);
	EXPECT_EQ(dd_getbase(1, 1), nullptr);
	conferences(conf(1, {}));
	unsigned char *img = dd_getconf(1);
	ASSERT_NE(img, nullptr);
	EXPECT_EQ(__confdatas, img);
	// A change on disk is not seen until the cache is released.
	conferences(conf(2, {}));
	EXPECT_EQ(dd_getconf(1), img);
	EXPECT_EQ(dd_getconf(2), nullptr);
	freecdatas();
	EXPECT_EQ(__confdatas, nullptr);
	EXPECT_NE(dd_getconf(2), nullptr);
	freecdatas();
	freecdatas(); // empty: nothing to do

	// Closing the link releases the cache too.
	ASSERT_NE(dd_getconf(2), nullptr);
	emulink l;
	EXPECT_EQ(dd_close(l.d), DD_MSGSIZE);
	EXPECT_EQ(__confdatas, nullptr);
}

TEST_F(datadir, BaseLookupSeesOnlyBaseRecords)
{
	// Byte 1 of the conference record itself says 5: no base of it is 5.
	std::string c = conf(3, {1, 2});
	c[1] = 5;
	conferences(c);
	EXPECT_EQ(dd_getbase(3, 5), nullptr);
	EXPECT_EQ(dd_getbase(3, 2), __confdatas + 600);
}

TEST_F(datadir, FilesThatAreNotRegularCountAsMissing)
{
	std::string data = home / "data";
	mkfifo((data + "/conferences.dat").c_str(), 0600); // must not block
	EXPECT_EQ(dd_getconfdata(), nullptr);
	unlink((data + "/conferences.dat").c_str());
	mkdir((data + "/conferences.dat").c_str(), 0700);
	EXPECT_EQ(dd_getconfdata(), nullptr);
	ASSERT_EQ(symlink("/dev/null", (data + "/fidocnt.dat").c_str()), 0);
	EXPECT_EQ(dd_getfidounique(), 0);
	EXPECT_EQ(dd_getfidounique(), 0);
	unlink((data + "/fidocnt.dat").c_str());
	mkfifo((data + "/fidocnt.dat").c_str(), 0600);
	EXPECT_EQ(dd_getfidounique(), 0);
}

TEST_F(datadir, FileThatYieldsLessThanItsSize)
{
	// A file under /sys claims a page and holds a few bytes.
	const char *sys = "/sys/kernel/mm/transparent_hugepage/enabled";
	struct stat st;
	if (stat(sys, &st) < 0 || st.st_size != 4096)
		GTEST_SKIP() << sys << " is not here as a page-sized file";
	ASSERT_EQ(symlink(sys, (home / "data/conferences.dat").c_str()), 0);
	unsigned char *img = dd_getconfdata();
	ASSERT_NE(img, nullptr);
	EXPECT_EQ(dd_getconf(1), nullptr);
	EXPECT_EQ(dd_getbase(1, 1), nullptr);
}

TEST_F(datadir, CounterIsCreatedReadableByAll)
{
	mode_t old = umask(0);
	EXPECT_EQ(dd_getfidounique(), 1);
	umask(old);
	struct stat st;
	ASSERT_EQ(stat((home / "data/fidocnt.dat").c_str(), &st), 0);
	EXPECT_EQ(st.st_mode & 07777, 0644u);
}

TEST_F(datadir, DataPathOfTheBuffersSizeIsRefused)
{
	// "$DAYDREAM/data/conferences.dat" in 1024 bytes: 1023 characters fit
	// with the terminator, 1024 do not. Where the path is cut to 1023,
	// a file waits to be read by mistake.
	std::string base = home.path;
	std::string tail = "/data/conferences.dat";
	std::string home1023 = base;
	while (home1023.size() + tail.size() < 1023) {
		size_t room = 1023 - tail.size() - home1023.size();
		home1023 += '/';
		home1023.append(std::min<size_t>(room > 1 ? room - 1 : 1, 200),
		    'd');
	}
	ASSERT_EQ(home1023.size() + tail.size(), 1023u);
	std::filesystem::create_directories(home1023 + "/data");
	writefile(home1023 + tail, conf(1, {}));
	setenv("DAYDREAM", home1023.c_str(), 1);
	EXPECT_NE(dd_getconf(1), nullptr);
	freecdatas();
	// One more character: the path would be cut back to the file above.
	std::string home1024 = home1023 + "/";
	setenv("DAYDREAM", home1024.c_str(), 1);
	writefile(home1023 + "/data/conferences.da", conf(1, {}));
	EXPECT_EQ(dd_getconfdata(), nullptr);
}

TEST_F(datadir, EmptyAndMalformedFiles)
{
	struct {
		const char *name;
		std::string bytes;
		int conf, base;
	} cases[] = {
	    {"empty", "", 0, 0},
	    {"count past the end",
		conf(1, {}).replace(83, 1, 1, (char)200) + conf(2, {}), 2, -1},
	    {"cut record", conf(1, {}) + std::string(100, '\2'), 2, -1},
	    {"base cut short", conf(3, {1, 2}).substr(0, 300 + 300 + 10), 3, 2},
	    {"count of bases beyond the file",
		conf(4, {1}).replace(83, 1, 1, (char)9), 4, 5},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.name);
		freecdatas();
		conferences(c.bytes);
		unsigned char *img = dd_getconfdata();
		ASSERT_NE(img, nullptr);
		EXPECT_EQ(img[c.bytes.size()], 255); // the end marker
		if (c.base < 0)
			EXPECT_EQ(dd_getconf(c.conf), nullptr);
		else
			EXPECT_EQ(dd_getbase(c.conf, c.base), nullptr);
	}
	// In the last file, the one base that is whole is still found.
	EXPECT_EQ(dd_getbase(4, 1), __confdatas + 300);
}

TEST_F(datadir, NoHomeOrTooLong)
{
	conferences(conf(1, {}));
	unsetenv("DAYDREAM");
	EXPECT_EQ(dd_getconfdata(), nullptr);
	EXPECT_EQ(dd_getfidounique(), 0);
	setenv("DAYDREAM", (home.path + std::string(1100, '/')).c_str(), 1);
	EXPECT_EQ(dd_getconf(1), nullptr);
	EXPECT_EQ(dd_getfidounique(), 0);
	EXPECT_EQ(counter(), ""); // no file was made
}

TEST_F(datadir, Counter)
{
	EXPECT_EQ(dd_getfidounique(), 1);
	EXPECT_EQ(counter(), std::string("\1\0\0\0", 4));
	EXPECT_EQ(dd_getfidounique(), 2);
	writefile(home / "data/fidocnt.dat", std::string("\5\0\0\0", 4));
	EXPECT_EQ(dd_getfidounique(), 6);
	EXPECT_EQ(counter(), std::string("\6\0\0\0", 4));
	writefile(home / "data/fidocnt.dat", std::string("\7\0", 2));
	EXPECT_EQ(dd_getfidounique(), 8);
	EXPECT_EQ(counter(), std::string("\10\0\0\0", 4));
	writefile(home / "data/fidocnt.dat",
	    std::string("\xff\xff\xff\xff"
			"tail",
		8));
	EXPECT_EQ(dd_getfidounique(), 0);
	EXPECT_EQ(counter(), std::string("\0\0\0\0tail", 8));
	// A directory that does not exist: 0, nothing made.
	setenv("DAYDREAM", (home / "none").c_str(), 1);
	EXPECT_EQ(dd_getfidounique(), 0);
}

TEST_F(datadir, CounterIsUniqueAcrossProcesses)
{
	const int procs = 8, draws = 2000;
	std::vector<int> fds;
	std::vector<pid_t> pids;
	for (int p = 0; p < procs; p++) {
		int fd[2];
		ASSERT_EQ(pipe(fd), 0);
		pid_t pid = fork();
		if (pid == 0) {
			close(fd[0]);
			std::vector<int> got;
			for (int i = 0; i < draws; i++)
				got.push_back(dd_getfidounique());
			ssize_t n =
			    write(fd[1], got.data(), got.size() * sizeof(int));
			_exit(n == (ssize_t)(got.size() * sizeof(int)) ? 0 : 1);
		}
		close(fd[1]);
		fds.push_back(fd[0]);
		pids.push_back(pid);
	}
	std::vector<int> all;
	for (int fd : fds) {
		std::vector<int> got(draws);
		size_t have = 0;
		while (have < got.size() * sizeof(int)) {
			ssize_t n = read(fd, (char *)got.data() + have,
			    got.size() * sizeof(int) - have);
			if (n <= 0)
				break;
			have += (size_t)n;
		}
		close(fd);
		all.insert(all.end(), got.begin(), got.end());
	}
	for (pid_t pid : pids) {
		int st = waitchild(pid);
		EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
	}
	std::sort(all.begin(), all.end());
	ASSERT_EQ(all.size(), (size_t)(procs * draws));
	for (int i = 0; i < procs * draws; i++)
		ASSERT_EQ(all[(size_t)i], i + 1);
}

} // namespace

namespace {

// A lock, a read or a write of the counter that is interrupted is made
// again; a lock, a read, a seek or a write that fails leaves the counter
// as it was and draws 0, so that the next door draws the number this one
// did not (a read taken as an empty file would start the counter again
// at 1). Only the calls on the counter's file are counted and failed.
TEST_F(datadir, CounterWhoseCallsAreInterruptedOrFail)
{
	const std::string one("\x01\0\0\0", 4), two("\x02\0\0\0", 4);
	struct {
		std::string call, inject;
		std::string out, file;
	} cases[] = {
	    {"flock", "error=EINTR:when=1", "2\n", two},
	    {"flock", "error=ENOLCK", "0\n", one},
	    {"read", "error=EINTR:when=1", "2\n", two},
	    {"write", "error=EINTR:when=1", "2\n", two},
	    {"read", "error=EIO", "0\n", one},
	    {"lseek", "error=EIO", "0\n", one},
	    {"write", "error=ENOSPC", "0\n", one},
	};
	std::string file = home / "data/fidocnt.dat";
	for (auto &c : cases) {
		SCOPED_TRACE(c.call + ":" + c.inject);
		writefile(file, one);
		runopts o;
		o.env = {"DAYDREAM=" + home.path,
		    "ASAN_OPTIONS=detect_leaks=0"};
		runresult r =
		    runcmd({"/usr/bin/strace", "-qq", "-o", "/dev/null", "-P",
			       file, "-e", "trace=" + c.call, "-e",
			       "inject=" + c.call + ":" + c.inject, DRAW},
			o);
		EXPECT_EQ(r.status, 0);
		EXPECT_EQ(r.out, c.out);
		EXPECT_EQ(counter(), c.file);
	}
}

} // namespace
