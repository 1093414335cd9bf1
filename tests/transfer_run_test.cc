// The bridge's file transfers, end to end: ddhost run as a BBS runs a
// door for a telnet caller (DOOR32.SYS, the caller's TCP socket passed
// on), the door ferry asking for sendfiles or getfiles, and on the
// caller's side the real lrzsz (rz or sz) on a socket that a relay of
// the test's drives as a telnet client would: IAC doubled on the way to
// the bridge, undoubled on the way back. The relay can stall or hang up
// once a number of bytes has gone to the bridge.

#include <arpa/inet.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <random>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "dropfiles.h"
#include "io.h"
#include "telnetutil.h"
#include "testutil.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

using sv = std::vector<std::string>;

// Bytes no one guesses, for a file to compare.
std::string randombytes(size_t n, unsigned seed)
{
	std::mt19937 r(seed);
	std::string s(n, '\0');
	for (char &c : s)
		c = (char)(r() & 0xff);
	// Telnet's IAC, and CR before NUL and LF, in it for sure.
	if (n >= 6)
		s.replace(0, 6, std::string("\xff\xff\r\0\r\n", 6));
	return s;
}

bool there(const std::string &path)
{
	struct stat st;
	return lstat(path.c_str(), &st) == 0;
}

// The names in directory path, but . and ..
sv names(const std::string &path)
{
	sv v;
	DIR *d = opendir(path.c_str());
	if (!d)
		return v;
	while (dirent *e = readdir(d))
		if (strcmp(e->d_name, ".") && strcmp(e->d_name, ".."))
			v.push_back(e->d_name);
	closedir(d);
	std::sort(v.begin(), v.end());
	return v;
}

// The caller: a TCP connection to the BBS's end (bbsend, for ddhost),
// and lrzsz's program on the other side of the test's relay.
struct zcaller {
	int tcp = -1;           // the caller's end of the TCP connection
	int bbsend = -1;        // the BBS's, passed to ddhost
	int prog[2] = {-1, -1}; // the relay's end, the program's
	int stop[2] = {-1, -1};
	pid_t pid = -1;
	std::thread t;
	std::atomic<long long> up{0}; // bytes the bridge got from the relay
	long long hangupat = -1; // past this many bytes up: the caller hangs up
	long long stallat = -1;  // past this many either way: the relay stops
	long long down = 0;      // bytes from the bridge (the relay's own)
	std::atomic<bool> hungup{false};
	tmpdir dir; // the caller's own files

	bool telnet = true; // false: a terminal's master, bytes as they are

