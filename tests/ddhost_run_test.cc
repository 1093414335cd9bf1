// ddhost as a door author uses it: the command line, signals, the
// console, a second host, misbehaviour, and --record/--expect. Tests of
// a terminal or of signals are in the suites Console and Signals.

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <pty.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <sstream>
#include <stdexcept>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "catalogue.h"
#include "io.h"
#include "telnetutil.h"
#include "testutil.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

using sv = std::vector<std::string>;

// ddhost in the background, its standard output and error in files;
// started by the command pre when given (a shell that limits it, strace).
struct bghost : process {
	tmpdir dir;
	std::string node;
	explicit bghost(const sv &args, const sv &door = {}, const sv &pre = {})
	    : node(uniquenode())
	{
		sv v = pre;
		v.push_back(DDHOST);
		v.insert(v.end(), args.begin(), args.end());
		v.push_back(node);
		v.insert(v.end(), door.begin(), door.end());
		runopts o;
		o.outpath = dir / "out";
		o.errpath = dir / "err";
		start(v, o);
		// Up once it says it listens, which on a busy machine, in a
		// sanitizer build, can take seconds; its socket is there from
		// bind, a moment before a door may connect. A ddhost that
		// ended first (a bad option) ends the test at once with its
		// words, before the test sends a signal to a pid that is no
		// more. pre may send ddhost's standard error to its output.
		for (deadline d; !listening(); usleep(10000)) {
			int ended;
			if (waitpid(pid, &ended, WNOHANG) == pid) {
				pid = -1;
				throw std::runtime_error(
				    "ddhost ended before it listened: " +
				    err() + out());
			}
			if (d.left() <= 0)
				throw std::runtime_error(
				    "ddhost did not listen: " + err() + out());
		}
	}
	bool listening()
	{
		for (const std::string &s : {err(), out()})
			if (s.find("ddhost: listening at ") !=
			    std::string::npos)
				return true;
		return false;
	}
	~bghost()
	{
		stop();
		unlink(emupath(node).c_str());
	}
	std::string out() { return readfile(dir / "out"); }
	std::string err() { return readfile(dir / "err"); }
};

bool there(const std::string &path)
{
	struct stat st;
	return lstat(path.c_str(), &st) == 0;
}

// The first child of process pid, once there is one; 0 if none comes.
pid_t childof(pid_t pid)
{
	for (deadline d; d.left() > 0; usleep(10000)) {
		for (const std::string &e : listdir("/proc")) {
			if (e.find_first_not_of("0123456789") !=
			    std::string::npos)
				continue;
			// "pid (comm) state ppid ...": comm may hold blanks.
			std::string st = readfile("/proc/" + e + "/stat");
			size_t end = st.rfind(')');
			if (end != std::string::npos &&
			    atol(st.c_str() + end + 4) == (long)pid)
				return (pid_t)std::stol(e);
		}
	}
	return 0;
}

// The bytes process pid has read, from /proc (-1 when it cannot be had).
long long rchar(pid_t pid)
{
	std::string io = readfile("/proc/" + std::to_string(pid) + "/io");
	size_t at = io.find("rchar: ");
	return at == std::string::npos ? -1 : atoll(io.c_str() + at + 7);
}

// Whether process pid is blocked in read(2), from /proc.
bool inread(pid_t pid)
{
	std::string sc = readfile("/proc/" + std::to_string(pid) + "/syscall");
	return sc.rfind(std::to_string(SYS_read) + " ", 0) == 0;
}

// The console on a new terminal in dir, running the quiz door for Jane up
// to its first question, which is then on the screen.
void consolequiz(process &p, const tmpdir &dir, const std::string &node)
{
	p.start({DDHOST, "--console", "-s", "103=Jane", node, "--", QUIZ, node},
	    onterminal(dir.path));
	p.see("call you? ");
}

// The same, on to the name typed and the question for a key, once the
// door waits for the key's answer: it has read the prompt's and the
// text's answers since it asked its question, and reads again (seen
// once: a sleeper woken for nothing reads as running); false (the test
// fails) when it does not come to that.
bool quizatkey(process &p, const tmpdir &dir, const std::string &node)
{
	consolequiz(p, dir, node);
	pid_t door = childof(p.pid);
	long long before = door > 0 ? rchar(door) : -1;
	bool reading = false;
	if (before >= 0) {
		p.type("Janey\r");
		p.see("Press any key: ");
		for (deadline d; d.left() > 0 && !reading; usleep(1000))
			reading = rchar(door) == before + 2 * DD_MSGSIZE &&
			    inread(door);
	}
	EXPECT_TRUE(reading)
	    << "the door's /proc, or no key asked for: " << p.screen;
	return reading;
}

// A shell that runs a program with room for n descriptors, none of them
// open beyond the standard three, its standard error on its output. In a
// sanitizer build the leak check, which needs descriptors of its own at
// the end, is left out.
sv fdlimit(int n)
{
	return {"/bin/sh", "-c",
	    "exec 2>&1 3>&- 4>&- 5>&- 6>&- 7>&- 8>&- 9>&- && ulimit -n " +
		std::to_string(n) +
		" && export ASAN_OPTIONS=detect_leaks=0 && exec \"$0\" "
		"\"$@\""};
}

// A request of the tests' own doors: code with every field given, a text
// in str and a second one where request 29 carries it.
doormsg filled(int code)
{
	doormsg m;
	memset(&m, 0, sizeof m);
	m.command = (uint16_t)code;
	m.data1 = 11;
	m.data2 = -22;
	m.ldata = 33;
	strcpy(m.str, "one");
	strcpy(m.str + dd_str2at, "two");
	return m;
}

// A value request, get, with nothing else in the record.
doormsg valueget(int code)
{
	doormsg m;
	memset(&m, 0, sizeof m);
	m.command = (uint16_t)code;
	return m;
}

// One exchange of a door of the test's own: its result and the answer.
struct exchanged {
	int result;
	doormsg answer;
};

// The door: each record goes out as it is, on the node's link.
std::vector<exchanged> makerequests(const std::string &node,
    const std::vector<doormsg> &reqs)
{
	std::vector<exchanged> v;
	linkhandle d(node);
	if (!d.d) {
		ADD_FAILURE() << "no host on node " << node;
		return v;
	}
	for (const doormsg &m : reqs) {
		d->msg = m;
		int r = writedm(d);
		v.push_back({r, d->msg});
	}
	return v;
}

std::vector<int> results(const std::vector<exchanged> &v)
{
	std::vector<int> r;
	for (const exchanged &x : v)
		r.push_back(x.result);
	return r;
}

TEST(Ddhost, SecondHostLeavesTheFirstServing)
{
	bghost first({});
	runresult second = runcmd({DDHOST, first.node});
	EXPECT_EQ(second.status, 94);
	// The first still serves the door that comes next.
	runresult door = runcmd({HELLO, first.node});
	EXPECT_EQ(door.status, 0);
	EXPECT_EQ(first.wait(), 0);
	EXPECT_THAT(first.out(),
	    HasSubstr("host: sendstring str=\"Hello, !\\r\\n\""))
	    << first.out();
}

// A door has one link. One that opens a second after its first (here a
// shell that runs hello twice) has it closed at once, the log says so,
// and ddhost ends with the door (the second hello's close unanswered:
// 1); so it is after --expect found the first link's request differ,
// said once. A second link while the first is being served is closed at
// once too, and the door goes on.
TEST(Ddhost, ADoorsSecondLinkIsRefusedAtOnce)
{
	std::string node = uniquenode(), uid = std::to_string(geteuid());
	tmpdir dir;
	writefile(dir / "other.rec", "> changestatus str=\"Other door\"\n<\n");
	struct {
		const char *what;
		sv args;
		std::string said; // once, before the refusal
	} rows[] = {
	    {"both links served", {"-s", "103=Jane"},
		"host: sendstring str=\"Hello, Jane!\\r\\n\"\nhost: close\n"},
	    {"the first differs from the record",
		{"--expect", dir / "other.rec"},
		"ddhost: the door's request 1 differs from " +
		    dir / "other.rec" + ", line 1:\n"},
	};
	for (auto &row : rows) {
		SCOPED_TRACE(row.what);
		sv argv = {"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1", DDHOST};
		argv.insert(argv.end(), row.args.begin(), row.args.end());
		argv.insert(argv.end(),
		    {node, "--", "/bin/sh", "-c",
			"\"$0\" \"$1\"; \"$0\" \"$1\"", HELLO, node});
		runresult r = runcmd(argv);
		EXPECT_EQ(r.status, 1) << r.out;
		EXPECT_THAT(r.out,
		    ::testing::ContainsRegex(
			"\nhost: refused a connection from "
			"pid [0-9]+ uid " +
			uid + ": ddhost serves a door one link\n"))
		    << r.out;
		size_t at = r.out.find(row.said);
		EXPECT_NE(at, std::string::npos) << r.out;
		EXPECT_EQ(r.out.find(row.said, at + 1), std::string::npos)
		    << r.out;
		EXPECT_THAT(r.out,
		    HasSubstr("ddhost: door exited with status 1\n"));
	}

	// Answers 300 ms apart: the test's link comes while hello's runs.
	runopts o;
	o.outpath = dir / "out";
	o.errpath = dir / "err";
	process slow({DDHOST, "--slow", "300", node, "--", HELLO, node}, o);
	for (deadline d; d.left() > 0 &&
	     readfile(dir / "out").find("host: changestatus") ==
		 std::string::npos;
	     usleep(1000))
		;
	{
		linkhandle stranger(node);
		ASSERT_TRUE(stranger.d);
		EXPECT_EQ(dd_changestatus(stranger, "mine now"), 1);
		EXPECT_LE(dd_lastexchange(), 0);
	}
	EXPECT_EQ(slow.wait(), 0) << readfile(dir / "err");
	std::string out = readfile(dir / "out");
	EXPECT_THAT(out,
	    HasSubstr("host: refused a connection from pid " +
		std::to_string(getpid()) + " uid " + uid +
		": ddhost serves a door one link\n"));
	EXPECT_THAT(out, HasSubstr("host: close\n"));
	EXPECT_THAT(out, Not(HasSubstr("mine now")));
}

