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
	// The line "node N WHAT" of a session's log (its start alone, from
	// nodestart), or of the server's ("node A-B listen: ...", "node A"
	// for one).
	std::string nodestart(int i, const std::string &what)
	{
		return " node " + node(i) + " " + what;
	}
	std::string nodeline(int i, const std::string &what)
	{
		return nodestart(i, what) + "\n";
	}
	std::string serverline(const std::string &what)
	{
		std::string range =
		    count == 1 ? node(0) : node(0) + "-" + node(count - 1);
		return " node " + range + " listen: " + what + "\n";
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

// Four real telnet clients for three nodes. Each of the first three is
// asked its name (after the probe of its terminal, which does not answer:
// CP437) and is served the quiz on a node of its own, all three at once;
// the fourth is told in one line and closed. SIGTERM then ends the server and every session: each door is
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
		    HasSubstr(s.nodestart(i,
			"bridge: 127.0.0.1:" + std::to_string(s.port) +
			    ": a caller to be asked their name, telnet from "
			    "127.0.0.1:")));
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
		    HasSubstr(
			s.nodeline(i, "bridge: door killed by signal 15")));
	}
	std::string log = s.log();
	EXPECT_THAT(log, HasSubstr("listen: SIGTERM: ending 3 sessions\n"));
	EXPECT_THAT(log, HasSubstr("listen: ended\n"));
	EXPECT_EQ(readfile(s.dir / "err"),
	    "ddhost: listening at 127.0.0.1:" + std::to_string(s.port) + "\n");
}

// One node, taken by one caller after another: each is asked their name.
// One who gives none gets no door, is told so and closed, and so is one
// who floods the question with keys (99); the next, who
// names themselves, is greeted by the door under that name, and hangs up
// in its middle. Each session's end frees the node for the next caller,
// and its status is the bridge's for that end (0 with no name, 96 a
// hang-up). One who says nothing for the idle time is told and closed
// (97).
TEST(Listen, TheCallersNameAndTheLimitsOnOneNode)
{
	server s({"--charset", "cp437"}, {QUIZ, "{node}"}, 1);
	// The idle time on a server of its own: the others' callers answer
	// however long a busy machine takes.
	server idle({"--charset", "cp437", "--idle", "1"}, {QUIZ, "{node}"}, 1);
	const std::string ask = "What is your name? ";
	deadline d;
	{
		tcpcaller c(s.port);
		ASSERT_TRUE(c.waitfor(opening + ask, d)) << dd_quote(c.got);
		c.send("   \r\n");
		EXPECT_TRUE(c.waitend(d));
		EXPECT_EQ(c.got,
		    opening + ask + "   \r\nNo name, no door: goodbye.\r\n");
	}
	ASSERT_TRUE(s.logged(s.serverline("node " + s.node(0) +
				 " is free: its session ended with status 0"),
	    d))
	    << s.log();
	EXPECT_THAT(s.rawlog(),
	    HasSubstr(
		s.nodeline(0, "bridge: the caller gave no name: no door")));
	{
		// A flood of keys without an Enter, which the session reads
		// to its end: no reset takes the line away.
		tcpcaller c(s.port);
		ASSERT_TRUE(c.waitfor(opening + ask, d)) << dd_quote(c.got);
		std::string flood(65536, 'x');
		(void)::send(c.fd, flood.data(), flood.size(), MSG_NOSIGNAL);
		EXPECT_TRUE(c.waitend(d));
		// (The keys past the name's 40 ring the bell, once for each
		// piece that comes.)
		EXPECT_EQ(c.got.rfind(opening + ask + std::string(40, 'x') +
				  "\a",
			      0),
		    0u)
		    << dd_quote(c.got);
		EXPECT_THAT(c.got,
		    ::testing::EndsWith("\a\r\n\r\nToo many keys without an "
					"Enter: the door has closed.\r\n"));
	}
	ASSERT_TRUE(s.logged(s.serverline("node " + s.node(0) +
				 " is free: its session ended with status 99"),
	    d))
	    << s.log();
	{
		tcpcaller c(idle.port);
		ASSERT_TRUE(c.waitfor(opening + ask, d)) << dd_quote(c.got);
		EXPECT_TRUE(c.waitend(d));
		EXPECT_EQ(c.got,
		    opening + ask +
			"\r\n\r\nNo key for 1 seconds: the door has "
			"closed.\r\n");
	}
	EXPECT_TRUE(
	    idle.logged(idle.serverline("node " + idle.node(0) +
			    " is free: its session ended with status 97"),
		d))
	    << idle.log();
	EXPECT_THAT(idle.rawlog(),
	    HasSubstr(idle.nodeline(0,
		"bridge: the caller was idle (no key came, or the door's text "
		"was not taken) for the idle time: no door")));
	{
		tcpcaller c(s.port);
		ASSERT_TRUE(c.waitfor(opening + ask, d)) << dd_quote(c.got);
		c.send(" Dee Dee \r\n");
		EXPECT_TRUE(
		    c.waitfor("Welcome, Dee Dee. What shall I call you? ", d))
		    << dd_quote(c.got);
		c.hangup();
	}
	EXPECT_TRUE(s.logged(s.serverline("node " + s.node(0) +
				 " is free: its session ended with status 96"),
	    d))
	    << s.log();
	std::string log = s.log();
	EXPECT_THAT(log, HasSubstr("bridge: the caller is \"Dee Dee\"\n"));
	EXPECT_THAT(log,
	    HasSubstr("bridge: the caller's connection ended: link closed\n"));
	EXPECT_FALSE(there(emupath(s.node(0))));
	// The server goes on.
	EXPECT_FALSE(ended(s.pid));
}

