/*
 * Calls the bridge's pieces directly and checks what they answer. One group feeds hand-made
 * drop-file records to bridgevalues and compares the values it settles on; another forks real
 * processes, so that bridgedescends and bridgeadmit have live pids and sockets to judge. The
 * others turn the tables dropkinds, droplines and bridgeends into README and man page text and
 * hand it to expectdocpart with the markers around each list, or check the statuses themselves. A
 * test that forks also reaps its child before it returns.
 */
#include "bridge.h"

#include <poll.h>
#include <signal.h>
#include <stddef.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <set>

#include <gtest/gtest.h>

#include "io.h"
#include "testutil.h"

namespace {

TEST(BridgeParts, ValuesFromTheDropFile)
{
	// The fields up to node fill the drop-file record, given and cmdnode stand for the command
	// line, and the last three are the results wanted. In the third row both sources speak: node 3
	// from the file loses to node7, and the name and place of the file lose to values 103 and 104.
	struct row {
		const char *what;
		std::string realname, alias, location;
		long long node;
		std::map<int, std::string> given; // -s on the command line
		std::string cmdnode;
		std::string name, place, usednode;
	} rows[] = {
	    {"the real name", "Jane Doe", "JD", "Springfield", 3, {}, "",
		"Jane Doe", "Springfield", "3"},
	    {"the handle where the real name is empty", "", "JD", "", 3, {}, "",
		"JD", "", "3"},
	    {"the command line first", "Jane Doe", "JD", "Springfield", 3,
		{{103, "Sysop's pick"}, {104, "Here"}}, "node7", "Sysop's pick",
		"Here", "node7"},
	};
	for (const row &r : rows) {
		SCOPED_TRACE(r.what);
		bridge b;
		b.path = "DOOR.SYS";
		b.drop.format = dropdoorsys;
		b.drop.realname = r.realname;
		b.drop.alias = r.alias;
		b.drop.location = r.location;
		b.drop.node = r.node;
		emucfg c;
		c.strvals = r.given;
		c.node = r.cmdnode;
		std::string err;
		ASSERT_TRUE(bridgevalues(b, &c, &err)) << err;
		EXPECT_EQ(c.strvals[103], r.name);
		EXPECT_EQ(c.strvals[104], r.place);
		EXPECT_EQ(c.node, r.usednode);
	}
	bridge b;
	b.path = "/bbs/DOOR32.SYS";
	emucfg c;
	std::string err;
	EXPECT_FALSE(bridgevalues(b, &c, &err));
	EXPECT_EQ(err,
	    "/bbs/DOOR32.SYS: no node in it (DOOR32.SYS line 11): give NODE "
	    "before \"--\"");
}

TEST(BridgeParts, DescendantsOfTheDoor)
{
	pid_t child = fork();
	if (child == 0) {
		pause();
		_exit(0);
	}
	// A failed fork gives -1, and kill(-1, SIGKILL) further down would reach every process this
	// user may signal, so the test has to stop here.
	ASSERT_GT(child, 0);
	// A process counts as its own descendant, which lets the door itself pass as well as what it
	// starts.
	EXPECT_TRUE(bridgedescends(getpid(), getpid()));
	EXPECT_TRUE(bridgedescends(child, getpid()));
	EXPECT_TRUE(bridgedescends(getpid(), getppid()));
	// The same pairs the other way round: a parent does not descend from its child.
	EXPECT_FALSE(bridgedescends(getppid(), getpid()));
	EXPECT_FALSE(bridgedescends(getpid(), child));
	EXPECT_FALSE(bridgedescends(1, getpid()));
	kill(child, SIGKILL);
	waitchild(child);
	// The child has been reaped by now, so its pid no longer leads up to this process.
	EXPECT_FALSE(bridgedescends(child, getpid())); // gone
}

// A door started through a script and wrappers (sh, env, nice, timeout,
// one in another) is still the door: ten levels down, the last process
// asks, each level waiting for the one it started.
TEST(BridgeParts, ADoorStartedThroughWrappers)
{
	pid_t top = getpid();
	pid_t child = fork();
	if (child == 0) {
		// The first fork made level 1, and each of the nine rounds adds one: the parent of the
		// round waits and exits inside the loop, while its child goes on to the next round. The
		// tenth process falls out of the loop and asks.
		for (int level = 1; level < 10; level++) {
			pid_t next = fork();
			if (next < 0)
				_exit(3);
			if (next > 0) {
				// Each level hands its child's status up unchanged, so the answer of the last one
				// reaches the test: 0 for yes, 1 for no, 3 where a fork failed or a level died of
				// a signal.
				int st = waitchild(next);
				_exit(WIFEXITED(st) ? WEXITSTATUS(st) : 3);
			}
		}
		_exit(bridgedescends(getpid(), top) ? 0 : 1);
	}
	ASSERT_GT(child, 0);
	int st = waitchild(child);
	ASSERT_TRUE(WIFEXITED(st)) << st;
	EXPECT_EQ(WEXITSTATUS(st), 0);
}

TEST(BridgeParts, AdmitsTheDoorAndWhatItStarts)
{
	int sv[2];
	ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
	std::string why;
	// The peer is this process: the door itself, or one it started.
	EXPECT_TRUE(bridgeadmit(sv[0], getpid(), &why)) << why;
	EXPECT_TRUE(bridgeadmit(sv[0], getppid(), &why)) << why;
	pid_t child = fork();
	if (child == 0) {
		pause();
		_exit(0);
	}
	// The child descends from this process, not this process from the child, so the peer is
	// refused. The message names the peer's pid and uid, which are the test's own.
	EXPECT_FALSE(bridgeadmit(sv[0], child, &why));
	EXPECT_EQ(why,
	    "pid " + std::to_string(getpid()) + " uid " +
		std::to_string(geteuid()) +
		": not the door nor a process it started");
	kill(child, SIGKILL);
	waitchild(child);
	close(sv[0]);
	close(sv[1]);
}

// Root passes the node socket's 0600: a process of the door's that runs
// as another user is refused all the same.
TEST(BridgeParts, RefusesAnotherUser)
{
	if (geteuid() != 0)
		GTEST_SKIP() << "needs root, to become another user";
	// An abstract socket: no file's mode keeps the other user out.
	sockaddr_un sa = {};
	sa.sun_family = AF_UNIX;
	std::string name = "nimbrel-admit-" + std::to_string(getpid());
	// The zero byte left at sun_path[0] marks the name as abstract. Such a name is not ended by a
	// NUL but by the address length, so salen counts that byte and the name exactly.
	memcpy(sa.sun_path + 1, name.data(), name.size());
	socklen_t salen =
	    (socklen_t)(offsetof(sockaddr_un, sun_path) + 1 + name.size());
	int lfd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
	ASSERT_GE(lfd, 0);
	ASSERT_EQ(bind(lfd, (sockaddr *)&sa, salen), 0) << strerror(errno);
	// Listening before the fork means that the child's connect finds a queue to join, whichever
	// process runs first.
	ASSERT_EQ(listen(lfd, 1), 0);
	pid_t child = fork();
	if (child == 0) {
		int fd = socket(AF_UNIX, SOCK_STREAM, 0);
		// The group goes first: once setuid has given up root, setgid would be refused.
		if (setgid(65534) < 0 || setuid(65534) < 0 ||
		    connect(fd, (sockaddr *)&sa, salen) < 0)
			_exit(1);
		pause();
		_exit(0);
	}
	ASSERT_GT(child, 0);
	deadline d;
	// accept alone would block for good if the child exited without connecting; poll bounds the
	// wait, and a timeout leaves fd at -1.
	pollfd pf = {lfd, POLLIN, 0};
	int fd =
	    poll(&pf, 1, d.left()) == 1 ? accept(lfd, nullptr, nullptr) : -1;
	EXPECT_GE(fd, 0) << "the other user did not connect";
	if (fd >= 0) {
		std::string why;
		// The child does descend from this process, so its descent alone would admit it; the
		// refusal comes from its uid.
		EXPECT_FALSE(bridgeadmit(fd, getpid(), &why));
		EXPECT_EQ(why,
		    "pid " + std::to_string(child) +
			" uid 65534: not the bridge's own user");
		close(fd);
	}
	kill(child, SIGKILL);
	waitchild(child);
	close(lfd);
}

// Each cause has one row, and each ends ddhost with a status of its own.
TEST(BridgeParts, EveryCauseHasItsStatus)
{
	std::set<int> statuses;
	// Row 0 is left out here and in both manuals' lists. insert gives false in second for a status
	// already seen, so two causes sharing one fail the test.
	for (int i = 1; i < nbridgeends; i++) {
		SCOPED_TRACE(bridgeends[i].why);
		EXPECT_TRUE(statuses.insert(bridgeends[i].status).second);
		EXPECT_GT(bridgeends[i].status, 2);
		// Shells report a death by signal n as 128 + n, so a status of 3 to 127 cannot be mistaken
		// for one.
		EXPECT_LT(bridgeends[i].status, 128);
	}
}

// The manuals' lists of the drop-file formats, written from their table:
// the lines a file needs of those read.
int linesread(dropformat f)
{
	int n = 0;
	for (int i = 0; i < ndroplines; i++)
		if (droplines[i].format == f && droplines[i].line > n)
			n = droplines[i].line;
	return n;
}

std::string readmeformats()
{
	std::string s = "| format | its files' names, in any case | "
			"`--dropformat` | lines needed | lines read | "
			"besides |\n"
			"|---|---|---|---|---|---|\n";
	// Starts past dropany, whose row has no name or pattern. DOOR32.SYS comes out with 9 lines
	// needed and 11 read.
	for (int f = dropany + 1; f < dropformats; f++) {
		const dropkind &k = dropkinds[f];
		s += std::string("| ") + k.name + " | `" + k.pattern + "` | `" +
		    k.word + "` | " + std::to_string(k.required) + " | " +
		    std::to_string(linesread(k.format)) + " | " + k.about +
		    " |\n";
	}
	return s;
}

std::string manformats()
{
	std::string s;
	for (int f = dropany + 1; f < dropformats; f++) {
		const dropkind &k = dropkinds[f];
		// .BR sets its arguments in bold and roman by turns, so the name is bold and the quoted
		// remark roman. The doubled backslashes leave \- in the page, which troff prints as a
		// plain minus.
		s += std::string(".TP\n.BR ") + k.name +
		    " \" (\\-\\-dropformat " + k.word + ")\"\nfiles named " +
		    k.pattern + ", in any case" +
		    (*k.about ? std::string("; ") + k.about : "") +
		    "; its first " + std::to_string(k.required) +
		    " lines needed, " + std::to_string(linesread(k.format)) +
		    " read.\n";
	}
	return s;
}

TEST(BridgeParts, ManualsListTheDropFileFormats)
{
	std::string src = std::string(NIMBREL_SOURCE) + "/";
	expectdocpart(src + "README.md", "<!-- drop-file formats -->\n",
	    "<!-- end of drop-file formats -->\n", readmeformats());
	expectdocpart(src + "doc/ddhost.1", ".\\\" drop-file formats\n",
	    ".\\\" end of drop-file formats\n", manformats());
}

// The manuals' lists of the drop-file lines that are read, written from
// the table the reader reads them by.
std::string readmelines()
{
	std::string s =
	    "| file | line | what it holds | what the bridge makes of "
	    "it |\n|---|---|---|---|\n";
	for (int i = 0; i < ndroplines; i++) {
		const dropline &l = droplines[i];
		s += std::string("| ") + dropkindof(l.format).name + " | " +
		    std::to_string(l.line) + " | " + l.what +
		    (l.line <= dropkindof(l.format).required ? ""
							     : " (optional)") +
		    " | " + (*l.use ? l.use : "checked, not used") + " |\n";
	}
	return s;
}

// The man page's form of the same rows; an empty use adds nothing here, where the README says that
// the line is checked.
std::string manlines()
{
	std::string s;
	for (int i = 0; i < ndroplines; i++) {
		const dropline &l = droplines[i];
		s += std::string(".TP\n.B ") + dropkindof(l.format).name + " " +
		    std::to_string(l.line) + "\n" + l.what +
		    (l.line <= dropkindof(l.format).required ? ""
							     : " (optional)") +
		    (*l.use ? std::string(": ") + l.use : "") + ".\n";
	}
	return s;
}

// The exit statuses of a bridge's ends, from their table.
std::string readmeends()
{
	std::string s;
	for (int i = 1; i < nbridgeends; i++)
		s += "- " + std::to_string(bridgeends[i].status) + ": " +
		    bridgeends[i].why + "\n";
	return s;
}

std::string manends()
{
	std::string s;
	for (int i = 1; i < nbridgeends; i++)
		s += ".TP\n.B " + std::to_string(bridgeends[i].status) + "\n" +
		    bridgeends[i].why + ".\n";
	return s;
}

TEST(BridgeParts, ManualsListTheEndsAndTheirStatuses)
{
	std::string src = std::string(NIMBREL_SOURCE) + "/";
	expectdocpart(src + "README.md", "<!-- bridge ends -->\n",
	    "<!-- end of bridge ends -->\n", readmeends());
	expectdocpart(src + "doc/ddhost.1", ".\\\" bridge ends\n",
	    ".\\\" end of bridge ends\n", manends());
}

TEST(BridgeParts, ManualsListTheDropFileLines)
{
	std::string src = std::string(NIMBREL_SOURCE) + "/";
	expectdocpart(src + "README.md", "<!-- drop-file lines -->\n",
	    "<!-- end of drop-file lines -->\n", readmelines());
	expectdocpart(src + "doc/ddhost.1", ".\\\" drop-file lines\n",
	    ".\\\" end of drop-file lines\n", manlines());
}

} // namespace