TEST(Signals, RemoveTheSocket)
{
	for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
		SCOPED_TRACE(sig);
		bghost h({});
		ASSERT_TRUE(there(emupath(h.node)));
		kill(h.pid, sig);
		EXPECT_EQ(h.wait(), 128 + sig);
		EXPECT_FALSE(there(emupath(h.node)));
	}
	// With a door: the door gets the signal, and the host ends with it.
	bghost h({}, {"--", "/bin/sleep", "30"});
	usleep(100000);
	kill(h.pid, SIGTERM);
	EXPECT_EQ(h.wait(), 128 + SIGTERM);
	EXPECT_FALSE(there(emupath(h.node)));
	EXPECT_THAT(h.err(), HasSubstr("door killed by signal 15"));
}

// strace holds ddhost for half a second after its listen(): the socket is
// there, and no wait has looked at a signal yet.
TEST(Signals, CaughtFromBeforeTheSocketExists)
{
	if (runcmd({"/usr/bin/strace", "-o", "/dev/null", "/bin/true"}).status)
		GTEST_SKIP() << "strace cannot run here";
	// (The leak check of a sanitizer build cannot run under strace.)
	bghost h({}, {},
	    {"/usr/bin/env", "ASAN_OPTIONS=detect_leaks=0", "/usr/bin/strace",
		"-o", "/dev/null", "-e", "trace=listen", "-e",
		"inject=listen:delay_exit=500000"});
	pid_t host = childof(h.pid);
	ASSERT_GT(host, 0);
	ASSERT_TRUE(there(emupath(h.node)));
	kill(host, SIGTERM);
	EXPECT_EQ(h.wait(), 128 + SIGTERM);
	EXPECT_FALSE(there(emupath(h.node)));
}

// Started with its signals ignored, as a host may start it: an ignored
// SIGCHLD would reap the door unseen, and ddhost wait for it for ever.
TEST(Signals, IgnoredOnesAreCaughtAllTheSame)
{
	std::string node = uniquenode();
	runopts o;
	o.ignored = {SIGCHLD, SIGINT, SIGTERM, SIGHUP};
	runresult r = runcmd({DDHOST, node, "--", HELLO, node}, o);
	EXPECT_EQ(r.status, 0);
	EXPECT_THAT(r.out, HasSubstr("host: close\n"));
}

TEST(Console, CtrlCStillWritesTheTranscript)
{
	tmpdir dir;
	std::string node = uniquenode();
	process p;
	consolequiz(p, dir, node);
	ASSERT_THAT(p.screen, HasSubstr("call you? "));
	p.type("\x03"); // Ctrl-C at the prompt
	EXPECT_EQ(p.wait(), 130) << p.screen;
	EXPECT_FALSE(p.signalled);
	// The terminal reads lines again and echoes them.
	termios t;
	EXPECT_EQ(tcgetattr(p.master, &t), 0);
	EXPECT_EQ(t.c_lflag & (ICANON | ECHO), (tcflag_t)(ICANON | ECHO));
	std::string log = readfile(dir / "ddhost.log");
	EXPECT_THAT(log,
	    HasSubstr("host: changestatus str=\"Quiz: asking\"\n"));
	EXPECT_FALSE(there(emupath(node)));
}

// The console writes its transcript, when the door ends, to the file -o
// names, and only without -o to ddhost.log in the working directory.
TEST(Console, TheTranscriptGoesWhereMinusOSays)
{
	struct {
		sv opts;
		const char *written, *absent;
	} rows[] = {
	    {{}, "ddhost.log", "quiz.log"},
	    {{"-o", "quiz.log"}, "quiz.log", "ddhost.log"},
	};
	for (auto &r : rows) {
		SCOPED_TRACE(r.written);
		tmpdir dir;
		std::string node = uniquenode();
		sv argv = {DDHOST, "--console", "-s", "103=Jane"};
		argv.insert(argv.end(), r.opts.begin(), r.opts.end());
		argv.insert(argv.end(), {node, "--", QUIZ, node});
		process p(argv, onterminal(dir.path));
		deadline d;
		p.see("call you? ", d);
		p.type("Janey\r");
		p.see("Press any key: ", d);
		p.type("y");
		EXPECT_EQ(p.wait(d), 0) << p.screen;
		EXPECT_THAT(readfile(dir / r.written),
		    HasSubstr("call you? \" -> \"Janey\"\n"));
		EXPECT_FALSE(there(dir / r.absent));
	}
}

// Keys piped into the console, as a door author scripts a run: when they
// end, or a prompt gets more of them than it takes, the door goes on to
// its end with what came (a caller of another BBS would be cut off).
TEST(Console, PipedKeysThatEndOrFloodLeaveTheDoorRunning)
{
	// A prompt takes 4096 keys without an Enter at most.
	const std::string flood(4096, 'x');
	struct {
		const char *what;
		std::string keys, name,
		    key; // typed, the prompt's, the hotkey's
	} rows[] = {
	    {"the keys end before the hotkey", "Janey\r", "Janey", "0"},
	    {"a prompt flooded", flood, std::string(30, 'x'), "0"},
	    // The pipe has ended behind the 4096 keys ddhost holds: the key
	    // after them is the hotkey's all the same.
	    {"a key past the 4096 held", flood + "k", std::string(30, 'x'),
		"107"},
	};
	for (auto &r : rows) {
		SCOPED_TRACE(r.what);
		tmpdir dir;
		std::string node = uniquenode();
		writefile(dir / "keys", r.keys);
		runopts o;
		o.dir = dir.path;
		runresult res = runcmd({"/bin/sh", "-c",
					   "cat keys | exec \"$0\" \"$@\" 2>&1",
					   DDHOST, "--console", "-s",
					   "103=Jane", node, "--", QUIZ, node},
		    o);
		EXPECT_EQ(res.status, 0) << res.out;
		std::string log = readfile(dir / "ddhost.log");
		EXPECT_THAT(log,
		    HasSubstr("call you? \" -> \"" + r.name + "\"\n"));
		EXPECT_THAT(log,
		    HasSubstr("host: hotkey data1=0 -> " + r.key + "\n"));
		EXPECT_THAT(log,
		    HasSubstr("host: changestatus str=\"Quiz: done\"\n"));
	}
}

// The console's terminal stopped by Ctrl-S while the door writes: ddhost
// waits in its one poll, never in a write, so a SIGTERM still ends it at
// once.
TEST(Console, AStoppedTerminalHoldsUpNoSignal)
{
	tmpdir dir;
	std::string node = uniquenode();
	process p({DDHOST, "--console", node, "--", CHATTY, node, "text",
		      "100000"},
	    onterminal(dir.path));
	p.see("xxxxxxxx");
	p.type("\x13"); // Ctrl-S
	// Long enough for the door's text to fill the stopped terminal.
	usleep(300000);
	ASSERT_EQ(kill(p.pid, SIGTERM), 0);
	// Not read on: what the stopped terminal holds stays held.
	int st = waitchild(p.pid);
	p.pid = -1;
	EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 128 + SIGTERM) << st;
}

// A console that ends by a signal, or on an error once its terminal is
// raw, leaves the terminal as it found it.
TEST(Signals, TheConsolesTerminalIsRestored)
{
	tmpdir dir;
	emucfg c;
	c.node = uniquenode();
	emuthread busy(c); // a host already listens on this node
	for (bool fails : {false, true}) {
		SCOPED_TRACE(fails ? "an error" : "SIGTERM");
		std::string node = fails ? c.node : uniquenode();
		process p({DDHOST, "--console", node}, onterminal(dir.path));
		deadline d;
		termios t;
		if (!fails) {
			p.see("listening at", d);
			while (d.left() > 0 && tcgetattr(p.master, &t) == 0 &&
			    (t.c_lflag & ICANON))
				usleep(1000);
			ASSERT_FALSE(t.c_lflag & ICANON);
			kill(p.pid, SIGTERM);
		}
		EXPECT_EQ(p.wait(d), fails ? 94 : 143) << p.screen;
		EXPECT_FALSE(p.signalled);
		EXPECT_EQ(tcgetattr(p.master, &t), 0);
		EXPECT_EQ(t.c_lflag & (ICANON | ECHO),
		    (tcflag_t)(ICANON | ECHO));
	}
}

// The door dies while the console waits for a key, by a signal that
// ddhost does not get: the wait ends with the door.
TEST(Console, TheDoorsEndEndsTheWaitForAKey)
{
	tmpdir dir;
	std::string node = uniquenode();
	process p;
	ASSERT_TRUE(quizatkey(p, dir, node));
	pid_t door = childof(p.pid);
	ASSERT_GT(door, 0);
	kill(door, SIGKILL);
	EXPECT_EQ(p.wait(), 137) << p.screen;
	EXPECT_FALSE(p.signalled);
	EXPECT_THAT(p.screen, HasSubstr("ddhost: door killed by signal 9"));
	// Asked, never answered.
	std::string log = readfile(dir / "ddhost.log");
	EXPECT_THAT(log, HasSubstr("host: hotkey data1=0\n"));
}