// A name that -s gives is every caller's: none is asked. --time gives
// each caller's time.
TEST(Listen, ANameGivenIsNotAsked)
{
	server s({"--charset", "cp437", "-s", "103=Jane Doe", "--time", "1"},
	    {QUIZ, "{node}"}, 2);
	deadline d;
	tcpcaller c(s.port);
	EXPECT_TRUE(c.waitfor("Welcome, Jane Doe. What shall I call you? ", d))
	    << dd_quote(c.got);
	EXPECT_EQ(c.got.find("What is your name?"), std::string::npos);
	c.send("J\r\n");
	EXPECT_TRUE(c.waitfor("Press any key: ", d)) << dd_quote(c.got);
	c.send("y");
	EXPECT_TRUE(c.waitend(d));
	EXPECT_THAT(c.got, HasSubstr("You pressed 'y'. Bye!\r\n"));
	EXPECT_TRUE(s.logged(s.serverline("node " + s.node(0) +
				 " is free: its session ended with status 0"),
	    d))
	    << s.log();
	EXPECT_THAT(s.rawlog(),
	    HasSubstr(s.nodestart(0,
		"bridge: 127.0.0.1:" + std::to_string(s.port) +
		    ": caller \"Jane Doe\", telnet from "
		    "127.0.0.1:")));
	// --time's minute, the caller's time.
	EXPECT_THAT(s.rawlog(),
	    HasSubstr(", 60 seconds left, node " + s.node(0) + ", door \""));
}

// findusername knows a caller by the name they gave at the question, or
// by the name -s gives every caller; no other.
TEST(Listen, FindusernameKnowsTheNameTheCallerGave)
{
	struct {
		sv args;
		const char *typed; // the answer to the name's question
		const char *name;  // the name the door asks about
	} rows[] = {
	    {{}, " Dee Dee \r\n", "dee DEE"},
	    {{"-s", "103=Jane Doe"}, nullptr, "JANE doe"},
	};
	for (const auto &r : rows) {
		SCOPED_TRACE(r.name);
		sv args = {"--charset", "cp437"};
		args.insert(args.end(), r.args.begin(), r.args.end());
		server s(args,
		    {SCREENS, "{node}", "findusername", r.name, "findusername",
			"Someone Else"},
		    1);
		deadline d;
		tcpcaller c(s.port);
		if (r.typed) {
			ASSERT_TRUE(
			    c.waitfor(opening + "What is your name? ", d))
			    << dd_quote(c.got);
			c.send(r.typed);
		}
		EXPECT_TRUE(c.waitend(d));
		ASSERT_TRUE(s.logged(s.serverline("node " + s.node(0) +
					 " is free: its session ended with "
					 "status 0"),
		    d))
		    << s.log();
		std::string log = s.log();
		EXPECT_THAT(log,
		    HasSubstr(
			std::string("door: findusername ") + r.name + ": 1\n"));
		EXPECT_THAT(log,
		    HasSubstr("door: findusername Someone Else: 0\n"));
	}
}

