// ddhost as a bridge, run as another BBS runs a door: a drop file, and
// the caller's connection, a telnet socket passed on by the BBS or
// standard input and output on a terminal. The callers are a real
// telnet client, a terminal typed at, and a socket the test writes raw
// bytes to. Every test here carries the console label.

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>
#include <sstream>

#include <gtest/gtest.h>

#include "bridge.h"
#include "io.h"
#include "telnetutil.h"
#include "testutil.h"

namespace {

using sv = std::vector<std::string>;

const int iac = 255;

// A DOOR32.SYS as a BBS writes it.
std::string door32(int comm, int handle, const std::string &node = "3",
    int minutes = 57)
{
	return std::to_string(comm) + "\r\n" + std::to_string(handle) +
	    "\r\n38400\r\nTest BBS 1.0\r\n42\r\nJane Doe\r\nJD\r\n100\r\n" +
	    std::to_string(minutes) + "\r\n1\r\n" + node + "\r\n";
}

// A DOOR.SYS of a local caller with secs seconds left.
std::string doorsys(int secs)
{
	std::string s;
	for (int i = 1; i <= 52; i++) {
		const char *v = i == 1 ? "COM0:"
		    : i == 10          ? "Jane Doe"
		    : i == 11          ? "Springfield"
		    : i == 14          ? "s3cret"
		    : i == 18          ? nullptr
		    : i == 19          ? "57"
		    : i == 20          ? "GR"
		    : i == 22          ? "N"
				       : "0";
		s += (v ? v : std::to_string(secs)) + std::string("\r\n");
	}
	return s;
}

// A node number that no other test uses: drop files give numbers.
std::string numbernode()
{
	static std::mt19937 r{std::random_device{}()};
	return std::to_string(100000000 + r() % 800000000);
}

// A BBS's side: a directory with the drop file, and ddhost run there on
// it as the BBS runs a door. The caller's socket is passed at descriptor
// 7; a local caller is a new terminal.
struct bbs {
	tmpdir dir;
	std::string node = uniquenode();
	pid_t pid = -1;
	int master = -1; // a local caller's terminal
	std::string screen;

	~bbs()
	{
		if (pid > 0) {
			kill(pid, SIGKILL);
			waitchild(pid);
		}
		if (master >= 0)
			close(master);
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
		sv v = argv(args, door);
		pid = fork();
		if (pid == 0) {
			int out = open((dir / "out").c_str(),
			    O_WRONLY | O_CREAT | O_TRUNC, 0600);
			int null = open("/dev/null", O_RDONLY);
			if (chdir(dir.path.c_str()) < 0 || out < 0 || null < 0)
				_exit(126);
			dup2(null, 0);
			dup2(out, 1);
			dup2(out, 2);
			close(out);
			close(null);
			if (sock >= 0 && dup2(sock, 7) < 0)
				_exit(126);
			std::vector<char *> p;
			for (const std::string &a : v)
				p.push_back((char *)a.c_str());
			p.push_back(nullptr);
			execv(p[0], p.data());
			_exit(127);
		}
	}
	// ddhost as the BBS runs it for a telnet caller on sock: a
	// DOOR32.SYS of comm type 2, the log in "log", the options more
	// before the node.
	void telnet(int sock, const sv &door, const sv &more = {})
	{
		writefile(dir / "DOOR32.SYS", door32(2, 7));
		sv args = {"--dropfile", "DOOR32.SYS", "-o", "log"};
		args.insert(args.end(), more.begin(), more.end());
		args.insert(args.end(), {node, "--"});
		run(sock, args, door);
	}
	// A command (ddhost, or a shell that runs it) on a new terminal,
	// the local caller's.
	void runlocal(const sv &cmd) { pid = ptyrun(cmd, dir.path, &master); }
	void see(const std::string &want, const deadline &d)
	{
		readuntil(master, screen, want, d);
	}
	void type(const std::string &keys)
	{
		ASSERT_EQ(dd_writeall(master, keys.data(), keys.size()), 0);
	}
	// ddhost's exit status.
	int wait(const deadline &d = deadline())
	{
		if (master >= 0)
			readtoend(master, screen, d);
		int st = waitchild(pid, d);
		pid = -1;
		return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
	}
	std::string log() { return readfile(dir / "log"); }
	std::string out() { return readfile(dir / "out"); }
};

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
		EXPECT_NE(log.find(line), std::string::npos) << line << log;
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
	EXPECT_NE(tc.screen.find("Right, Jane Doe!"), std::string::npos)
	    << dd_quote(tc.screen);
	std::string log = b.log();
	EXPECT_NE(log.find("str=\"\" -> \"324\"\n"), std::string::npos) << log;
	// Enter, CR NUL from this client, is the one key 13.
	EXPECT_NE(log.find("host: hotkey data1=0 -> 13\n"), std::string::npos)
	    << log;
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
		EXPECT_NE(b.log().find(
			      "str=\"\" -> " + dd_quote(r.typed) + "\n"),
		    std::string::npos)
		    << b.log();
	}
}

