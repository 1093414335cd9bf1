#include "io.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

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