	// With local, the caller is a terminal of ddhost's, whose master
	// the test gives as tcp once ddhost runs.
	explicit zcaller(bool local = false)
	{
		if (pipe2(stop, O_CLOEXEC) < 0 ||
		    socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, prog) <
			0)
			throw std::runtime_error("the caller's sockets");
		telnet = !local;
		if (local)
			return;
		tcplistener l;
		tcp = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
		sockaddr_in sa = {};
		sa.sin_family = AF_INET;
		sa.sin_port = htons((uint16_t)l.port);
		sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
		if (tcp < 0 || connect(tcp, (sockaddr *)&sa, sizeof sa) < 0)
			throw std::runtime_error("connect");
		bbsend = l.accept(10000);
		if (bbsend < 0)
			throw std::runtime_error("accept");
	}
	~zcaller()
	{
		if (t.joinable()) {
			(void)!write(stop[1], "x", 1);
			t.join();
		}
		if (pid > 0) {
			kill(pid, SIGKILL);
			while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR)
				;
		}
		for (int fd : {tcp, bbsend, prog[0], prog[1], stop[0], stop[1]})
			if (fd >= 0)
				close(fd);
	}
	// Runs argv (rz or sz and its arguments) in the caller's directory
	// on the relay, and the relay.
	void start(const sv &argv)
	{
		std::vector<char *> a;
		for (const std::string &s : argv)
			a.push_back(const_cast<char *>(s.c_str()));
		a.push_back(nullptr);
		pid = fork();
		if (pid == 0) {
			if (chdir(dir.path.c_str()) < 0)
				_exit(126);
			int fd = fcntl(prog[1], F_DUPFD, 3);
			dup2(fd, 0);
			dup2(fd, 1);
			int null = open("/dev/null", O_WRONLY);
			dup2(null, 2);
			execvp(a[0], a.data());
			_exit(127);
		}
		close(prog[1]);
		prog[1] = -1;
		deadline d;
		t = std::thread([this, d] { relay(d); });
	}
	// The program's exit status, once it has ended (killed at d).
	int wait(const deadline &d)
	{
		int status = 0;
		while (waitpid(pid, &status, WNOHANG) == 0) {
			if (d.left() == 0) {
				kill(pid, SIGKILL);
				ADD_FAILURE()
				    << "the caller's program did not end";
			}
			usleep(10000);
		}
		pid = -1;
		return WIFEXITED(status) ? WEXITSTATUS(status)
					 : 128 + WTERMSIG(status);
	}
	// Until the bridge ends the connection, the deadline or stop.
	void relay(const deadline &d)
	{
		std::string toprog, tobridge;
		bool progeof = false, stalled = false;
		int iacs = 0; // bytes of a telnet command from the bridge
		while (d.left() > 0) {
			// Stalled, it waits for nothing but the end (a hang-up
			// of either side would wake every poll).
			pollfd pf[3] = {{stop[0], POLLIN, 0},
			    {stalled ? -1 : tcp, POLLIN, 0},
			    {stalled || progeof ? -1 : prog[0], POLLIN, 0}};
			if (!tobridge.empty() && !stalled)
				pf[1].events |= POLLOUT;
			if (!toprog.empty() && !stalled && !progeof)
				pf[2].events |= POLLOUT;
			if (poll(pf, 3, 100) < 0 && errno != EINTR)
				return;
			if (pf[0].revents)
				return;
			if (stalled)
				continue;
			char buf[16384];
			if (pf[1].revents & (POLLIN | POLLHUP | POLLERR)) {
				ssize_t n = read(tcp, buf, sizeof buf);
				if (n <= 0) {
					// The bridge has gone: so has the
					// connection of the caller's program.
					shutdown(prog[0], SHUT_RDWR);
					return;
				}
				down += n;
				if (stallat >= 0 && up + down >= stallat)
					stalled = true;
				for (ssize_t i = 0; i < n; i++) {
					unsigned char c = (unsigned char)buf[i];
					if (!telnet) {
					} else if (iacs == 1) {
						iacs = 0;
						if (c != 255) {
							ADD_FAILURE()
							    << "a telnet "
							       "command from "
							       "the bridge: "
							    << (int)c;
							continue;
						}
					} else if (c == 255) {
						iacs = 1;
						continue;
					}
					if (!progeof)
						toprog += (char)c;
				}
			}
			if (!progeof &&
			    (pf[2].revents & (POLLIN | POLLHUP | POLLERR))) {
				ssize_t n = read(prog[0], buf, sizeof buf);
				if (n <= 0) {
					progeof = true;
					toprog.clear();
				}
				for (ssize_t i = 0; i < n; i++) {
					tobridge += buf[i];
					if (telnet &&
					    (unsigned char)buf[i] == 255)
						tobridge += buf[i];
				}
			}
			if (!toprog.empty() && (pf[2].revents & POLLOUT)) {
				ssize_t n = send(prog[0], toprog.data(),
				    toprog.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
				if (n > 0)
					toprog.erase(0, (size_t)n);
			}
			if (!tobridge.empty() && (pf[1].revents & POLLOUT)) {
				size_t most = tobridge.size();
				if (hangupat >= 0 &&
				    up + (long long)most > hangupat)
					most = (size_t)(hangupat - up);
				ssize_t n = most
				    ? dd_writesome(tcp, tobridge.data(), most)
				    : 0;
				if (n > 0) {
					tobridge.erase(0, (size_t)n);
					up += n;
				}
				if (hangupat >= 0 && up >= hangupat) {
					shutdown(tcp, SHUT_RDWR);
					hungup = true;
					return;
				}
				if (stallat >= 0 && up + down >= stallat)
					stalled = true;
			}
		}
	}
};