// A terminal passed on as standard input and output, comm type 0: the
// door's text as it was sent, the caller's keys echoed by the bridge,
// and the terminal as it was once the bridge is done.
TEST(Bridge, TriviaOnStandardInputAndOutput)
{
	bbs b;
	writefile(b.dir / "DOOR32.SYS", door32(0, 0));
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
	// What the caller typed is not in the log: how much is.
	EXPECT_NE(b.log().find("str=\"\" -> (3 characters typed)\n"),
	    std::string::npos)
	    << b.log();
	EXPECT_NE(b.log().find("host: hotkey data1=0 -> (a key)\n"),
	    std::string::npos)
	    << b.log();
	EXPECT_EQ(b.log().find("324"), std::string::npos) << b.log();
	struct stat st;
	ASSERT_EQ(stat((b.dir / "log").c_str(), &st), 0);
	EXPECT_EQ(st.st_mode & 0777, 0600u);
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
	EXPECT_NE(log.find("host: prompt data1=30 data2=0 str=\"What shall I "
			   "call you? \" (link closed)\n"
			   "bridge: the caller's connection ended: link "
			   "closed\n"),
	    std::string::npos)
	    << log;
	// The door's exchange got nothing, as when a host hangs up, and it
	// ended on its own.
	EXPECT_NE(log.find("bridge: door exited with status 1\n"),
	    std::string::npos)
	    << log;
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
	EXPECT_NE(log.find("bridge: the caller's connection ended: link "
			   "closed\n"
			   "bridge: the door still runs: SIGTERM\n"
			   "bridge: the door still runs: SIGKILL\n"
			   "bridge: door killed by signal 9\n"),
	    std::string::npos)
	    << log;
	for (const char *f : {"sh.pid", "sleep.pid"}) {
		pid_t p = (pid_t)atol(readfile(b.dir / f).c_str());
		ASSERT_GT(p, 0) << f;
		EXPECT_EQ(kill(p, 0), -1) << f << " still runs";
	}
}

TEST(Bridge, AnIdleCallerIsToldAndTheDoorEnds)
{
	rawcaller c;
	bbs b;
	b.telnet(c.fd[1], {QUIZ, b.node}, {"--idle", "2"});
	deadline d;
	ASSERT_TRUE(c.waitfor("call you? ", d)) << dd_quote(c.got);
	// A key resets the clock; keys that never come end the door.
	c.send("J");
	ASSERT_TRUE(c.waitfor("call you? J", d)) << dd_quote(c.got);
	std::string told = "\r\n\r\nNo key for 2 seconds: the door has "
			   "closed.\r\n";
	EXPECT_TRUE(c.waitfor(told, d)) << dd_quote(c.got);
	EXPECT_EQ(b.wait(d), 97) << b.log();
	EXPECT_NE(b.log().find("bridge: no key came for the idle time: link "
			       "closed\n"),
	    std::string::npos)
	    << b.log();
	EXPECT_NE(b.log().find("bridge: door exited with status 1\n"),
	    std::string::npos)
	    << b.log();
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
	EXPECT_NE(c.got.find("call you? " + keys + told), std::string::npos)
	    << dd_quote(c.got);
	EXPECT_EQ(b.wait(d), 97) << b.log();
}

