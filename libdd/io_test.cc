#include "io.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <utility>

#include <gtest/gtest.h>

#include "testutil.h"

namespace {

TEST(Io, WholeWritesAndReadsOverASocketAndAFile)
{
	int sv[2];
	ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
	// More than a socket buffer holds: the write goes out in parts.
	std::string big(1 << 20, 'b');
	for (size_t i = 0; i < big.size(); i += 4099)
		big[i] = (char)i;
	std::thread w([&] {
		EXPECT_EQ(dd_writeall(sv[0], big.data(), big.size()), 0);
		close(sv[0]);
	});
	std::string got(big.size() + 10, '\0');
	EXPECT_EQ(dd_readall(sv[1], got.data(), got.size()),
	    (ssize_t)big.size());
	w.join();
	got.resize(big.size());
	EXPECT_EQ(got, big);
	// A peer that has gone: an error, not SIGPIPE.
	errno = 0;
	EXPECT_EQ(dd_writeall(sv[1], "x", 1), -1);
	EXPECT_EQ(errno, EPIPE);
	close(sv[1]);

	tmpdir dir;
	int fd = open((dir / "f").c_str(), O_WRONLY | O_CREAT, 0600);
	EXPECT_EQ(dd_writeall(fd, "hello", 5), 0);
	close(fd);
	EXPECT_EQ(readfile(dir / "f"), "hello");
	fd = open("/dev/full", O_WRONLY);
	EXPECT_EQ(dd_writeall(fd, "x", 1), -1);
	EXPECT_EQ(errno, ENOSPC);
	close(fd);
	fd = open((dir / "f").c_str(), O_WRONLY);
	char c;
	EXPECT_EQ(dd_readall(fd, &c, 1), -1); // not open for reading
	close(fd);
}

// What fits now, and nothing that waits: a full socket or pipe takes
// part of the bytes, then none; a reader sees EAGAIN, the end as 0.
TEST(Io, WritesomeAndReadsomeNeverWait)
{
	int sv[2], p[2];
	ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
	ASSERT_EQ(pipe2(p, O_NONBLOCK), 0);
	std::string big(1 << 22, 'b');
	for (auto [w, r] : {std::pair{sv[0], sv[1]}, std::pair{p[1], p[0]}}) {
		SCOPED_TRACE(w == sv[0] ? "socket" : "pipe");
		char c;
		errno = 0;
		EXPECT_EQ(dd_readsome(r, &c, 1), -1);
		EXPECT_EQ(errno, EAGAIN);
		ssize_t n = dd_writesome(w, big.data(), big.size());
		EXPECT_GT(n, 0);
		EXPECT_LT(n, (ssize_t)big.size());
		EXPECT_EQ(dd_writesome(w, "x", 1), 0); // full
		std::string got(100, '\0');
		EXPECT_EQ(dd_readsome(r, got.data(), got.size()), 100);
		EXPECT_EQ(got, std::string(100, 'b'));
		close(w);
		std::string rest((size_t)n, '\0');
		ssize_t total = 100, k;
		while ((k = dd_readsome(r, rest.data(), rest.size())) > 0)
			total += k;
		EXPECT_EQ(k, 0); // the end
		EXPECT_EQ(total, n);
	}
	// A peer that has gone: an error, not SIGPIPE.
	errno = 0;
	EXPECT_EQ(dd_writesome(sv[1], "x", 1), -1);
	EXPECT_EQ(errno, EPIPE);
	close(sv[1]);
	close(p[0]);
}

// A write that fails after some bytes went tells how many went: here a
// file size limit lets 1000 of 3000 through (in a child, whose limit it
// is; SIGXFSZ ignored, as the door ignores it).
TEST(Io, APartialWriteThatFailsKeepsItsCount)
{
	tmpdir dir;
	std::string path = dir / "f";
	pid_t pid = fork();
	if (pid == 0) {
		signal(SIGXFSZ, SIG_IGN);
		rlimit rl = {1000, 1000};
		setrlimit(RLIMIT_FSIZE, &rl);
		int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
		std::string data(3000, 'w');
		ssize_t some = dd_writesome(fd, data.data(), data.size());
		errno = 0;
		ssize_t more = dd_writesome(fd, data.data(), data.size());
		int all = dd_writeall(fd, data.data(), data.size());
		_exit(some == 1000 && more == -1 && errno == EFBIG && all == -1
			? 0
			: 1);
	}
	int st = waitchild(pid);
	EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
}

// A read with time limits: nothing within the first is a time-out; a
// record cut short ends when the rest does not come in time.
TEST(Io, ReadsWithTimeLimits)
{
	int sv[2];
	ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
	char buf[64];
	errno = 0;
	EXPECT_EQ(dd_readtimed(sv[0], buf, sizeof buf, 10, 10), -1);
	EXPECT_EQ(errno, ETIMEDOUT);
	ASSERT_EQ(write(sv[1], "abc", 3), 3);
	EXPECT_EQ(dd_readtimed(sv[0], buf, sizeof buf, -1, 10), 3);
	ASSERT_EQ(write(sv[1], "de", 2), 2);
	close(sv[1]);
	EXPECT_EQ(dd_readtimed(sv[0], buf, sizeof buf, 10, -1), 2);
	EXPECT_EQ(dd_readtimed(sv[0], buf, sizeof buf, 10, -1), 0); // the end
	close(sv[0]);
}

TEST(Io, OpenregularRefusesAllButRegularFiles)
{
	tmpdir dir;
	writefile(dir / "file", "x");
	mkfifo((dir / "fifo").c_str(), 0600);
	mkdir((dir / "dir").c_str(), 0700);
	ASSERT_EQ(symlink((dir / "file").c_str(), (dir / "link").c_str()), 0);
	struct {
		std::string path;
		int flags;
		int err; // 0: opens
	} cases[] = {
	    {dir / "file", O_RDONLY, 0},
	    {dir / "link", O_RDONLY, 0},
	    {dir / "link", O_RDONLY | O_NOFOLLOW, ELOOP},
	    {dir / "fifo", O_RDONLY, EINVAL}, // and does not wait for a writer
	    {dir / "fifo", O_RDWR | O_CREAT, EINVAL},
	    {dir / "dir", O_RDONLY, EINVAL},
	    {"/dev/null", O_RDWR, EINVAL},
	    {dir / "none", O_RDONLY, ENOENT},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.path);
		errno = 0;
		int fd = dd_openregular(c.path.c_str(), c.flags, 0644);
		if (c.err == 0) {
			ASSERT_GE(fd, 0);
			EXPECT_EQ(fcntl(fd, F_GETFL) & O_NONBLOCK,
			    0); // blocking again
			EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
			close(fd);
		} else {
			EXPECT_EQ(fd, -1);
			EXPECT_EQ(errno, c.err);
		}
	}
	mode_t old = umask(0);
	int fd = dd_openregular((dir / "new").c_str(), O_RDWR | O_CREAT, 0644);
	umask(old);
	ASSERT_GE(fd, 0);
	struct stat st;
	fstat(fd, &st);
	EXPECT_EQ(st.st_mode & 07777, 0644u);
	close(fd);
}

TEST(Io, QuoteShowsEveryByte)
{
	EXPECT_EQ(dd_quote("plain"), "\"plain\"");
	EXPECT_EQ(dd_quote("a\nb\r\t\"\\"), "\"a\\nb\\r\\t\\\"\\\\\"");
	EXPECT_EQ(dd_quote(std::string("\0\x01\x7f\x80\xff", 5)),
	    "\"\\x00\\x01\\x7f\\x80\\xff\"");
	EXPECT_EQ(dd_quote("caf\xc3\xa9", true), "\"caf\xc3\xa9\"");
	// dd_unquote gives back every byte, whatever dd_quote made of it.
	std::string all;
	for (int c = 0; c < 256; c++)
		all += (char)c;
	EXPECT_EQ(dd_unquote(dd_quote(all)), all);
	EXPECT_EQ(dd_unquote(dd_quote(all, true)), all);
	EXPECT_EQ(dd_unquote("\"\""), "");
}

} // namespace
