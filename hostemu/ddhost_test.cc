// ddhost as a door author uses it: the command line, signals, the
// console, a second host, misbehaviour, and --record/--expect. Tests of
// a terminal or of signals are in the suites Console and Signals.

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "testutil.h"

namespace {

using sv = std::vector<std::string>;

// ddhost in the background, its standard output and error in files;
// started by the command pre when given (a shell that limits it, strace).
struct bghost {
	tmpdir dir;
	pid_t pid;
	std::string node;
	explicit bghost(const sv &args, const sv &door = {}, const sv &pre = {})
	    : node(uniquenode())
	{
		pid = fork();
		if (pid == 0) {
			int out = open((dir / "out").c_str(),
			    O_WRONLY | O_CREAT, 0600);
			int err = open((dir / "err").c_str(),
			    O_WRONLY | O_CREAT, 0600);
			dup2(out, 1);
			dup2(err, 2);
			close(out);
			close(err);
			std::vector<char *> v;
			for (const std::string &a : pre)
				v.push_back((char *)a.c_str());
			v.push_back((char *)DDHOST);
			for (const std::string &a : args)
				v.push_back((char *)a.c_str());
			v.push_back((char *)node.c_str());
			for (const std::string &a : door)
				v.push_back((char *)a.c_str());
			v.push_back(nullptr);
			execv(v[0], v.data());
			_exit(127);
		}
		// Up once its socket is there.
		struct stat st;
		for (int i = 0; i < 500 && stat(emupath(node).c_str(), &st) < 0;
		     i++)
			usleep(10000);
	}
	int wait()
	{
		int st = waitchild(pid);
		pid = -1;
		return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
	}
	~bghost()
	{
		if (pid > 0) {
			kill(pid, SIGKILL);
			wait();
		}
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

// The console on a new terminal in dir, running the quiz door for Jane up
// to its first question, which is then on the screen; *master is the
// terminal's other end.
pid_t consolequiz(const tmpdir &dir, const std::string &node, int *master,
    std::string &screen)
{
	pid_t pid = ptyrun({DDHOST, "--console", "-s", "103=Jane", node, "--",
			       QUIZ, node},
	    dir.path, master);
	if (pid > 0)
		readuntil(*master, screen, "call you? ");
	return pid;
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

TEST(Ddhost, SecondHostLeavesTheFirstServing)
{
	bghost first({});
	runresult second = runcmd({DDHOST, first.node});
	EXPECT_EQ(second.status, 2);
	// The first still serves the door that comes next.
	runresult door = runcmd({HELLO, first.node});
	EXPECT_EQ(door.status, 0);
	EXPECT_EQ(first.wait(), 0);
	EXPECT_NE(first.out().find("host: sendstring str=\"Hello, !\\r\\n\""),
	    std::string::npos)
	    << first.out();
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
	EXPECT_NE(h.err().find("door killed by signal 15"), std::string::npos)
	    << h.err();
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
	EXPECT_NE(r.out.find("host: close\n"), std::string::npos) << r.out;
}

TEST(Console, CtrlCStillWritesTheTranscript)
{
	tmpdir dir;
	std::string node = uniquenode(), screen;
	int master;
	pid_t pid = consolequiz(dir, node, &master, screen);
	ASSERT_GE(pid, 0);
	ASSERT_NE(screen.find("call you? "), std::string::npos) << screen;
	ASSERT_EQ(write(master, "\x03", 1), 1); // Ctrl-C at the prompt
	// One deadline for both waits.
	deadline d;
	readtoend(master, screen, d);
	int st = waitchild(pid, d);
	close(master);
	EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 128 + SIGINT)
	    << st << screen;
	std::string log = readfile(dir / "ddhost.log");
	EXPECT_NE(log.find("host: changestatus str=\"Quiz: asking\"\n"),
	    std::string::npos)
	    << log;
	EXPECT_FALSE(there(emupath(node)));
}

// The door dies while the console waits for a key, by a signal that
// ddhost does not get: the wait ends with the door.
TEST(Console, TheDoorsEndEndsTheWaitForAKey)
{
	tmpdir dir;
	std::string node = uniquenode(), screen;
	int master;
	pid_t pid = consolequiz(dir, node, &master, screen);
	ASSERT_GE(pid, 0);
	ASSERT_EQ(write(master, "Janey\r", 6), 6);
	readuntil(master, screen, "Press any key: ");
	// The terminal leaves line mode once the console waits for the key.
	termios t;
	for (deadline d; d.left() > 0 && tcgetattr(master, &t) == 0 &&
	     (t.c_lflag & ICANON);)
		usleep(1000);
	ASSERT_FALSE(t.c_lflag & ICANON);
	pid_t door = childof(pid);
	ASSERT_GT(door, 0);
	kill(door, SIGKILL);
	// One deadline for both waits.
	deadline d;
	readtoend(master, screen, d);
	int st = waitchild(pid, d);
	close(master);
	EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 128 + SIGKILL)
	    << st << screen;
	EXPECT_NE(screen.find("ddhost: door killed by signal 9"),
	    std::string::npos)
	    << screen;
	// Asked, never answered.
	std::string log = readfile(dir / "ddhost.log");
	EXPECT_NE(log.find("host: hotkey data1=0\n"), std::string::npos) << log;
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
	EXPECT_EQ(r.status, 2);
	EXPECT_EQ(r.out,
	    "ddhost: " + emupath(node) + ": Too many open files\n");
	// The door's connection goes with the socket, and the door ends.
	r = runcmd(five);
	EXPECT_EQ(r.status, 2);
	EXPECT_EQ(r.out,
	    "ddhost: listening at " + emupath(node) +
		"\nddhost: cannot accept a door: Too many open files\n"
		"ddhost: door exited with status 1\n");
	EXPECT_FALSE(there(emupath(node)));
	// Serving whoever comes, as with --keep.
	bghost h({"--keep"}, {}, fdlimit(5));
	EXPECT_EQ(runcmd({HELLO, h.node}).status, 1);
	EXPECT_EQ(h.wait(), 2);
	EXPECT_NE(h.out().find("ddhost: cannot accept a door: Too many open "
			       "files\n"),
	    std::string::npos)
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

TEST(Ddhost, CommandLineErrorsNameTheOptionAndValue)
{
	std::string node = uniquenode();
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
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.says);
		sv argv = {"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1", DDHOST};
		argv.insert(argv.end(), c.args.begin(), c.args.end());
		runresult r = runcmd(argv);
		EXPECT_EQ(r.status, 2);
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

TEST(Ddhost, KeepSeparatesTheDoorsInItsLog)
{
	bghost h({"--keep"});
	EXPECT_EQ(runcmd({HELLO, h.node}).status, 0);
	EXPECT_EQ(runcmd({HELLO, h.node}).status, 0);
	kill(h.pid, SIGTERM);
	h.wait();
	std::string want = "host: --- door 1 ---\n"
			   "host: changestatus str=\"Hello door\"\n"
			   "host: value 103 get -> \"\"\n"
			   "host: sendstring str=\"Hello, !\\r\\n\"\n"
			   "host: close\n";
	EXPECT_EQ(h.out().substr(0, want.size()), want);
	EXPECT_NE(h.out().find("host: --- door 2 ---\nhost: changestatus"),
	    std::string::npos)
	    << h.out();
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
	EXPECT_NE(text.find("> prompt data1=30 data2=0 str=\"Jane Doe\"\n"
			    "< str=\"Janey\"\n"),
	    std::string::npos)
	    << text;
	EXPECT_NE(text.find("> hotkey data1=0\n< data1=121\n"),
	    std::string::npos)
	    << text;
	EXPECT_NE(text.find("> close\n<\n"), std::string::npos) << text;

	// Replayed: the answers come from the record alone.
	sv both = {"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1", DDHOST, "-o",
	    "/dev/null", "--expect", rec, node, "--"};
	sv replay = both;
	replay.insert(replay.end(), {QUIZ, node});
	runresult r = runcmd(replay);
	EXPECT_EQ(r.status, 0) << r.out;
	EXPECT_NE(r.out.find("ddhost: the door's 9 requests match"),
	    std::string::npos)
	    << r.out;

	// Another door is caught at its first differing request.
	sv other = both;
	other.insert(other.end(), {HELLO, node});
	r = runcmd(other);
	EXPECT_EQ(r.status, 1);
	EXPECT_NE(r.out.find("ddhost: the door's request 1 differs from " +
		      rec +
		      ", line 2:\n"
		      "  expected: > changestatus str=\"Quiz: asking\"\n"
		      "  got:      > changestatus str=\"Hello door\"\n"),
	    std::string::npos)
	    << r.out;

	// A field marked as varying takes any value; a glob, what it matches.
	auto mark = [&](const std::string &line) {
		std::string m = text;
		std::string was = "> prompt data1=30 data2=0 str=\"Jane Doe\"";
		m.replace(m.find(was), was.size(), line);
		writefile(rec, m);
	};
	mark("> prompt data1=* data2=0 str~\"Jane *\"");
	r = runcmd(replay);
	EXPECT_EQ(r.status, 0) << r.out;
	mark("> prompt data1=* data2=0 str~\"Bob *\"");
	r = runcmd(replay);
	EXPECT_EQ(r.status, 1) << r.out;
	EXPECT_NE(r.out.find(
		      "  expected: > prompt data1=* data2=0 str~\"Bob *\"\n"),
	    std::string::npos)
	    << r.out;

	// A door that stops short of the record.
	writefile(rec, text + "> pause\n<\n");
	r = runcmd(replay);
	EXPECT_EQ(r.status, 1);
	EXPECT_NE(r.out.find(
		      "ddhost: the door made 9 requests; " + rec + " holds 10"),
	    std::string::npos)
	    << r.out;
}

} // namespace