// DOOR.SYS's seconds left, on a terminal: the door ends when they do,
// whatever it waits for.
TEST(Bridge, TheCallersTimeRunsOut)
{
	bbs b;
	writefile(b.dir / "DOOR.SYS", doorsys(2));
	b.runlocal({DDHOST, "--dropfile", "DOOR.SYS", "-o", "log", b.node, "--",
	    QUIZ, b.node});
	ASSERT_GE(b.pid, 0);
	deadline d;
	b.see("call you? ", d);
	b.see("Your time is up: the door has closed.\r\n", d);
	EXPECT_EQ(b.wait(d), 98) << b.log();
	EXPECT_NE(b.log().find("bridge: DOOR.SYS: caller \"Jane Doe\", "
			       "standard input and output, 2 seconds left"),
	    std::string::npos)
	    << b.log();
	EXPECT_NE(b.log().find("bridge: the caller's time is up: link "
			       "closed\n"),
	    std::string::npos)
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
		writefile(b.dir / "DOOR.SYS", doorsys(1));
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
	c.send(std::string(usermaxkeys + 10, 'x'));
	EXPECT_EQ(b.wait(d), 99) << b.log();
	EXPECT_NE(b.log().find("bridge: the caller sent a prompt too many keys "
			       "without an Enter and is dropped: link "
			       "closed\n"),
	    std::string::npos)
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
	{
		linkhandle stranger(b.node);
		ASSERT_TRUE(stranger.d);
		EXPECT_EQ(dd_changestatus(stranger, "mine now"), 1);
		// The bridge closed it, the request unread.
		EXPECT_LE(dd_lastexchange(), 0);
	}
	std::string refused = "bridge: refused a connection from pid " +
	    std::to_string(getpid()) + " uid " + std::to_string(geteuid()) +
	    ": not the door nor a process it started\n";
	EXPECT_NE(b.log().find(refused), std::string::npos) << b.log();
	writefile(b.dir / "go", "");
	ASSERT_TRUE(c.waitfor("Hello, Jane Doe!\r\n", d)) << dd_quote(c.got);
	EXPECT_EQ(b.wait(d), 0) << b.log();
	EXPECT_EQ(b.log().find("mine now"), std::string::npos) << b.log();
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
		EXPECT_NE(log.find(fd), std::string::npos) << fd << log;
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
		EXPECT_NE(log.find(line), std::string::npos) << line << log;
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
	writefile(dir / "serial.sys", door32(1, 1));
	writefile(dir / "closed.sys", door32(2, 63));
	writefile(dir / "file.sys", door32(2, 0));
	writefile(dir / "nonode.sys", door32(0, 0, ""));
	writefile(dir / "good.sys", door32(0, 0));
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
	    {{"--dropfile", d + "good.sys", "--dropformat", "door64", "3"},
		"--dropformat: door32 or doorsys, not \"door64\""},
	    {{"--dropfile", d + "good.sys", "--idle", "-1", "3"},
		"--idle: seconds from 0 to 86400, not \"-1\""},
	    {{"--dropfile", d + "good.sys", "--keep", "3"},
		"--keep and --dropfile: a bridge serves its own door for its "
		"caller"},
	    {{"--dropfile", d + "good.sys", "--console", "3"},
		"--console and --dropfile: a bridge serves its own door for "
		"its caller"},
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
	    "PATH [NODE] -- DOOR ...\n");
}

// The node from the drop file, passed to the door as "{node}".
TEST(Bridge, TheNodeFromTheDropFile)
{
	rawcaller c;
	bbs b;
	b.node = numbernode();
	writefile(b.dir / "DOOR32.SYS", door32(2, 7, b.node));
	b.run(c.fd[1], {"--dropfile", "DOOR32.SYS", "-o", "log", "--"},
	    {HELLO, "{node}"});
	deadline d;
	ASSERT_TRUE(c.waitfor("Hello, Jane Doe!\r\n", d)) << dd_quote(c.got);
	EXPECT_EQ(b.wait(d), 0) << b.log();
	EXPECT_NE(b.log().find(", node " + b.node + ", door"), std::string::npos)
	    << b.log();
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
	EXPECT_NE(rec.find("> prompt data1=3 data2=0 str=\"\"\n< data1=2 "
			   "str=\"42\"\n"),
	    std::string::npos)
	    << rec;
	rawcaller c;
	b.telnet(c.fd[1], {TRIVIA, b.node}, {"--expect", "trivia.rec"});
	deadline d;
	// The caller sees the door's text; the answers are the record's.
	ASSERT_TRUE(c.waitfor("Not 42: 324. Press any key: \r\nBye!\r\n", d))
	    << dd_quote(c.got);
	EXPECT_EQ(b.wait(d), 0) << b.out();
	EXPECT_NE(b.out().find("ddhost: the door's 10 requests match"),
	    std::string::npos)
	    << b.out();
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
	writefile(b.dir / "DOOR.SYS", doorsys(600));
	b.runlocal({DDHOST, "--dropfile", "DOOR.SYS", "-o", "log", "-s",
	    "129=up.zip", b.node, "--", NIMBREL_DOOR, b.node, "cfg"});
	ASSERT_GE(b.pid, 0);
	EXPECT_EQ(b.wait(), 68) << b.log();
	EXPECT_EQ(dd_quote(b.screen),
	    dd_quote("Hi Jane Doe from Springfield\r\nadding\r\n"));
	EXPECT_NE(b.log().find("host: changestatus str=\"Nimbrel: Arc Add\""),
	    std::string::npos)
	    << b.log();
	EXPECT_EQ(zipentry(b.dir / "up.zip", "ad.txt"),
	    "Uploaded by Jane Doe\n");
}

} // namespace