// A BBS's side: the drop file and the log in a directory, ddhost run
// there for the caller c, on the door ferry with its arguments.
struct bbs : process {
	tmpdir dir;
	std::string node = uniquenode();
	std::string program = FERRY; // the door
	~bbs()
	{
		stop();
		unlink(emupath(node).c_str());
	}
	void run(zcaller &c, const sv &door, const sv &more = {},
	    const sv &env = {})
	{
		// A local caller (comm type 0) on a terminal of ddhost's own.
		writefile(dir / "DOOR32.SYS",
		    c.telnet ? door32() : door32({{1, "0"}, {2, "0"}}));
		sv v = {DDHOST, "--dropfile", "DOOR32.SYS", "-o", "log"};
		v.insert(v.end(), more.begin(), more.end());
		v.insert(v.end(), {node, "--", program, node});
		v.insert(v.end(), door.begin(), door.end());
		runopts o = onterminal(dir.path);
		if (c.telnet) {
			o.pty = false;
			o.inpath = "/dev/null";
			o.outpath = o.errpath = dir / "out";
			o.sock = c.bbsend;
		}
		o.env = env;
		process::start(v, o);
		if (c.telnet) {
			close(c.bbsend);
			c.bbsend = -1;
		} else {
			c.tcp = fcntl(master, F_DUPFD_CLOEXEC, 3);
			// The relay never waits in a write.
			fcntl(c.tcp, F_SETFL, O_NONBLOCK);
		}
	}
	std::string log() { return readfile(dir / "log"); }
};

// What getfiles leaves in the directory: the files and nothing of its
// own (its private directory of files being received).
void nothingleftbut(const std::string &dir, const sv &want)
{
	EXPECT_EQ(names(dir), want);
}

TEST(BridgeTransfer, SendfilesOfTwoFilesArriveByteForByte)
{
	zcaller c;
	bbs b;
	std::string big = randombytes(10 << 20, 1),
		    small = randombytes(1000, 2);
	writefile(b.dir / "big.bin", big);
	writefile(b.dir / "small.txt", small);
	// A name of no file, a directory and a FIFO (which would hold sz)
	// are left out.
	ASSERT_EQ(mkfifo((b.dir / "fifo").c_str(), 0600), 0);
	b.run(c, {"send", "big.bin nothere  small.txt . fifo"});
	c.start({"rz", "-q"});
	deadline d;
	EXPECT_EQ(c.wait(d), 0);
	EXPECT_EQ(b.wait(d), 0) << b.log();
	EXPECT_TRUE(readfile(c.dir / "big.bin") == big) << "big.bin differs";
	EXPECT_TRUE(readfile(c.dir / "small.txt") == small)
	    << "small.txt differs";
	std::string log = b.log();
	for (const char *line :
	    {"sendfiles: \"nothere\": left out: No such file or directory\n",
		"sendfiles: \".\": left out: not a regular file\n",
		"sendfiles: \"fifo\": left out: not a regular file\n",
		"sendfiles: \"big.bin\" (10485760 bytes): sent\n",
		"sendfiles: \"small.txt\" (1000 bytes): sent\n",
		"door: send 324 2\n",
		// The session goes on after the transfer. (What the door
		// sends may reach the caller's rz before it has ended.)
		"host: sendstring str=(15 bytes)\n", "host: close\n"})
		EXPECT_THAT(log, HasSubstr(line)) << log;
}

// A file the door's user cannot read is left out: as root, the door's
// user is nobody (--user); else the test's own, and the file of mode 0.
TEST(BridgeTransfer, AFileTheDoorsUserCannotReadIsLeftOut)
{
	zcaller c;
	bbs b;
	sv more;
	chmod(b.dir.path.c_str(), 0777);
	writefile(b.dir / "secret.txt", "s3cret\n");
	writefile(b.dir / "open.txt", "open\n");
	chmod((b.dir / "open.txt").c_str(), 0644);
	if (geteuid() == 0) {
		chmod((b.dir / "secret.txt").c_str(), 0600);
		more = {"--user", "nobody"};
		b.program = publiccopy(FERRY);
	} else {
		chmod((b.dir / "secret.txt").c_str(), 0);
	}
	b.run(c, {"send", "secret.txt open.txt"}, more);
	c.start({"rz", "-q"});
	deadline d;
	EXPECT_EQ(c.wait(d), 0);
	EXPECT_EQ(b.wait(d), 0) << b.log();
	EXPECT_EQ(names(c.dir.path), sv{"open.txt"});
	std::string log = b.log();
	for (const char *line :
	    {"sendfiles: \"secret.txt\": left out: Permission denied\n",
		"sendfiles: \"open.txt\" (5 bytes): sent\n",
		"door: send 324 1\n"})
		EXPECT_THAT(log, HasSubstr(line)) << log;
}