// The prompt's text is shown, its length honoured, and the terminal is
// as it was once the console is done.
TEST(Console, APromptShowsItsTextAndTakesItsLength)
{
	tmpdir dir;
	std::string node = uniquenode();
	process p({"/bin/sh", "-c", "stty -g; \"$@\"; stty -g", "sh", DDHOST,
		      "--console", "-s", "103=Jane", node, "--", QUIZ, node},
	    onterminal(dir.path));
	// One deadline for every wait.
	deadline d;
	p.see("Welcome, Jane. What shall I call you? ", d);
	p.type(std::string(40, 'x'));
	p.type("\b\r");
	p.see("Press any key: ", d);
	p.type("y");
	EXPECT_EQ(p.wait(d), 0) << p.screen;
	const std::string &screen = p.screen;
	// Thirty characters, one bell for the ten past them, and the
	// backspace erases the last (the terminal makes CR CR LF of the
	// Enter's CR LF, as of all the console's output).
	EXPECT_THAT(screen,
	    HasSubstr("call you? " + std::string(30, 'x') + "\a\b \b\r\r\n"))
	    << dd_quote(screen);
	std::string log = readfile(dir / "ddhost.log");
	EXPECT_THAT(log,
	    HasSubstr("host: prompt data1=30 data2=0 str=\"What shall I "
		      "call you? \" -> \"" +
		std::string(29, 'x') + "\"\n"))
	    << log;
	size_t nl = screen.find("\r\n");
	ASSERT_NE(nl, std::string::npos);
	std::string before = screen.substr(0, nl + 2);
	EXPECT_EQ(dd_quote(screen.substr(screen.size() - before.size())),
	    dd_quote(before))
	    << "the terminal was not restored";
}

// --charset on the console, as in a bridge: at a UTF-8 terminal the
// door's CP437 box shows as its Unicode lines, and "José" typed there
// reaches the door as CP437 ("Jos\x82"), which its greeting shows back as
// UTF-8. utf8 on a terminal of the test's own; auto in tmux, which says
// where its cursor is, as a terminal asked does; cp437 passes the bytes
// as they come. Standard error says which it is.
TEST(Console, TheCharacterSetOfTheTerminal)
{
	const std::string box = "\xe2\x94\x8c\xe2\x94\x80\xe2\x94\x80\xe2\x94"
				"\x80\xe2\x94\x80\xe2\x94\x90";
	// utf8, and cp437, which passes the bytes as typed, on a terminal of
	// the test's own.
	struct {
		const char *charset;
		std::string box, typed, greeting, said;
	} rows[] = {
	    {"utf8", box, "Jos\xc3\xa9\r",
		"Gr\xc3\xbc\xc3\x9f dich, Jos\xc3\xa9! Key? ",
		"ddhost: the terminal is UTF-8: the door's CP437 is "
		"translated\r\n"},
	    {"cp437", "\xda\xc4\xc4\xc4\xc4\xbf", "Jos\x82\r",
		"Gr\x81\xe1 dich, Jos\x82! Key? ", ""},
	};
	for (auto &r : rows) {
		SCOPED_TRACE(r.charset);
		tmpdir dir;
		std::string node = uniquenode();
		process p({DDHOST, "--console", "--charset", r.charset, node,
			      "--", BOXES, node},
		    onterminal(dir.path));
		deadline d;
		p.see(r.box, d);
		p.see("Name? ", d);
		p.type(r.typed);
		p.see(r.greeting, d);
		p.type("k");
		EXPECT_EQ(p.wait(d), 0) << p.screen;
		EXPECT_THAT(p.screen, HasSubstr(r.said));
		EXPECT_THAT(readfile(dir / "ddhost.log"),
		    HasSubstr("str=\"Name? \" -> \"Jos\\x82\"\n"));
	}
	// auto, at a terminal that tmux draws.
	{
		tmpdir dir;
		std::string node = uniquenode();
		tmuxcaller t({DDHOST, "--console", "--charset", "auto", node,
				 "--", BOXES, node},
		    dir.path);
		deadline d;
		ASSERT_TRUE(t.waitrow(box, d)) << t.screen();
		ASSERT_TRUE(t.waitrow("Name?", d)) << t.screen();
		t.type("Jos\xc3\xa9");
		t.enter();
		EXPECT_TRUE(
		    t.waitrow("Gr\xc3\xbc\xc3\x9f dich, Jos\xc3\xa9! Key?", d))
		    << t.screen();
		// (The line wraps at the screen's 100 columns.)
		EXPECT_THAT(t.screen(),
		    HasSubstr("ddhost: the terminal is UTF-8: the door's CP437 "
			      "is translated (the terminal showed two bytes of "
			      "UTF-"));
		t.type("k");
		for (; d.left() > 0 &&
		     readfile(dir / "ddhost.log").find("close") ==
			 std::string::npos;
		     usleep(10000))
			;
		EXPECT_THAT(readfile(dir / "ddhost.log"),
		    HasSubstr("str=\"Name? \" -> \"Jos\\x82\"\n"));
	}
}

// Out of descriptors: with four there is no socket; with five there is,
// but no door can be accepted, and trying again would change nothing.
TEST(Ddhost, AcceptThatFailsIsReportedNotRetried)
{
	std::string node = uniquenode();
	sv door = {DDHOST, node, "--", HELLO, node};
	sv four = fdlimit(4), five = fdlimit(5);
	four.insert(four.end(), door.begin(), door.end());
	five.insert(five.end(), door.begin(), door.end());
	runresult r = runcmd(four);
	EXPECT_EQ(r.status, 94);
	EXPECT_EQ(r.out,
	    "ddhost: " + emupath(node) + ": Too many open files\n");
	// The door's connection goes with the socket, and the door ends.
	r = runcmd(five);
	EXPECT_EQ(r.status, 95);
	EXPECT_EQ(r.out,
	    "ddhost: listening at " + emupath(node) +
		"\nddhost: cannot accept a door: Too many open files\n"
		"ddhost: door exited with status 1\n");
	EXPECT_FALSE(there(emupath(node)));
	// Serving whoever comes, as with --keep.
	bghost h({"--keep"}, {}, fdlimit(5));
	EXPECT_EQ(runcmd({HELLO, h.node}).status, 1);
	EXPECT_EQ(h.wait(), 95);
	EXPECT_THAT(h.out(),
	    HasSubstr("ddhost: cannot accept a door: Too many open "
		      "files\n"))
	    << h.out();
	EXPECT_FALSE(there(emupath(h.node)));
}

// Answered with nothing at all, a door waits for ever, and so would a host
// that waited for its next request.
TEST(Ddhost, EmptyAnswerEndsTheSessionAfterASecond)
{
	std::string node = uniquenode();
	runresult r = runcmd({DDHOST, "--short-at", "2:0", "-s", "103=Jane",
	    node, "--", HELLO, node});
	EXPECT_EQ(r.status, 1); // its close request went unanswered
	EXPECT_EQ(r.out,
	    "host: changestatus str=\"Hello door\"\n"
	    "host: value 103 get (short answer)\n"
	    "host: no request for 1000 ms after an empty answer: link "
	    "closed\n");
}

// A user of the machine whose group differs from its own id and from
// root's, so that a slip of one for the other shows; nullptr if none.
const passwd *othergroupuser()
{
	setpwent();
	const passwd *pw;
	while ((pw = getpwent()) &&
	    (pw->pw_uid == 0 || pw->pw_gid == 0 || pw->pw_uid == pw->pw_gid))
		;
	endpwent();
	return pw;
}

// Run as root for a door of another user: the socket is that user's and
// that user's group's from the moment it exists, and so is the door,
// with the user's groups, every one of them, and not root's. The groups
// are the test's own: a group file, bound over /etc/group in a mount
// namespace, that makes the user a member of two groups.
TEST(Ddhost, UserListensAndServesAsThatUser)
{
	if (geteuid() != 0)
		GTEST_SKIP() << "needs root to become another user";
	std::string node = uniquenode(), hello = publiccopy(HELLO);
	// With groups of root's own, which the user must not keep.
	if (access("/usr/bin/setpriv", X_OK) < 0)
		GTEST_SKIP() << "no /usr/bin/setpriv (util-linux)";
	if (runcmd({"/usr/bin/unshare", "--mount", "/bin/true"}).status != 0)
		GTEST_SKIP() << "no mount namespace can be made here";
	const passwd *pw = othergroupuser();
	if (!pw)
		GTEST_SKIP() << "no user whose group differs from its id";
	std::string name = pw->pw_name, uid = std::to_string(pw->pw_uid),
		    gid = std::to_string(pw->pw_gid);
	// Two groups, neither root's (0 and 4) nor the user's own, with the
	// user their one member; every other group has none.
	tmpdir dir;
	std::string file;
	std::vector<long> want = {(long)pw->pw_gid};
	std::istringstream etc(readfile("/etc/group"));
	for (std::string line; std::getline(etc, line);) {
		size_t last = line.rfind(':');
		if (last == std::string::npos)
			continue;
		line.resize(last + 1);
		long g = atol(line.c_str() + line.rfind(':', last - 1) + 1);
		if (want.size() < 3 && g != 0 && g != 4 &&
		    g != (long)pw->pw_gid) {
			line += name;
			want.push_back(g);
		}
		file += line + "\n";
	}
	ASSERT_EQ(want.size(), 3u) << "no two groups to give " << name;
	writefile(dir / "group", file);
	std::sort(want.begin(), want.end());
	runresult r = runcmd({"/usr/bin/unshare", "--mount", "--propagation",
	    "private", "/bin/sh", "-c",
	    "mount --bind \"$0\" /etc/group && exec \"$@\"", dir / "group",
	    "/usr/bin/setpriv", "--groups", "0,4", "--", DDHOST, "--user", name,
	    "-s", "103=Jane", node, "--", "/bin/sh", "-c",
	    "stat -c '%u %g' \"$0\"; id -u; id -g; id -G; exec \"$1\" \"$2\"",
	    emupath(node), hello, node});
	EXPECT_EQ(r.status, 0) << r.out;
	std::string head = uid + " " + gid + "\n" + uid + "\n" + gid + "\n";
	EXPECT_EQ(r.out.rfind(head, 0), 0u) << name << ": " << r.out;
	size_t eol = r.out.find('\n', head.size());
	std::istringstream ids(r.out.substr(head.size(),
	    eol == std::string::npos ? 0 : eol - head.size()));
	std::vector<long> got;
	for (long g; ids >> g;)
		got.push_back(g);
	std::sort(got.begin(), got.end());
	EXPECT_EQ(got, want) << name << "'s groups: " << r.out;
	EXPECT_THAT(r.out,
	    HasSubstr("host: sendstring str=\"Hello, Jane!\\r\\n\"\n"))
	    << r.out;
}