// A node whose socket another host holds is skipped, with the reason in
// the log, and that host goes on: the caller is served on the next node.
// (The server removes whatever is left at its nodes' sockets when the
// test ends, the other host's too.)
TEST(Listen, ANodeAnotherHostHoldsIsSkipped)
{
	server s({"--charset", "cp437", "-s", "103=Ann"}, {QUIZ, "{node}"}, 2);
	runopts o;
	o.dir = s.dir.path;
	o.inpath = "/dev/null";
	o.outpath = s.dir / "other.out";
	o.errpath = s.dir / "other.err";
	process other({DDHOST, s.node(0)}, o);
	deadline d;
	// (Its socket is there before it listens.)
	while (readfile(s.dir / "other.err").find("listening at") ==
		std::string::npos &&
	    d.left() > 0)
		usleep(10000);
	tcpcaller c(s.port);
	EXPECT_TRUE(c.waitfor("Welcome, Ann. ", d))
	    << dd_quote(c.got) << s.log();
	std::string log = s.log();
	EXPECT_THAT(log,
	    HasSubstr("listen: skipped node " + s.node(0) + ": " +
		emupath(s.node(0)) + ": a host already listens there"));
	EXPECT_THAT(s.rawlog(),
	    HasSubstr(s.nodestart(1, "bridge: 127.0.0.1:")));
	EXPECT_FALSE(ended(other.pid));
	EXPECT_TRUE(there(emupath(s.node(0))));
}

// A server killed outright (SIGKILL) leaves nothing either: its session
// gets SIGTERM as the server goes, ends its door as at the server's
// SIGTERM, removes its node's socket and closes its caller's connection.
TEST(Listen, AServerKilledOutrightEndsItsSessions)
{
	server s({"--charset", "cp437", "-s", "103=Ann"}, {QUIZ, "{node}"}, 1);
	deadline d;
	tcpcaller c(s.port);
	ASSERT_TRUE(c.waitfor("Welcome, Ann. ", d)) << dd_quote(c.got);
	std::vector<pid_t> below = descendants(s.pid);
	EXPECT_EQ(below.size(), 3u);
	kill(s.pid, SIGKILL);
	EXPECT_EQ(s.wait(d), 128 + SIGKILL);
	EXPECT_TRUE(c.waitend(d));
	for (pid_t p : below) {
		while (!ended(p) && d.left() > 0)
			usleep(1000);
		EXPECT_TRUE(ended(p)) << p << " still runs";
	}
	EXPECT_TRUE(
	    s.logged(s.nodeline(0, "bridge: door killed by signal 15"), d))
	    << s.log();
	EXPECT_FALSE(there(emupath(s.node(0))));
}

// A newcomer's try: a real telnet client at a terminal that tmux draws (a
// UTF-8 one). The server's --charset auto finds it UTF-8, the name typed
// there ("José") is the door's in CP437, and the door's CP437 box shows
// as its Unicode lines.
TEST(Listen, ATelnetClientAtAUtf8Terminal)
{
	server s({"--log-keys"}, {BOXES, "{node}"}, 1);
	tmuxcaller tc(s.port);
	deadline d;
	ASSERT_TRUE(tc.waitrow("What is your name?", d))
	    << tc.screen() << s.log();
	tc.type("Jos\xc3\xa9");
	tc.enter();
	for (const char *row : {"\xe2\x94\x8c\xe2\x94\x80\xe2\x94\x80\xe2\x94"
				"\x80\xe2\x94\x80\xe2\x94\x90",
		 "\xe2\x94\x82"
		 "caf\xc3\xa9\xe2\x94\x82",
		 "Name?"})
		ASSERT_TRUE(tc.waitrow(row, d)) << row << "\n" << tc.screen();
	tc.type("Sam");
	tc.enter();
	ASSERT_TRUE(tc.waitrow("Gr\xc3\xbc\xc3\x9f dich, Sam! Key?", d))
	    << tc.screen();
	// (The client ends with the connection, and its screen with it.)
	tc.type("k");
	EXPECT_TRUE(s.logged(s.serverline("node " + s.node(0) +
				 " is free: its session ended with status 0"),
	    d))
	    << s.log();
	std::string log = s.log();
	EXPECT_THAT(log,
	    HasSubstr("bridge: the caller's terminal is UTF-8: the door's "
		      "CP437 is translated (the terminal showed two bytes of "
		      "UTF-8 as one character)\n"));
	EXPECT_THAT(log, HasSubstr("bridge: the caller is \"Jos\\x82\"\n"));
	EXPECT_THAT(log, HasSubstr("host: hotkey data1=0 -> 107\n"));
}

