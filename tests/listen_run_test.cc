// ddhost as a telnet door server (--listen), as a newcomer tries a door
// with it and a sysop offers one: real telnet clients, on terminals of
// their own and in tmux, and raw TCP callers; its signals and its nodes.
// Every test here carries the console label.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "io.h"
#include "telnetutil.h"
#include "testutil.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

using sv = std::vector<std::string>;

bool there(const std::string &path)
{
	struct stat st;
	return lstat(path.c_str(), &st) == 0;
}

// The server, started in a directory of its own with its log in "log",
// on count nodes no other test uses, up once it has said where it
// listens; killed, if still running, at the end of scope.
struct server : process {
	tmpdir dir;
	long first = std::stol(numbernode());
	int count;
	int port = 0;
	server(const sv &args, const sv &door, int n = 3) : count(n)
	{
		std::string nodes = std::to_string(first) + "-" +
		    std::to_string(first + count - 1);
		sv v = {DDHOST, "--listen", "127.0.0.1:0", "--nodes", nodes,
		    "-o", "log"};
		v.insert(v.end(), args.begin(), args.end());
		v.push_back("--");
		v.insert(v.end(), door.begin(), door.end());
		runopts o;
		o.dir = dir.path;
		o.inpath = "/dev/null";
		o.outpath = dir / "out";
		o.errpath = dir / "err";
		start(v, o);
		const std::string said = "ddhost: listening at 127.0.0.1:";
		for (deadline d; port == 0; usleep(10000)) {
			std::string err = readfile(dir / "err");
			size_t at = err.find(said);
			if (at != std::string::npos &&
			    err.find('\n', at) != std::string::npos)
				port = atoi(err.c_str() + at + said.size());
			else if (ended(pid) || d.left() == 0)
				throw std::runtime_error(
				    "ddhost did not listen: " + err);
		}
	}
	~server()
	{
		stop();
		for (int i = 0; i < count; i++)
			unlink(emupath(node(i)).c_str());
	}
	std::string node(int i) const { return std::to_string(first + i); }
	std::string rawlog() { return readfile(dir / "log"); }
	std::string log() { return logbody(rawlog()); }
	// Waits until the log has line (after its time and node); false at d.
	bool logged(const std::string &line, const deadline &d)
	{
		while (rawlog().find(line) == std::string::npos)
			if (d.left() == 0)
				return false;
			else
				usleep(10000);
		return true;
	}
	// The line "node N WHAT" of a session's log, or of the server's
	// ("node A-B listen: ...").
	std::string nodeline(int i, const std::string &what)
	{
		return " node " + node(i) + " " + what + "\n";
	}
	std::string serverline(const std::string &what)
	{
		return " node " + std::to_string(first) + "-" +
		    std::to_string(first + count - 1) + " listen: " + what +
		    "\n";
	}
};

// A caller's raw TCP connection: the bytes sent as a client would, and
// what comes back.
struct tcpcaller {
	int fd = -1;
	std::string got;
	explicit tcpcaller(int port)
	{
		fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
		sockaddr_in a = {};
		a.sin_family = AF_INET;
		a.sin_port = htons((uint16_t)port);
		a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
		if (fd < 0 || connect(fd, (sockaddr *)&a, sizeof a) < 0)
			throw std::runtime_error("connect");
	}
	~tcpcaller()
	{
		if (fd >= 0)
			close(fd);
	}
	tcpcaller(const tcpcaller &) = delete;
	tcpcaller &operator=(const tcpcaller &) = delete;
	void send(const std::string &s)
	{
		ASSERT_EQ(dd_writeall(fd, s.data(), s.size()), 0);
	}
	// Reads until want has come; false if it has not by d.
	bool waitfor(const std::string &want, const deadline &d)
	{
		while (got.find(want) == std::string::npos)
			if (readsome(fd, &got, d.left()) <= 0)
				return false;
		return true;
	}
	// Reads to the end of the connection; false if it has not come by d.
	bool waitend(const deadline &d)
	{
		for (;;) {
			ssize_t n = readsome(fd, &got, d.left());
			if (n == 0)
				return true;
			if (n < 0)
				return false;
		}
	}
	void hangup()
	{
		close(fd);
		fd = -1;
	}
};

// What the server says first: it echoes, and takes keys one at a time.
const std::string opening = tnbytes({255, 251, 1, 255, 251, 3});