// A host of another user holds the node: ddhost says whose it is,
// whether it may connect to that host's socket or not.
TEST(Ddhost, AnotherUsersHostIsNamed)
{
	if (geteuid() != 0)
		GTEST_SKIP() << "needs root to run a host as another user";
	std::string node = uniquenode();
	pid_t pid = foreignhost(node);
	runresult r =
	    runcmd({"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1", DDHOST, node});
	EXPECT_EQ(r.status, 94);
	EXPECT_EQ(r.out,
	    "ddhost: " + emupath(node) +
		": a host of user nobody (uid 65534) already listens "
		"there\n");
	foreignrequests(pid);
	unlink(emupath(node).c_str());

	// A socket that only its owner, root, may use, seen by nobody.
	emucfg c;
	c.node = uniquenode();
	c.ownonly = true;
	emuthread emu(c);
	runopts o;
	o.uid = 65534;
	r = runcmd({"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1",
		       publiccopy(DDHOST), c.node},
	    o);
	EXPECT_EQ(r.status, 94);
	EXPECT_EQ(r.out,
	    "ddhost: " + emupath(c.node) +
		": the socket of user root (uid 0) is there, which ddhost may "
		"not use: a host of theirs listens there or left it\n");

	// One that root's host left behind, which nobody may not replace,
	// whoever owns the sticky /tmp/dd.
	std::string left = uniquenode();
	{
		emucfg l;
		l.node = left;
		std::string err;
		int lfd = emulisten(l, &err);
		ASSERT_GE(lfd, 0) << err;
		chmod(emupath(left).c_str(), 0777);
		close(lfd); // the socket stays, and nobody listens
	}
	r = runcmd({"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1",
		       publiccopy(DDHOST), left},
	    o);
	unlink(emupath(left).c_str());
	EXPECT_EQ(r.status, 94);
	EXPECT_EQ(r.out,
	    "ddhost: " + emupath(left) +
		": a socket left by user root (uid 0), with no host behind it: "
		"only they or root may replace it\n");
}

TEST(Ddhost, TmpDdIsSharedLikeTmp)
{
	emucfg c;
	c.node = uniquenode();
	emuthread emu(c);
	struct stat st;
	ASSERT_EQ(stat("/tmp/dd", &st), 0);
	if (st.st_uid != geteuid())
		GTEST_SKIP() << "/tmp/dd belongs to another user";
	EXPECT_EQ(st.st_mode & 07777, 01777u);
	if (geteuid() != 0)
		return;
	// Another user can run a host of its own beside ours.
	std::string node = uniquenode();
	pid_t pid = fork();
	if (pid == 0) {
		if (setgid(65534) < 0 || setuid(65534) < 0)
			_exit(3);
		emucfg n;
		n.node = node;
		std::string err;
		int fd = emulisten(n, &err);
		if (fd >= 0)
			unlink(emupath(node).c_str());
		_exit(fd >= 0 ? 0 : 1);
	}
	int ws = waitchild(pid);
	EXPECT_TRUE(WIFEXITED(ws) && WEXITSTATUS(ws) == 0);
}

// No user locks out another: whichever of two users first makes /tmp/dd
// (after a boot, say, on a system that does not make it), the other's
// ddhost serves its own node beside it, in either order. In a mount
// namespace with a /tmp of its own, where the users run copies of ddhost
// and the door.
TEST(Ddhost, TwoUsersEachAfterTheOtherMadeTmpDd)
{
	if (geteuid() != 0)
		GTEST_SKIP() << "needs root for two users and a mount";
	if (runcmd({"/usr/bin/unshare", "--mount", "/bin/true"}).status != 0)
		GTEST_SKIP() << "no mount namespace can be made here";
	for (const char *order : {"65534 4242", "4242 65534"}) {
		SCOPED_TRACE(order);
		std::string node = uniquenode();
		// The programs are copied through descriptors opened before
		// the new /tmp hides a build that lies under the old one.
		runresult r = runcmd({"/usr/bin/unshare", "--mount",
		    "--propagation", "private", "/bin/sh", "-c",
		    "exec 8<\"$0\" 9<\"$1\" || exit 92; "
		    "mount -t tmpfs tmpfs /tmp || exit 90; cd /tmp; mkdir "
		    "/tmp/bin && "
		    "cat <&8 >/tmp/bin/ddhost && cat <&9 >/tmp/bin/hello && "
		    "chmod -R 755 /tmp/bin || exit 91; exec 8<&- 9<&-; "
		    "set -- \"$2\" $3; for u in \"$2\" \"$3\"; do "
		    "setpriv --reuid=$u --regid=$u --clear-groups "
		    "/tmp/bin/ddhost $1$u -- /tmp/bin/hello $1$u >out 2>&1; "
		    "s=$?; grep -c 'sendstring str=\"Hello, !' out; echo \"$u: "
		    "$s $(stat -c '%u %a' /tmp/dd)\"; done",
		    DDHOST, HELLO, node, order});
		std::string first = std::string(order).substr(0, 5);
		if (first.back() == ' ')
			first.pop_back();
		std::string second =
		    std::string(order).substr(first.size() + 1);
		EXPECT_EQ(r.status, 0) << r.out;
		EXPECT_EQ(r.out,
		    "1\n" + first + ": 0 " + first + " 1777\n1\n" + second +
			": 0 " + first + " 1777\n");
	}
}

TEST(Ddhost, CommandLineErrorsNameTheOptionAndValue)
{
	tmpdir dir;
	std::string node = uniquenode(), rec = dir / "bad.rec";
	writefile(rec, "> changestatus str=*\n<\n> close\n< sdr=\"Jane\"\n");
	std::string last = std::to_string(DD_LASTREQUEST),
		    past = std::to_string(DD_LASTREQUEST + 1);
	struct {
		sv args;
		std::string says;
	} cases[] = {
	    {{"-s", "abc=foo", node},
		"ddhost: -s: bad number \"abc\" in \"abc=foo\"\n"},
	    {{"-i", "105=many", node},
		"ddhost: -i: bad number \"many\" in \"105=many\"\n"},
	    {{"-s", "nocode", node},
		"ddhost: -s: expected CODE=VALUE, not \"nocode\"\n"},
	    {{"-a", past + ".data1=1", node},
		"ddhost: -a: answers are scripted for requests 1 to " + last +
		    ", not \"" + past + ".data1=1\"\n"},
	    {{"-a", "x.data1=1", node},
		"ddhost: -a: bad number \"x\" in \"x.data1=1\"\n"},
	    {{"-a", "4data1=1", node},
		"ddhost: -a: expected REQ.FIELD=VALUE, not \"4data1=1\"\n"},
	    {{"-a", "4.data1=5000000000", node},
		"ddhost: -a: data1: bad number \"5000000000\"\n"},
	    {{"-l", "106=lots", node},
		"ddhost: -l: bad number \"lots\" in \"106=lots\"\n"},
	    {{"-l", "106=9223372036854775808", node},
		"ddhost: -l: bad number \"9223372036854775808\" in "
		"\"106=9223372036854775808\"\n"},
	    {{"-a", "4.bogus=1", node},
		"ddhost: -a: fields are data1, data2, ldata and str, not "
		"\"bogus\"\n"},
	    {{"--close-at", "x", node},
		"ddhost: --close-at: bad number \"x\" in \"x\"\n"},
	    {{"--short-at", "3:y", node},
		"ddhost: --short-at: bad number \"y\" in \"3:y\"\n"},
	    {{"--user", "no-such-user-here", node},
		"ddhost: --user: no such user \"no-such-user-here\"\n"},
	    {{node, "8"},
		"ddhost: the door command must follow \"--\": ddhost NODE -- 8 "
		"...\n"},
	    {{node, "--"}, "ddhost: no door command after \"--\"\n"},
	    {{"--record", "r", "--keep", node},
		"ddhost: --record and --expect take one door, not --keep\n"},
	    {{"--keep", "--expect", "e", node},
		"ddhost: --record and --expect take one door, not --keep\n"},
	    {{"--record", "r", "--expect", "e", node},
		"ddhost: --record and --expect: one at a time\n"},
	    {{"--expect", rec, node, "--", HELLO, node},
		"ddhost: --expect: " + rec +
		    ": line 4: fields are data1, data2, ldata and str, not "
		    "\"sdr\"\n"},
	    {{"--expect", dir / "none", node, "--", HELLO, node},
		"ddhost: --expect: " + dir / "none" +
		    ": No such file or directory\n"},
	    {{"--expect", dir.path, node, "--", HELLO, node},
		"ddhost: --expect: " + dir.path + ": not a regular file\n"},
	    {{"-i", "105=2147483648", node},
		"ddhost: -i: bad number \"2147483648\" in "
		"\"105=2147483648\"\n"},
	    {{"-f", dir / "none", node},
		"ddhost: -f: " + dir / "none" +
		    ": No such file or directory\n"},
	    {{"--dropfile", "D", "--stdio", "tcp", node, "--", HELLO},
		"ddhost: --stdio: auto, telnet or raw, not \"tcp\"\n"},
	    {{"--dropfile", "D", "--syslog", "-o", "log", node, "--", HELLO},
		"ddhost: -o and --syslog: one log, a file or the system log\n"},
	    {{std::string(100, '7')},
		"ddhost: socket path too long: " +
		    emupath(std::string(100, '7')) + "\n"},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.says);
		sv argv = {"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1", DDHOST};
		argv.insert(argv.end(), c.args.begin(), c.args.end());
		runresult r = runcmd(argv);
		// What it was given, refused (a file, the socket): 94; the
		// command line itself: 93.
		bool given = c.says.rfind("ddhost: --expect: ", 0) == 0 ||
		    c.says.rfind("ddhost: -f: ", 0) == 0 ||
		    c.says.rfind("ddhost: socket path", 0) == 0;
		EXPECT_EQ(r.status, given ? 94 : 93);
		EXPECT_EQ(r.out, c.says);
		EXPECT_FALSE(there(emupath(node)));
	}
}