TEST(BridgeTransfer, GetfilesReceivesByteForByteIntoTheDirectory)
{
	zcaller c;
	bbs b;
	mkdir((b.dir / "in").c_str(), 0700);
	std::string one = randombytes(3 << 20, 3), two = randombytes(10, 4);
	writefile(c.dir / "one.bin", one);
	writefile(c.dir / "Two.TXT", two);
	b.run(c, {"get", "in"});
	c.start({"sz", "-q", "one.bin", "Two.TXT"});
	deadline d;
	EXPECT_EQ(c.wait(d), 0);
	EXPECT_EQ(b.wait(d), 0) << b.log();
	EXPECT_TRUE(readfile(b.dir / "in/one.bin") == one) << "one.bin differs";
	EXPECT_EQ(readfile(b.dir / "in/Two.TXT"), two);
	nothingleftbut(b.dir / "in", {"Two.TXT", "one.bin"});
	std::string log = b.log();
	for (const char *line :
	    {"getfiles: \"one.bin\" (3145728 bytes): received\n",
		"getfiles: \"Two.TXT\" (10 bytes): received\n",
		"door: get 324 2\n"})
		EXPECT_THAT(log, HasSubstr(line)) << log;
}

// A name outside the directory ends the transfer (rz's restricted mode),
// nothing written outside; a name that is there is refused, the file
// there as it was, and the transfer goes on.
TEST(BridgeTransfer, GetfilesRefusesNamesOutsideAndNamesThere)
{
	struct {
		const char *what;
		std::string send; // run in the caller's directory "sub"
		sv in;            // the directory's names after it
		int got;
		std::string line;
	} rows[] = {
	    {"a name with ../", "sz -q -f ../out.txt", {"old.txt"}, 0, ""},
	    {"a name there", "sz -q ../old.txt ../new.txt",
		{"new.txt", "old.txt"}, 1,
		"getfiles: \"old.txt\" (4 bytes): refused: a file of that "
		"name is there\n"},
	};
	for (auto &r : rows) {
		SCOPED_TRACE(r.what);
		zcaller c;
		bbs b;
		mkdir((c.dir / "sub").c_str(), 0700);
		mkdir((b.dir / "in").c_str(), 0700);
		writefile(c.dir / "old.txt", "new\n");
		writefile(c.dir / "new.txt", "fresh\n");
		writefile(c.dir / "out.txt", "outside\n");
		writefile(b.dir / "in/old.txt", "old\n");
		b.run(c, {"get", "in"});
		c.start({"sh", "-c", "cd sub && exec " + r.send});
		deadline d;
		c.wait(d);
		EXPECT_EQ(b.wait(d), 0) << b.log();
		EXPECT_EQ(readfile(b.dir / "in/old.txt"), "old\n");
		EXPECT_FALSE(there(b.dir / "out.txt"));
		nothingleftbut(b.dir / "in", r.in);
		if (r.got) {
			EXPECT_EQ(readfile(b.dir / "in/new.txt"), "fresh\n");
		}
		if (!r.line.empty()) {
			EXPECT_THAT(b.log(), HasSubstr(r.line)) << b.log();
		}
		EXPECT_THAT(b.log(),
		    HasSubstr("door: get 324 " + std::to_string(r.got) + "\n"))
		    << b.log();
	}
}

// A getfiles of first.txt (whole) and big.bin, cut short with the
// options more and the caller's hang-up at hangupat (-1: none): the file
// that came whole stays, and the one half received is left neither
// under its name nor anywhere. The log, once ddhost has ended with
// status.
std::string cutshort(long long hangupat, const sv &more, int status,
    long long bigsize, zcaller &c)
{
	bbs b;
	mkdir((b.dir / "in").c_str(), 0700);
	writefile(c.dir / "first.txt", "first\n");
	writefile(c.dir / "big.bin", randombytes(bigsize, 5));
	c.hangupat = hangupat;
	b.run(c, {"get", "in"}, more);
	c.start({"sz", "-q", "first.txt", "big.bin"});
	deadline d;
	EXPECT_EQ(b.wait(d), status) << b.log();
	nothingleftbut(b.dir / "in", {"first.txt"});
	std::string log = b.log();
	EXPECT_THAT(log,
	    HasSubstr("getfiles: \"first.txt\" (6 bytes): received\n"));
	if (hangupat < 0) {
		EXPECT_NE(c.wait(d), 0)
		    << "the caller's sz did not see the end";
	}
	return log;
}