// Each session's door, as a bridge's: descriptors 0, 1 and 2 alone (none
// of its own caller's connection, nor of another caller's, nor the
// server's socket), run as --user's user when ddhost is root, and two
// callers at once each on their node.
TEST(Listen, EachDoorHasOnlyItsThreeDescriptors)
{
	sv users = {""};
	if (geteuid() == 0)
		users.push_back("nobody");
	for (const std::string &user : users) {
		SCOPED_TRACE(user.empty() ? "ddhost's user" : user);
		sv args = {"--charset", "cp437", "-s", "103=Ann"};
		if (!user.empty())
			args.insert(args.end(), {"--user", user});
		server s(args,
		    // ls looks at the shell's descriptors while the shell has
		    // none open of its own.
		    {"/bin/sh", "-c",
			"echo uid $(id -u); ls -l /proc/$$/fd; exec \"$0\" "
			"\"$1\"",
			user.empty() ? QUIZ : publiccopy(QUIZ), "{node}"},
		    2);
		deadline d;
		tcpcaller a(s.port), b(s.port);
		for (tcpcaller *c : {&a, &b})
			ASSERT_TRUE(c->waitfor("Welcome, Ann. ", d))
			    << dd_quote(c->got) << s.log();
		std::string uid =
		    user.empty() ? std::to_string(geteuid()) : "65534";
		for (int i = 0; i < 2; i++) {
			// The lines of ls, which writes them at once, once the
			// last of three has come.
			sv fds;
			for (; d.left() > 0; usleep(10000)) {
				std::istringstream in(s.rawlog());
				fds.clear();
				for (std::string l; std::getline(in, l);) {
					size_t at = l.find(" -> ");
					if (l.find(s.nodestart(i, "door: ")) !=
						std::string::npos &&
					    at != std::string::npos)
						fds.push_back(l.substr(
						    l.rfind(' ', at - 1) + 1));
				}
				if (!fds.empty() && fds.back()[0] != '0' &&
				    fds.back()[0] != '1')
					break;
			}
			ASSERT_EQ(fds.size(), 3u) << s.log();
			EXPECT_EQ(fds[0], "0 -> /dev/null");
			EXPECT_EQ(fds[1].rfind("1 -> pipe:[", 0), 0u) << fds[1];
			EXPECT_EQ(fds[2], "2" + fds[1].substr(1));
			EXPECT_THAT(s.rawlog(),
			    HasSubstr(s.nodeline(i, "door: uid " + uid)));
		}
	}
}

// What the server cannot serve is said in one line, with ddhost's status,
// before any door runs: a wrong --listen or --nodes (93), an address it
// cannot listen at (94: one another program holds). A server that
// listened after all is ended by timeout (124), not waited for.
TEST(Listen, RefusesWhatItCannotServe)
{
	tmpdir dir;
	tcplistener held;
	const std::string port = std::to_string(held.port);
	struct {
		sv args;
		int status;
		std::string says;
	} rows[] = {
	    {{"--listen", "127.0.0.1:" + port}, 94,
		"--listen 127.0.0.1:" + port + ": Address already in use"},
	    {{"--listen", "localhost:2323"}, 93,
		"--listen: expected [ADDR:]PORT, a port from 0 to 65535 and a "
		"numeric address (IPv6 in brackets), not \"localhost:2323\""},
	    {{"--listen", "0", "--nodes", "5-3"}, 93,
		"--nodes: expected A-B or A, nodes from 1 to 2147483647 and A "
		"not past B, not \"5-3\""},
	    {{"--listen", "0", "--nodes", "1-1001"}, 93,
		"--nodes: at most 1000 nodes, not \"1-1001\""},
	};
	for (auto &r : rows) {
		SCOPED_TRACE(r.says);
		sv argv = {"/bin/sh", "-c",
		    "exec timeout 20 \"$0\" \"$@\" 2>&1 </dev/null", DDHOST};
		argv.insert(argv.end(), r.args.begin(), r.args.end());
		argv.insert(argv.end(), {"--", "/usr/bin/touch", "started"});
		runopts o;
		o.dir = dir.path;
		runresult res = runcmd(argv, o);
		EXPECT_EQ(res.status, r.status);
		EXPECT_EQ(res.out, "ddhost: " + r.says + "\n");
		EXPECT_FALSE(there(dir / "started"));
	}
}

} // namespace
