#include "dd.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <string.h>
#include <unistd.h>

#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "testutil.h"

namespace {

// An answer record: the request with its fields marked, so tests can tell
// which bytes came from the host.
std::string marked(const doormsg &req, int32_t data1 = 77)
{
	doormsg a = req;
	a.spare1 = 0xabcd;
	a.data1 = data1;
	a.data2 = 88;
	a.spare2 = 0x11223344;
	a.ldata = 99;
	strcpy(a.str, "answer");
	return bytes(a);
}

int countfds()
{
	int n = 0;
	for (int fd = 0; fd < 1024; fd++)
		if (fcntl(fd, F_GETFD) >= 0)
			n++;
	return n;
}

TEST(Link, OpensNodeSocketAndIgnoresHangup)
{
	signal(SIGHUP, SIG_DFL);
	peerlink l([](const doormsg &m, int) { return bytes(m); });
	struct sigaction sa;
	sigaction(SIGHUP, nullptr, &sa);
	EXPECT_EQ(sa.sa_handler, SIG_IGN);
	EXPECT_EQ(dd_close(l.d), DD_MSGSIZE);
	l.finish();
	ASSERT_EQ(l.peer.got.size(), 1u);
	EXPECT_EQ(l.peer.got[0].command, 1);
	// The handle is cleared: nothing but the command goes out.
	doormsg expect;
	memset(&expect, 0, sizeof expect);
	expect.command = 1;
	EXPECT_EQ(bytes(l.peer.got[0]), bytes(expect));
	signal(SIGHUP, SIG_DFL);
}

TEST(Link, NoHostGivesNullAndLeavesNothingOpen)
{
	signal(SIGHUP, SIG_DFL);
	int before = countfds();
	std::string node = uniquenode();
	EXPECT_EQ(dd_initdoor(node.c_str()), nullptr);
	EXPECT_EQ(countfds(), before);
	struct sigaction sa;
	sigaction(SIGHUP, nullptr, &sa);
	EXPECT_EQ(sa.sa_handler, SIG_DFL);
}

TEST(Link, NodeTextLongerThan64IsRefused)
{
	std::string n64(64 - std::to_string(getpid()).size(), 'n');
	n64 += std::to_string(getpid());
	ASSERT_EQ(n64.size(), 64u);
	{
		rawpeer peer(n64,
		    [](const doormsg &m, int) { return bytes(m); });
		linkhandle d(n64);
		ASSERT_NE(d.d, nullptr);
		EXPECT_EQ(dd_close(d), DD_MSGSIZE);
	}
	std::string n65 = n64 + "x";
	errno = 0;
	EXPECT_EQ(dd_initdoor(n65.c_str()), nullptr);
	EXPECT_EQ(errno, ENAMETOOLONG);
}

// dd_free closes the socket, so that the host sees the link end, and
// releases the handle (the sanitizer build's leak check sees one kept).
TEST(Link, FreeEndsTheLinkAndReleasesTheHandle)
{
	emucfg c;
	c.node = uniquenode();
	emuthread emu(c);
	doorlink *d = dd_initdoor(c.node.c_str());
	ASSERT_NE(d, nullptr);
	dd_changestatus(d, "going");
	dd_free(d);
	emu.join();
	EXPECT_EQ(emu.transcript(),
	    std::vector<std::string>{"changestatus str=\"going\""});
	dd_free(nullptr);
}

struct linktest : ::testing::Test {
	std::string node = uniquenode();
	std::function<std::string(const doormsg &, int)> answer =
	    [](const doormsg &m, int) { return marked(m); };
	std::unique_ptr<peerlink> link;
	rawpeer *peer = nullptr;
	doorlink *d = nullptr;
	void open()
	{
		link = std::make_unique<peerlink>(
		    [this](const doormsg &m, int n) { return answer(m, n); });
		peer = &link->peer;
		d = link->d;
	}
	void finish() { link->finish(); }
	void TearDown() override { signal(SIGHUP, SIG_DFL); }
};

TEST_F(linktest, RequestsSetOnlyTheirFields)
{
	open();
	EXPECT_EQ(dd_changestatus(d, "Nimbrel: Loading"), 1);
	char val[300];
	EXPECT_EQ(dd_getstrval(d, val, 0x10000 + 103), val);
	EXPECT_STREQ(val, "answer");
	finish();
	ASSERT_EQ(peer->got.size(), 2u);
	const doormsg &st = peer->got[0];
	EXPECT_EQ(st.command, 11);
	EXPECT_STREQ(st.str, "Nimbrel: Loading");
	// The value request keeps what the previous answer left, apart from
	// command, data1 and nothing else; the low 16 bits of the code go out.
	doormsg prev;
	memcpy(&prev, marked(st).data(), sizeof prev);
	doormsg expect = prev;
	expect.command = 103;
	expect.data1 = 0;
	EXPECT_EQ(bytes(peer->got[1]), bytes(expect));
	EXPECT_EQ(peer->got[1].spare1, 0xabcd);
	EXPECT_EQ(peer->got[1].spare2, 0x11223344);
}

TEST_F(linktest, StatusTextIsCopiedWithTerminatorOnly)
{
	answer = [](const doormsg &m, int) {
		doormsg a = m;
		memset(a.str, 'Z', sizeof a.str);
		return bytes(a);
	};
	open();
	dd_changestatus(d, "first");
	dd_changestatus(d, "ab");
	finish();
	ASSERT_EQ(peer->got.size(), 2u);
	std::string s(peer->got[1].str, 300);
	EXPECT_EQ(s.substr(0, 3), std::string("ab\0", 3));
	EXPECT_EQ(s.substr(3), std::string(297, 'Z'));
}

TEST_F(linktest, LongTextsAreCutToTheRecord)
{
	open();
	std::string long_(400, 'q');
	dd_changestatus(d, long_.c_str());
	finish();
	ASSERT_EQ(peer->got.size(), 1u);
	EXPECT_EQ(std::string(peer->got[0].str), std::string(299, 'q'));
}

TEST_F(linktest, SendstringPieces)
{
	struct {
		size_t len;
		size_t requests;
	} cases[] = {{0, 1}, {299, 1}, {300, 2}, {598, 2}, {599, 3}, {650, 3}};
	open();
	std::string all;
	for (auto c : cases) {
		std::string t;
		for (size_t i = 0; i < c.len; i++)
			t += (char)('a' + i % 26);
		all += t;
		size_t before = peer->got.size();
		EXPECT_EQ(dd_sendstring(d, t.c_str()), DD_MSGSIZE);
		// The peer has seen them: each exchange is answered.
		EXPECT_EQ(peer->got.size() - before, c.requests) << c.len;
	}
	finish();
	std::string joined;
	for (const doormsg &m : peer->got) {
		EXPECT_EQ(m.command, 2);
		EXPECT_EQ(m.str[299], '\0');
		joined += std::string(m.str);
	}
	EXPECT_EQ(joined, all);
}

TEST_F(linktest, SendstringPadsTheLastPieceWithZeros)
{
	open();
	std::string t(300, 'x');
	t[0] = 'A';
	t[299] = 'B';
	dd_sendstring(d, t.c_str());
	dd_sendstring(d, "");
	finish();
	ASSERT_EQ(peer->got.size(), 3u);
	std::string first(peer->got[0].str, 300);
	EXPECT_EQ(first, t.substr(0, 299) + std::string(1, '\0'));
	std::string second(peer->got[1].str, 300);
	EXPECT_EQ(second, "B" + std::string(299, '\0'));
	EXPECT_EQ(std::string(peer->got[2].str, 300), std::string(300, '\0'));
}

TEST_F(linktest, AnswerWithoutTerminatorStaysInside)
{
	answer = [](const doormsg &m, int) {
		doormsg a = m;
		memset(a.str, 'X', sizeof a.str);
		return bytes(a);
	};
	open();
	char val[300];
	memset(val, 'Y', sizeof val);
	dd_getstrval(d, val, 129);
	EXPECT_EQ(std::string(val), std::string(299, 'X'));
	finish();
}

TEST_F(linktest, ShortAndMissingAnswers)
{
	answer = [](const doormsg &m, int n) -> std::string {
		if (n == 1)
			return marked(m).substr(0, 10); // short answer
		if (n == 2)
			return marked(m);
		return ""; // then the host closes
	};
	open();
	EXPECT_EQ(writedm(d), 10);
	// The record holds the answer's first bytes and the request behind.
	EXPECT_EQ(d->msg.data1, 77);
	EXPECT_EQ(d->msg.ldata, 0);
	EXPECT_STREQ(d->msg.str, "");
	EXPECT_EQ(dd_sendstring(d, "hi"), DD_MSGSIZE);
	char val[300];
	strcpy(d->msg.str, "before");
	dd_getstrval(d, val, 104);
	EXPECT_STREQ(val, "before");
	EXPECT_EQ(dd_changestatus(d, "gone"), 1);
	EXPECT_EQ(dd_close(d), 0);
	finish();
}

TEST_F(linktest, SplitAnswerIsPutTogetherByteForByte)
{
	// The emulator sends 100 bytes, then the other 224 5 ms later: the
	// record is the answer to the byte, and counted whole.
	emucfg c;
	c.node = node;
	c.splitat = 1;
	std::string value;
	for (int i = 0; i < 299; i++)
		value += (char)('!' + i % 90);
	c.strvals[103] = value;
	emulink l(c);
	l.d->msg.command = 103;
	l.d->msg.data1 = 0;
	EXPECT_EQ(writedm(l.d), DD_MSGSIZE);
	doormsg got = l.d->msg;
	EXPECT_EQ(std::string(got.str), value);
	l.close();
	ASSERT_EQ(l.emu.seen.size(), 2u);
	EXPECT_EQ(l.emu.seen[0].answered, DD_MSGSIZE);
	EXPECT_EQ(bytes(got), bytes(l.emu.seen[0].answer));
}

TEST_F(linktest, ResetLinkGivesMinusOne)
{
	std::string n = uniquenode();
	rawpeer reset(
	    n, [](const doormsg &m, int) { return marked(m); }, 2);
	linkhandle l(n);
	ASSERT_NE(l.d, nullptr);
	EXPECT_EQ(writedm(l.d), DD_MSGSIZE);
	EXPECT_EQ(writedm(l.d), -1);
	EXPECT_EQ(errno, ECONNRESET);
}

TEST_F(linktest, FullPieceEndsWithTerminatorAfterAnAnswerWithout)
{
	answer = [](const doormsg &m, int) {
		doormsg a = m;
		memset(a.str, 'X', sizeof a.str);
		return bytes(a);
	};
	open();
	dd_pause(d); // leaves 300 bytes of 'X' in the record
	std::string t(400, 's');
	dd_sendstring(d, t.c_str());
	finish();
	ASSERT_EQ(peer->got.size(), 3u);
	EXPECT_EQ(std::string(peer->got[1].str, 300),
	    std::string(299, 's') + std::string(1, '\0'));
}

TEST(Link, PeerOfAnotherUserIsRefused)
{
	if (geteuid() != 0)
		GTEST_SKIP() << "needs root to run a host as another user";
	std::string node = uniquenode();
	pid_t pid = foreignhost(node);
	errno = 0;
	EXPECT_EQ(dd_initdoor(node.c_str()), nullptr);
	EXPECT_EQ(errno, EACCES);
	EXPECT_EQ(foreignrequests(pid), 0);
	unlink(emupath(node).c_str());
}

} // namespace