TEST(Ddhost, HelpAndVersion)
{
	runresult h = runcmd({DDHOST, "--help"});
	EXPECT_EQ(h.status, 0);
	EXPECT_EQ(h.out.rfind("usage: ddhost ", 0), 0u) << h.out;
	runresult v = runcmd({DDHOST, "--version"});
	EXPECT_EQ(v.status, 0);
	EXPECT_EQ(v.out,
	    std::string("ddhost (Nimbrel) ") + NIMBREL_VERSION_TEXT + "\n");
	runresult c = runcmd({BNIMBREL_CHECK, "--version"});
	EXPECT_EQ(c.out,
	    std::string("bnimbrel-check (Nimbrel) ") + NIMBREL_VERSION_TEXT +
		"\n");
	EXPECT_EQ(runcmd({BNIMBREL_CHECK, "--help"}).status, 0);
}

// A connection without requests, such as another ddhost's check for a
// running host, is not a door: the doors are numbered without it.
TEST(Ddhost, KeepSeparatesTheDoorsInItsLog)
{
	bghost h({"--keep"});
	EXPECT_EQ(runcmd({DDHOST, h.node}).status, 94);
	EXPECT_EQ(runcmd({HELLO, h.node}).status, 0);
	EXPECT_EQ(runcmd({DDHOST, h.node}).status, 94);
	EXPECT_EQ(runcmd({HELLO, h.node}).status, 0);
	kill(h.pid, SIGTERM);
	h.wait();
	std::string want = "host: --- door 1 ---\n"
			   "host: changestatus str=\"Hello door\"\n"
			   "host: value 103 get -> \"\"\n"
			   "host: sendstring str=\"Hello, !\\r\\n\"\n"
			   "host: close\n";
	EXPECT_EQ(h.out().substr(0, want.size()), want);
	EXPECT_THAT(h.out(),
	    HasSubstr("host: --- door 2 ---\nhost: changestatus"))
	    << h.out();
	std::string second = want;
	second.replace(second.find("door 1"), 6, "door 2");
	EXPECT_EQ(h.out().substr(0, 2 * want.size()), want + second);
}

// A door's whole conversation, recorded once and checked on every run.
TEST(Ddhost, RecordAndExpect)
{
	tmpdir dir;
	std::string node = uniquenode(), rec = dir / "quiz.rec";
	sv answers = {"-s", "103=Jane Doe", "-a", "3.str=Janey", "-a",
	    "4.data1=121"};
	sv argv = {DDHOST, "--record", rec};
	argv.insert(argv.end(), answers.begin(), answers.end());
	argv.insert(argv.end(), {node, "--", QUIZ, node});
	ASSERT_EQ(runcmd(argv).status, 0);
	std::string text = readfile(rec);
	EXPECT_THAT(text,
	    HasSubstr("> prompt data1=30 data2=0 str=\"What shall I call "
		      "you? \"\n"
		      "< str=\"Janey\"\n"))
	    << text;
	EXPECT_THAT(text, HasSubstr("> hotkey data1=0\n< data1=121\n"));
	EXPECT_THAT(text, HasSubstr("> close\n<\n"));

	// Replayed: the answers come from the record alone.
	sv both = {"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1", DDHOST, "-o",
	    "/dev/null", "--expect", rec, node, "--"};
	sv replay = both;
	replay.insert(replay.end(), {QUIZ, node});
	runresult r = runcmd(replay);
	EXPECT_EQ(r.status, 0) << r.out;
	EXPECT_THAT(r.out, HasSubstr("ddhost: the door's 9 requests match"));

	// Another door is caught at its first differing request, and the
	// host closes the link there: the door makes no request after it.
	sv other = {"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1", DDHOST, "-o",
	    dir / "log", "--expect", rec, node, "--", HELLO, node};
	r = runcmd(other);
	EXPECT_EQ(r.status, 1);
	EXPECT_THAT(r.out,
	    HasSubstr("ddhost: the door's request 1 differs from " + rec +
		", line 2:\n"
		"  expected: > changestatus str=\"Quiz: asking\"\n"
		"  got:      > changestatus str=\"Hello door\"\n"))
	    << r.out;
	EXPECT_EQ(readfile(dir / "log"),
	    "host: changestatus str=\"Hello door\" (link closed)\n");

	// A field marked as varying takes any value; a glob, what it matches.
	auto mark = [&](const std::string &line) {
		std::string m = text;
		std::string was =
		    "> prompt data1=30 data2=0 str=\"What shall I call you? \"";
		m.replace(m.find(was), was.size(), line);
		writefile(rec, m);
	};
	mark("> prompt data1=* data2=0 str~\"What *\"");
	r = runcmd(replay);
	EXPECT_EQ(r.status, 0) << r.out;
	mark("> prompt data1=* data2=0 str~\"Bob *\"");
	r = runcmd(replay);
	EXPECT_EQ(r.status, 1) << r.out;
	EXPECT_THAT(r.out,
	    HasSubstr("  expected: > prompt data1=* data2=0 str~\"Bob *\"\n"))
	    << r.out;

	// A door that stops short of the record.
	writefile(rec, text + "> pause\n<\n");
	r = runcmd(replay);
	EXPECT_EQ(r.status, 1);
	EXPECT_THAT(r.out,
	    HasSubstr("ddhost: the door made 9 requests; " + rec + " holds 10"))
	    << r.out;
}

// What ddhost's log and record show of each numbered request made with
// every field given (filled), the close last; "asked" is what the log adds
// of the answer.
struct shown {
	int code;
	const char *line;
	const char *asked;
};
const shown everyrequest[] = {
    {DD_SENDSTRING, "sendstring str=\"one\"", ""},
    {DD_PROMPT, "prompt data1=11 data2=-22 str=\"one\"", " -> \"one\""},
    {DD_HOTKEY, "hotkey data1=11", " -> 11"},
    {DD_TYPEFILE, "typefile data1=11 str=\"one\"", ""},
    {DD_FLAGSINGLE, "flagsingle data1=11 str=\"one\"", ""},
    {DD_FINDUSERNAME, "findusername str=\"one\"", ""},
    {DD_SYSTEM, "system data1=11 str=\"one\"", ""},
    {DD_DOCMD, "docmd str=\"one\"", ""},
    {DD_WRITELOG, "writelog str=\"one\"", ""},
    {DD_CHANGESTATUS, "changestatus str=\"one\"", ""},
    {DD_PAUSE, "pause", ""},
    {DD_JOINCONF, "joinconf data1=11 data2=-22", ""},
    {DD_ISFREEDL, "isfreedl str=\"one\"", ""},
    {DD_FLAGFILE, "flagfile data1=11 str=\"one\"", ""},
    {DD_GETLPRS, "getlprs", ""},
    {DD_SETLPRS, "setlprs data1=11 data2=-22", ""},
    {DD_ISCONFACCESS, "isconfaccess data1=11", ""},
    {DD_ISANYBASESTAGGED, "isanybasestagged data1=11", ""},
    {DD_ISCONFTAGGED, "isconftagged data1=11", ""},
    {DD_ISBASETAGGED, "isbasetagged data1=11 data2=-22", ""},
    {DD_GETMPRS, "getmprs", ""},
    {DD_SETMPRS, "setmprs data1=11 data2=-22", ""},
    {DD_CHANGEMSGBASE, "changemsgbase data1=11 data2=-22", ""},
    {DD_SENDFILES, "sendfiles str=\"one\"", ""},
    {DD_GETFILES, "getfiles str=\"one\"", ""},
    {DD_FILEATTACH, "fileattach", ""},
    {DD_UNFLAGFILE, "unflagfile str=\"one\"", ""},
    {DD_FINDFILESTOLIST, "findfilestolist str=\"one\" str2=\"two\"", ""},
    {DD_ISFILETAGGED, "isfiletagged str=\"one\"", ""},
    {DD_DUMPFILESTOFILE, "dumpfilestofile str=\"one\"", ""},
    {DD_CLOSE, "close", ""},
};

const std::string recheader =
    "# ddhost record: each request (>) and the answer the door got (<)\n";

TEST(Ddhost, LogsAndRecordsTheFieldsOfEveryRequest)
{
	// Walked by code: every numbered request has its line above.
	for (int code = DD_CLOSE; code <= DD_LASTREQUEST; code++) {
		bool listed = false;
		for (const shown &e : everyrequest)
			listed |= e.code == code;
		EXPECT_TRUE(listed) << "no line for " << emuname(code);
	}
	tmpdir dir;
	std::string rec = dir / "every.rec";
	std::vector<doormsg> reqs;
	std::string log, record = recheader;
	for (const shown &e : everyrequest) {
		reqs.push_back(filled(e.code));
		log += "host: " + std::string(e.line) + e.asked + "\n";
		record += "> " + std::string(e.line) + "\n<\n";
	}
	bghost h({"--record", rec});
	makerequests(h.node, reqs);
	EXPECT_EQ(h.wait(), 0) << h.err();
	EXPECT_EQ(h.out(), log);
	EXPECT_EQ(readfile(rec), record);

	// Replayed, every request matches its recorded line.
	bghost r({"-o", "/dev/null", "--expect", rec});
	makerequests(r.node, reqs);
	EXPECT_EQ(r.wait(), 0) << r.err();
	EXPECT_THAT(r.err(),
	    HasSubstr("ddhost: the door's " + std::to_string(reqs.size()) +
		" requests match " + rec + "\n"))
	    << r.err();
}