// A caller who hangs up mid-transfer ends it and the session; the file
// half received is not left under its name, nor anywhere.
TEST(BridgeTransfer, AHangUpMidTransferLeavesNoHalfFile)
{
	zcaller c;
	std::string log = cutshort(2 << 20, {}, 96, 8 << 20, c);
	EXPECT_TRUE(c.hungup);
	EXPECT_THAT(log, HasSubstr("\"big.bin\" ("));
	EXPECT_THAT(log, HasSubstr("): not received whole: removed\n"));
	EXPECT_THAT(log, HasSubstr("bridge: the caller's connection ended"));
}

// Past --receive-max the transfer ends and the door goes on, told of the
// file that came whole.
TEST(BridgeTransfer, TheByteBoundStopsABiggerUpload)
{
	zcaller c;
	std::string log =
	    cutshort(-1, {"--receive-max", "1000000"}, 0, 3 << 20, c);
	EXPECT_THAT(log,
	    HasSubstr("getfiles: \"in\": more than 1000000 bytes sent: the "
		      "transfer ended\n"));
	EXPECT_THAT(log, HasSubstr("door: get 324 1\n"));
}

// A local caller on a terminal: its line discipline passes each byte as
// it is for the transfer (no CR made a newline) both ways.
TEST(BridgeTransfer, ALocalCallerOnATerminal)
{
	for (const char *req : {"send", "get"}) {
		SCOPED_TRACE(req);
		zcaller c(true);
		bbs b;
		mkdir((b.dir / "in").c_str(), 0700);
		std::string data = randombytes(1 << 20, 8);
		bool send = *req == 's';
		writefile((send ? b.dir : c.dir) / "crs.bin", data);
		b.run(c, {req, send ? "crs.bin" : "in"});
		c.start(send ? sv{"rz", "-q"} : sv{"sz", "-q", "crs.bin"});
		deadline d;
		EXPECT_EQ(c.wait(d), 0);
		EXPECT_EQ(b.wait(d), 0) << b.log();
		EXPECT_TRUE(readfile(send ? c.dir / "crs.bin"
					  : b.dir / "in/crs.bin") == data)
		    << "crs.bin differs";
		EXPECT_THAT(b.log(),
		    HasSubstr(std::string("door: ") + req + " 324 1\n"))
		    << b.log();
	}
}

// A transfer in which nothing moves for the idle time ends as idle.
TEST(BridgeTransfer, AStalledTransferEndsAtTheIdleLimit)
{
	struct {
		const char *what;
		sv door, prog;
	} rows[] = {
	    {"sendfiles", {"send", "big.bin"}, {"rz", "-q"}},
	    {"getfiles", {"get", "in"}, {"sz", "-q", "big.bin"}},
	};
	for (auto &r : rows) {
		SCOPED_TRACE(r.what);
		zcaller c;
		bbs b;
		mkdir((b.dir / "in").c_str(), 0700);
		// The file sent, on the side that sends it.
		writefile((*r.door[0].c_str() == 's' ? b.dir : c.dir) /
			"big.bin",
		    randombytes(8 << 20, 7));
		c.stallat = 100000;
		b.run(c, r.door, {"--idle", "2"});
		c.start(r.prog);
		deadline d;
		EXPECT_EQ(b.wait(d), 97) << b.log();
		EXPECT_THAT(b.log(), HasSubstr("bridge: the caller was idle"));
		nothingleftbut(b.dir / "in", {});
	}
}

// Without lrzsz, the door is told 0 and the log says why.
TEST(BridgeTransfer, WithoutLrzsz)
{
	for (const char *req : {"send", "get"}) {
		SCOPED_TRACE(req);
		zcaller c;
		bbs b;
		mkdir((b.dir / "in").c_str(), 0700);
		writefile(b.dir / "a.txt", "a\n");
		b.run(c, {req, *req == 's' ? "a.txt" : "in"}, {},
		    {"PATH=/nonexistent"});
		deadline d;
		EXPECT_EQ(b.wait(d), 0) << b.log();
		std::string log = b.log();
		EXPECT_THAT(log,
		    HasSubstr(*req == 's'
			    ? "sendfiles: sz is not installed (Debian's "
			      "lrzsz): nothing sent\n"
			    : "getfiles: rz is not installed (Debian's lrzsz): "
			      "nothing received\n"))
		    << log;
		EXPECT_THAT(log,
		    HasSubstr(std::string("door: ") + req + " 324 0\n"));
		nothingleftbut(b.dir / "in", {});
	}
}

} // namespace
