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
#include <map>
#include <memory>
#include <regex>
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

bool there(const std::string &path)
{
	struct stat st;
	return lstat(path.c_str(), &st) == 0;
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
	void runlocal(const sv &cmd)
	{
		process::start(cmd, onterminal(dir.path));
	}
	// The log without the time and the node in front of each line,
	// which every line must have.
	std::string log() { return logbody(readfile(dir / "log")); }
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
	telnetcall<telnetclient> tc;
	int sock = tc.sock;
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
	for (const char *line : {"host: changestatus str=\"Quiz: asking\"\n",
		 "host: value 103 get -> \"Jane Doe\"\n",
		 "host: prompt data1=30 data2=0 str=(23 bytes) -> \"Janey\"\n",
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

// What a real telnet caller sends the BBS once quiz is done: hotkey typed
// at the door's hotkey, then atbbs (if any) at the BBS's prompt after
// it; the BBS must read bbsreads.
void afterthedoor(const char *echo, const std::string &hotkey,
    const std::string &atbbs, const std::string &bbsreads)
{
	telnetcall<telnetclient> tc;
	int sock = tc.sock;
	if (strcmp(echo, "server") == 0) {
		bbslogin(sock, tc);
	} else {
		ASSERT_TRUE(tc.waitfor(telnetbanner)) << dd_quote(tc.screen);
	}
	bbs b;
	b.telnet(sock, {QUIZ, b.node}, {"--echo", echo, "--log-keys"});
	ASSERT_TRUE(tc.waitfor("call you? ")) << dd_quote(tc.screen);
	tc.type("Janey\r");
	ASSERT_TRUE(tc.waitfor("any key: ")) << dd_quote(tc.screen);
	tc.type(hotkey);
	ASSERT_TRUE(tc.waitfor("Bye!\r\n")) << dd_quote(tc.screen);
	EXPECT_EQ(b.wait(), 0) << b.log();
	EXPECT_THAT(b.log(), HasSubstr("host: hotkey data1=0 -> 121\n"));
	if (!atbbs.empty()) {
		size_t from = tc.screen.size();
		ASSERT_EQ(dd_writeall(sock, "BBS> ", 5), 0);
		ASSERT_TRUE(tc.waitfor("BBS> ", from)) << dd_quote(tc.screen);
		tc.type(atbbs);
	}
	std::string got;
	while (got.size() < bbsreads.size() && readsome(sock, &got, 5000) > 0)
		;
	EXPECT_EQ(dd_quote(got), dd_quote(bbsreads));
	close(sock);
}

// What a real telnet caller types right after the door's last key, while
// the door ends, is the BBS's: ddhost leaves it in the socket, and the
// BBS reads it once ddhost is done.
TEST(Bridge, KeysAfterTheDoorsLastKeyAreTheBbss)
{
	afterthedoor("server", "ymenu", "", "menu");
}

// With --echo negotiate the bridge takes back what it turned on at the
// end, and takes a real client's answers to that itself: the BBS, going
// on with its caller (the client back in its own line mode, as before
// the door), reads what the caller types and no telnet of the bridge's
// session.
TEST(Bridge, TheClientsAnswersAtTheEndAreTheBridges)
{
	afterthedoor("negotiate", "y", "x\r", "x\r\n");
}

// The bytes a caller's socket holds after the door's last key, however
// they came, are left there as they are: a line end's LF with the Enter
// it ends is the door's, what follows the BBS's, telnet commands among
// it too, and a UTF-8 character is taken whole or not at all.
TEST(Bridge, WhatTheDoorLeavesInTheSocket)
{
	struct {
		const char *what;
		sv more;
		std::string typed; // once the door asks for the name
		std::string left;  // what the BBS reads after ddhost
		std::string name;  // the answer the door got
		int key;           // and the hotkey's
		int yes = 0;       // Are You There answered
	} rows[] = {
	    {"typed ahead at once", {}, "Janey\r\nymenu\r\n", "menu\r\n",
		"Janey", 'y'},
	    // Commands up to the key after the door's last are taken with it.
	    {"commands among the keys", {},
		tnbytes({iac, 241}) + "Janey\r" + tnbytes({iac, 246}) + "y" +
		    tnbytes({iac, 246}) + "m" + tnbytes({iac, 246}),
		"m" + tnbytes({iac, 246}), "Janey", 'y', 2},
	    {"UTF-8 keys", {"--charset", "utf8"},
		"J\xc3\xbcrgen\r\xc3\xbc\xc3\xa9t\xc3\xa9", "\xc3\xa9t\xc3\xa9",
		"J\x81rgen", 0x81},
	};
	for (auto &r : rows) {
		SCOPED_TRACE(r.what);
		rawcaller c;
		bbs b;
		sv more = r.more;
		more.push_back("--log-keys");
		b.telnet(c.fd[1], {QUIZ, b.node}, more);
		deadline d;
		ASSERT_TRUE(c.waitfor("call you? ", d)) << dd_quote(c.got);
		c.send(r.typed);
		ASSERT_TRUE(c.waitfor("Bye!\r\n", d)) << dd_quote(c.got);
		EXPECT_EQ(b.wait(d), 0) << b.log();
		std::string log = b.log();
		EXPECT_THAT(log,
		    HasSubstr("str=(23 bytes) -> " + dd_quote(r.name) + "\n"))
		    << log;
		EXPECT_THAT(log,
		    HasSubstr(
			"hotkey data1=0 -> " + std::to_string(r.key) + "\n"))
		    << log;
		int yes = 0;
		for (size_t at = 0; (at = c.got.find("\r\n[Yes]\r\n", at)) !=
		     std::string::npos;
		     at++)
			yes++;
		EXPECT_EQ(yes, r.yes) << dd_quote(c.got);
		std::string left;
		while (left.size() < r.left.size() &&
		    readsome(c.fd[1], &left, d.left()) > 0)
			;
		EXPECT_EQ(dd_quote(left), dd_quote(r.left));
	}
}

// The bridge serving trivia, with --log-keys, to the real telnet caller
// tc, whom the BBS has logged in, up to the door's question.
void triviaoverlogin(telnetcall<telnetclient> &tc, bbs &b)
{
	bbslogin(tc.sock, tc);
	b.telnet(tc.sock, {TRIVIA, b.node}, {"--log-keys"});
	close(tc.sock);
	ASSERT_TRUE(tc.waitfor("record? ")) << dd_quote(tc.screen);
}

// Commands the client sends, typed at its prompt: none is a key, and
// the urgent byte of its synch does not arrive alone.
TEST(Bridge, TelnetCommandsNeverReachTheDoor)
{
	telnetcall<telnetclient> tc;
	bbs b;
	ASSERT_NO_FATAL_FAILURE(triviaoverlogin(tc, b));
	// Erase Character and Erase Line before the first key: there is
	// nothing yet for them to erase.
	for (const char *cmd : {"send ec", "send el", "3", "send ayt",
		 "send nop", "send synch", "send ip", "send brk", "send ao"}) {
		if (*cmd != 's')
			tc.type(cmd);
		else
			ASSERT_TRUE(tc.command(cmd)) << dd_quote(tc.screen);
	}
	tc.type("24\r");
	ASSERT_TRUE(tc.waitfor("any key: ")) << dd_quote(tc.screen);
	tc.type("\r");
	ASSERT_TRUE(tc.waitfor("Bye!\r\n")) << dd_quote(tc.screen);
	EXPECT_EQ(b.wait(), 0) << b.log();
	EXPECT_THAT(tc.screen, HasSubstr("Right, Jane Doe!"))
	    << dd_quote(tc.screen);
	std::string log = b.log();
	EXPECT_THAT(log, HasSubstr("str=(0 bytes) -> \"324\"\n"));
	// Enter, CR NUL from this client, is the one key 13.
	EXPECT_THAT(log, HasSubstr("host: hotkey data1=0 -> 13\n"));
}

// A real telnet client's Erase Line and Erase Character change the answer
// being typed as the keys of a terminal's line do, and its Are You There
// is answered on the caller's screen.
TEST(Bridge, TelnetsEraseCommandsAndAreYouThere)
{
	telnetcall<telnetclient> tc;
	bbs b;
	ASSERT_NO_FATAL_FAILURE(triviaoverlogin(tc, b));
	// Each key is typed once the one before it has come back, so that
	// the client sends them and its commands in the order given.
	struct {
		const char *typed; // at the client's prompt if "send ..."
		std::string shown; // what comes back
	} steps[] = {
	    {"99", "99"},
	    {"send el", "\b \b\b \b"},
	    {"32x", "32x"},
	    {"send ec", "\b \b"},
	    {"4", "4"},
	    {"send ayt", "\r\n[Yes]\r\n"},
	};
	for (auto &s : steps) {
		SCOPED_TRACE(s.typed);
		size_t from = tc.screen.size();
		if (strncmp(s.typed, "send ", 5) == 0) {
			ASSERT_TRUE(tc.command(s.typed)) << dd_quote(tc.screen);
		} else {
			tc.type(s.typed);
		}
		ASSERT_TRUE(tc.waitfor(s.shown, from))
		    << dd_quote(tc.screen.substr(from));
	}
	tc.type("\r");
	ASSERT_TRUE(tc.waitfor("any key: ")) << dd_quote(tc.screen);
	tc.type("\r");
	ASSERT_TRUE(tc.waitfor("Bye!\r\n")) << dd_quote(tc.screen);
	EXPECT_EQ(b.wait(), 0) << b.log();
	EXPECT_THAT(b.log(), HasSubstr("str=(0 bytes) -> \"324\"\n"))
	    << b.log();
	EXPECT_THAT(tc.screen, HasSubstr("Right, Jane Doe!"))
	    << dd_quote(tc.screen);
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
		    HasSubstr("str=(0 bytes) -> " + dd_quote(r.typed) + "\n"))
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
	EXPECT_THAT(b.log(),
	    HasSubstr("str=(0 bytes) -> (3 characters typed)\n"));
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

// The caller's character set, on standard input and output: the door's
// CP437 box and greeting as the terminal shows them, and the name and the
// key typed as the door gets them. Under auto the terminal is asked where
// its cursor is before and after a two-byte UTF-8 character (a UTF-8
// terminal moves one column), the cells the probe used are erased, and
// keys typed before it answers are kept.
TEST(Bridge, TheCallersCharacterSet)
{
	const std::string box8 = "\xe2\x94\x8c\xe2\x94\x80\xe2\x94\x80\xe2"
				 "\x94\x80\xe2\x94\x80\xe2\x94\x90\r\n\xe2"
				 "\x94\x82"
				 "caf\xc3\xa9\xe2\x94\x82\r\n";
	const std::string box437 = "\xda\xc4\xc4\xc4\xc4\xbf\r\n\xb3"
				   "caf\x82\xb3\r\n";
	const std::string probe = "\0337\033[6n\xc3\xa9\033[6n";
	struct {
		const char *what;
		std::string charset;
		const char *answer; // the terminal's to the probe (null: none)
		std::string erase;  // what then erases the probe
		std::string name, key; // typed, in UTF-8
		std::string shown;  // the start of the screen, after the probe
		std::string got;    // the name the door got
		int keycode;        // the key the door got
		std::string logged; // the log's line of the character set
	} rows[] = {
	    // CP437's alpha is 0xE0, which would begin a three-byte UTF-8
	    // character: at the prompt it is one, and BS erases one.
	    {"utf8", "utf8", nullptr, "", "\xce\xb1\xc3\xbc\xc3\xa9\b",
		"\xc3\xbc", box8, "\xe0\x81", 0x81,
		"the caller's terminal is UTF-8: the door's CP437 is "
		"translated\n"},
	    {"auto at a UTF-8 terminal", "auto", "\x1b[24;1R\x1b[24;2R",
		"\b \b", "J\xc3\xbcrgen", "\xc3\xbc", box8, "J\x81rgen", 0x81,
		"the caller's terminal is UTF-8: the door's CP437 is "
		"translated (the terminal showed two bytes of UTF-8 as one "
		"character)\n"},
	    {"auto at a terminal of one byte a character", "auto",
		"\x1b[24;1R\x1b[24;3R", "\b\b  \b\b", "J\xc3\xbcrgen",
		"\xc3\xbc", box437, "J\xc3\xbcrgen", 0xc3,
		"the caller's terminal is CP437 (the terminal showed two bytes "
		"of UTF-8 as more than one)\n"},
	    {"auto at a terminal that does not answer", "auto", "",
		"\0338\033[K", "J\xc3\xbcrgen", "\xc3\xbc", box437,
		"J\xc3\xbcrgen", 0xc3,
		"the caller's terminal is CP437 (the terminal did not say "
		"where its cursor is within 2 seconds)\n"},
	};
	for (auto &r : rows) {
		SCOPED_TRACE(r.what);
		bbs b;
		writefile(b.dir / "DOOR32.SYS", door32({{1, "0"}, {2, "0"}}));
		b.runlocal({DDHOST, "--dropfile", "DOOR32.SYS", "--charset",
		    r.charset, "--log-keys", "--log-text", "-o", "log", b.node,
		    "--", BOXES, b.node});
		ASSERT_GE(b.pid, 0);
		deadline d;
		if (r.answer) {
			b.see(probe, d);
			// Typed before the terminal answers: kept for the door.
			b.type(r.name);
			if (*r.answer)
				b.type(r.answer);
		}
		b.see("Name? ", d);
		if (!r.answer)
			b.type(r.name);
		b.type("\r");
		b.see("Key? ", d);
		b.type(r.key);
		b.see("key ", d);
		EXPECT_EQ(b.wait(d), 0) << b.log();
		std::string screen = b.screen;
		if (r.answer) {
			EXPECT_EQ(screen.rfind(probe + r.erase, 0), 0u)
			    << dd_quote(screen);
			screen.erase(0, probe.size() + r.erase.size());
		}
		EXPECT_EQ(dd_quote(screen.substr(0, r.shown.size())),
		    dd_quote(r.shown));
		EXPECT_THAT(b.log(), HasSubstr("bridge: " + r.logged));
		EXPECT_THAT(b.log(),
		    HasSubstr("str=\"Name? \" -> " + dd_quote(r.got) + "\n"));
		EXPECT_THAT(b.log(),
		    HasSubstr("hotkey data1=0 -> " + std::to_string(r.keycode) +
			"\n"));
		EXPECT_THAT(screen,
		    HasSubstr("\r\nkey " + std::to_string(r.keycode) + "\r\n"));
	}
}

// What a UTF-8 caller typed that CP437 has not is logged once, with the
// first such character where keys are logged; the echo shows the "?" the
// door gets.
TEST(Bridge, WhatCp437HasNotIsLoggedOnce)
{
	bbs b;
	writefile(b.dir / "DOOR32.SYS", door32({{1, "0"}, {2, "0"}}));
	b.runlocal({DDHOST, "--dropfile", "DOOR32.SYS", "--charset", "utf8",
	    "--log-keys", "-o", "log", b.node, "--", BOXES, b.node});
	ASSERT_GE(b.pid, 0);
	deadline d;
	b.see("Name? ", d);
	b.type("a\xe2\x82\xac\xe2\x84\xa2\r");
	b.see("Key? ", d);
	b.type("\xf0\x9f\x98\x80");
	b.see("key ", d);
	EXPECT_EQ(b.wait(d), 0) << b.log();
	EXPECT_THAT(b.screen, HasSubstr("Name? a??\r\n"));
	EXPECT_THAT(b.screen, HasSubstr("key 63\r\n"));
	std::string line = "bridge: the caller typed characters CP437 has not "
			   "(the first U+20AC); the door got \"?\"\n";
	std::string log = b.log();
	EXPECT_THAT(log, HasSubstr(line));
	EXPECT_EQ(log.find(line), log.rfind(line)) << log;
}

TEST(Bridge, ADroppedCallerEndsTheDoorAtOnce)
{
	telnetcall<telnetclient> tc;
	int sock = tc.sock;
	bbs b;
	b.telnet(sock, {QUIZ, b.node});
	ASSERT_TRUE(tc.waitfor("call you? ")) << dd_quote(tc.screen);
	// The BBS keeps its copy of the socket: the end is the caller's.
	kill(tc.pid, SIGKILL);
	EXPECT_EQ(b.wait(), 96) << b.log();
	close(sock);
	std::string log = b.log();
	EXPECT_THAT(log,
	    HasSubstr("host: prompt data1=30 data2=0 str=(23 bytes) (link "
		      "closed)\n"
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
		    HasSubstr("bridge: the caller was idle (no key came, or "
			      "the door's text was not taken) for the idle "
			      "time: link closed\n"))
		    << b.log();
		EXPECT_THAT(b.log(),
		    HasSubstr("bridge: door exited with status 1\n"));
	}
}

// A caller who stops reading (a client stopped by Ctrl-Z, a terminal by
// XOFF) holds the door in its text: after the idle time of it the
// session ends as idle, whatever time the caller has left.
TEST(Bridge, ACallerWhoStopsReadingIsIdle)
{
	rawcaller c;
	bbs b;
	// 600 kB of text, more than the connection holds.
	b.telnet(c.fd[1], {CHATTY, b.node, "text", "2000"}, {"--idle", "1"});
	deadline d;
	EXPECT_EQ(b.wait(d), 97) << b.log();
	EXPECT_THAT(b.log(),
	    HasSubstr("bridge: the caller was idle (no key came, or the door's "
		      "text was not taken) for the idle time: link closed\n"))
	    << b.log();
}

// A BBS that hands its caller's telnet connection on as standard input
// and output (inetd style), with DOOR.SYS, whose port says nothing of
// telnet: a window resize (NAWS) and CR NUL are no keys. With --stdio raw
// the bytes are keys as they come.
TEST(Bridge, ATelnetSocketOnStandardInputAndOutput)
{
	struct {
		sv more;
		std::string name, key;
	} rows[] = {
	    {{}, "Sam", "k"},
	    // (The line drops the control bytes.)
	    {{"--stdio", "raw"}, "\xff\xfaP\xff\xf0Sam", std::string(1, '\0')},
	};
	for (auto &r : rows) {
		SCOPED_TRACE(r.more.empty() ? "auto" : "raw");
		tcplistener l;
		int caller = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
		sockaddr_in sa = {};
		sa.sin_family = AF_INET;
		sa.sin_port = htons((uint16_t)l.port);
		sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
		ASSERT_EQ(connect(caller, (sockaddr *)&sa, sizeof sa), 0);
		int bbsend = l.accept(10000);
		ASSERT_GE(bbsend, 0);
		bbs b;
		writefile(b.dir / "DOOR.SYS", doorsys());
		sv v = {"/bin/sh", "-c", "exec \"$0\" \"$@\" <&7 >&7 7<&-",
		    DDHOST, "--dropfile", "DOOR.SYS", "-o", "log",
		    "--log-keys"};
		v.insert(v.end(), r.more.begin(), r.more.end());
		v.insert(v.end(), {b.node, "--", QUIZ, b.node});
		b.start(bbsend, v);
		close(bbsend);
		std::string got;
		deadline d;
		while (got.find("call you? ") == std::string::npos &&
		    readsome(caller, &got, d.left()) > 0)
			;
		std::string keys =
		    tnbytes({iac, 250, 31, 0, 80, 0, 24, iac, 240}) + "Sam" +
		    std::string("\r\0", 2) + "k";
		ASSERT_EQ(dd_writeall(caller, keys.data(), keys.size()), 0);
		while (got.find("Bye!") == std::string::npos &&
		    readsome(caller, &got, d.left()) > 0)
			;
		EXPECT_EQ(b.wait(d), 0) << b.out() << b.log();
		close(caller);
		EXPECT_THAT(b.log(),
		    HasSubstr(
			"host: prompt data1=30 data2=0 str=(23 bytes) -> " +
			dd_quote(r.name) + "\n"))
		    << b.log();
		EXPECT_THAT(b.log(),
		    HasSubstr("host: hotkey data1=0 -> " +
			std::to_string((unsigned char)r.key[0]) + "\n"))
		    << b.log();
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
		last = dd_nowms();
		c.send(std::string(1, k));
		usleep(300000);
	}
	std::string told = "\r\n\r\nNo key for 2 seconds: the door has "
			   "closed.\r\n";
	ASSERT_TRUE(c.waitfor(told, d)) << dd_quote(c.got);
	EXPECT_GE(dd_nowms() - last, 2000);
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
		    b.node, "--", "/bin/sh", "-c",
		    "sleep 2; exec \"$0\" \"$1\"", r.door, b.node});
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

// Keys typed ahead wait in the caller's connection: on a socket all of
// them, as the door takes none, and are there for the BBS after ddhost;
// on a local caller's pipe, all past the 4096 that ddhost reads ahead.
// ddhost does not poll for them over and over while the door is busy, as
// strace counts its polls (a handful a request, however long the door
// takes), nor for the end of a pipe that hangs up behind its 4096.
TEST(Bridge, KeysPastTheBoundWaitUnread)
{
	if (runcmd({"/usr/bin/strace", "-o", "/dev/null", "/bin/true"}).status)
		GTEST_SKIP() << "strace cannot run here";
	struct {
		const char *what;
		bool socket;
		int unread; // keys left in the connection
		int sent = 4096 + 1000;
		bool hangup = false; // the pipe closed once ddhost has them
	} rows[] = {
	    {"the caller's socket", true, 4096 + 1000},
	    {"a local caller's pipe", false, 1000},
	    // ddhost holds all it reads ahead, and the end behind them.
	    {"a local caller's pipe that hangs up after 4096 keys", false, 0,
		4096, true},
	};
	for (auto &r : rows) {
		SCOPED_TRACE(r.what);
		rawcaller c;
		bbs b;
		std::string trace = b.dir / "trace";
		std::string fifo = b.dir / "keys";
		writefile(b.dir / "DOOR32.SYS",
		    r.socket ? door32() : door32({{1, "0"}, {2, "0"}}));
		// The door's shell waits for the test (for a file "go", forty
		// seconds at most), then starts the door, which takes no key.
		sv v = {"/usr/bin/env", "ASAN_OPTIONS=detect_leaks=0",
		    "/usr/bin/strace", "-o", trace, "-e", "trace=poll,ppoll",
		    DDHOST, "--dropfile", "DOOR32.SYS", "-o", "log", b.node,
		    "--", "/bin/sh", "-c",
		    "i=0; while [ ! -e go ] && [ $i -lt 4000 ]; do sleep 0.01; "
		    "i=$((i + 1)); done; \"$0\" \"$1\"; exit $?",
		    HELLO, b.node};
		deadline d;
		int keys = c.fd[0];
		if (r.socket) {
			b.start(c.fd[1], v);
		} else {
			// The keys come on standard input, a pipe.
			ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
			runopts o;
			o.dir = b.dir.path;
			o.inpath = fifo;
			o.outpath = o.errpath = b.dir / "out";
			b.process::start(v, o);
			while ((keys = open(fifo.c_str(),
				    O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0 &&
			    errno == ENXIO && d.left() > 0)
				usleep(1000);
			ASSERT_GE(keys, 0) << strerror(errno);
		}
		ASSERT_EQ(dd_writeall(keys,
			      std::string((size_t)r.sent, 'k').data(),
			      (size_t)r.sent),
		    0);
		// ddhost takes the keys it keeps; the rest wait in the
		// connection, whose other end the test holds too.
		int conn = r.socket ? c.fd[1] : keys, unread = -1;
		while (d.left() > 0 &&
		    (ioctl(conn, FIONREAD, &unread) < 0 || unread > r.unread))
			usleep(1000);
		if (r.hangup)
			close(keys);
		// The door busy for a tenth of a second, the keys waiting.
		usleep(100000);
		if (!r.hangup) {
			ASSERT_EQ(ioctl(conn, FIONREAD, &unread), 0);
			ASSERT_EQ(unread, r.unread);
		}
		writefile(b.dir / "go", "");
		if (r.socket) {
			ASSERT_TRUE(c.waitfor("Hello, Jane Doe!\r\n", d))
			    << dd_quote(c.got);
		}
		EXPECT_EQ(b.wait(d), 0) << b.log();
		if (!r.socket) {
			EXPECT_EQ(b.out(), "Hello, Jane Doe!\r\n");
		}
		// What ddhost did not read is the BBS's.
		if (!r.hangup) {
			EXPECT_EQ(ioctl(conn, FIONREAD, &unread), 0);
			EXPECT_EQ(unread, r.unread);
		}
		if (!r.socket && !r.hangup)
			close(keys);
		std::string t = readfile(trace);
		int polls = 0;
		for (size_t at = 0;
		     (at = t.find("poll(", at)) != std::string::npos; at++)
			polls++;
		EXPECT_LT(polls, 100) << t.substr(0, 4000);
		RecordProperty(std::string("polls, ") + r.what,
		    std::to_string(polls));
	}
}

// A field of a process's /proc status in kB (VmRSS, VmHWM), or -1.
long statuskb(pid_t pid, const std::string &field)
{
	std::istringstream in(
	    readfile("/proc/" + std::to_string(pid) + "/status"));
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
	    {"DO 24 and DONT 24 over and over, never reading", {QUIZ}, "",
		repeat(tnbytes({iac, 253, 24, iac, 254, 24})), most, 96},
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
	    {"200,000 hotkeys", {CHATTY, "keys", "200000"}, "", repeat("k"),
		200000, 0},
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
		ASSERT_TRUE(
		    c.waitfor(r.door[0] == QUIZ ? "call you? " : opening, d))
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
		    << "from " << before << " kB to " << peak << " kB, " << sent
		    << " bytes sent";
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
			EXPECT_EQ(b.wait(d), 94);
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
		EXPECT_EQ(b.wait(d), 94);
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

// What stands at /tmp/dd decides whether the bridge may make its socket
// there: a directory that is sticky and writable by all (mode 1777), of
// any owner, serves; anything else is refused by name, with its owner,
// and left as it is: no door is started. Each runs in a mount namespace
// of its own, with a /tmp of its own.
TEST(Bridge, WhatStandsAtTmpDd)
{
	if (geteuid() != 0)
		GTEST_SKIP() << "needs root for a second user and a mount";
	if (runcmd({"/usr/bin/unshare", "--mount", "/bin/true"}).status != 0)
		GTEST_SKIP() << "no mount namespace can be made here";
	const std::string lockout =
	    ", not 1777: the directory that every user's hosts share must be "
	    "sticky and writable by all, or one user could replace another's "
	    "socket or lock them out; chmod 1777 /tmp/dd as its owner or "
	    "root, or remove it";
	struct {
		const char *kind, *owner, *mode;
		std::string says; // empty: served
	} rows[] = {
	    {"dir", "nobody", "1777", ""},
	    {"dir", "root", "1777", ""},
	    {"dir", "nobody", "0700",
		"/tmp/dd: mode 0700 of user nobody (uid 65534)" + lockout},
	    {"dir", "nobody", "0777",
		"/tmp/dd: mode 0777 of user nobody (uid 65534)" + lockout},
	    {"dir", "root", "0777",
		"/tmp/dd: mode 0777 of user root (uid 0)" + lockout},
	    {"dir", "root", "0755",
		"/tmp/dd: mode 0755 of user root (uid 0)" + lockout},
	    {"link", "nobody", "1777",
		"/tmp/dd: a symbolic link of user nobody (uid 65534) stands "
		"there, not a directory: remove it"},
	};
	for (auto &r : rows) {
		SCOPED_TRACE(
		    std::string(r.kind) + " " + r.owner + " " + r.mode);
		bbs b;
		writefile(b.dir / "DOOR32.SYS", door32({{1, "0"}, {2, "0"}}));
		runopts o;
		o.dir = b.dir.path;
		// The link points at a directory of the mode given. ddhost is
		// copied through a descriptor opened before the new /tmp hides
		// a build that lies under the old one (the working directory
		// stays where it was).
		runresult res =
		    runcmd({"/usr/bin/unshare", "--mount", "--propagation",
			       "private", "/bin/sh", "-c",
			       "exec 8<\"$3\" || exit 92; "
			       "mount -t tmpfs tmpfs /tmp || exit 90; "
			       "d=/tmp/dd; "
			       "cat <&8 >/tmp/ddhost && chmod 755 /tmp/ddhost "
			       "&& "
			       "exec 8<&- || exit 91; "
			       "[ \"$0\" = link ] && d=/tmp/real && ln -s $d "
			       "/tmp/dd "
			       "&& chown -h \"$1\" /tmp/dd; mkdir $d && chown "
			       "\"$1\" $d "
			       "&& chmod \"$2\" $d || exit 91; /tmp/ddhost "
			       "--dropfile "
			       "DOOR32.SYS \"$4\" -- /bin/sh -c 'touch "
			       "started' "
			       "</dev/null 2>&1; s=$?; stat -c 'mode %a' $d; "
			       "exit $s",
			       r.kind, r.owner, r.mode, DDHOST, b.node},
			o);
		// The directory is left as it was.
		std::string mode = std::string("mode ") +
		    (r.mode[0] == '0' ? r.mode + 1 : r.mode) + "\n";
		if (r.says.empty()) {
			EXPECT_EQ(res.status, 0) << res.out;
			EXPECT_EQ(res.out, mode);
			EXPECT_TRUE(there(b.dir / "started"));
		} else {
			EXPECT_EQ(res.status, 94) << res.out;
			EXPECT_EQ(res.out, "ddhost: " + r.says + "\n" + mode);
			EXPECT_FALSE(there(b.dir / "started"));
		}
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
	// Its output goes to the log through ddhost, which marks it.
	for (std::string fd : {"door: fd 0 /dev/null\n", "door: fd 1 pipe:[",
		 "door: fd 2 pipe:["})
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

// Descriptors the BBS leaves open (here 8 for writing and 9 for reading, on
// a file of the BBS's alone) never reach the door, run as ddhost's own
// user or, from root, as another: it has 0, 1 and 2 and nothing more.
TEST(Bridge, TheDoorInheritsOnlyItsThreeDescriptors)
{
	sv users = {""};
	if (geteuid() == 0)
		users.push_back("nobody");
	for (const std::string &user : users) {
		SCOPED_TRACE(user.empty() ? "ddhost's user" : user);
		rawcaller c;
		bbs b;
		chmod(b.dir.path.c_str(), 0755);
		writefile(b.dir / "secret", "the BBS's own\n");
		chmod((b.dir / "secret").c_str(), 0600);
		writefile(b.dir / "DOOR32.SYS", door32());
		sv v = {"/bin/sh", "-c", "exec 8>>secret 9<secret; exec \"$@\"",
		    "sh", DDHOST, "--dropfile", "DOOR32.SYS", "-o", "log"};
		if (!user.empty())
			v.insert(v.end(), {"--user", user});
		// ls looks at the shell's descriptors while the shell has
		// none open of its own.
		v.insert(v.end(),
		    {b.node, "--", "/bin/sh", "-c",
			"id -u; ls -l /proc/$$/fd"});
		b.start(c.fd[1], v);
		deadline d;
		EXPECT_EQ(b.wait(d), 0) << b.out() << b.log();
		std::string log = b.log();
		EXPECT_THAT(log,
		    HasSubstr(user.empty() ? std::to_string(geteuid()) + "\n"
					   : "65534\n"))
		    << log;
		std::istringstream in(log);
		sv fds;
		for (std::string line; std::getline(in, line);) {
			size_t at = line.find(" -> ");
			if (at == std::string::npos)
				continue;
			size_t name = line.rfind(' ', at - 1);
			fds.push_back(line.substr(name + 1));
		}
		// Its output, to the log through ddhost, on one pipe.
		ASSERT_EQ(fds.size(), 3u) << log;
		EXPECT_EQ(fds[0], "0 -> /dev/null");
		EXPECT_EQ(fds[1].rfind("1 -> pipe:[", 0), 0u) << fds[1];
		EXPECT_EQ(fds[2], "2" + fds[1].substr(1));
		EXPECT_THAT(log, Not(HasSubstr(b.dir / "secret"))) << log;
	}
}

// A BBS that kills ddhost outright (SIGKILL, which nothing can catch)
// ends the door too, with every process of its session: SIGTERM first,
// which a door may clean up on, then SIGKILL to what ignores it. The
// socket left behind is replaced by the next ddhost on the node.
TEST(Bridge, SigkillOfTheBridgeEndsTheDoor)
{
	struct {
		const char *what;
		std::string door; // a shell's script; "ready" when it runs
		bool cleans;      // removes "mark" on SIGTERM
		// The BBS kills ddhost's process group, which ddhost leads.
		bool group = false;
	} rows[] = {
	    // Busy with no request pending, which no end of its link would
	    // stop.
	    {"a door", "echo $$ >pids; touch ready; exec sleep 60", false},
	    {"a door behind a shell, which dies and leaves it",
		"sleep 60 & echo $$ $! >pids; touch ready; wait", false},
	    {"a door that ignores SIGTERM, and its child",
		"trap '' TERM; sleep 60 & echo $$ $! >pids; touch ready; "
		"while :; do sleep 1; done",
		false},
	    // Its output, which no ddhost reads now, does not end it.
	    {"a door that cleans up on SIGTERM, and says so",
		"trap 'echo cleaning up; rm mark; exit 0' TERM; touch mark; "
		"echo $$ >pids; touch ready; while :; do sleep 0.1; done",
		true},
	    {"a door behind a shell, ddhost's process group killed",
		"sleep 60 & echo $$ $! >pids; touch ready; wait", false, true},
	};
	for (auto &r : rows) {
		SCOPED_TRACE(r.what);
		rawcaller c;
		bbs b;
		if (r.group) {
			writefile(b.dir / "DOOR32.SYS", door32());
			b.start(c.fd[1],
			    {"/usr/bin/setsid", DDHOST, "--dropfile",
				"DOOR32.SYS", "-o", "log", b.node, "--",
				"/bin/sh", "-c", r.door});
		} else {
			b.telnet(c.fd[1], {"/bin/sh", "-c", r.door});
		}
		deadline d;
		while (d.left() > 0 && !there(b.dir / "ready"))
			usleep(1000);
		std::vector<pid_t> pids;
		std::istringstream in(readfile(b.dir / "pids"));
		for (long p; in >> p;)
			pids.push_back((pid_t)p);
		ASSERT_FALSE(pids.empty());
		kill(r.group ? -b.pid : b.pid, SIGKILL);
		long long killed = dd_nowms();
		EXPECT_EQ(b.wait(d), 128 + SIGKILL);
		for (pid_t p : pids) {
			while (!ended(p) && d.left() > 0)
				usleep(1000);
			EXPECT_TRUE(ended(p)) << p << " still runs";
		}
		RecordProperty(std::string("ms to the end, ") + r.what,
		    std::to_string(dd_nowms() - killed));
		if (r.cleans) {
			EXPECT_FALSE(there(b.dir / "mark"))
			    << "the door did not clean up on SIGTERM";
		}
		struct stat st;
		ASSERT_EQ(lstat(emupath(b.node).c_str(), &st), 0);
		rawcaller next;
		b.telnet(next.fd[1], {HELLO, b.node});
		EXPECT_TRUE(next.waitfor("Hello, Jane Doe!\r\n", d)) << b.out();
		EXPECT_EQ(b.wait(d), 0) << b.out() << b.log();
	}
}

// A daemon the door leaves behind, in a session of its own (here a sleep
// started by setsid, which double forks away from the shell), ends with
// the door all the same: gone when ddhost is.
TEST(Bridge, ADaemonOfTheDoorEndsWithIt)
{
	rawcaller c;
	bbs b;
	b.telnet(c.fd[1],
	    {"/bin/sh", "-c",
		"(/usr/bin/setsid sleep 60 & echo $! >daemon.pid); "
		"exec \"$0\" \"$1\"",
		HELLO, b.node});
	deadline d;
	ASSERT_TRUE(c.waitfor("Hello, Jane Doe!\r\n", d)) << dd_quote(c.got);
	EXPECT_EQ(b.wait(d), 0) << b.log();
	pid_t p = (pid_t)atol(readfile(b.dir / "daemon.pid").c_str());
	ASSERT_GT(p, 0);
	// (A number taken since by another program is not the daemon's.)
	std::string st = readfile("/proc/" + std::to_string(p) + "/stat");
	bool gone = ended(p) || st.find(" (sleep) ") == std::string::npos;
	if (!gone)
		kill(p, SIGKILL);
	EXPECT_TRUE(gone) << "the daemon still runs: " << st;
}

// One log for 50 sessions at once, as a BBS of many nodes keeps it: every
// line has its time and its node, whole; what the doors sent their
// callers is there by its size alone, but for the one session that asks
// for it with --log-text; and a door that prints a line of ddhost's own
// has it marked as the door's.
TEST(Bridge, OneLogForManySessions)
{
	tmpdir shared;
	std::string path = shared / "doors.log";
	const int n = 50;
	std::vector<std::unique_ptr<rawcaller>> callers;
	std::vector<std::unique_ptr<bbs>> bbses;
	for (int i = 0; i < n; i++) {
		callers.push_back(std::make_unique<rawcaller>());
		bbses.push_back(std::make_unique<bbs>());
		bbs &b = *bbses.back();
		writefile(b.dir / "DOOR32.SYS", door32());
		sv args = {"--dropfile", "DOOR32.SYS", "-o", path};
		if (i == 0)
			args.push_back("--log-text");
		args.insert(args.end(), {b.node, "--"});
		b.run(callers.back()->fd[1], args,
		    {"/bin/sh", "-c",
			"echo 'bridge: door exited with status 0'; exec \"$0\" "
			"\"$1\"",
			HELLO, b.node});
	}
	deadline d;
	for (auto &b : bbses)
		EXPECT_EQ(b->wait(d), 0) << b->out();
	std::string log = readfile(path);
	static const std::regex line("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]"
				     "{2}:[0-9]{2}Z node ([^ ]+) "
				     "(.*)");
	std::map<std::string, sv> bynode;
	std::istringstream in(log);
	for (std::string l; std::getline(in, l);) {
		std::smatch m;
		ASSERT_TRUE(std::regex_match(l, m, line)) << dd_quote(l);
		bynode[m[1].str()].push_back(m[2].str());
	}
	ASSERT_EQ(bynode.size(), (size_t)n);
	for (int i = 0; i < n; i++) {
		SCOPED_TRACE(i);
		// The door's own lines come when it writes them.
		sv host, door;
		for (const std::string &l : bynode[bbses[i]->node])
			(l.rfind("door: ", 0) == 0 ? door : host).push_back(l);
		std::string text = i == 0 ? "str=\"Hello, Jane Doe!\\r\\n\""
					  : "str=(18 bytes)";
		EXPECT_THAT(host,
		    ::testing::ElementsAre(HasSubstr(
					       "bridge: DOOR32.SYS: caller"),
			"host: changestatus str=\"Hello door\"",
			"host: value 103 get -> \"Jane Doe\"",
			"host: sendstring " + text, "host: close",
			"bridge: door exited with status 0"));
		EXPECT_EQ(door, sv{"door: bridge: door exited with status 0"});
	}
}

// The log in the system log with --syslog: each line with the node, as
// ddhost's. The system log here is the test's own socket at /dev/log, in
// a mount namespace of its own.
TEST(Bridge, TheLogInTheSystemLog)
{
	if (geteuid() != 0)
		GTEST_SKIP() << "needs root for a mount namespace";
	if (runcmd({"/usr/bin/unshare", "--mount", "/bin/true"}).status != 0)
		GTEST_SKIP() << "no mount namespace can be made here";
	bbs b;
	std::string sock = b.dir / "syslog";
	int s = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
	sockaddr_un sa = {};
	sa.sun_family = AF_UNIX;
	strcpy(sa.sun_path, sock.c_str());
	ASSERT_EQ(bind(s, (sockaddr *)&sa, sizeof sa), 0);
	writefile(b.dir / "DOOR32.SYS", door32({{1, "0"}, {2, "0"}}));
	mkdir((b.dir / "dev").c_str(), 0755);
	writefile(b.dir / "dev/null", "");
	runopts o;
	o.dir = b.dir.path;
	runresult r = runcmd({"/usr/bin/unshare", "--mount", "--propagation",
				 "private", "/bin/sh", "-c",
				 "mount --bind /dev/null dev/null && ln -s "
				 "\"$0\" dev/log && mount "
				 "--bind dev /dev || exit 90; exec \"$1\" "
				 "--dropfile DOOR32.SYS "
				 "--syslog \"$2\" -- \"$3\" \"$2\" </dev/null",
				 sock, DDHOST, b.node, HELLO},
	    o);
	EXPECT_EQ(r.status, 0) << r.out;
	std::string got;
	char buf[2048];
	ssize_t k;
	while ((k = recv(s, buf, sizeof buf, MSG_DONTWAIT)) > 0)
		got += std::string(buf, (size_t)k) + "\n";
	close(s);
	for (std::string l : {"host: value 103 get -> \"Jane Doe\"",
		 "host: sendstring str=(18 bytes)",
		 "bridge: door exited with status 0"})
		EXPECT_THAT(got, HasSubstr("]: node " + b.node + " " + l + "\n"))
		    << got;
	EXPECT_THAT(got, ::testing::ContainsRegex("ddhost\\[[0-9]+\\]: node "));
}

// --charset auto asks where the cursor is before and after a UTF-8
// character shown where the cursor is, and erases it as the answers say:
// the cells it took alone, by backspaces, or, without answers it can use,
// from the cursor saved before it to the end of its row. The name typed
// between the answers reaches the door.
TEST(Bridge, TheCharacterSetProbeErasesOnlyItself)
{
	// ESC 7 saves the cursor, ESC 8 puts it back.
	const std::string probe = "\0337\033[6n\xc3\xa9\033[6n";
	struct {
		const char *what;
		std::string first, second; // the terminal's answers
		std::string erase;         // what the bridge sends after them
		std::string logged;
	} rows[] = {
	    {"a UTF-8 terminal", "\x1b[5;20R", "\x1b[5;21R", "\b \b",
		"UTF-8: the door's CP437 is translated (the terminal showed "
		"two bytes of UTF-8 as one character)"},
	    {"a terminal of one byte a character", "\x1b[5;20R", "\x1b[5;22R",
		"\b\b  \b\b",
		"CP437 (the terminal showed two bytes of UTF-8 as more than "
		"one)"},
	    {"the cursor at the end of its row", "\x1b[5;80R", "\x1b[6;2R",
		"\0338\033[K",
		"CP437 (the terminal's cursor was at the end of its row)"},
	    {"a terminal that does not answer", "", "", "\0338\033[K",
		"CP437 (the terminal did not say where its cursor is within 2 "
		"seconds)"},
	};
	for (auto &r : rows) {
		SCOPED_TRACE(r.what);
		rawcaller c;
		bbs b;
		b.telnet(c.fd[1], {BOXES, b.node},
		    {"--charset", "auto", "--log-keys"});
		deadline d;
		ASSERT_TRUE(c.waitfor(probe, d)) << dd_quote(c.got);
		EXPECT_EQ(dd_quote(c.got), dd_quote(probe));
		c.send(r.first + "Sam" + r.second);
		ASSERT_TRUE(c.waitfor("Name? ", d)) << dd_quote(c.got);
		EXPECT_EQ(dd_quote(
			      c.got.substr(0, probe.size() + r.erase.size())),
		    dd_quote(probe + r.erase));
		c.send("\r");
		ASSERT_TRUE(c.waitfor("Key? ", d)) << dd_quote(c.got);
		c.send("k");
		EXPECT_EQ(b.wait(d), 0) << b.log();
		std::string log = b.log();
		EXPECT_THAT(log,
		    HasSubstr(
			"bridge: the caller's terminal is " + r.logged + "\n"))
		    << log;
		EXPECT_THAT(log, HasSubstr("str=(6 bytes) -> \"Sam\"\n"))
		    << log;
	}
}

// A caller at a UTF-8 terminal types what CP437 has not: the door gets
// "?", and the log says so, naming the character only with --log-keys.
TEST(Bridge, WhatCp437HasNotIsLoggedWithoutTheKeys)
{
	for (bool keys : {false, true}) {
		SCOPED_TRACE(keys ? "--log-keys" : "without --log-keys");
		rawcaller c;
		bbs b;
		sv more = {"--charset", "utf8"};
		if (keys)
			more.push_back("--log-keys");
		b.telnet(c.fd[1], {BOXES, b.node}, more);
		deadline d;
		ASSERT_TRUE(c.waitfor("Name? ", d)) << dd_quote(c.got);
		c.send("\xe2\x82\xac\r");
		ASSERT_TRUE(c.waitfor("Key? ", d)) << dd_quote(c.got);
		EXPECT_THAT(c.got, HasSubstr("dich, ?! Key? "));
		c.send("k");
		EXPECT_EQ(b.wait(d), 0) << b.log();
		EXPECT_THAT(b.log(),
		    HasSubstr(keys
			    ? "bridge: the caller typed characters CP437 "
			      "has not (the first U+20AC); the door got "
			      "\"?\"\n"
			    : "bridge: the caller typed characters CP437 "
			      "has not; the door got \"?\"\n"))
		    << b.log();
	}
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
	for (std::string line :
	    {
		"host: system data1=5 str=" + cmd + " (unavailable)\n",
		"host: docmd str=" + cmd + " (unavailable)\n",
		std::string("host: joinconf data1=7 data2=8 (unavailable)\n"),
		// Served, with no file to send and no directory to
		// receive into.
		std::string("sendfiles: \"a.zip\": left out: No such file "
			    "or directory\nsendfiles: no file to send\n"
			    "host: sendfiles str=\"a.zip\"\n"),
		std::string("getfiles: \"b.zip\": No such file or directory: "
			    "nothing received\nhost: getfiles str=\"b.zip\"\n"),
		std::string("host: value 105 set data2=42 "),
		std::string("host: value 105 get -> 3\n"),
		std::string("host: value 106 get -> 5000000000\n"),
		std::string("host: value 103 get -> \"Jane Doe\"\n"),
		// DOOR32.SYS has no location.
		std::string("host: value 104 get -> \"\"\n"),
		// The door's own output, in the log: what each gave (the
		// unanswered getlprs keeps data1 of getfiles' answer, its
		// 0 files, and data2 of joinconf).
		std::string("door: system 1\ndoor: docmd 1\n"
			    "door: joinconf 7\ndoor: isconfaccess 9\n"
			    "door: sendfiles 324\ndoor: getfiles 324\n"
			    "door: getlprs 0 8\n"
			    "door: setintval 324\ndoor: getintval 3\n"
			    "door: getlintval 5000000000\n"
			    "door: getstrval Jane Doe\ndoor: location \n"),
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
	    {{"--dropfile", d + "good.sys", "--receive-max", "0", "3"},
		"--receive-max: bytes from 1, not \"0\""},
	    {{"--dropfile", d + "good.sys", "--keep", "3"},
		"--keep: an option of the emulator without a door (ddhost "
		"NODE), not of the bridge (ddhost --dropfile)"},
	    {{"--dropfile", d + "good.sys", "--close-at", "2", "3"},
		"--close-at: an option of the emulator without a door (ddhost "
		"NODE) and the emulator with a door (ddhost NODE -- DOOR), not "
		"of the bridge (ddhost --dropfile)"},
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
		// A wrong option: 93; a drop file refused: 94.
		EXPECT_EQ(res.status, r.says[0] == '-' ? 93 : 94);
		EXPECT_EQ(res.out, "ddhost: " + r.says + "\n");
		struct stat st;
		EXPECT_LT(lstat(started.c_str(), &st), 0);
	}
	// No door to start.
	runresult res = runcmd({"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1",
	    DDHOST, "--dropfile", d + "good.sys", "3"});
	EXPECT_EQ(res.status, 93);
	EXPECT_EQ(res.out,
	    "ddhost: --dropfile needs the door to start: ddhost --dropfile "
	    "PATH [OPTION...] [NODE] -- DOOR [ARG...]\n");
	// And an option of the bridge given to the emulator.
	res = runcmd({"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1", DDHOST,
	    "--idle", "5", "--dropformat", "doorsys", "3", "--", "/bin/true"});
	EXPECT_EQ(res.status, 93);
	EXPECT_EQ(res.out,
	    "ddhost: --idle: an option of the bridge (ddhost --dropfile) and "
	    "the telnet door server (ddhost --listen), not of the emulator "
	    "with a door (ddhost NODE -- DOOR)\n");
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
	runresult r =
	    runcmd({"/bin/sh", "-c", "printf 'Sam\\r\\nk' | \"$0\" \"$@\"",
		       DDHOST, "--dropfile", "DOOR32.SYS", "--record",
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
	runresult r =
	    runcmd({"/bin/sh", "-c", "exec \"$0\" \"$@\" </dev/null", DDHOST,
		       "--dropfile", file, "-o", "log", "--", HELLO, "{node}"},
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
		std::string left = "3420 seconds left";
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
	    // Minutes it does not know: no limit, said as such.
	    {"DOORFILE.SR", {}, doorfile({{7, "-1"}}), false, "Jane Doe",
		"no time limit"},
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
			r.called + "\", standard input and output, " + r.left +
			", node " + b.node + ", door"))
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
		EXPECT_EQ(res.status, 94);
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

// An upload event's working directory: the sample configuration with
// the tree's templates, and up.zip with its description.
void eventupload(bbs &b)
{
	std::string src = NIMBREL_SOURCE;
	std::string cfg = readfile(src + "/examples/nimbrel.cfg");
	for (size_t at;
	     (at = cfg.find("/usr/local/share/nimbrel/")) != std::string::npos;)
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
}

// The upload event that doc/hooking.md gives, examples/upload-event.sh
// from the tree with the built programs on PATH, as a BBS runs it: with
// no caller on standard input, with 0 minutes left, and with a telnet
// caller who hangs up while the door works, both additions are made every
// time; .packtmp/ is gone afterwards, and the log is the sysop's alone.
TEST(Bridge, TheUploadEventScript)
{
	std::string src = NIMBREL_SOURCE;
	std::string bin =
	    std::string(DDHOST).substr(0, std::string(DDHOST).rfind('/'));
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
		ASSERT_NO_FATAL_FAILURE(eventupload(b));
		writefile(b.dir / "DOOR32.SYS",
		    door32(
			{{1, std::to_string(r.comm)}, {2, r.comm ? "7" : "0"},
			    {9, std::to_string(r.minutes)}, {11, b.node}}));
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

// The upload event as a BBS that runs doors on a terminal of their own
// runs it, whose caller hangs up (the terminal's other end closes: SIGHUP
// for the script and the bridge): the door does its whole work, status
// 68. Then again with the BBS's SIGTERM to the event's process group at
// once after the hang-up: the door ends (143), or has ended (68), and
// nothing of it is left beside the upload, which is whole.
TEST(Bridge, TheUploadEventOnATerminalThatHangsUp)
{
	std::string src = NIMBREL_SOURCE;
	std::string bin =
	    std::string(DDHOST).substr(0, std::string(DDHOST).rfind('/'));
	for (bool term : {false, true}) {
		SCOPED_TRACE(term ? "hang-up, then SIGTERM" : "hang-up");
		bbs b;
		b.node = numbernode();
		ASSERT_NO_FATAL_FAILURE(eventupload(b));
		writefile(b.dir / "DOOR32.SYS",
		    door32({{1, "0"}, {2, "0"}, {11, b.node}}));
		runopts o = onterminal(b.dir.path);
		o.env = {"PATH=" + bin + ":/usr/bin:/bin",
		    "NIMBREL_CFG=" + b.dir / "nimbrel.cfg",
		    "NIMBREL_LOG=" + b.dir / "logs/bridge.log"};
		b.process::start({"/bin/sh", src + "/examples/upload-event.sh",
				     b.node, "DOOR32.SYS", "up.zip"},
		    o);
		deadline d;
		b.see("is being processed", d);
		close(b.master);
		b.master = -1;
		if (term)
			kill(-b.pid, SIGTERM);
		int status = b.wait(d);
		std::string log = readfile(b.dir / "logs/bridge.log");
		sv names = zipnames(b.dir / "up.zip");
		if (!term || status == 68) {
			EXPECT_EQ(status, 68) << log;
			EXPECT_EQ(names.size(), 3u)
			    << ::testing::PrintToString(names);
		} else {
			EXPECT_EQ(status, 128 + SIGTERM) << log;
			EXPECT_TRUE(names.size() == 2 || names.size() == 3)
			    << ::testing::PrintToString(names);
		}
		RecordProperty(term ? "exit after SIGTERM"
				    : "exit after a hang-up",
		    std::to_string(status));
		// Nothing of the door's: no .packtmp/, and (the door's own
		// part of a SIGTERM) no .nimbrel-* directory.
		EXPECT_EQ(listdir(b.dir.path),
		    (sv{"DOOR32.SYS", "logs", "nimbrel.cfg", "up.zip"}))
		    << log;
	}
}

// Nimbrel for a telnet caller on a BBS that leaves the echo to the
// client: the sample configuration's lines, which end in LF alone, each
// start at the first column of the caller's screen, and once the door is
// done the BBS's next prompt echoes what is typed, as before it.
TEST(Bridge, ATelnetCallersScreenAfterTheDoor)
{
	std::string src = NIMBREL_SOURCE;
	telnetcall<tmuxcaller> tc;
	int sock = tc.sock;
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
		 "This is node ", "Adding our advertisement to up.zip...",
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

// --charset auto at a real telnet client on a terminal that tmux draws
// (a UTF-8 one): what the BBS left on the caller's line stays whole, and
// the door's text, as UTF-8, goes on where the BBS's ended.
TEST(Bridge, TheCharacterSetProbeLeavesTheCallersLineWhole)
{
	telnetcall<tmuxcaller> tc;
	int sock = tc.sock;
	deadline d;
	const std::string said = "Loading the door... ";
	ASSERT_EQ(dd_writeall(sock, said.data(), said.size()), 0);
	ASSERT_TRUE(tc.waitrow("Loading the door...", d)) << tc.screen();
	bbs b;
	b.telnet(sock, {BOXES, b.node},
	    {"--echo", "negotiate", "--charset", "auto"});
	// The box's top, in UTF-8.
	EXPECT_TRUE(tc.waitrow(said +
		"\xe2\x94\x8c\xe2\x94\x80\xe2\x94\x80"
		"\xe2\x94\x80\xe2\x94\x80\xe2\x94\x90",
	    d))
	    << tc.screen() << b.log();
	ASSERT_TRUE(tc.waitrow("Name?", d)) << tc.screen();
	tc.type("Sam");
	tc.enter();
	ASSERT_TRUE(tc.waitrow("Gr", d)) << tc.screen();
	tc.type("k");
	EXPECT_EQ(b.wait(d), 0) << b.log();
	EXPECT_THAT(b.log(),
	    HasSubstr("bridge: the caller's terminal is UTF-8: the door's "
		      "CP437 is translated (the terminal showed two bytes of "
		      "UTF-8 as one character)\n"));
	close(sock);
}

// A real telnet client at a UTF-8 terminal, under --charset auto: the
// bridge finds the terminal UTF-8, the door's CP437 box shows as its
// Unicode lines, and "ü" typed reaches the door as CP437's 0x81. The BBS's
// socket sends each piece at once while the door runs, and is as the BBS
// set it afterwards.
TEST(Bridge, ATelnetCallerAtAUtf8Terminal)
{
	telnetcall<tmuxcaller> tc;
	int sock = tc.sock;
	int nodelay = -1;
	socklen_t len = sizeof nodelay;
	bbs b;
	b.node = numbernode();
	writefile(b.dir / "DOOR32.SYS", door32({{11, b.node}}));
	b.run(sock,
	    {"--dropfile", "DOOR32.SYS", "--echo", "negotiate", "--charset",
		"auto", "--log-keys", "--log-text", "-o", "log", b.node, "--"},
	    {BOXES, b.node});
	deadline d;
	for (const char *row : {"\xe2\x94\x8c\xe2\x94\x80\xe2\x94\x80\xe2\x94"
				"\x80\xe2\x94\x80\xe2\x94\x90",
		 "\xe2\x94\x82"
		 "caf\xc3\xa9\xe2\x94\x82",
		 "\xe2\x94\x94\xe2\x94\x80\xe2\x94\x80\xe2\x94\x80\xe2\x94\x80"
		 "\xe2\x94\x98",
		 "Name?"})
		ASSERT_TRUE(tc.waitrow(row, d))
		    << row << "\n"
		    << tc.screen() << b.log() << b.out();
	ASSERT_EQ(getsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &nodelay, &len),
	    0);
	EXPECT_EQ(nodelay, 1);
	tc.type("J\xc3\xbcrgen");
	tc.enter();
	ASSERT_TRUE(
	    tc.waitrow("Gr\xc3\xbc\xc3\x9f dich, J\xc3\xbcrgen! Key?", d))
	    << tc.screen();
	tc.type("\xc3\xbc");
	EXPECT_TRUE(tc.waitrow("key 129", d)) << tc.screen();
	EXPECT_EQ(b.wait(d), 0) << b.log();
	ASSERT_EQ(getsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &nodelay, &len),
	    0);
	EXPECT_EQ(nodelay, 0);
	EXPECT_THAT(b.log(),
	    HasSubstr("bridge: the caller's terminal is UTF-8: the door's "
		      "CP437 is translated (the terminal showed two bytes of "
		      "UTF-8 as one character)\n"));
	EXPECT_THAT(b.log(), HasSubstr("str=\"Name? \" -> \"J\\x81rgen\"\n"));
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

// The requests the bridge serves on its own (typefile, pause,
// findusername), made by the screens door.

// A door's ANSI art with CP437 boxes reaches a real telnet client at a
// UTF-8 terminal as UTF-8, its escape sequences as they are, each LF as
// CR LF, and nothing after the Ctrl-Z that ends it (its SAUCE record).
// ANSI art of a CP437 box, yellow, and its rows in UTF-8.
const std::string boxart = "\x1b[1;33m\xda\xc4\xc4\xbf\n\xb3hi\xb3\n"
			   "\xc0\xc4\xc4\xd9\x1b[0m\n";
const std::string boxrows[] =
    {"\xe2\x94\x8c\xe2\x94\x80\xe2\x94\x80\xe2\x94\x90",
	"\xe2\x94\x82hi\xe2\x94\x82",
	"\xe2\x94\x94\xe2\x94\x80\xe2\x94\x80\xe2\x94\x98"};

TEST(Bridge, TypefileShowsAnsiArtInTheCallersCharacterSet)
{
	telnetcall<telnetclient> tc;
	int sock = tc.sock;
	ASSERT_TRUE(tc.waitfor(telnetbanner)) << dd_quote(tc.screen);
	size_t from = tc.screen.size();
	bbs b;
	writefile(b.dir / "art.ans", boxart + "\x1aSAUCE00 the art's record");
	b.telnet(sock, {SCREENS, b.node, "typefile", "art.ans", "0"},
	    {"--charset", "utf8"});
	const std::string shown = "\x1b[1;33m" + boxrows[0] + "\r\n" +
	    boxrows[1] + "\r\n" + boxrows[2] + "\x1b[0m\r\n";
	EXPECT_TRUE(tc.waitfor(shown, from)) << dd_quote(tc.screen);
	EXPECT_EQ(b.wait(), 0) << b.log();
	EXPECT_THAT(tc.screen, Not(HasSubstr("SAUCE")));
	std::string log = b.log();
	for (std::string line :
	    {std::string("bridge: typefile \"art.ans\": shown, 26 bytes\n"),
		std::string("host: typefile data1=0 str=\"art.ans\"\n"),
		std::string("door: typefile 1\n")})
		EXPECT_THAT(log, HasSubstr(line)) << line << log;
	close(sock);
}

// With n other than 0, a "more" prompt after each screenful of the drop
// file's page length (24 where it gives none), the last line of the
// page the prompt's: a file of three screens has two. A stop key there
// ends it, and the file counts as shown.
TEST(Bridge, TypefileWaitsAtMoreAfterEachScreenful)
{
	const std::string more = "-- More -- (Q to stop) ";
	struct {
		const char *what;
		int page;         // the drop file's page length (0: none)
		std::string keys; // one at each prompt
		int prompts;      // seen
		std::string logged;
	} rows[] = {
	    {"DOOR32.SYS, no page length", 0, "  ", 2, "shown, 621 bytes"},
	    {"DOOR.SYS's page length", 10, " x", 2, "shown, 243 bytes"},
	    {"stopped at the first prompt", 10, "q", 1,
		"shown, stopped at the more prompt after 1 of its screens"},
	    {"Ctrl-C stops it too", 0, " \x03", 2,
		"shown, stopped at the more prompt after 2 of its screens"},
	};
	for (auto &r : rows) {
		SCOPED_TRACE(r.what);
		int perscreen = (r.page ? r.page : 24) - 1;
		auto line = [](int i) {
			std::string n = std::to_string(i);
			return "line " + std::string(3 - n.size(), '0') + n;
		};
		std::string text;
		for (int i = 1; i <= 3 * perscreen; i++)
			text += line(i) + "\n";
		rawcaller c;
		bbs b;
		writefile(b.dir / "long.txt", text);
		sv door = {SCREENS, b.node, "typefile", "long.txt", "1"};
		if (r.page) {
			// DOOR.SYS: a local caller, here on a socket.
			writefile(b.dir / "DOOR.SYS",
			    doorsys({{21, std::to_string(r.page)}}));
			sv v = {"/bin/sh", "-c",
			    "exec \"$0\" \"$@\" <&7 >&7 7<&-", DDHOST,
			    "--dropfile", "DOOR.SYS", "-o", "log", b.node,
			    "--"};
			v.insert(v.end(), door.begin(), door.end());
			b.start(c.fd[1], v);
		} else {
			b.telnet(c.fd[1], door);
		}
		deadline d;
		auto prompts = [&] {
			int n = 0;
			for (size_t at = c.got.find(more);
			     at != std::string::npos;
			     at = c.got.find(more, at + 1))
				n++;
			return n;
		};
		for (int k = 0; k < (int)r.keys.size(); k++) {
			while (prompts() <= k &&
			    readsome(c.fd[0], &c.got, d.left()) > 0)
				;
			ASSERT_EQ(prompts(), k + 1) << dd_quote(c.got);
			// Nothing past the screenful before its key.
			EXPECT_THAT(c.got,
			    Not(HasSubstr(line((k + 1) * perscreen + 1))));
			c.send(r.keys.substr((size_t)k, 1));
		}
		EXPECT_EQ(b.wait(d), 0) << b.log();
		while (readsome(c.fd[0], &c.got, 0) > 0)
			;
		EXPECT_EQ(prompts(), r.prompts) << dd_quote(c.got);
		bool stopped = r.logged.find("stopped") != std::string::npos;
		EXPECT_EQ(c.got.find(line(3 * perscreen)) != std::string::npos,
		    !stopped)
		    << dd_quote(c.got);
		// Each prompt is erased where the next line begins (a lone CR
		// goes to a telnet caller as CR NUL).
		std::string cr = r.page ? "\r" : std::string("\r\0", 2);
		EXPECT_THAT(c.got,
		    HasSubstr("\r\n" + more + cr +
			std::string(more.size(), ' ') + cr))
		    << dd_quote(c.got);
		std::string log = b.log();
		EXPECT_THAT(log,
		    HasSubstr(
			"bridge: typefile \"long.txt\": " + r.logged + "\n"))
		    << log;
		EXPECT_THAT(log, HasSubstr("door: typefile 1\n")) << log;
	}
}

// What is not a regular file within the bound is not shown: the door
// gets 0 and the log the reason, and a FIFO holds nothing up.
TEST(Bridge, TypefileShowsOnlyARegularFileWithinItsBound)
{
	rawcaller c;
	bbs b;
	mkdir((b.dir / "dir").c_str(), 0700);
	ASSERT_EQ(mkfifo((b.dir / "fifo").c_str(), 0600), 0);
	writefile(b.dir / "big", std::string(1048577, 'x'));
	ASSERT_EQ(symlink("fifo", (b.dir / "tofifo").c_str()), 0);
	b.telnet(c.fd[1],
	    {SCREENS, b.node, "typefile", "none", "0", "typefile", "dir", "0",
		"typefile", "fifo", "1", "typefile", "tofifo", "0", "typefile",
		"big", "0", "say", "done"});
	deadline d;
	EXPECT_TRUE(c.waitfor("done", d)) << dd_quote(c.got);
	EXPECT_EQ(b.wait(d), 0) << b.log();
	EXPECT_EQ(c.got, "done");
	std::string log = b.log();
	for (std::string line : {
		 "bridge: typefile \"none\": not shown: No such file or "
		 "directory\n",
		 "bridge: typefile \"dir\": not shown: not a regular file\n",
		 "bridge: typefile \"fifo\": not shown: not a regular file\n",
		 "bridge: typefile \"tofifo\": not shown: not a regular file\n",
		 "bridge: typefile \"big\": not shown: larger than 1048576 "
		 "bytes\n",
	     })
		EXPECT_THAT(log, HasSubstr(line)) << line << log;
	// The door's lines come to the log as it writes them, among the
	// host's.
	int zeros = 0;
	for (size_t at = log.find("door: typefile 0\n");
	     at != std::string::npos;
	     at = log.find("door: typefile 0\n", at + 1))
		zeros++;
	EXPECT_EQ(zeros, 5) << log;
}

// A pause says "Press a key" on a line of its own and waits for one key;
// no key for the idle time ends the door as at a hotkey.
TEST(Bridge, PauseWaitsForAKey)
{
	struct {
		const char *what, *before;
		bool key;
	} rows[] = {
	    {"after a line's end", "before\n", true},
	    {"in the midst of a line", "before", true},
	    {"no key for the idle time", "before", false},
	};
	for (auto &r : rows) {
		SCOPED_TRACE(r.what);
		rawcaller c;
		bbs b;
		b.telnet(c.fd[1],
		    {SCREENS, b.node, "say", r.before, "pause", "say", "after"},
		    {"--idle", "2"});
		deadline d;
		ASSERT_TRUE(c.waitfor("before\r\nPress a key", d))
		    << dd_quote(c.got);
		if (!r.key) {
			EXPECT_EQ(b.wait(d), 97) << b.log();
			EXPECT_TRUE(
			    c.waitfor("Press a key\r\n\r\nNo key for 2 "
				      "seconds: the door has closed.\r\n",
				d))
			    << dd_quote(c.got);
			EXPECT_THAT(b.log(),
			    HasSubstr(
				"host: pause (link closed)\nbridge: the "
				"caller was idle (no key came, or the door's "
				"text was not taken) for the idle time: "
				"link closed\n"))
			    << b.log();
			continue;
		}
		// Nothing more before the key.
		readsome(c.fd[0], &c.got, 300);
		EXPECT_EQ(c.got, "before\r\nPress a key");
		c.send("k");
		EXPECT_TRUE(c.waitfor("Press a key\r\nafter", d))
		    << dd_quote(c.got);
		EXPECT_EQ(b.wait(d), 0) << b.log();
		EXPECT_EQ(c.got, "before\r\nPress a key\r\nafter");
		EXPECT_THAT(b.log(), HasSubstr("host: pause\n"));
		EXPECT_THAT(b.log(), HasSubstr("door: pause 324\n"));
	}
}

// findusername knows the caller alone, by the real name or the handle in
// any letter case; system and docmd run nothing.
TEST(Bridge, FindusernameKnowsOnlyTheCaller)
{
	struct {
		const char *text;
		int found;
	} rows[] = {
	    {"Jane Doe", 1},
	    {"jane DOE", 1},
	    {"JD", 1},
	    {"jd", 1},
	    {" Jane Doe ", 1},
	    {"Jane", 0},
	    {"Jane Doe Jr", 0},
	    {"John Smith", 0},
	    {"", 0},
	};
	rawcaller c;
	bbs b;
	sv door = {SCREENS, b.node};
	for (auto &r : rows)
		door.insert(door.end(), {"findusername", r.text});
	std::string ran = b.dir / "ran";
	door.insert(door.end(),
	    {"system", "touch " + ran, "docmd",
		"touch " + ran + "; $(touch " + ran + ")"});
	b.telnet(c.fd[1], door);
	EXPECT_EQ(b.wait(), 0) << b.log();
	std::string log = b.log();
	for (auto &r : rows) {
		std::string line = std::string("door: findusername ") + r.text +
		    ": " + std::to_string(r.found) + "\n";
		EXPECT_THAT(log, HasSubstr(line)) << line << log;
	}
	EXPECT_THAT(log,
	    HasSubstr("bridge: findusername \"jane DOE\": the caller\n"));
	EXPECT_THAT(log,
	    HasSubstr("bridge: findusername \"John Smith\": not the caller\n"));
	EXPECT_THAT(log,
	    HasSubstr("host: system data1=1 str=" + dd_quote("touch " + ran) +
		" (unavailable)\n"));
	EXPECT_THAT(log,
	    HasSubstr("host: docmd str=" +
		dd_quote("touch " + ran + "; $(touch " + ran + ")") +
		" (unavailable)\n"));
	EXPECT_THAT(log, HasSubstr("door: system 1\n"));
	EXPECT_THAT(log, HasSubstr("door: docmd 1\n"));
	EXPECT_FALSE(there(ran)) << "a command was run";
}

// Under --expect the answers are the record's: the file is shown without
// a more prompt and a pause waits for no key.
TEST(Bridge, UnderAScriptNoKeyIsAskedFor)
{
	bbs b;
	std::string text;
	for (int i = 0; i < 30; i++)
		text += "line " + std::to_string(i) + "\n";
	writefile(b.dir / "long.txt", text);
	sv door = {SCREENS, b.node, "typefile", "long.txt", "1", "pause"};
	{
		rawcaller c;
		b.telnet(c.fd[1], door, {"--record", "screens.rec"});
		deadline d;
		ASSERT_TRUE(c.waitfor("-- More -- (Q to stop) ", d))
		    << dd_quote(c.got);
		c.send(" ");
		ASSERT_TRUE(c.waitfor("Press a key", d)) << dd_quote(c.got);
		c.send("k");
		EXPECT_EQ(b.wait(d), 0) << b.log();
	}
	rawcaller c;
	b.telnet(c.fd[1], door, {"--expect", "screens.rec"});
	deadline d;
	EXPECT_EQ(b.wait(d), 0) << b.out();
	readsome(c.fd[0], &c.got, 0);
	EXPECT_THAT(c.got, HasSubstr("line 29\r\n")) << dd_quote(c.got);
	EXPECT_THAT(c.got, Not(HasSubstr("More"))) << dd_quote(c.got);
	EXPECT_THAT(c.got, Not(HasSubstr("Press a key"))) << dd_quote(c.got);
	EXPECT_THAT(b.out(), HasSubstr("ddhost: the door's 3 requests match"));
}

// The same art on the screen of a UTF-8 terminal that tmux draws: the
// box, its rows one under the other.
TEST(Bridge, TypefileArtOnAUtf8TerminalsScreen)
{
	telnetcall<tmuxcaller> tc;
	int sock = tc.sock;
	bbs b;
	writefile(b.dir / "art.ans", boxart);
	b.telnet(sock, {SCREENS, b.node, "typefile", "art.ans", "0"},
	    {"--charset", "utf8"});
	deadline d;
	EXPECT_EQ(b.wait(d), 0) << b.log();
	for (const std::string &row : boxrows)
		EXPECT_TRUE(tc.waitrow(row, d)) << row << "\n" << tc.screen();
	close(sock);
}

} // namespace