// A door of four requests, recorded; then replayed against the record
// changed by edit.
struct recorded {
	tmpdir dir;
	std::string rec = dir / "door.rec";
	std::vector<doormsg> reqs = {filled(DD_CHANGESTATUS), filled(DD_PROMPT),
	    filled(DD_FINDFILESTOLIST), filled(DD_CLOSE)};
	std::string text;
	recorded()
	{
		bghost h({"--record", rec});
		makerequests(h.node, reqs);
		EXPECT_EQ(h.wait(), 0);
		text = readfile(rec);
	}
	// ddhost --expect on the record with was replaced by is: its status
	// and standard error.
	std::pair<int, std::string> replay(const std::string &was,
	    const std::string &is)
	{
		std::string t = text;
		size_t at = t.find(was);
		EXPECT_NE(at, std::string::npos) << was;
		if (at != std::string::npos)
			t.replace(at, was.size(), is);
		writefile(rec, t);
		bghost h({"-o", "/dev/null", "--expect", rec});
		makerequests(h.node, reqs);
		int st = h.wait();
		return {st, h.err()};
	}
};

// A recorded request that differs from the door's in any one word, the
// first, the last or one between, does not match.
TEST(Ddhost, ExpectComparesEveryWordOfARequest)
{
	recorded r;
	struct {
		std::string was, is;
		int n; // the request that differs
	} edits[] = {
	    {"> changestatus str=\"one\"", "> writelog str=\"one\"", 1},
	    {"> prompt data1=11 ", "> prompt data1=12 ", 2},
	    {"data2=-22 str=\"one\"\n", "data2=-23 str=\"one\"\n", 2},
	    {"data2=-22 str=\"one\"\n", "data2=-22 str=\"once\"\n", 2},
	    {"data2=-22 str=\"one\"\n", "data2=-22 str=\"one\" data1=11\n", 2},
	    {"> findfilestolist str=\"one\"", "> findfilestolist str=\"on\"",
		3},
	    {"str2=\"two\"", "str2=\"too\"", 3},
	    {" str2=\"two\"", "", 3},
	    {"> close", "> close data1=11", 4},
	};
	for (auto &e : edits) {
		SCOPED_TRACE(e.is);
		auto [status, err] = r.replay(e.was, e.is);
		EXPECT_EQ(status, 1) << err;
		EXPECT_THAT(err,
		    HasSubstr("ddhost: the door's request " +
			std::to_string(e.n) + " differs from " + r.rec))
		    << err;
		// Said once: the requests the closed link cut short are not
		// a second fault.
		EXPECT_THAT(err, Not(HasSubstr("ddhost: the door made")))
		    << err;
	}
	auto [status, err] = r.replay("", "");
	EXPECT_EQ(status, 0) << err;
}

TEST(Ddhost, ExpectAtTheEndOfTheRecord)
{
	recorded r;
	// The door goes on past the record's last request.
	auto [status, err] = r.replay("> close\n<\n", "");
	EXPECT_EQ(status, 1);
	EXPECT_THAT(err,
	    HasSubstr("ddhost: the door's request 4 differs from " + r.rec +
		": it holds 3 requests\n"
		"  got:      > close\n"))
	    << err;
	// Its last request differs: the three before it are shown.
	std::tie(status, err) = r.replay("> close\n", "> pause\n");
	EXPECT_EQ(status, 1);
	EXPECT_THAT(err,
	    HasSubstr("ddhost: the door's request 4 differs from " + r.rec +
		", line 8:\n"
		"  line 2: > changestatus str=\"one\"\n"
		"  line 4: > prompt data1=11 data2=-22 str=\"one\"\n"
		"  line 6: > findfilestolist str=\"one\" str2=\"two\"\n"
		"  expected: > pause\n"
		"  got:      > close\n"))
	    << err;
}

// A short answer is recorded with its length and replayed as short: one
// that changes a field, one that changes none, one a byte short.
TEST(Ddhost, ShortAnswersAreRecordedAndReplayed)
{
	std::string cut = std::to_string(DD_MSGSIZE - 1);
	struct {
		std::string at;
		std::vector<int> results;
		std::string record;
	} cases[] = {
	    {"2:10", {DD_MSGSIZE, 10, DD_MSGSIZE},
		"> changestatus str=\"one\"\n<\n"
		"> value 103 get\n< short 10 str=\"Jane\"\n"},
	    {"1:10", {10, DD_MSGSIZE, DD_MSGSIZE},
		"> changestatus str=\"one\"\n< short 10\n"
		"> value 103 get\n< str=\"Jane\"\n"},
	    {"1:" + cut, {DD_MSGSIZE - 1, DD_MSGSIZE, DD_MSGSIZE},
		"> changestatus str=\"one\"\n< short " + cut +
		    "\n"
		    "> value 103 get\n< str=\"Jane\"\n"},
	};
	std::vector<doormsg> reqs = {filled(DD_CHANGESTATUS), valueget(103),
	    filled(DD_CLOSE)};
	for (auto &c : cases) {
		SCOPED_TRACE(c.at);
		tmpdir dir;
		std::string rec = dir / "short.rec";
		bghost h(
		    {"--record", rec, "--short-at", c.at, "-s", "103=Jane"});
		EXPECT_EQ(results(makerequests(h.node, reqs)), c.results);
		EXPECT_EQ(h.wait(), 0);
		EXPECT_EQ(readfile(rec), recheader + c.record + "> close\n<\n");
		bghost r({"-o", "/dev/null", "--expect", rec});
		EXPECT_EQ(results(makerequests(r.node, reqs)), c.results);
		EXPECT_EQ(r.wait(), 0) << r.err();
	}
}

// Answers in data2 and ldata are recorded, and replayed from the record
// alone.
TEST(Ddhost, Data2AndLdataAnswersAreReplayed)
{
	tmpdir dir;
	std::string rec = dir / "fields.rec";
	doormsg lprs = valueget(DD_GETLPRS);
	std::vector<doormsg> reqs = {lprs, valueget(201), filled(DD_CLOSE)};
	bghost h(
	    {"--record", rec, "-a", "16.data2=7", "-l", "201=1099511627777"});
	makerequests(h.node, reqs);
	EXPECT_EQ(h.wait(), 0);
	std::string text = readfile(rec);
	EXPECT_THAT(text, HasSubstr("> getlprs\n< data2=7\n"));
	EXPECT_THAT(text,
	    HasSubstr("> value 201 get\n< ldata=1099511627777\n"));
	bghost r({"-o", "/dev/null", "--expect", rec});
	std::vector<exchanged> x = makerequests(r.node, reqs);
	EXPECT_EQ(r.wait(), 0) << r.err();
	ASSERT_EQ(x.size(), 3u);
	EXPECT_EQ(x[0].answer.data2, 7);
	EXPECT_EQ((int64_t)x[1].answer.ldata, (1LL << 40) + 1);
}

// The misbehaviours and scripted answers that the command line asks for,
// as a door of the test's own meets them.
TEST(Ddhost, AnswersAndMisbehaviourFromTheCommandLine)
{
	std::string xs(DD_STRSIZE, 'X');
	struct {
		sv args;
		std::vector<doormsg> reqs;
		std::vector<int> results;
		std::function<void(const std::vector<exchanged> &)> check;
	} cases[] = {
	    {{"-a", "13.data2=9"}, {filled(DD_JOINCONF), filled(DD_CLOSE)},
		{DD_MSGSIZE, DD_MSGSIZE},
		[](const std::vector<exchanged> &x) {
			EXPECT_EQ(x[0].answer.data1, 11);
			EXPECT_EQ(x[0].answer.data2, 9);
		}},
	    {{"-a", "4.ldata=1099511627777"},
		{filled(DD_HOTKEY), filled(DD_CLOSE)}, {DD_MSGSIZE, DD_MSGSIZE},
		[](const std::vector<exchanged> &x) {
			EXPECT_EQ((int64_t)x[0].answer.ldata, (1LL << 40) + 1);
		}},
	    {{"--short-at", "2"},
		{filled(DD_PAUSE), filled(DD_PAUSE), filled(DD_CLOSE)},
		{DD_MSGSIZE, 10, DD_MSGSIZE}, nullptr},
	    {{"--short-at", "1:50"}, {filled(DD_PAUSE), filled(DD_CLOSE)},
		{50, DD_MSGSIZE}, nullptr},
	    {{"-s", "103=" + std::string(DD_STRSIZE + 100, 'v')},
		{valueget(103), filled(DD_CLOSE)}, {DD_MSGSIZE, DD_MSGSIZE},
		[](const std::vector<exchanged> &x) {
			// Cut to what the text area holds, terminated.
			EXPECT_EQ(std::string(x[0].answer.str, DD_STRSIZE),
			    std::string(DD_STRMAX, 'v') + '\0');
		}},
	    {{"--noterm-at", "2", "-s", "103=Jane"},
		{valueget(103), valueget(103), filled(DD_CLOSE)},
		{DD_MSGSIZE, DD_MSGSIZE, DD_MSGSIZE},
		[xs](const std::vector<exchanged> &x) {
			EXPECT_STREQ(x[0].answer.str, "Jane");
			EXPECT_EQ(std::string(x[1].answer.str, DD_STRSIZE), xs);
		}},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.args[0] + " " + c.args[1].substr(0, 20));
		bghost h(c.args);
		std::vector<exchanged> x = makerequests(h.node, c.reqs);
		EXPECT_EQ(h.wait(), 0) << h.err();
		EXPECT_EQ(results(x), c.results);
		if (c.check && x.size() == c.reqs.size())
			c.check(x);
	}
}