namespace {

// A door started with its standard descriptors closed, as a host may
// start one: the link and the data files get descriptor 0 and work, and
// dd_free closes the link's.
TEST(Link, DoorWithStandardInputClosed)
{
	tmpdir home;
	mkdir((home / "data").c_str(), 0755);
	std::string conf(300, 'c');
	conf[0] = 7;
	conf[83] = 0;
	writefile(home / "data/conferences.dat", conf);
	emucfg c;
	c.node = uniquenode();
	c.strvals[103] = "Jane";
	std::vector<std::string> log;
	runresult r = runinchild(
	    [&] {
		    close(0);
		    doorlink *d = dd_initdoor(c.node.c_str());
		    if (!d || d->sock != 0)
			    return 10;
		    char name[DD_STRSIZE];
		    dd_getstrval(d, name, 103);
		    int closed = dd_close(d);
		    dd_free(d);
		    if (fcntl(0, F_GETFD) >= 0 || errno != EBADF)
			    return 14;
		    setenv("DAYDREAM", home.path.c_str(), 1);
		    // The conference file is read through descriptor 0 now.
		    if (!dd_getconf(7))
			    return 11;
		    freecdatas();
		    if (dd_getfidounique() != 1)
			    return 12;
		    return closed == DD_MSGSIZE && strcmp(name, "Jane") == 0
			? 0
			: 13;
	    },
	    c, {}, &log);
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(log,
	    (std::vector<std::string>{"value 103 get -> \"Jane\"", "close"}));
	EXPECT_EQ(readfile(home / "data/fidocnt.dat"),
	    std::string("\x01\0\0\0", 4));
}

// libdd(3): a program the door starts, zip above all, does not get the
// link, so it cannot hold the host's end open after the door has gone.
TEST(Link, AProgramTheDoorStartsDoesNotGetTheLink)
{
	tmpdir dir;
	emucfg c;
	c.node = uniquenode();
	std::vector<std::string> log;
	std::string seen = dir / "seen", link = dir / "link";
	runresult r = runinchild(
	    [&] {
		    doorlink *d = dd_initdoor(c.node.c_str());
		    if (!d)
			    return 10;
		    char self[64], name[128];
		    snprintf(self, sizeof self, "/proc/self/fd/%d", d->sock);
		    ssize_t n = readlink(self, name, sizeof name - 1);
		    if (n <= 0)
			    return 11;
		    writefile(link, std::string(name, (size_t)n) + "\n");
		    std::string cmd = "ls -l /proc/$$/fd/ >" + seen;
		    int st = system(cmd.c_str());
		    dd_close(d);
		    return st == 0 ? 0 : 12;
	    },
	    c, {}, &log);
	ASSERT_EQ(r.status, 0) << r.out;
	std::string sock = readfile(link);
	ASSERT_THAT(sock, ::testing::StartsWith("socket:["));
	EXPECT_THAT(readfile(seen), ::testing::Not(::testing::HasSubstr(sock)));
}

void tick(int)
{
}

// A door with a signal handler that does not restart calls: a host that
// answers slowly and in two parts, with signals arriving all the while,
// still gives every answer whole.
TEST(Link, SignalsDuringExchangesLoseNothing)
{
	emucfg c;
	c.node = uniquenode();
	c.strvals[103] = "Jane";
	c.slowms = 30;
	c.splitat = 2;
	std::vector<std::string> log;
	runresult r = runinchild(
	    [&] {
		    struct sigaction sa = {};
		    sa.sa_handler = tick;
		    sigaction(SIGALRM, &sa, nullptr); // no SA_RESTART
		    itimerval every = {{0, 1000}, {0, 1000}};
		    setitimer(ITIMER_REAL, &every, nullptr);
		    doorlink *d = dd_initdoor(c.node.c_str());
		    if (!d)
			    return 10;
		    char name[DD_STRSIZE];
		    dd_changestatus(d, "busy");
		    int first = dd_lastexchange();
		    dd_getstrval(d, name, 103);
		    int second = dd_lastexchange();
		    int last = dd_sendstring(d, std::string(700, 't').c_str());
		    int closed = dd_close(d);
		    itimerval off = {};
		    setitimer(ITIMER_REAL, &off, nullptr);
		    return first == DD_MSGSIZE && second == DD_MSGSIZE &&
			    last == DD_MSGSIZE && closed == DD_MSGSIZE &&
			    strcmp(name, "Jane") == 0
			? 0
			: 11;
	    },
	    c, {}, &log);
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(log.size(), 6u);
}

// A door's run under strace, with options opts (hello by default); its
// standard error goes to the file err when given.
runresult hellounder(const std::vector<std::string> &opts,
    const std::string &node, const std::string &err = "",
    const std::vector<std::string> &door = {HELLO})
{
	std::vector<std::string> argv = {"/usr/bin/strace", "-qq"};
	argv.insert(argv.end(), opts.begin(), opts.end());
	argv.push_back(door[0]);
	argv.push_back(node);
	argv.insert(argv.end(), door.begin() + 1, door.end());
	runopts o;
	// LeakSanitizer's check at the exit needs ptrace, which a process
	// that strace traces cannot have.
	o.env = {"ASAN_OPTIONS=detect_leaks=0"};
	o.errpath = err;
	return runcmd(argv, o);
}

// How many calls of call the door makes before it connects (the loader's
// reads, for one), as strace counts them: it is run where no host is, and
// ends at its connect.
int callsbeforeconnect(const std::string &call, const char *door = HELLO)
{
	tmpdir dir;
	hellounder({"-o", dir / "trace", "-e", "trace=" + call + ",connect"},
	    uniquenode(), dir / "err", {door});
	std::istringstream trace(readfile(dir / "trace"));
	int n = 0;
	for (std::string line;
	     std::getline(trace, line) && line.rfind("connect(", 0) != 0;)
		if (line.rfind(call + "(", 0) == 0)
			n++;
	return n;
}

// A host that answers each request with its own record, and value 103
// with the name Jane.
std::string janeanswers(const doormsg &m, int)
{
	doormsg a = m;
	if (m.command == 103)
		strcpy(a.str, "Jane");
	return bytes(a);
}

struct injected {
	runresult r;
	std::vector<doormsg> got; // what the host got
};

// Runs door under strace against a host of janeanswers (its first answer
// in two parts at splitat) with the nth call of call after the connect
// failing once with EINTR, and with SIGWINCH when signal is set. The
// calls before the connect are counted in a run of their own; where
// their number changes from run to run (the sanitizer build's runtime
// reads its memory map, whose length varies), the fault can land before
// the connect, where it tests nothing, and the run is made again.
injected injectafterconnect(const std::string &call, int nth, bool signal,
    const std::vector<std::string> &door, int splitat)
{
	for (int attempt = 1;; attempt++) {
		int when = callsbeforeconnect(call, door[0].c_str()) + nth;
		tmpdir dir;
		std::string node = uniquenode();
		rawpeer peer(node, janeanswers, 0, splitat);
		runresult r =
		    hellounder({"-o", dir / "trace", "-e",
				   "trace=" + call + ",connect", "-e",
				   "inject=" + call + ":error=EINTR" +
				       (signal ? ":signal=SIGWINCH" : "") +
				       ":when=" + std::to_string(when)},
			node, "", door);
		peer.join();
		std::string trace = readfile(dir / "trace");
		size_t connect = trace.rfind("\nconnect(", 0) == 0
		    ? 0
		    : trace.find("\nconnect(");
		size_t fault = trace.find("(INJECTED)");
		bool after = connect != std::string::npos &&
		    fault != std::string::npos && fault > connect;
		if (after || attempt == 5)
			return {r, peer.got};
	}
}

// Each call of an exchange failed once with EINTR, as a signal would
// interrupt it (a real one seldom lands in the call meant): the call is
// made again, and the door's requests and answers are as in a run without
// it. The first answer comes in two parts, its rest once the door has
// read the first 100 bytes.
TEST(Link, InterruptedCallsOfAnExchangeAreMadeAgain)
{
	if (runcmd({"/usr/bin/strace", "-o", "/dev/null", "/bin/true"}).status)
		GTEST_SKIP() << "strace cannot run here";
	struct {
		std::string call;
		int nth; // the door's nth call of it after its connect
	} cases[] = {
	    {"sendto", 1}, // the request
	    {"read", 1},   // the first 100 bytes of the answer
	    {"poll", 1},   // the wait for the rest
	    {"read", 2},   // the rest
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.call + " " + std::to_string(c.nth));
		auto [r, got] =
		    injectafterconnect(c.call, c.nth, false, {HELLO}, 1);
		EXPECT_EQ(r.status, 0);
		ASSERT_EQ(got.size(), 4u);
		EXPECT_EQ(got[0].command, DD_CHANGESTATUS);
		EXPECT_STREQ(got[0].str, "Hello door");
		EXPECT_EQ(got[1].command, 103);
		EXPECT_EQ(got[2].command, DD_SENDSTRING);
		EXPECT_STREQ(got[2].str, "Hello, Jane!\r\n");
		EXPECT_EQ(got[3].command, DD_CLOSE);
	}
}