// The processes below pid, as /proc tells.
std::vector<pid_t> descendants(pid_t pid)
{
	std::vector<pid_t> found = {pid};
	for (size_t i = 0; i < found.size(); i++) {
		std::string path = "/proc/" + std::to_string(found[i]) +
		    "/task/" + std::to_string(found[i]) + "/children";
		std::istringstream in(readfile(path));
		for (long p; in >> p;)
			found.push_back((pid_t)p);
	}
	found.erase(found.begin());
	return found;
}

// The Show-it of the server: four real telnet clients for three nodes.
// Each of the first three is asked its name (after the probe of its
// terminal, which does not answer: CP437) and is served the quiz on a
// node of its own, all three at once; the fourth is told in one line and
// closed. SIGTERM then ends the server and every session: each door is
// ended, no process of them is left, and nothing in /tmp/dd.
TEST(Listen, FourTelnetCallersOnThreeNodes)
{
	server s({}, {QUIZ, "{node}"});
	deadline d;
	const char *names[] = {"Ann", "Bob", "Cy"};
	std::vector<std::unique_ptr<telnetclient>> tc;
	for (int i = 0; i < 3; i++) {
		tc.push_back(std::make_unique<telnetclient>(s.port));
		// Its session has its node once it asks the terminal.
		ASSERT_TRUE(tc[i]->waitfor("\0337\033[6n", 0, d.left()))
		    << dd_quote(tc[i]->screen);
	}
	telnetclient fourth(s.port);
	EXPECT_TRUE(fourth.waitfor(std::string(telnetbanner) +
		"Every node is in use: please call again later.\r\n"
		"Connection closed by foreign host.\r\n",
	    0, d.left()))
	    << dd_quote(fourth.screen);
	for (int i = 0; i < 3; i++) {
		ASSERT_TRUE(tc[i]->waitfor("What is your name? ", 0, d.left()))
		    << dd_quote(tc[i]->screen) << s.log();
		ASSERT_TRUE(tc[i]->waitkeys());
		tc[i]->type(std::string(names[i]) + "\r");
	}
	for (int i = 0; i < 3; i++) {
		std::string greeting = std::string("Welcome, ") + names[i] +
		    ". What shall I call you? ";
		EXPECT_TRUE(tc[i]->waitfor(greeting, 0, d.left()))
		    << dd_quote(tc[i]->screen) << s.log();
		EXPECT_TRUE(there(emupath(s.node(i))));
		EXPECT_THAT(s.rawlog(),
		    HasSubstr(s.nodeline(i, "bridge: 127.0.0.1:" +
			std::to_string(s.port) +
			": a caller to be asked their name, telnet from "
			"127.0.0.1:")
				  .substr(0, 80)));
		EXPECT_THAT(s.rawlog(),
		    HasSubstr(s.nodeline(i,
			std::string("bridge: the caller is \"") + names[i] +
			    "\"")));
		EXPECT_THAT(s.rawlog(),
		    HasSubstr(s.nodeline(i,
			"bridge: the caller's terminal is CP437 (the terminal "
			"did not say where its cursor is within 2 seconds)")));
	}
	EXPECT_THAT(s.log(),
	    HasSubstr(" turned away: every node of " + s.node(0) + "-" +
		s.node(2) + " is in use\n"));
	// The three sessions, their doors and the doors' keepers.
	std::vector<pid_t> below = descendants(s.pid);
	EXPECT_EQ(below.size(), 9u);
	kill(s.pid, SIGTERM);
	EXPECT_EQ(s.wait(d), 128 + SIGTERM) << s.log();
	for (pid_t p : below) {
		while (!ended(p) && d.left() > 0)
			usleep(1000);
		EXPECT_TRUE(ended(p)) << p << " still runs";
	}
	for (int i = 0; i < 3; i++) {
		EXPECT_FALSE(there(emupath(s.node(i))));
		EXPECT_TRUE(tc[i]->waitfor("Connection closed by foreign host.",
		    0, d.left()))
		    << dd_quote(tc[i]->screen);
		EXPECT_THAT(s.rawlog(),
		    HasSubstr(s.nodeline(i, "bridge: door killed by signal 15")));
	}
	std::string log = s.log();
	EXPECT_THAT(log, HasSubstr("listen: SIGTERM: ending 3 sessions\n"));
	EXPECT_THAT(log, HasSubstr("listen: ended\n"));
	EXPECT_EQ(readfile(s.dir / "err"),
	    "ddhost: listening at 127.0.0.1:" + std::to_string(s.port) +
		"\n");
}

} // namespace