// An answer in two parts, and answers that wait: what ddhost writes and
// how it waits, as strace sees it.
TEST(Ddhost, SplitAndSlowAnswersAsStraceSeesThem)
{
	if (runcmd({"/usr/bin/strace", "-o", "/dev/null", "/bin/true"}).status)
		GTEST_SKIP() << "strace cannot run here";
	tmpdir dir;
	std::string trace = dir / "trace";
	sv strace = {"/usr/bin/env", "ASAN_OPTIONS=detect_leaks=0",
	    "/usr/bin/strace", "-o", trace, "-e", "trace=sendto,poll"};
	// The milliseconds each poll that timed out was given: its last
	// argument, "poll([...], 1, 20)   = 0 (Timeout)".
	auto timedout = [](const std::string &t) {
		std::vector<int> v;
		for (size_t at = 0;
		     (at = t.find("= 0 (Timeout)", at)) != std::string::npos;
		     at++) {
			size_t comma = t.rfind(", ", t.rfind(')', at));
			v.push_back(comma == std::string::npos
				? -1
				: atoi(t.c_str() + comma + 2));
		}
		return v;
	};
	auto timeouts = [&](const std::string &t) {
		return (int)timedout(t).size();
	};
	std::vector<doormsg> reqs = {filled(DD_PAUSE), filled(DD_PAUSE),
	    filled(DD_CLOSE)};
	{
		bghost h({"--split-at", "2"}, {}, strace);
		EXPECT_EQ(results(makerequests(h.node, reqs)),
		    std::vector<int>(3, DD_MSGSIZE));
		EXPECT_EQ(h.wait(), 0);
		std::string t = readfile(trace);
		EXPECT_THAT(t, HasSubstr(", 100, MSG_NOSIGNAL"));
		EXPECT_THAT(t, HasSubstr(", 224, MSG_NOSIGNAL"));
		// The 5 ms between the parts.
		EXPECT_EQ(timeouts(t), 1) << t;
	}
	{
		bghost h({"--slow", "200"}, {}, strace);
		EXPECT_EQ(results(makerequests(h.node, reqs)),
		    std::vector<int>(3, DD_MSGSIZE));
		EXPECT_EQ(h.wait(), 0);
		// A wait of the time asked for before every answer; what is
		// left of it as poll begins may be a little less.
		std::string t = readfile(trace);
		std::vector<int> ms = timedout(t);
		EXPECT_EQ(ms.size(), 3u) << t;
		for (int m : ms)
			EXPECT_TRUE(m > 100 && m <= 200) << m << "\n" << t;
	}
}

// The console's read of the keys and its write of the door's text, each
// interrupted once: the call is made again, and the screen is as in a run
// without it. The keys and the screen are files here, so that strace
// counts and fails only the calls on them.
TEST(Ddhost, ConsoleCallsInterruptedAreMadeAgain)
{
	if (runcmd({"/usr/bin/strace", "-o", "/dev/null", "/bin/true"}).status)
		GTEST_SKIP() << "strace cannot run here";
	struct {
		std::string call, file;
	} cases[] = {{"read", "keys"}, {"write", "screen"}};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.call);
		tmpdir dir;
		writefile(dir / "keys", "Bob\rk");
		std::string node = uniquenode();
		runopts o;
		o.dir = dir.path;
		o.env = {"ASAN_OPTIONS=detect_leaks=0"};
		o.errpath = dir / "err";
		runresult r =
		    runcmd({"/bin/sh", "-c", "exec \"$0\" \"$@\" <keys >screen",
			       "/usr/bin/strace", "-qq", "-o", "/dev/null",
			       "-P", dir / c.file, "-e", "trace=" + c.call,
			       "-e", "inject=" + c.call + ":error=EINTR:when=1",
			       DDHOST, "--console", "-s", "103=Jane", node,
			       "--", QUIZ, node},
			o);
		EXPECT_EQ(r.status, 0) << readfile(dir / "err");
		EXPECT_EQ(readfile(dir / "screen"),
		    "Welcome, Jane. What shall I call you? Bob\r\n\r\n"
		    "Hello, Bob! Press any key: \r\n"
		    "You pressed 'k'. Bye!\r\n");
	}
}

// As root, the host listens as the user named, whom a door of root's own
// refuses; as another user it cannot become root.
TEST(Ddhost, UserNamesWhomTheHostListensAs)
{
	std::string node = uniquenode();
	runopts o;
	if (geteuid() == 0)
		o.uid = 65534;
	runresult r = runcmd({"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1",
				 publiccopy(DDHOST), "--user", "root", node},
	    o);
	EXPECT_EQ(r.status, 94);
	EXPECT_EQ(r.out,
	    "ddhost: cannot become user: Operation not permitted\n");
	unlink(emupath(node).c_str());
	if (geteuid() != 0)
		return;

	bghost h({"--user", "nobody"});
	errno = 0;
	EXPECT_EQ(dd_initdoor(h.node.c_str()), nullptr);
	EXPECT_EQ(errno, EACCES);
	kill(h.pid, SIGTERM);
	EXPECT_EQ(h.wait(), 128 + SIGTERM);
}

// A file ddhost cannot write ends it with status 2 and a line that names
// the file: the log before it listens, the user's text and the record
// once the door is done.
TEST(Ddhost, UnwritableFilesAreReported)
{
	tmpdir dir;
	std::string missing = dir / "missing/file";
	std::string node = uniquenode();
	std::string nofile = missing + ": No such file or directory\n",
		    full = "/dev/full: a character device of user root (uid 0) "
			   "stands there, not a regular file: ddhost writes to "
			   "none; remove it\n";
	struct {
		std::string option, path;
		std::string says;
	} cases[] = {
	    {"-o", missing, "ddhost: -o: " + nofile},
	    {"-u", missing, "ddhost: " + nofile},
	    {"--record", missing, "ddhost: " + nofile},
	    {"-u", "/dev/full", "ddhost: " + full},
	    {"--record", "/dev/full", "ddhost: " + full},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.option + " " + c.path);
		runresult r = runcmd(
		    {"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1 >/dev/null",
			DDHOST, c.option, c.path, node, "--", HELLO, node});
		EXPECT_EQ(r.status, 94);
		// Said before the socket is made and the door runs.
		EXPECT_EQ(r.out, c.says);
		EXPECT_FALSE(there(emupath(node)));
	}
}

// A log, transcript or record path at which another user, or anything
// but a file, stands: refused at once with what stands there and whose
// it is, nothing written through it, no door started. For the log of
// each mode: the emulator's, the console's transcript, the bridge's.
TEST(Ddhost, FilesThatAreNotDdhostsAreRefused)
{
	bool root = geteuid() == 0;
	std::string me =
	    root ? "user root (uid 0)" : "uid " + std::to_string(geteuid());
	if (getpwuid(geteuid()))
		me = "user " + std::string(getpwuid(geteuid())->pw_name) +
		    " (uid " + std::to_string(geteuid()) + ")";
	struct row {
		const char *what;
		std::function<void(const tmpdir &, const std::string &)> plant;
		std::string says; // after "PATH: "
	};
	std::vector<row> rows = {
	    {"a symbolic link to a file of the test's",
		[](const tmpdir &dir, const std::string &p) {
			writefile(dir / "target", "kept\n");
			EXPECT_EQ(symlink((dir / "target").c_str(), p.c_str()),
			    0);
		},
		"a symbolic link of " + me +
		    " stands there, not a regular file: ddhost writes to "
		    "none; remove it"},
	    {"a FIFO with no reader",
		[](const tmpdir &, const std::string &p) {
			EXPECT_EQ(mkfifo(p.c_str(), 0600), 0);
		},
		"a FIFO of " + me +
		    " stands there, not a regular file: ddhost writes to "
		    "none; remove it"},
	    {"a file anyone may write",
		[root](const tmpdir &, const std::string &p) {
			writefile(p, "kept\n");
			chmod(p.c_str(), 0666);
			if (root) {
				EXPECT_EQ(chown(p.c_str(), 65534, 65534), 0);
			}
		},
		root ? "the file of user nobody (uid 65534), not of the user "
		       "ddhost runs as (user root (uid 0)), who could read or "
		       "change what it says; remove it, or give it to that "
		       "user"
		     : "mode 0666: others may write to it and change what it "
		       "says; chmod go-w it"},
	    {"a second link to a file of the test's",
		[](const tmpdir &dir, const std::string &p) {
			writefile(dir / "target", "kept\n");
			chmod((dir / "target").c_str(), 0600);
			EXPECT_EQ(link((dir / "target").c_str(), p.c_str()), 0);
		},
		"a file of 2 links, which could be another file's: give it a "
		"name of its own"},
	};
	struct {
		const char *mode;
		sv args;
		std::string option; // what the message names before the path
	} modes[] = {
	    {"the emulator's log", {"-o"}, "-o: "},
	    {"the console's transcript", {"--console", "-o"}, ""},
	    {"the bridge's log", {"--dropfile", "DOOR32.SYS", "-o"}, "-o: "},
	    {"a record", {"--record"}, ""},
	};
	for (auto &r : rows) {
		for (auto &m : modes) {
			SCOPED_TRACE(std::string(r.what) + ", " + m.mode);
			tmpdir dir;
			writefile(dir / "DOOR32.SYS",
			    "0\r\n0\r\n38400\r\nBBS\r\n1\r\nJane Doe\r\nJD\r\n"
			    "10\r\n30\r\n");
			std::string path = dir / "log", node = uniquenode();
			r.plant(dir, path);
			// A FIFO that has a reader is refused all the same.
			int reader = -1;
			if (std::string(r.what).find("FIFO") !=
			    std::string::npos)
				reader =
				    open(path.c_str(), O_RDONLY | O_NONBLOCK);
			sv v = {"/bin/sh", "-c",
			    "exec \"$0\" \"$@\" 2>&1 </dev/null", DDHOST};
			v.insert(v.end(), m.args.begin(), m.args.end());
			v.insert(v.end(),
			    {path, node, "--", "/bin/sh", "-c",
				"touch started"});
			runopts o;
			o.dir = dir.path;
			runresult res = runcmd(v, o);
			EXPECT_EQ(res.status, 94) << res.out;
			EXPECT_EQ(res.out,
			    "ddhost: " + m.option + path + ": " + r.says +
				"\n");
			EXPECT_FALSE(there(dir / "started"));
			EXPECT_FALSE(there(emupath(node)));
			if (there(dir / "target")) {
				EXPECT_EQ(readfile(dir / "target"), "kept\n");
			}
			struct stat st;
			if (lstat(path.c_str(), &st) == 0 &&
			    S_ISREG(st.st_mode)) {
				EXPECT_EQ(readfile(path), "kept\n");
			}
			if (reader >= 0) {
				char c;
				EXPECT_LE(read(reader, &c, 1), 0);
				close(reader);
			}
		}
	}
}

