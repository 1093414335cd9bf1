// ddhost as a bridge, run as another BBS runs a door: a drop file, and
// the caller's connection, a telnet socket passed on by the BBS or
// standard input and output on a terminal. The callers are a real
// telnet client, a terminal typed at, and a socket the test writes raw
// bytes to. Every test here carries the console label.

#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <random>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "bridge.h"
#include "dropfiles.h"
#include "io.h"
#include "telnetutil.h"
#include "testutil.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

using sv = std::vector<std::string>;

const int iac = 255;

// A node number that no other test uses: drop files give numbers.
std::string numbernode()
{
	static std::mt19937 r{std::random_device{}()};
	return std::to_string(100000000 + r() % 800000000);
}

// A BBS's side: a directory with the drop file, and ddhost run there on
// it as the BBS runs a door. The caller's socket is passed at descriptor
// 7; a local caller is a new terminal.
struct bbs : process {
	tmpdir dir;
	std::string node = uniquenode();

	~bbs()
	{
		stop();
		unlink(emupath(node).c_str());
	}
	sv argv(const sv &args, const sv &door)
	{
		sv v = {DDHOST};
		v.insert(v.end(), args.begin(), args.end());
		v.insert(v.end(), door.begin(), door.end());
		return v;
	}
	// ddhost with the caller's socket sock at descriptor 7, its output
	// in "out".
	void run(int sock, const sv &args, const sv &door)
	{
		start(sock, argv(args, door));
	}
	// The command v so, with env (NAME=VALUE) added to its environment.
	void start(int sock, const sv &v, const sv &env = {})
	{
		runopts o;
		o.dir = dir.path;
		o.inpath = "/dev/null";
		o.outpath = o.errpath = dir / "out";
		o.sock = sock;
		o.env = env;
		process::start(v, o);
	}
	// ddhost as the BBS runs it for a telnet caller on sock: a
	// DOOR32.SYS of comm type 2, the log in "log", the options more
	// before the node.
	void telnet(int sock, const sv &door, const sv &more = {})
	{
		writefile(dir / "DOOR32.SYS", door32());
		sv args = {"--dropfile", "DOOR32.SYS", "-o", "log"};
		args.insert(args.end(), more.begin(), more.end());
		args.insert(args.end(), {node, "--"});
		run(sock, args, door);
	}
	// A command (ddhost, or a shell that runs it) on a new terminal,
	// the local caller's.
	void runlocal(const sv &cmd) { process::start(cmd, onterminal(dir.path)); }
	std::string log() { return readfile(dir / "log"); }
	std::string out() { return readfile(dir / "out"); }
};

// The test's own connection to the bridge's node: closed with its request
// unread, and the log says why.
static void strangerrefused(bbs &b, const std::string &why)
{
	{
		linkhandle stranger(b.node);
		ASSERT_TRUE(stranger.d);
		EXPECT_EQ(dd_changestatus(stranger, "mine now"), 1);
		EXPECT_LE(dd_lastexchange(), 0);
	}
	EXPECT_THAT(b.log(),
	    HasSubstr("bridge: refused a connection from pid " +
		std::to_string(getpid()) + " uid " + std::to_string(geteuid()) +
		": " + why + "\n"));
}

// The BBS's end of a raw caller: bytes as a telnet client would send
// them, and what the bridge sends back.
struct rawcaller {
	int fd[2] = {-1, -1}; // the test's, the one passed on
	std::string got;
	rawcaller()
	{
		if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fd) < 0)
			throw std::runtime_error("socketpair");
	}
	~rawcaller()
	{
		for (int f : fd)
			if (f >= 0)
				close(f);
	}
	void send(const std::string &s)
	{
		ASSERT_EQ(dd_writeall(fd[0], s.data(), s.size()), 0);
	}
	// Reads until want has come; false if it has not by d.
	bool waitfor(const std::string &want, const deadline &d)
	{
		while (got.find(want) == std::string::npos)
			if (readsome(fd[0], &got, d.left()) <= 0)
				return false;
		return true;
	}
	// The bridge's end of the socket goes: the caller is gone.
	void hangup()
	{
		close(fd[0]);
		fd[0] = -1;
	}
};

// A server's opening to a telnet client: it echoes, and takes keys one at
// a time. A BBS says it at login; the bridge only with --echo negotiate.
const std::string opening = tnbytes({iac, 251, 1, iac, 251, 3});

// What a BBS does when telnet connects, before any door: its opening,
// and the client in character mode.
void bbslogin(int sock, telnetclient &tc)
{
	ASSERT_TRUE(tc.waitfor(telnetbanner)) << dd_quote(tc.screen);
	ASSERT_EQ(dd_writeall(sock, opening.data(), opening.size()), 0);
	ASSERT_TRUE(tc.waitkeys()) << dd_quote(tc.screen);
	// The client's answers are the BBS's, not the door's.
	std::string answers;
	while (answers.size() < 6 && readsome(sock, &answers, 5000) > 0)
		;
}

TEST(Bridge, QuizOverTelnet)
{
	tcplistener l;
	telnetclient tc(l.port);
	int sock = l.accept(10000);
	ASSERT_GE(sock, 0) << "telnet did not connect: " << dd_quote(tc.screen);
	// The BBS has the client in character mode, and echoes: so does the
	// bridge at a prompt.
	bbslogin(sock, tc);
	size_t from = tc.screen.size();
	bbs b;
	b.telnet(sock, {QUIZ, b.node}, {"--log-keys"});
	ASSERT_TRUE(tc.waitfor("call you? ", from)) << dd_quote(tc.screen);
	tc.type("Janey\r");
	ASSERT_TRUE(tc.waitfor("any key: ", from)) << dd_quote(tc.screen);
	tc.type("y");
	ASSERT_TRUE(tc.waitfor("Bye!\r\n", from)) << dd_quote(tc.screen);
	EXPECT_EQ(b.wait(), 0) << b.out();
	EXPECT_EQ(dd_quote(tc.screen.substr(from)),
	    dd_quote("Welcome, Jane Doe. What shall I call you? Janey\r\n"
		     "\r\nHello, Janey! Press any key: \r\n"
		     "You pressed 'y'. Bye!\r\n"));
	std::string log = b.log();
	for (const char *line :
	    {"host: changestatus str=\"Quiz: asking\"\n",
		"host: value 103 get -> \"Jane Doe\"\n",
		"host: prompt data1=30 data2=0 str=\"What shall I call you? \" "
		"-> \"Janey\"\n",
		"host: hotkey data1=0 -> 121\n", "host: close\n",
		"bridge: door exited with status 0\n"})
		EXPECT_THAT(log, HasSubstr(line)) << line << log;
	EXPECT_EQ(b.out(), ""); // nothing on the BBS's standard output

	// The BBS gets its socket back as it gave it, the caller still on.
	int flags = fcntl(sock, F_GETFL), oob = -1;
	socklen_t len = sizeof oob;
	getsockopt(sock, SOL_SOCKET, SO_OOBINLINE, &oob, &len);
	EXPECT_EQ(flags & O_NONBLOCK, 0);
	EXPECT_EQ(oob, 0);
	from = tc.screen.size();
	ASSERT_EQ(dd_writeall(sock, "Back at the BBS\r\n", 17), 0);
	EXPECT_TRUE(tc.waitfor("Back at the BBS\r\n", from))
	    << dd_quote(tc.screen);
	close(sock);
}

// Commands the client sends, typed at its prompt: none is a key, and
// the urgent byte of its synch does not arrive alone.
TEST(Bridge, TelnetCommandsNeverReachTheDoor)
{
	tcplistener l;
	telnetclient tc(l.port);
	int sock = l.accept(10000);
	ASSERT_GE(sock, 0) << "telnet did not connect: " << dd_quote(tc.screen);
	bbslogin(sock, tc);
	bbs b;
	b.telnet(sock, {TRIVIA, b.node}, {"--log-keys"});
	close(sock);
	ASSERT_TRUE(tc.waitfor("record? ")) << dd_quote(tc.screen);
	tc.type("3");
	for (const char *cmd : {"send ayt", "send nop", "send synch", "send ip",
		 "send brk", "send ao", "send ec", "send el"}) {
		size_t from = tc.screen.size();
		tc.type("\x1d");
		ASSERT_TRUE(tc.waitfor("telnet> ", from))
		    << dd_quote(tc.screen);
		tc.type(std::string(cmd) + "\r");
		ASSERT_TRUE(tc.waitkeys()) << "the client stays at its prompt";
	}
	tc.type("24\r");
	ASSERT_TRUE(tc.waitfor("any key: ")) << dd_quote(tc.screen);
	tc.type("\r");
	ASSERT_TRUE(tc.waitfor("Bye!\r\n")) << dd_quote(tc.screen);
	EXPECT_EQ(b.wait(), 0) << b.log();
	EXPECT_THAT(tc.screen, HasSubstr("Right, Jane Doe!"))
	    << dd_quote(tc.screen);
	std::string log = b.log();
	EXPECT_THAT(log, HasSubstr("str=\"\" -> \"324\"\n"));
	// Enter, CR NUL from this client, is the one key 13.
	EXPECT_THAT(log, HasSubstr("host: hotkey data1=0 -> 13\n"));
}