// A door that asks for exchanges that a signal cuts short: each call of
// an exchange fails once with EINTR and a signal its handler takes, and
// the request that returned cut is made again, which goes on with it. The
// host gets each request once, whole, and the door every answer: the
// user's name in two parts, cut before, between and in them (the greeting
// shows it whole); a piece of a long text cut at its request and at its
// answer. Another request on the cut link is refused and sends nothing.
TEST(Signals, ACutExchangeGoesOnWhereItStopped)
{
	if (runcmd({"/usr/bin/strace", "-o", "/dev/null", "/bin/true"}).status)
		GTEST_SKIP() << "strace cannot run here";
	struct {
		std::string call;
		int nth; // the door's nth call of it after its connect
		bool other;
	} cases[] = {
	    {"sendto", 1, false}, // the first request
	    {"read", 1, false},   // its answer
	    {"read", 2, false},   // the first 100 bytes of the name's
	    {"poll", 1, false},   // the wait for the rest
	    {"read", 3, false},   // the rest
	    {"sendto", 5, false}, // the text's second piece
	    {"read", 6, false},   // its answer
	    {"read", 2, true},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.call + " " + std::to_string(c.nth) +
		    (c.other ? " other" : ""));
		std::vector<std::string> door = {RESUMER};
		if (c.other)
			door.push_back("other");
		auto [r, got] =
		    injectafterconnect(c.call, c.nth, true, door, 2);
		EXPECT_EQ(r.status, 0);
		EXPECT_EQ(r.out,
		    std::string("cuts 1 refused ") + (c.other ? "1" : "0") +
			" signals 1\n");
		ASSERT_EQ(got.size(), 7u);
		const std::string x(DD_STRMAX, 'x');
		struct {
			int command;
			std::string str;
		} want[] = {{DD_CHANGESTATUS, "Hello door"}, {103, ""},
		    {DD_SENDSTRING, "Hello, Jane!\r\n"}, {DD_SENDSTRING, x},
		    {DD_SENDSTRING, x}, {DD_SENDSTRING, "xx"}, {DD_CLOSE, ""}};
		for (size_t i = 0; i < 7; i++) {
			EXPECT_EQ(got[i].command, want[i].command) << i;
			if (want[i].command == 103 ||
			    want[i].command == DD_CLOSE)
				continue;
			EXPECT_EQ(std::string(got[i].str,
				      strnlen(got[i].str, DD_STRSIZE)),
			    want[i].str)
			    << i;
		}
	}
}

} // namespace