// A log that ddhost makes is its user's alone (mode 0600, whatever the
// umask); one the sysop made readable by a group keeps its mode and is
// added to.
TEST(Ddhost, ALogIsMadePrivateAndKeepsTheSysopsMode)
{
	tmpdir dir;
	std::string node = uniquenode();
	runresult r = runcmd({"/bin/sh", "-c", "umask 0; exec \"$0\" \"$@\"",
	    DDHOST, "-o", dir / "made", node, "--", HELLO, node});
	EXPECT_EQ(r.status, 0);
	struct stat st;
	ASSERT_EQ(stat((dir / "made").c_str(), &st), 0);
	EXPECT_EQ(st.st_mode & 07777, 0600u);
	writefile(dir / "kept", "");
	chmod((dir / "kept").c_str(), 0640);
	writefile(dir / "DOOR32.SYS",
	    "0\r\n0\r\n38400\r\nBBS\r\n1\r\nJane "
	    "Doe\r\nJD\r\n10\r\n30\r\n");
	for (int run = 0; run < 2; run++) {
		r = runcmd({"/bin/sh", "-c", "exec \"$0\" \"$@\" </dev/null",
		    DDHOST, "--dropfile", dir / "DOOR32.SYS", "-o",
		    dir / "kept", node, "--", HELLO, node});
		EXPECT_EQ(r.status, 0);
	}
	ASSERT_EQ(stat((dir / "kept").c_str(), &st), 0);
	EXPECT_EQ(st.st_mode & 07777, 0640u);
	std::string log = readfile(dir / "kept");
	size_t first = log.find("door exited with status 0\n");
	ASSERT_NE(first, std::string::npos) << log;
	EXPECT_NE(log.find("door exited with status 0\n", first + 1),
	    std::string::npos)
	    << log;
}

// A door that is not there, or cannot be run, is named on ddhost's
// standard error, with the statuses a shell gives: 127 and 126; in a
// bridge its log says it too.
TEST(Ddhost, ADoorThatCannotRunIsNamed)
{
	tmpdir dir;
	writefile(dir / "DOOR32.SYS",
	    "0\r\n0\r\n38400\r\nBBS\r\n1\r\nJane "
	    "Doe\r\nJD\r\n10\r\n30\r\n");
	writefile(dir / "notexec", "#!/bin/sh\nexit 0\n");
	chmod((dir / "notexec").c_str(), 0644);
	struct {
		std::string door;
		int status;
		std::string why;
	} rows[] = {
	    {dir / "missing", 127, "No such file or directory"},
	    {"no-such-door-anywhere", 127, "No such file or directory"},
	    {dir / "notexec", 126, "Permission denied"},
	    {dir.path, 126, "Permission denied"},
	};
	for (auto &r : rows) {
		for (bool bridge : {false, true}) {
			SCOPED_TRACE(r.door + (bridge ? " in a bridge" : ""));
			std::string node = uniquenode();
			sv v = {"/bin/sh", "-c",
			    "exec \"$0\" \"$@\" 2>&1 </dev/null", DDHOST};
			if (bridge)
				v.insert(v.end(),
				    {"--dropfile", dir / "DOOR32.SYS", "-o",
					dir / "log"});
			v.insert(v.end(), {node, "--", r.door});
			runresult res = runcmd(v);
			EXPECT_EQ(res.status, r.status) << res.out;
			EXPECT_THAT(res.out,
			    HasSubstr(
				"ddhost: " + r.door + ": " + r.why + "\n"));
			if (bridge) {
				EXPECT_THAT(readfile(dir / "log"),
				    HasSubstr(
					"ddhost: the door cannot be run: " +
					r.door + ": " + r.why + "\n"));
			}
			EXPECT_FALSE(there(emupath(node)));
		}
	}
}

// ddhost passes a SIGINT sent to it on to its door (one from the
// terminal has reached the door already) and ends as the door does.
TEST(Signals, InterruptSentToTheHostGoesOnToTheDoor)
{
	tmpdir dir;
	std::string ready = dir / "ready";
	bghost h({},
	    {"--", "/bin/sh", "-c",
		"trap 'exit 42' INT; : >" + ready +
		    "; while :; do sleep 0.05; done"});
	for (deadline d; d.left() > 0 && !there(ready);)
		usleep(10000);
	ASSERT_TRUE(there(ready));
	kill(h.pid, SIGINT);
	EXPECT_EQ(h.wait(), 42);
	EXPECT_THAT(h.err(), HasSubstr("ddhost: door exited with status 42\n"));
	EXPECT_FALSE(there(emupath(h.node)));
}

// In console mode the keys are the console's: the door's standard input
// is not the terminal.
// A Ctrl-C at the console reaches the door once, from the terminal:
// ddhost, which gets it too, does not send it on again. The door counts
// its interrupts and says the count when ddhost passes on a SIGTERM,
// which ddhost takes after the interrupt it got first. Two interrupts
// close together are one to the door, so what ddhost sends is also seen
// by strace.
TEST(Console, CtrlCReachesTheDoorOnce)
{
	if (runcmd({"/usr/bin/strace", "-o", "/dev/null", "/bin/true"}).status)
		GTEST_SKIP() << "strace cannot run here";
	tmpdir dir;
	std::string node = uniquenode(), trace = dir / "trace";
	// strace itself leaves the terminal's signals to ddhost (-I 4).
	process p({"/usr/bin/env", "ASAN_OPTIONS=detect_leaks=0",
		      "/usr/bin/strace", "-I", "4", "-o", trace, "-e",
		      "trace=kill", DDHOST, "--console", node, "--", "/bin/sh",
		      "-c",
		      "n=0; trap 'n=$((n+1)); echo got $n' INT; "
		      "trap 'kill $! 2>/dev/null; echo interrupts $n; "
		      "exit 0' TERM; echo ready; "
		      "while :; do sleep 1 & wait $!; done"},
	    onterminal(dir.path));
	p.see("ready");
	pid_t host = childof(p.pid);
	EXPECT_GT(host, 0);
	p.type("\x03");
	p.see("got 1");
	if (host > 0)
		kill(host, SIGTERM);
	EXPECT_EQ(p.wait(), 0) << p.screen;
	EXPECT_THAT(p.screen, HasSubstr("interrupts 1\r\n"));
	EXPECT_THAT(p.screen, Not(HasSubstr("got 2")));
	std::string t = readfile(trace);
	EXPECT_THAT(t, HasSubstr(", SIGTERM)"));
	EXPECT_EQ(t.find(", SIGINT)"), std::string::npos) << t;
}

TEST(Console, TheDoorsStandardInputIsNotTheTerminal)
{
	tmpdir dir;
	std::string node = uniquenode();
	process p({DDHOST, "--console", node, "--", "/bin/sh", "-c",
		      "readlink /proc/self/fd/0 >stdin.txt"},
	    onterminal(dir.path));
	EXPECT_EQ(p.wait(), 0) << p.screen;
	EXPECT_EQ(readfile(dir / "stdin.txt"), "/dev/null\n");
}

// The console has no log: a door's second link is refused at once, said
// on standard error.
TEST(Console, ADoorsSecondLinkIsRefusedOnStandardError)
{
	tmpdir dir;
	std::string node = uniquenode();
	process p({DDHOST, "--console", "-s", "103=Jane", node, "--", "/bin/sh",
		      "-c", "\"$0\" \"$1\" && \"$0\" \"$1\"", HELLO, node},
	    onterminal(dir.path));
	EXPECT_EQ(p.wait(), 1) << p.screen;
	EXPECT_THAT(p.screen,
	    ::testing::ContainsRegex("\nddhost: refused a connection from "
				     "pid [0-9]+ uid " +
		std::to_string(geteuid()) +
		": ddhost serves a door one link\r\n"))
	    << p.screen;
}

// After a hotkey, read without waiting for a line, the terminal is in
// line mode with echo again.
TEST(Console, TheTerminalIsRestoredAfterAHotkey)
{
	tmpdir dir;
	std::string node = uniquenode();
	process p;
	ASSERT_TRUE(quizatkey(p, dir, node));
	p.type("y");
	EXPECT_EQ(p.wait(), 0) << p.screen;
	termios t;
	ASSERT_EQ(tcgetattr(p.master, &t), 0);
	EXPECT_TRUE(t.c_lflag & ICANON);
	EXPECT_TRUE(t.c_lflag & ECHO);
}

} // namespace