// Bytes a client may send, between the keys of an answer: only the keys
// reach the door.
TEST(Bridge, ACallersBytesAreKeysOrTelnetCommands)
{
	const std::string bs(1, '\b');
	struct {
		const char *what;
		std::string bytes; // typed at the prompt, then "\r"
		std::string typed; // what the door gets
	} rows[] = {
	    {"plain", "324", "324"},
	    {"negotiation",
		tnbytes(
		    {'3', iac, 251, 24, iac, 253, 31, '2', iac, 254, 1, '4'}),
		"324"},
	    {"a subnegotiation with IAC IAC inside",
		tnbytes({'3', iac, 250, 31, 0, 80, iac, iac, 24, iac, 240, '2',
		    '4'}),
		"324"},
	    {"two-byte commands",
		tnbytes(
		    {iac, 241, '3', iac, 242, '2', iac, 246, iac, 244, '4'}),
		"324"},
	    {"IAC IAC is the key 255", tnbytes({'3', iac, iac, '2'}),
		"3\xff"
		"2"},
	    {"backspace and cursor keys", "33" + bs + "2\x1b[D4", "324"},
	    {"a line past the length is cut", "3245", "324"},
	};
	for (auto &r : rows) {
		SCOPED_TRACE(r.what);
		rawcaller c;
		bbs b;
		b.telnet(c.fd[1], {TRIVIA, b.node},
		    {"--echo", "negotiate", "--log-keys"});
		close(c.fd[1]);
		c.fd[1] = -1;
		deadline d;
		ASSERT_TRUE(c.waitfor("record? ", d)) << dd_quote(c.got);
		EXPECT_EQ(c.got.rfind(opening, 0), 0u) << dd_quote(c.got);
		c.send(r.bytes + "\r\0");
		ASSERT_TRUE(c.waitfor("any key: ", d)) << dd_quote(c.got);
		c.send("x");
		ASSERT_TRUE(c.waitfor("Bye!\r\n", d)) << dd_quote(c.got);
		EXPECT_EQ(b.wait(d), 0) << b.log();
		EXPECT_THAT(b.log(),
		    HasSubstr("str=\"\" -> " + dd_quote(r.typed) + "\n"))
		    << b.log();
	}
}

// The BBS's telnet session as the bridge leaves it: by default the bridge
// says no telnet command of its own and answers none of the client's, and
// echoes at a prompt as the BBS did; with --echo client it echoes nothing;
// with --echo negotiate it asks for its echo and takes it back at the end.
TEST(Bridge, TheTelnetSessionIsTheBbss)
{
	const std::string said = "Welcome, Jane Doe. What shall I call you? ";
	const std::string rest =
	    "\r\nHello, ab! Press any key: \r\nYou pressed 'k'. Bye!\r\n";
	struct {
		const char *mode;
		std::string answers; // the client's to an opening
		std::string whole;   // everything the caller gets
	} rows[] = {
	    {"server", "", said + "ab\r\n" + rest},
	    {"client", "", said + rest},
	    {"negotiate", tnbytes({iac, 253, 1, iac, 253, 3}),
		opening + said + "ab\r\n" + rest +
		    tnbytes({iac, 252, 1, iac, 252, 3})},
	    // A client that never answers the offer (a raw socket's) is
	    // echoed to all the same, and nothing is taken back.
	    {"negotiate", "", opening + said + "ab\r\n" + rest},
	};
	for (auto &r : rows) {
		SCOPED_TRACE(r.mode);
		rawcaller c;
		bbs b;
		b.telnet(c.fd[1], {QUIZ, b.node}, {"--echo", r.mode});
		close(c.fd[1]);
		c.fd[1] = -1;
		deadline d;
		ASSERT_TRUE(c.waitfor("call you? ", d)) << dd_quote(c.got);
		// Negotiation the bridge does not answer unless it negotiates.
		c.send(r.answers + "a" + tnbytes({iac, 253, 24, iac, 251, 31}) +
		    "b\r");
		ASSERT_TRUE(c.waitfor("any key: ", d)) << dd_quote(c.got);
		c.send("k");
		EXPECT_EQ(b.wait(d), 0) << b.log();
		while (readsome(c.fd[0], &c.got, d.left()) > 0)
			;
		std::string refused = std::string(r.mode) == "negotiate"
		    ? tnbytes({iac, 252, 24, iac, 254, 31})
		    : "";
		std::string whole = r.whole;
		if (!refused.empty())
			whole.insert(opening.size() + said.size(), refused);
		EXPECT_EQ(dd_quote(c.got), dd_quote(whole));
	}
}

// A terminal passed on as standard input and output, comm type 0: the
// door's text as it was sent, the caller's keys echoed by the bridge,
// and the terminal as it was once the bridge is done.
TEST(Bridge, TriviaOnStandardInputAndOutput)
{
	bbs b;
	writefile(b.dir / "DOOR32.SYS", door32({{1, "0"}, {2, "0"}}));
	// The shell shows the terminal's settings before and after.
	b.runlocal(
	    {"/bin/sh", "-c", "stty -g; \"$@\"; echo \" status $?\"; stty -g",
		"sh", DDHOST, "--dropfile", "DOOR32.SYS", "-o", "log", b.node,
		"--", TRIVIA, b.node});
	ASSERT_GE(b.pid, 0);
	deadline d;
	b.see("record? ", d);
	b.type("324\r");
	b.see("any key: ", d);
	b.type("q");
	b.see("Bye!\r\n", d);
	EXPECT_EQ(b.wait(d), 0);
	std::string s = b.screen;
	size_t nl = s.find("\r\n");
	ASSERT_NE(nl, std::string::npos) << dd_quote(s);
	std::string before = s.substr(0, nl);
	EXPECT_EQ(dd_quote(s.substr(nl + 2)),
	    dd_quote("Welcome, Jane Doe. How many bytes has a door's "
		     "record? 324\r\n\r\nRight, Jane Doe! Press any key: "
		     "\r\nBye!\r\n status 0\r\n" +
		before + "\r\n"));
	// What the caller typed is not in the log: how much is. (The node's
	// name is random and may hold the digits, so the answer is looked
	// for as the log would quote it.)
	EXPECT_THAT(b.log(), HasSubstr("str=\"\" -> (3 characters typed)\n"));
	EXPECT_THAT(b.log(), HasSubstr("host: hotkey data1=0 -> (a key)\n"));
	EXPECT_THAT(b.log(), Not(HasSubstr("\"324\""))) << b.log();
	EXPECT_THAT(b.log(), Not(HasSubstr("\"q\""))) << b.log();
	struct stat st;
	ASSERT_EQ(stat((b.dir / "log").c_str(), &st), 0);
	EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// A local caller's control keys are keys for the door: none of them
// signals, stops or freezes the bridge's terminal.
TEST(Bridge, ALocalCallersControlKeysReachTheDoor)
{
	struct {
		const char *what;
		std::string key;
		int code;
	} rows[] = {
	    {"Ctrl-C", "\x03", 3},
	    {"Ctrl-\\", "\x1c", 28},
	    {"Ctrl-Z", "\x1a", 26},
	    {"Ctrl-S", "\x13", 19},
	};
	for (auto &r : rows) {
		SCOPED_TRACE(r.what);
		bbs b;
		writefile(b.dir / "DOOR32.SYS", door32({{1, "0"}, {2, "0"}}));
		b.runlocal({DDHOST, "--dropfile", "DOOR32.SYS", "-o", "log",
		    "--log-keys", b.node, "--", TRIVIA, b.node});
		deadline d;
		b.see("record? ", d);
		b.type("324\r");
		b.see("any key: ", d);
		b.type(r.key);
		b.see("Bye!\r\n", d);
		EXPECT_EQ(b.wait(d), 0) << b.log();
		EXPECT_THAT(b.log(),
		    HasSubstr("host: hotkey data1=0 -> " +
			std::to_string(r.code) + "\n"))
		    << b.log();
	}
}

TEST(Bridge, ADroppedCallerEndsTheDoorAtOnce)
{
	tcplistener l;
	telnetclient tc(l.port);
	int sock = l.accept(10000);
	ASSERT_GE(sock, 0) << "telnet did not connect: " << dd_quote(tc.screen);
	bbs b;
	b.telnet(sock, {QUIZ, b.node});
	ASSERT_TRUE(tc.waitfor("call you? ")) << dd_quote(tc.screen);
	// The BBS keeps its copy of the socket: the end is the caller's.
	kill(tc.pid, SIGKILL);
	EXPECT_EQ(b.wait(), 96) << b.log();
	close(sock);
	std::string log = b.log();
	EXPECT_THAT(log,
	    HasSubstr("host: prompt data1=30 data2=0 str=\"What shall I "
		      "call you? \" (link closed)\n"
		      "bridge: the caller's connection ended: link "
		      "closed\n"))
	    << log;
	// The door's exchange got nothing, as when a host hangs up, and it
	// ended on its own.
	EXPECT_THAT(log, HasSubstr("bridge: door exited with status 1\n"));
}

// A door that goes on after its link was closed gets SIGTERM, and one
// that ignores that, SIGKILL; with it goes every process of its session,
// here the sleep its shell started.
TEST(Bridge, ADoorThatStaysIsKilled)
{
	rawcaller c;
	bbs b;
	b.telnet(c.fd[1],
	    {"/bin/sh", "-c",
		"trap '' TERM; \"$0\" \"$1\"; echo $$ >sh.pid; sleep 30 & "
		"echo $! >sleep.pid; wait",
		QUIZ, b.node});
	deadline d;
	ASSERT_TRUE(c.waitfor("call you? ", d)) << dd_quote(c.got);
	c.hangup();
	EXPECT_EQ(b.wait(d), 96) << b.log();
	std::string log = b.log();
	EXPECT_THAT(log,
	    HasSubstr("bridge: the caller's connection ended: link "
		      "closed\n"
		      "bridge: the door still runs: SIGTERM\n"
		      "bridge: the door still runs: SIGKILL\n"
		      "bridge: door killed by signal 9\n"))
	    << log;
	for (const char *f : {"sh.pid", "sleep.pid"}) {
		pid_t p = (pid_t)atol(readfile(b.dir / f).c_str());
		ASSERT_GT(p, 0) << f;
		EXPECT_EQ(kill(p, 0), -1) << f << " still runs";
	}
}

// At a prompt and at a hotkey alike.
TEST(Bridge, AnIdleCallerIsToldAndTheDoorEnds)
{
	struct {
		const char *at, *typed, *shown;
	} rows[] = {
	    // A key resets the clock; keys that never come end the door.
	    {"a prompt", "J", "call you? J"},
	    {"a hotkey", "Janey\r", "Press any key: "},
	};
	for (auto &r : rows) {
		SCOPED_TRACE(r.at);
		rawcaller c;
		bbs b;
		b.telnet(c.fd[1], {QUIZ, b.node}, {"--idle", "2"});
		deadline d;
		ASSERT_TRUE(c.waitfor("call you? ", d)) << dd_quote(c.got);
		c.send(r.typed);
		ASSERT_TRUE(c.waitfor(r.shown, d)) << dd_quote(c.got);
		std::string told = "\r\n\r\nNo key for 2 seconds: the door "
				   "has closed.\r\n";
		EXPECT_TRUE(c.waitfor(r.shown + told, d)) << dd_quote(c.got);
		EXPECT_EQ(b.wait(d), 97) << b.log();
		EXPECT_THAT(b.log(),
		    HasSubstr("bridge: no key came for the idle time: link "
			      "closed\n"))
		    << b.log();
		EXPECT_THAT(b.log(),
		    HasSubstr("bridge: door exited with status 1\n"));
	}
}

// The idle time counts only while a key is awaited: a door busy for
// longer (here before its prompt, the caller's answers typed ahead) is
// not ended as idle.
TEST(Bridge, ABusyDoorIsNotIdle)
{
	rawcaller c;
	bbs b;
	b.telnet(c.fd[1],
	    {"/bin/sh", "-c", "sleep 2; exec \"$0\" \"$1\"", QUIZ, b.node},
	    {"--idle", "1"});
	c.send("Janey\ry");
	deadline d;
	ASSERT_TRUE(c.waitfor("Bye!\r\n", d)) << dd_quote(c.got);
	EXPECT_EQ(b.wait(d), 0) << b.log();
	EXPECT_EQ(b.log().find("no key came"), std::string::npos) << b.log();
}

// Each key restarts the idle time: keys typed one at a time, each well
// within the idle time of the one before, keep the caller for longer
// than it, and the cut comes no sooner than the idle time after the last.
TEST(Bridge, EveryKeyRestartsTheIdleTime)
{
	rawcaller c;
	bbs b;
	b.telnet(c.fd[1], {QUIZ, b.node}, {"--idle", "2"});
	deadline d;
	ASSERT_TRUE(c.waitfor("call you? ", d)) << dd_quote(c.got);
	const std::string keys = "Janeydoe";
	long long last = 0;
	for (char k : keys) {
		last = emunow();
		c.send(std::string(1, k));
		usleep(300000);
	}
	std::string told = "\r\n\r\nNo key for 2 seconds: the door has "
			   "closed.\r\n";
	ASSERT_TRUE(c.waitfor(told, d)) << dd_quote(c.got);
	EXPECT_GE(emunow() - last, 2000);
	// Every key was echoed, before the cut.
	EXPECT_THAT(c.got, HasSubstr("call you? " + keys + told))
	    << dd_quote(c.got);
	EXPECT_EQ(b.wait(d), 97) << b.log();
}

// DOOR.SYS's seconds left, on a terminal: the door ends when they do,
// whatever it waits for.
TEST(Bridge, TheCallersTimeRunsOut)
{
	bbs b;
	writefile(b.dir / "DOOR.SYS", doorsys({{18, "2"}}));
	b.runlocal({DDHOST, "--dropfile", "DOOR.SYS", "-o", "log", b.node, "--",
	    QUIZ, b.node});
	ASSERT_GE(b.pid, 0);
	deadline d;
	b.see("call you? ", d);
	b.see("Your time is up: the door has closed.\r\n", d);
	EXPECT_EQ(b.wait(d), 98) << b.log();
	EXPECT_THAT(b.log(),
	    HasSubstr("bridge: DOOR.SYS: caller \"Jane Doe\", "
		      "standard input and output, 2 seconds left"))
	    << b.log();
	EXPECT_THAT(b.log(),
	    HasSubstr("bridge: the caller's time is up: link "
		      "closed\n"))
	    << b.log();
	// Never the password, anywhere.
	EXPECT_EQ(b.log().find("s3cret"), std::string::npos);
	EXPECT_EQ(b.screen.find("s3cret"), std::string::npos);
}

// The time left never cuts a door that asks nothing of the caller: a
// door busy past it, then greeting the caller, does its whole work. One
// that then waits for a key is cut at once, the caller told.
TEST(Bridge, TheCallersTimeEndsOnlyADoorThatWaitsForThem)
{
	struct {
		const char *door;
		int status;
		const char *screen;
	} rows[] = {
	    {HELLO, 0, "Hello, Jane Doe!\r\n"},
	    {QUIZ, 98, "Your time is up: the door has closed.\r\n"},
	};
	for (auto &r : rows) {
		SCOPED_TRACE(r.door);
		bbs b;
		writefile(b.dir / "DOOR.SYS", doorsys({{18, "1"}}));
		b.runlocal({DDHOST, "--dropfile", "DOOR.SYS", "-o", "log",
		    b.node, "--", "/bin/sh", "-c", "sleep 2; exec \"$0\" \"$1\"",
		    r.door, b.node});
		ASSERT_GE(b.pid, 0);
		deadline d;
		b.see(r.screen, d);
		EXPECT_EQ(b.wait(d), r.status) << b.log();
		EXPECT_EQ(b.log().find("time is up") != std::string::npos,
		    r.status == 98)
		    << b.log();
	}
}

TEST(Bridge, AFloodedPromptDropsTheCaller)
{
	rawcaller c;
	bbs b;
	b.telnet(c.fd[1], {QUIZ, b.node});
	deadline d;
	ASSERT_TRUE(c.waitfor("call you? ", d)) << dd_quote(c.got);
	c.send(std::string(lemaxkeys + 10, 'x'));
	EXPECT_EQ(b.wait(d), 99) << b.log();
	EXPECT_TRUE(c.waitfor("\r\n\r\nToo many keys without an Enter: the "
			      "door has closed.\r\n",
	    d))
	    << dd_quote(c.got.substr(c.got.size() - 80));
	EXPECT_THAT(b.log(),
	    HasSubstr("bridge: the caller sent a prompt too many keys "
		      "without an Enter and is dropped: link "
		      "closed\n"))
	    << b.log();
}

// The node's socket serves the door and what it starts, nobody else:
// another process of the same user is refused, and the door still served.
TEST(Bridge, OnlyItsOwnDoorMayConnect)
{
	rawcaller c;
	bbs b;
	// The door's shell waits for the test (for a file "go", forty
	// seconds at most), then starts the door as its child.
	b.telnet(c.fd[1],
	    {"/bin/sh", "-c",
		"i=0; while [ ! -e go ] && [ $i -lt 4000 ]; do sleep 0.01; "
		"i=$((i + 1)); done; \"$0\" \"$1\"; exit $?",
		HELLO, b.node},
	    {"--echo", "negotiate"});
	deadline d;
	ASSERT_TRUE(c.waitfor(opening, d)) << dd_quote(c.got);
	struct stat st;
	ASSERT_EQ(stat(emupath(b.node).c_str(), &st), 0);
	EXPECT_EQ(st.st_mode & 0777, 0600u);
	EXPECT_EQ(st.st_uid, geteuid());
	strangerrefused(b, "not the door nor a process it started");
	writefile(b.dir / "go", "");
	ASSERT_TRUE(c.waitfor("Hello, Jane Doe!\r\n", d)) << dd_quote(c.got);
	EXPECT_EQ(b.wait(d), 0) << b.log();
	EXPECT_EQ(b.log().find("mine now"), std::string::npos) << b.log();
}

// Keys typed ahead past the 4096 kept wait in the caller's connection:
// ddhost does not poll for them over and over while the door is busy, as
// strace counts its polls (a handful a request, however long the door
// takes).
TEST(Bridge, KeysPastTheBoundWaitUnread)
{
	if (runcmd({"/usr/bin/strace", "-o", "/dev/null", "/bin/true"}).status)
		GTEST_SKIP() << "strace cannot run here";
	rawcaller c;
	bbs b;
	std::string trace = b.dir / "trace";
	writefile(b.dir / "DOOR32.SYS", door32());
	// The door's shell waits for the test (for a file "go", forty
	// seconds at most), then starts the door, which takes no key.
	sv v = {"/usr/bin/env", "ASAN_OPTIONS=detect_leaks=0",
	    "/usr/bin/strace", "-o", trace, "-e", "trace=poll,ppoll", DDHOST,
	    "--dropfile", "DOOR32.SYS", "-o", "log", b.node, "--", "/bin/sh",
	    "-c",
	    "i=0; while [ ! -e go ] && [ $i -lt 4000 ]; do sleep 0.01; "
	    "i=$((i + 1)); done; \"$0\" \"$1\"; exit $?",
	    HELLO, b.node};
	b.start(c.fd[1], v);
	deadline d;
	c.send(std::string(4096 + 1000, 'k'));
	// ddhost takes the keys it keeps; the rest wait in the connection,
	// whose other end the test holds too.
	int unread = -1;
	while (d.left() > 0 &&
	    (ioctl(c.fd[1], FIONREAD, &unread) < 0 || unread > 1000))
		usleep(1000);
	ASSERT_EQ(unread, 1000);
	// The door busy for a tenth of a second, the keys waiting.
	usleep(100000);
	writefile(b.dir / "go", "");
	ASSERT_TRUE(c.waitfor("Hello, Jane Doe!\r\n", d)) << dd_quote(c.got);
	EXPECT_EQ(b.wait(d), 0) << b.log();
	std::string t = readfile(trace);
	int polls = 0;
	for (size_t at = 0; (at = t.find("poll(", at)) != std::string::npos;
	     at++)
		polls++;
	EXPECT_LT(polls, 100) << t.substr(0, 4000);
	RecordProperty("polls", std::to_string(polls));
}

// A field of a process's /proc status in kB (VmRSS, VmHWM), or -1.
long statuskb(pid_t pid, const std::string &field)
{
	std::istringstream in(readfile("/proc/" + std::to_string(pid) + "/status"));
	for (std::string line; std::getline(in, line);)
		if (line.rfind(field + ":", 0) == 0)
			return atol(line.c_str() + field.size() + 1);
	return -1;
}

// Sends bytes made by make (a piece at a time) without reading anything
// back, until most bytes have gone or the bridge has taken nothing for a
// second, as a pipe's writer waits: the count sent.
size_t flood(int fd, const std::function<std::string()> &make, size_t most,
    const deadline &d)
{
	size_t sent = 0;
	std::string piece;
	size_t at = 0;
	while (sent < most && d.left() > 0) {
		if (at == piece.size()) {
			piece = make();
			at = 0;
		}
		size_t len = piece.size() - at;
		if (len > most - sent)
			len = most - sent;
		ssize_t n = send(fd, piece.data() + at, len,
		    MSG_DONTWAIT | MSG_NOSIGNAL);
		if (n > 0) {
			sent += (size_t)n;
			at += (size_t)n;
			continue;
		}
		if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
			break;
		pollfd pf = {fd, POLLOUT, 0};
		if (poll(&pf, 1, 1000) == 0)
			break;
	}
	return sent;
}

// What a hostile caller sends cannot make ddhost grow: its memory after a
// flood of each kind stays within a fixed bound of what it was before.
// (A suite of its own: long, it is not run over and over with the
// terminal tests.)
TEST(HostileCaller, LargeFloodsCannotMakeTheBridgeGrow)
{
	const long boundkb = 16 * 1024;
	const size_t most = 64 << 20;
	auto repeat = [](std::string unit) {
		return [unit] {
			std::string s;
			while (s.size() < 65536)
				s += unit;
			return s;
		};
	};
	struct {
		const char *what;
		sv door;
		std::string before; // sent once the door is at its question
		std::function<std::string()> make;
		size_t most;
		int status; // ddhost's, once the caller has hung up
	} rows[] = {
	    {"DO 24 and DONT 24 over and over, never reading", {QUIZ},
		"", repeat(tnbytes({iac, 253, 24, iac, 254, 24})), most, 96},
	    {"WILL 31 over and over at a hotkey, never reading", {QUIZ},
		"Sam\r", repeat(tnbytes({iac, 251, 31})), most, 96},
	    {"an endless subnegotiation at a hotkey", {QUIZ}, "Sam\r",
		[first = true]() mutable {
			std::string s = first ? tnbytes({iac, 250, 24}) : "";
			first = false;
			return s + std::string(65536, 'B');
		},
		most, 96},
	    {"a caller who never reads while the door writes",
		{CHATTY, "text", "20000"}, "", nullptr, 0, 0},
	    {"200,000 hotkeys", {CHATTY, "keys", "200000"}, "",
		repeat("k"), 200000, 0},
	};
	for (auto &r : rows) {
		SCOPED_TRACE(r.what);
		rawcaller c;
		bbs b;
		sv door = r.door;
		door.insert(door.begin() + 1, b.node);
		b.telnet(c.fd[1], door, {"--echo", "negotiate"});
		close(c.fd[1]);
		c.fd[1] = -1;
		deadline d;
		ASSERT_TRUE(c.waitfor(r.door[0] == QUIZ ? "call you? " : opening,
		    d))
		    << dd_quote(c.got);
		c.send(r.before);
		if (!r.before.empty()) {
			ASSERT_TRUE(c.waitfor("any key: ", d));
		}
		long before = statuskb(b.pid, "VmRSS");
		ASSERT_GT(before, 0);
		size_t sent = r.make ? flood(c.fd[0], r.make, r.most, d) : 0;
		if (!r.make) {
			// The door's text piles up unread, as far as the
			// bridge lets it: a second is long enough to see.
			usleep(1000000);
		}
		long peak = statuskb(b.pid, "VmHWM");
		EXPECT_LT(peak - before, boundkb)
		    << "from " << before << " kB to " << peak << " kB, "
		    << sent << " bytes sent";
		if (r.status == 0 && r.make) {
			EXPECT_EQ(sent, r.most);
		} else {
			c.hangup();
		}
		EXPECT_EQ(b.wait(d), r.status) << b.log();
		RecordProperty(std::string("kB grown, ") + r.what,
		    std::to_string(peak - before));
	}
}

// While the door's session runs, another connection is closed at once,
// with a line in the log, and the door goes on.
TEST(Bridge, ASecondConnectionIsRefusedAtOnce)
{
	rawcaller c;
	bbs b;
	b.telnet(c.fd[1], {QUIZ, b.node});
	deadline d;
	ASSERT_TRUE(c.waitfor("call you? ", d)) << dd_quote(c.got);
	strangerrefused(b, "the door's session runs");
	c.send("Sam\r");
	ASSERT_TRUE(c.waitfor("any key: ", d)) << dd_quote(c.got);
	c.send("k");
	EXPECT_EQ(b.wait(d), 0) << b.log();
	EXPECT_EQ(b.log().find("mine now"), std::string::npos) << b.log();
}

// Another user of the machine (nobody) against root's bridge: what it
// puts at the node's path, or a /tmp/dd of its own, is refused by name,
// never used, and nothing of the caller's reaches it; a socket it left
// there, with no host behind it, root replaces and serves its caller.
TEST(Bridge, AnotherUserOfTheMachine)
{
	if (geteuid() != 0)
		GTEST_SKIP() << "needs root for a second user";
	const std::string nobody = "user nobody (uid 65534)";
	struct {
		const char *what;
		std::function<void(const std::string &path)> plant;
		std::string says; // after the path; empty: served
	} rows[] = {
	    {"a file",
		[](const std::string &p) {
			writefile(p, "x");
			EXPECT_EQ(chown(p.c_str(), 65534, 65534), 0);
		},
		": a file of " + nobody +
		    " stands there, not a host's socket; remove it"},
	    {"a symbolic link",
		[](const std::string &p) {
			EXPECT_EQ(symlink("/etc/passwd", p.c_str()), 0);
			EXPECT_EQ(lchown(p.c_str(), 65534, 65534), 0);
		},
		": a symbolic link of " + nobody +
		    " stands there, not a host's socket; remove it"},
	    {"a socket with no host behind it",
		[](const std::string &p) {
			int fd = socket(AF_UNIX, SOCK_STREAM, 0);
			sockaddr_un sa = {};
			sa.sun_family = AF_UNIX;
			strcpy(sa.sun_path, p.c_str());
			EXPECT_EQ(bind(fd, (sockaddr *)&sa, sizeof sa), 0);
			close(fd);
			EXPECT_EQ(lchown(p.c_str(), 65534, 65534), 0);
		},
		""},
	};
	for (auto &r : rows) {
		SCOPED_TRACE(r.what);
		rawcaller c;
		bbs b;
		std::string path = emupath(b.node);
		r.plant(path);
		b.telnet(c.fd[1], {HELLO, b.node});
		deadline d;
		if (r.says.empty()) {
			EXPECT_TRUE(c.waitfor("Hello, Jane Doe!\r\n", d));
			EXPECT_EQ(b.wait(d), 0) << b.out();
		} else {
			EXPECT_EQ(b.wait(d), 2);
			EXPECT_EQ(b.out(), "ddhost: " + path + r.says + "\n");
		}
		unlink(path.c_str());
	}
	// A host of nobody's listens at the node.
	{
		rawcaller c;
		bbs b;
		pid_t host = foreignhost(b.node);
		b.telnet(c.fd[1], {HELLO, b.node});
		deadline d;
		EXPECT_EQ(b.wait(d), 2);
		EXPECT_EQ(b.out(),
		    "ddhost: " + emupath(b.node) + ": a host of " + nobody +
			" already listens there\n");
		kill(host, SIGKILL);
		waitchild(host, d);
		unlink(emupath(b.node).c_str());
	}
	// While the door runs, nobody cannot reach the node.
	{
		rawcaller c;
		bbs b;
		b.telnet(c.fd[1], {QUIZ, b.node});
		deadline d;
		ASSERT_TRUE(c.waitfor("call you? ", d)) << dd_quote(c.got);
		pid_t pid = fork();
		if (pid == 0) {
			if (setgid(65534) < 0 || setuid(65534) < 0)
				_exit(3);
			doorlink *l = dd_initdoor(b.node.c_str());
			_exit(l ? 1 : errno == EACCES ? 0 : 2);
		}
		int st = waitchild(pid, d);
		EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
		c.send("Sam\rk");
		EXPECT_EQ(b.wait(d), 0) << b.log();
	}
}

// A BBS that runs as root serves the door as another user: the drop file
// and the log are opened as root, the socket and the door are that
// user's.
TEST(Bridge, TheDoorRunsAsTheUserGiven)
{
	if (geteuid() != 0)
		GTEST_SKIP() << "needs root to serve as another user";
	rawcaller c;
	bbs b;
	chmod(b.dir.path.c_str(), 0777);
	b.telnet(c.fd[1],
	    {"/bin/sh", "-c", "id -u >uid; exec \"$0\" \"$1\"",
		publiccopy(HELLO), b.node},
	    {"--user", "nobody"});
	deadline d;
	EXPECT_TRUE(c.waitfor("Hello, Jane Doe!\r\n", d)) << dd_quote(c.got);
	EXPECT_EQ(b.wait(d), 0) << b.log() << b.out();
	EXPECT_EQ(readfile(b.dir / "uid"), "65534\n");
	struct stat st;
	ASSERT_EQ(stat((b.dir / "log").c_str(), &st), 0);
	EXPECT_EQ(st.st_uid, 0u);
}

// A /tmp/dd that another user made first, of either mode, or one that
// anyone may change: the bridge refuses it by name and starts no door.
// Each runs in a mount namespace of its own, whose /tmp/dd is the test's.
TEST(Bridge, ATmpDdOfAnotherUser)
{
	if (geteuid() != 0)
		GTEST_SKIP() << "needs root for a second user and a mount";
	if (runcmd({"/usr/bin/unshare", "--mount", "/bin/true"}).status != 0)
		GTEST_SKIP() << "no mount namespace can be made here";
	struct {
		const char *owner, *mode;
		std::string says;
	} rows[] = {
	    {"nobody", "0700",
		"/tmp/dd: the directory of user nobody (uid 65534), who could "
		"replace the node's socket: remove it, or give it to root "
		"(mode 1777)"},
	    {"nobody", "1777",
		"/tmp/dd: the directory of user nobody (uid 65534), who could "
		"replace the node's socket: remove it, or give it to root "
		"(mode 1777)"},
	    {"nobody", "0777",
		"/tmp/dd: not a directory that only its owner and each file's "
		"may change (make it sticky, mode 1777)"},
	};
	for (auto &r : rows) {
		SCOPED_TRACE(std::string(r.owner) + " " + r.mode);
		bbs b;
		writefile(b.dir / "DOOR32.SYS", door32({{1, "0"}, {2, "0"}}));
		runopts o;
		o.dir = b.dir.path;
		runresult res = runcmd(
		    {"/usr/bin/unshare", "--mount", "--propagation", "private",
			"/bin/sh", "-c",
			"mount -t tmpfs tmpfs /tmp/dd && chown \"$0\" /tmp/dd "
			"&& chmod \"$1\" /tmp/dd && exec \"$2\" --dropfile "
			"DOOR32.SYS \"$3\" -- /bin/sh -c 'touch started' "
			"</dev/null 2>&1",
			r.owner, r.mode, DDHOST, b.node},
		    o);
		EXPECT_EQ(res.status, 2) << res.out;
		EXPECT_EQ(res.out, "ddhost: " + r.says + "\n");
		EXPECT_NE(access((b.dir / "started").c_str(), F_OK), 0);
	}
}

// The caller's connection is the bridge's alone: the door does not
// inherit the socket, reads nothing from the caller and writes to the
// log, in a session of its own (no terminal of the caller's to open).
TEST(Bridge, TheDoorGetsNothingOfTheCallersConnection)
{
	rawcaller c;
	bbs b;
	b.telnet(c.fd[1],
	    {"/bin/sh", "-c",
		"for f in /proc/$$/fd/*; do echo \"fd ${f##*/} $(readlink "
		"$f)\"; done; set -- $(cat /proc/$$/stat); me=$1 sid=$6; "
		"set -- $(cat /proc/$PPID/stat); echo door ids $me $sid $6"});
	EXPECT_EQ(b.wait(), 0) << b.log();
	std::string log = b.log();
	for (std::string fd :
	    {std::string("fd 0 /dev/null\n"), "fd 1 " + b.dir / "log" + "\n",
		"fd 2 " + b.dir / "log" + "\n"})
		EXPECT_THAT(log, HasSubstr(fd)) << fd << log;
	// (Descriptors the test itself inherited may be there too.)
	EXPECT_EQ(log.find("socket:"), std::string::npos) << log;
	// The door leads its own session; the bridge's may be 0 where the
	// session began outside this pid namespace.
	long pid = 0, door = -1, host = -1;
	size_t at = log.find("door ids ");
	ASSERT_NE(at, std::string::npos) << log;
	std::istringstream(log.substr(at + 9)) >> pid >> door >> host;
	EXPECT_GT(pid, 0) << log;
	EXPECT_EQ(door, pid) << log;
	EXPECT_NE(door, host) << log;
}

// What only a BBS can do is not done: each such request is answered as
// the library's unanswered request, and logged as unavailable.
TEST(Bridge, RequestsForABbsAreUnavailable)
{
	rawcaller c;
	bbs b;
	std::string mark = b.dir / "ran";
	b.telnet(c.fd[1], {ASKER, b.node, "touch " + mark},
	    {"-i", "105=3", "-l", "106=5000000000"});
	EXPECT_EQ(b.wait(), 0) << b.log();
	std::string log = b.log(), cmd = dd_quote("touch " + mark);
	for (std::string line : {
		 "host: system data1=5 str=" + cmd + " (unavailable)\n",
		 "host: docmd str=" + cmd + " (unavailable)\n",
		 std::string("host: typefile data1=6 str=\"/etc/passwd\" "
			     "(unavailable)\n"),
		 std::string("host: joinconf data1=7 data2=8 (unavailable)\n"),
		 std::string("host: sendfiles str=\"a.zip\" (unavailable)\n"),
		 std::string("host: pause (unavailable)\n"),
		 std::string("host: value 105 set data2=42 "),
		 std::string("host: value 105 get -> 3\n"),
		 std::string("host: value 106 get -> 5000000000\n"),
		 std::string("host: value 103 get -> \"Jane Doe\"\n"),
		 // DOOR32.SYS has no location.
		 std::string("host: value 104 get -> \"\"\n"),
		 // The door's own output, in the log: what each gave.
		 std::string("system 1\ndocmd 1\ntypefile 6\njoinconf 7\n"
			     "isconfaccess 9\nsendfiles 324\ngetfiles 324\n"
			     "pause 324\ngetlprs 9 8\nsetintval 324\n"
			     "getintval 3\ngetlintval 5000000000\n"
			     "getstrval Jane Doe\nlocation \n"),
	     })
		EXPECT_THAT(log, HasSubstr(line)) << line << log;
	struct stat st;
	EXPECT_LT(lstat(mark.c_str(), &st), 0) << "a command was run";
}

// What a bridge will not do is said at once, the door never started.
TEST(Bridge, RefusesWhatItCannotServe)
{
	tmpdir dir;
	std::string started = dir / "started";
	sv door = {"--", "/bin/sh", "-c", "touch " + started};
	writefile(dir / "regular", "x");
	writefile(dir / "short.sys", "2\r\n7\r\n38400\r\n");
	writefile(dir / "serial.sys", door32({{1, "1"}, {2, "1"}}));
	writefile(dir / "closed.sys", door32({{2, "63"}}));
	writefile(dir / "file.sys", door32({{2, "0"}}));
	writefile(dir / "nonode.sys", door32({{1, "0"}, {2, "0"}, {11, ""}}));
	writefile(dir / "good.sys", door32({{1, "0"}, {2, "0"}}));
	writefile(dir / "CHAIN.TXT", chain());
	std::string d = dir.path + "/";
	struct {
		sv args;
		std::string says;
	} rows[] = {
	    {{"--dropfile", d + "none.sys", "3"},
		d + "none.sys: No such file or directory"},
	    {{"--dropfile", dir.path, "3"}, dir.path + ": not a regular file"},
	    {{"--dropfile", d + "short.sys", "3"},
		d +
		    "short.sys:4: the file ends here; DOOR32.SYS needs 9 "
		    "lines"},
	    {{"--dropfile", d + "serial.sys", "3"},
		d +
		    "serial.sys:1: a serial caller, which the bridge cannot "
		    "serve (comm type 1, or a port past COM4:)"},
	    {{"--dropfile", d + "closed.sys", "3"},
		d +
		    "closed.sys:2: descriptor 63 is not open: the BBS must "
		    "pass its socket to the door"},
	    {{"--dropfile", d + "file.sys", "3"},
		d + "file.sys:2: descriptor 0 is not a socket"},
	    {{"--dropfile", d + "nonode.sys"},
		d +
		    "nonode.sys: no node in it (DOOR32.SYS line 11): give "
		    "NODE before \"--\""},
	    {{"--dropfile", d + "CHAIN.TXT"},
		d +
		    "CHAIN.TXT: no node in it (CHAIN.TXT names none): give "
		    "NODE before \"--\""},
	    {{"--dropfile", d + "good.sys", "--dropformat", "door64", "3"},
		"--dropformat: door32 (DOOR32.SYS), doorsys (DOOR.SYS), "
		"dorinfo (DORINFOx.DEF), chain (CHAIN.TXT), sfdoors "
		"(SFDOORS.DAT), callinfo (CALLINFO.BBS) or doorfile "
		"(DOORFILE.SR), not \"door64\""},
	    {{"--dropfile", d + "good.sys", "--idle", "-1", "3"},
		"--idle: seconds from 0 to 86400, not \"-1\""},
	    {{"--dropfile", d + "good.sys", "--keep", "3"},
		"--keep: an option of the emulator without a door (ddhost "
		"NODE), not of the bridge (ddhost --dropfile)"},
	    {{"--dropfile", d + "good.sys", "--close-at", "2", "3"},
		"--close-at: an option of the emulator without a door (ddhost "
		"NODE), the emulator with a door (ddhost NODE -- DOOR), not of "
		"the bridge (ddhost --dropfile)"},
	    {{"--dropfile", d + "good.sys", "--console", "3"},
		"--console and --dropfile: one is a local console, the other a "
		"bridge to another BBS's caller"},
	    {{"--dropfile", d + "good.sys", "--echo", "both", "3"},
		"--echo: server, client or negotiate, not \"both\""},
	};
	for (auto &r : rows) {
		SCOPED_TRACE(r.says);
		sv argv = {"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1 <regular",
		    DDHOST};
		argv.insert(argv.end(), r.args.begin(), r.args.end());
		argv.insert(argv.end(), door.begin(), door.end());
		runopts o;
		o.dir = dir.path;
		runresult res = runcmd(argv, o);
		EXPECT_EQ(res.status, 2);
		EXPECT_EQ(res.out, "ddhost: " + r.says + "\n");
		struct stat st;
		EXPECT_LT(lstat(started.c_str(), &st), 0);
	}
	// No door to start.
	runresult res = runcmd({"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1",
	    DDHOST, "--dropfile", d + "good.sys", "3"});
	EXPECT_EQ(res.status, 2);
	EXPECT_EQ(res.out,
	    "ddhost: --dropfile needs the door to start: ddhost --dropfile "
	    "PATH [OPTION...] [NODE] -- DOOR [ARG...]\n");
	// And an option of the bridge given to the emulator.
	res = runcmd({"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1", DDHOST,
	    "--idle", "5", "--dropformat", "doorsys", "3", "--", "/bin/true"});
	EXPECT_EQ(res.status, 2);
	EXPECT_EQ(res.out,
	    "ddhost: --idle: an option of the bridge (ddhost --dropfile), not "
	    "of the emulator with a door (ddhost NODE -- DOOR)\n");
}

// A door author pipes the caller's keys in: every key is delivered, the
// end of them is no hang-up, and the whole conversation is on standard
// output; recorded once, it is replayed with --expect.
TEST(Bridge, AScriptedCallerPipedIn)
{
	bbs b;
	writefile(b.dir / "DOOR32.SYS", door32({{1, "0"}, {2, "0"}}));
	runopts o;
	o.dir = b.dir.path;
	runresult r = runcmd({"/bin/sh", "-c",
				 "printf 'Sam\\r\\nk' | \"$0\" \"$@\"", DDHOST,
				 "--dropfile", "DOOR32.SYS", "--record",
				 "quiz.rec", b.node, "--", QUIZ, b.node},
	    o);
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(dd_quote(r.out),
	    dd_quote("Welcome, Jane Doe. What shall I call you? Sam\r\n"
		     "\r\nHello, Sam! Press any key: \r\n"
		     "You pressed 'k'. Bye!\r\n"));
	o.errpath = b.dir / "err";
	r = runcmd({"/bin/sh", "-c", "exec \"$0\" \"$@\" </dev/null", DDHOST,
		       "--dropfile", "DOOR32.SYS", "--expect", "quiz.rec",
		       b.node, "--", QUIZ, b.node},
	    o);
	EXPECT_EQ(r.status, 0) << readfile(b.dir / "err");
	EXPECT_THAT(readfile(b.dir / "err"),
	    HasSubstr("ddhost: the door's 9 requests match quiz.rec"))
	    << readfile(b.dir / "err");
	// And the keys end before the door's question: dropped there.
	r = runcmd({"/bin/sh", "-c", "printf 'Sam\\r' | \"$0\" \"$@\"", DDHOST,
		       "--dropfile", "DOOR32.SYS", "-o", "log", b.node, "--",
		       QUIZ, b.node},
	    o);
	EXPECT_EQ(r.status, 96) << b.log();
	EXPECT_THAT(r.out, HasSubstr("Hello, Sam! Press any key: "));
}

// A caller of a BBS that writes DORINFOx.DEF: the node from the file's
// name, the caller's name from its two lines, on standard input and
// output.
TEST(Bridge, ADorinfoCaller)
{
	bbs b;
	std::string node = numbernode();
	std::string file = "DORINFO" + node + ".DEF";
	writefile(b.dir / file, dorinfo());
	runopts o;
	o.dir = b.dir.path;
	runresult r = runcmd({"/bin/sh", "-c", "exec \"$0\" \"$@\" </dev/null",
				 DDHOST, "--dropfile", file, "-o", "log", "--",
				 HELLO, "{node}"},
	    o);
	EXPECT_EQ(r.status, 0) << b.log();
	EXPECT_EQ(r.out, "Hello, JANE DOE!\r\n");
	EXPECT_THAT(b.log(), HasSubstr(", node " + node + ", door"));
}

// A caller of WWIV, whose CHAIN.TXT names no node: the command line
// gives it, and the file is read by its name or by --dropformat. One
// without a real name is greeted, and logged, by their alias.
TEST(Bridge, AChainCaller)
{
	struct {
		const char *file;
		sv format;
		std::string realname, called;
	} rows[] = {
	    {"chain.txt", {}, "Jane Doe", "Jane Doe"},
	    {"node3.drop", {"--dropformat", "chain"}, "Jane Doe", "Jane Doe"},
	    {"CHAIN.TXT", {}, "", "JD"},
	};
	for (auto &r : rows) {
		SCOPED_TRACE(r.file);
		bbs b;
		writefile(b.dir / r.file,
		    chain({{3, r.realname}, {16, "1800.000000"}}));
		runopts o;
		o.dir = b.dir.path;
		sv argv = {"/bin/sh", "-c", "exec \"$0\" \"$@\" </dev/null",
		    DDHOST, "--dropfile", r.file, "-o", "log"};
		argv.insert(argv.end(), r.format.begin(), r.format.end());
		argv.insert(argv.end(), {b.node, "--", HELLO, "{node}"});
		runresult res = runcmd(argv, o);
		EXPECT_EQ(res.status, 0) << b.log();
		EXPECT_EQ(res.out, "Hello, " + r.called + "!\r\n");
		EXPECT_THAT(b.log(),
		    HasSubstr(std::string("bridge: ") + r.file + ": caller \"" +
			r.called +
			"\", standard input and output, "
			"1800 seconds left, node " +
			b.node + ", door"))
		    << b.log();
	}
}

// Callers of BBSes that write SFDOORS.DAT, CALLINFO.BBS or DOORFILE.SR,
// each file read by its name or by --dropformat, greeted by name; the node
// from the file where it names one (DOORFILE.SR names none). Neither the
// log nor the caller's screen holds the password.
TEST(Bridge, SfdoorsCallinfoAndDoorfileCallers)
{
	std::string node = numbernode();
	struct {
		const char *file;
		sv format;
		std::string text;
		bool nodeinfile;
		std::string called;
	} rows[] = {
	    {"SFDOORS.DAT", {}, sfdoors({{24, node}}), true, "Jane Doe"},
	    {"node3.drop", {"--dropformat", "sfdoors"}, sfdoors({{24, node}}),
		true, "Jane Doe"},
	    {"callinfo.bbs", {}, callinfo({{35, node}}), true, "Jane Doe"},
	    {"node3.drop", {"--dropformat", "callinfo"},
		callinfo({{35, node}}, 36, "\n"), true, "Jane Doe"},
	    {"DOORFILE.SR", {}, doorfile(), false, "Jane Doe"},
	    // Without its eighth line, the caller is the name or handle.
	    {"node3.drop", {"--dropformat", "doorfile"}, doorfile({}, 7), false,
		"JD"},
	};
	for (auto &r : rows) {
		SCOPED_TRACE(std::string(r.file) + " " +
		    (r.format.empty() ? "" : r.format[1]));
		bbs b;
		if (r.nodeinfile)
			b.node = node;
		writefile(b.dir / r.file, r.text);
		runopts o;
		o.dir = b.dir.path;
		sv argv = {"/bin/sh", "-c", "exec \"$0\" \"$@\" </dev/null",
		    DDHOST, "--dropfile", r.file, "-o", "log"};
		argv.insert(argv.end(), r.format.begin(), r.format.end());
		if (!r.nodeinfile)
			argv.push_back(b.node);
		argv.insert(argv.end(), {"--", HELLO, "{node}"});
		runresult res = runcmd(argv, o);
		EXPECT_EQ(res.status, 0) << b.log();
		EXPECT_EQ(res.out, "Hello, " + r.called + "!\r\n");
		EXPECT_THAT(b.log(),
		    HasSubstr(std::string("bridge: ") + r.file + ": caller \"" +
			r.called +
			"\", standard input and output, 3420 seconds left, "
			"node " +
			b.node + ", door"))
		    << b.log();
		EXPECT_THAT(b.log(), Not(HasSubstr("s3cret"))) << b.log();
		EXPECT_THAT(res.out, Not(HasSubstr("s3cret")));
	}
}

// The three formats' faults as the bridge says them: the file and its
// line, status 2, no door started, and never the password.
TEST(Bridge, SfdoorsCallinfoAndDoorfileFaults)
{
	tmpdir dir;
	std::string started = dir / "started";
	struct {
		std::string path; // under dir
		std::string text;
		sv args;
		std::string says; // after "ddhost: " and the file's path
	} rows[] = {
	    {"DOORFILE.SR", doorfile(), {},
		": no node in it (DOORFILE.SR names none): give NODE before "
		"\"--\""},
	    {"short/SFDOORS.DAT", sfdoors({}, 7), {},
		": no node in it (SFDOORS.DAT line 24): give NODE before "
		"\"--\""},
	    {"cut/SFDOORS.DAT", sfdoors({}, 3), {"3"},
		":4: the file ends here; SFDOORS.DAT needs 7 lines"},
	    {"minutes/SFDOORS.DAT", sfdoors({{7, "lots"}}), {"3"},
		":7: minutes left is not a number: \"lots\""},
	    {"serial/CALLINFO.BBS", callinfo({{28, "REMOTE"}, {29, "COM5"}}),
		{"3"},
		":29: a serial caller, which the bridge cannot serve (comm "
		"type 1, or a port past COM4:)"},
	    {"serial/DOORFILE.SR", doorfile({{6, "5"}}), {"3"},
		":6: a serial caller, which the bridge cannot serve (comm "
		"type 1, or a port past COM4:)"},
	    // Read as another format, the first fault comes before the
	    // password's line.
	    {"node3.drop", callinfo(), {"--dropformat", "doorfile", "3"},
		":6: COM port is not a number: \"COLOR\""},
	};
	for (auto &r : rows) {
		SCOPED_TRACE(r.path);
		std::string path = dir / r.path;
		size_t slash = r.path.find('/');
		if (slash != std::string::npos)
			mkdir((dir / r.path.substr(0, slash)).c_str(), 0700);
		writefile(path, r.text);
		sv argv = {"/bin/sh", "-c",
		    "exec \"$0\" \"$@\" 2>&1 </dev/null", DDHOST, "--dropfile",
		    path};
		argv.insert(argv.end(), r.args.begin(), r.args.end());
		argv.insert(argv.end(),
		    {"--", "/bin/sh", "-c", "touch " + started});
		runopts o;
		o.dir = dir.path;
		runresult res = runcmd(argv, o);
		EXPECT_EQ(res.status, 2);
		EXPECT_EQ(res.out, "ddhost: " + path + r.says + "\n");
		EXPECT_THAT(res.out, Not(HasSubstr("s3cret")));
		struct stat st;
		EXPECT_LT(lstat(started.c_str(), &st), 0);
	}
}

// Whether the bytes s are anywhere in the readable memory of process pid,
// which this process may trace (its child); false with why in *why when
// that memory cannot be read. Regions past a gigabyte are passed over: a
// sanitizer's shadow holds nothing of the program's own.
bool inmemory(pid_t pid, const std::string &s, bool *found, std::string *why)
{
	std::string base = "/proc/" + std::to_string(pid);
	std::string maps = readfile(base + "/maps");
	int fd = open((base + "/mem").c_str(), O_RDONLY | O_CLOEXEC);
	if (fd < 0 || maps.empty()) {
		*why = base + "/mem: " + strerror(errno);
		if (fd >= 0)
			close(fd);
		return false;
	}
	*found = false;
	std::istringstream in(maps);
	std::string line, mem;
	size_t regions = 0;
	while (std::getline(in, line)) {
		unsigned long long from, to;
		char perms[5];
		if (sscanf(line.c_str(), "%llx-%llx %4s", &from, &to, perms) !=
			3 ||
		    perms[0] != 'r' || to - from > (1ULL << 30))
			continue;
		// In pieces that overlap by the length of s, not to miss it
		// across the seam.
		const size_t piece = 1 << 20;
		mem.resize(piece + s.size());
		for (unsigned long long at = from; at < to; at += piece) {
			size_t want =
			    (size_t)std::min<unsigned long long>(to - at,
				mem.size());
			ssize_t n = pread(fd, mem.data(), want, (off_t)at);
			if (n <= 0)
				break; // [vvar] and the like
			regions += at == from;
			if (std::string_view(mem.data(), (size_t)n).find(s) !=
			    std::string_view::npos)
				*found = true;
		}
	}
	close(fd);
	if (regions == 0) {
		*why = base + "/mem: no region could be read";
		return false;
	}
	return true;
}

// The password is gone from ddhost's memory once the drop file is read:
// while the door talks to the caller, no copy of it is left anywhere.
TEST(Bridge, NoPasswordInDdhostsMemory)
{
	std::mt19937_64 r{std::random_device{}()};
	char pw[32];
	snprintf(pw, sizeof pw, "pw%016llx", (unsigned long long)r());
	// Far into the file, where what ddhost allocates next does not write
	// over the buffer the file was read into: a copy left there shows.
	const std::string pad(30000, ' ');
	struct {
		const char *file;
		std::string text;
	} rows[] = {
	    {"SFDOORS.DAT", sfdoors({{1, pad}, {3, pw}})},
	    {"CALLINFO.BBS", callinfo({{6, pad}, {7, pw}})},
	    {"DOOR.SYS", doorsys({{13, pad}, {14, pw}})},
	};
	for (auto &row : rows) {
		SCOPED_TRACE(row.file);
		bbs b;
		writefile(b.dir / row.file, row.text);
		b.runlocal({DDHOST, "--dropfile", row.file, "-o", "log", b.node,
		    "--", QUIZ, b.node});
		deadline d;
		b.see("Welcome, Jane Doe. What shall I call you? ", d);
		bool found = true;
		std::string why;
		if (!inmemory(b.pid, pw, &found, &why)) {
			b.stop();
			GTEST_SKIP() << "cannot read ddhost's memory: " << why;
		}
		EXPECT_FALSE(found) << "the password is in ddhost's memory";
		// The search itself finds what ddhost keeps: the caller's name.
		ASSERT_TRUE(inmemory(b.pid, "Jane Doe", &found, &why)) << why;
		EXPECT_TRUE(found);
		b.type("Sam\r");
		b.see("Press any key: ", d);
		b.type("k");
		b.see("Bye!\r\n", d);
		EXPECT_EQ(b.wait(d), 0) << b.log();
		EXPECT_THAT(b.log(), Not(HasSubstr(pw)));
		EXPECT_THAT(b.screen, Not(HasSubstr(pw)));
	}
}

// The node from the drop file, passed to the door as "{node}".
TEST(Bridge, TheNodeFromTheDropFile)
{
	rawcaller c;
	bbs b;
	b.node = numbernode();
	writefile(b.dir / "DOOR32.SYS", door32({{11, b.node}}));
	b.run(c.fd[1], {"--dropfile", "DOOR32.SYS", "-o", "log", "--"},
	    {HELLO, "{node}"});
	deadline d;
	ASSERT_TRUE(c.waitfor("Hello, Jane Doe!\r\n", d)) << dd_quote(c.got);
	EXPECT_EQ(b.wait(d), 0) << b.log();
	EXPECT_THAT(b.log(), HasSubstr(", node " + b.node + ", door"));
}

// A door author records the conversation with a remote caller once and
// checks the door against it later, with no caller typing.
TEST(Bridge, RecordAndExpect)
{
	bbs b;
	{
		rawcaller c;
		b.telnet(c.fd[1], {TRIVIA, b.node}, {"--record", "trivia.rec"});
		deadline d;
		ASSERT_TRUE(c.waitfor("record? ", d)) << dd_quote(c.got);
		c.send("42\r");
		ASSERT_TRUE(c.waitfor("any key: ", d)) << dd_quote(c.got);
		c.send("k");
		EXPECT_EQ(b.wait(d), 0) << b.log();
	}
	std::string rec = readfile(b.dir / "trivia.rec");
	EXPECT_THAT(rec,
	    HasSubstr("> prompt data1=3 data2=0 str=\"\"\n< data1=2 "
		      "str=\"42\"\n"))
	    << rec;
	rawcaller c;
	b.telnet(c.fd[1], {TRIVIA, b.node}, {"--expect", "trivia.rec"});
	deadline d;
	// The caller sees the door's text; the answers are the record's.
	ASSERT_TRUE(c.waitfor("Not 42: 324. Press any key: \r\nBye!\r\n", d))
	    << dd_quote(c.got);
	EXPECT_EQ(b.wait(d), 0) << b.out();
	EXPECT_THAT(b.out(), HasSubstr("ddhost: the door's 10 requests match"));
}

// The upload event that doc/hooking.md gives, examples/upload-event.sh
// from the tree with the built programs on PATH, as a BBS runs it: with
// no caller on standard input, with 0 minutes left, and with a telnet
// caller who hangs up while the door works, both additions are made every
// time; .packtmp/ is gone afterwards, and the log is the sysop's alone.
TEST(Bridge, TheUploadEventScript)
{
	std::string src = NIMBREL_SOURCE;
	std::string bin = std::string(DDHOST).substr(0,
	    std::string(DDHOST).rfind('/'));
	struct {
		const char *what;
		int comm, minutes;
		bool hangup;
	} rows[] = {
	    {"no caller on standard input", 0, 57, false},
	    {"0 minutes left", 0, 0, false},
	    {"a telnet caller who hangs up during the run", 2, 57, true},
	};
	for (auto &r : rows) {
		SCOPED_TRACE(r.what);
		bbs b;
		b.node = numbernode();
		std::string cfg = readfile(src + "/examples/nimbrel.cfg");
		for (size_t at; (at = cfg.find("/usr/local/share/nimbrel/")) !=
		     std::string::npos;)
			cfg.replace(at, 25, src + "/examples/");
		writefile(b.dir / "nimbrel.cfg", cfg);
		writefile(b.dir / "file_id.diz", "THE UPLOAD\n");
		writefile(b.dir / "readme.txt", "readme\n");
		runopts o;
		o.dir = b.dir.path;
		ASSERT_EQ(runcmd({"/usr/bin/zip", "-qqm", "up.zip", "file_id.diz",
				     "readme.txt"},
			      o)
			      .status,
		    0);
		writefile(b.dir / "DOOR32.SYS",
		    door32({{1, std::to_string(r.comm)},
			{2, r.comm ? "7" : "0"}, {9, std::to_string(r.minutes)},
			{11, b.node}}));
		rawcaller c;
		b.start(r.comm ? c.fd[1] : -1,
		    {"/bin/sh", src + "/examples/upload-event.sh", b.node,
			"DOOR32.SYS", "up.zip"},
		    {"PATH=" + bin + ":/usr/bin:/bin",
			"NIMBREL_CFG=" + b.dir / "nimbrel.cfg",
			"NIMBREL_LOG=" + b.dir / "logs/bridge.log"});
		close(c.fd[1]);
		c.fd[1] = -1;
		deadline d;
		if (r.hangup) {
			ASSERT_TRUE(c.waitfor("is being processed", d))
			    << dd_quote(c.got);
			c.hangup();
		}
		EXPECT_EQ(b.wait(d), 68)
		    << b.out() << readfile(b.dir / "logs/bridge.log");
		sv names = zipnames(b.dir / "up.zip");
		ASSERT_EQ(names.size(), 3u) << ::testing::PrintToString(names);
		EXPECT_EQ(names[2].rfind("ad", 0), 0u) << names[2];
		std::string diz = zipentry(b.dir / "up.zip", "file_id.diz");
		EXPECT_EQ(diz.rfind("THE UPLOAD\n| ", 0), 0u) << diz;
		EXPECT_EQ(std::count(diz.begin(), diz.end(), '\n'), 2) << diz;
		EXPECT_EQ(listdir(b.dir.path),
		    (sv{"DOOR32.SYS", "logs", "nimbrel.cfg", "out", "up.zip"}));
		struct stat st;
		ASSERT_EQ(stat((b.dir / "logs/bridge.log").c_str(), &st), 0);
		EXPECT_EQ(st.st_mode & 0777, 0600u);
	}
}

// A real telnet client in a terminal that tmux draws, for what the caller
// sees where: its screen as rows of text.
struct tmuxcaller {
	std::string server = "nimbrel-" + uniquenode();
	explicit tmuxcaller(int port)
	{
		runresult r = runcmd({"/usr/bin/tmux", "-L", server, "-f",
		    "/dev/null", "new-session", "-d", "-x", "100", "-y", "40",
		    "/usr/bin/telnet", "127.0.0.1", std::to_string(port)});
		if (r.status != 0)
			throw std::runtime_error("tmux: " + r.out);
	}
	// The client may have ended with its connection, and tmux with it.
	~tmuxcaller()
	{
		runopts quiet;
		quiet.errpath = "/dev/null";
		runcmd({"/usr/bin/tmux", "-L", server, "kill-server"}, quiet);
	}
	std::string screen()
	{
		runopts quiet;
		quiet.errpath = "/dev/null";
		return runcmd({"/usr/bin/tmux", "-L", server, "capture-pane",
				  "-p"},
		    quiet)
		    .out;
	}
	void type(const std::string &keys)
	{
		runcmd({"/usr/bin/tmux", "-L", server, "send-keys", "-l", keys});
	}
	void enter() { runcmd({"/usr/bin/tmux", "-L", server, "send-keys", "Enter"}); }
	// Waits until a row of the screen begins with row; false at d.
	bool waitrow(const std::string &row, const deadline &d)
	{
		for (;;) {
			std::istringstream in(screen());
			for (std::string line; std::getline(in, line);)
				if (line.rfind(row, 0) == 0)
					return true;
			if (d.left() == 0)
				return false;
			usleep(20000);
		}
	}
};

// Nimbrel for a telnet caller on a BBS that leaves the echo to the
// client: the sample configuration's lines, which end in LF alone, each
// start at the first column of the caller's screen, and once the door is
// done the BBS's next prompt echoes what is typed, as before it.
TEST(Bridge, ATelnetCallersScreenAfterTheDoor)
{
	std::string src = NIMBREL_SOURCE;
	tcplistener l;
	tmuxcaller tc(l.port);
	int sock = l.accept(10000);
	ASSERT_GE(sock, 0) << "telnet did not connect: " << tc.screen();
	bbs b;
	b.node = numbernode();
	std::string cfg = readfile(src + "/examples/nimbrel.cfg");
	for (size_t at;
	     (at = cfg.find("/usr/local/share/nimbrel/")) != std::string::npos;)
		cfg.replace(at, 25, src + "/examples/");
	writefile(b.dir / "nimbrel.cfg", cfg);
	writefile(b.dir / "readme.txt", "readme\n");
	runopts o;
	o.dir = b.dir.path;
	ASSERT_EQ(runcmd({"/usr/bin/zip", "-qqm", "up.zip", "readme.txt"}, o)
		      .status,
	    0);
	writefile(b.dir / "DOOR32.SYS", door32({{11, b.node}}));
	b.run(sock,
	    {"--dropfile", "DOOR32.SYS", "--echo", "client", "-o", "log", "-s",
		"129=up.zip", b.node, "--"},
	    {NIMBREL_DOOR, b.node, "nimbrel.cfg"});
	deadline d;
	EXPECT_EQ(b.wait(d), 68) << b.log();
	for (const char *row : {"Hello Jane Doe from : your upload up.zip",
		 "This is node " , "Adding our advertisement to up.zip...",
		 "Adding a line to the description of up.zip..."})
		EXPECT_TRUE(tc.waitrow(row, d)) << row << "\n" << tc.screen();
	ASSERT_EQ(dd_writeall(sock, "BBS> ", 5), 0);
	// (tmux leaves out the blanks that end a row.)
	ASSERT_TRUE(tc.waitrow("BBS>", d)) << tc.screen();
	tc.type("hello");
	EXPECT_TRUE(tc.waitrow("BBS> hello", d)) << tc.screen();
	tc.enter();
	std::string got;
	while (got.find("hello\r\n") == std::string::npos &&
	    readsome(sock, &got, d.left()) > 0)
		;
	EXPECT_THAT(got, HasSubstr("hello\r\n")) << dd_quote(got);
	close(sock);
}

// Nimbrel itself, run by another BBS's upload event: the upload on the
// command line (value 129), the working directory as the BBS sets it.
TEST(Bridge, NimbrelAsAnUploadEvent)
{
	bbs b;
	writefile(b.dir / "cfg",
	    "yes\nno\nad.txt\nfree\nHi @UN from @UL\r\n~\n"
	    "adding\r\n~\n~\n" +
		b.dir.path + "/ad.tpl\n~\n~\n");
	writefile(b.dir / "ad.tpl", "Uploaded by @UN\n");
	writefile(b.dir / "readme.txt", "readme\n");
	runopts o;
	o.dir = b.dir.path;
	ASSERT_EQ(runcmd({"/usr/bin/zip", "-qq", "up.zip", "readme.txt"}, o)
		      .status,
	    0);
	writefile(b.dir / "DOOR.SYS", doorsys({{18, "600"}}));
	b.runlocal({DDHOST, "--dropfile", "DOOR.SYS", "-o", "log", "-s",
	    "129=up.zip", b.node, "--", NIMBREL_DOOR, b.node, "cfg"});
	ASSERT_GE(b.pid, 0);
	EXPECT_EQ(b.wait(), 68) << b.log();
	EXPECT_EQ(dd_quote(b.screen),
	    dd_quote("Hi Jane Doe from Springfield, IL\r\nadding\r\n"));
	EXPECT_THAT(b.log(),
	    HasSubstr("host: changestatus str=\"Nimbrel: Arc Add\""))
	    << b.log();
	EXPECT_EQ(zipentry(b.dir / "up.zip", "ad.txt"),
	    "Uploaded by Jane Doe\n");
}

} // namespace
