#include "emu.h"

#include <errno.h>
#include <poll.h>
#include <pty.h>
#include <stdlib.h>
#include <string.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "io.h"
#include "testutil.h"

namespace {

using ::testing::HasSubstr;

TEST(Emulator, ScriptedAnswersReachEveryResultPath)
{
	emucfg c;
	c.answers[DD_HOTKEY].hasdata1 = true;
	c.answers[DD_HOTKEY].data1 = 13;
	c.answers[DD_PROMPT].hasstr = true;
	c.answers[DD_PROMPT].str = "typed";
	c.answers[DD_PROMPT].hasdata1 = true;
	c.answers[DD_PROMPT].data1 = 5;
	emuanswer &lprs = c.answers[DD_GETLPRS];
	lprs.hasdata1 = lprs.hasdata2 = true;
	lprs.data1 = 5;
	lprs.data2 = 7;
	c.intvals[200] = -3;
	// 2^40 + 1 is 1099511627777, too large for the 32-bit data1, so only ldata can carry it whole.
	c.lintvals[201] = (1LL << 40) + 1;
	c.strvals[202] = "value";
	// Code 204 has a text and an int that is 0: a 0 that was given still sets emuservedint, so the
	// log shows both, unlike code 203, for which nothing was given.
	c.strvals[204] = "both";
	c.intvals[204] = 0;
	emulink l(c);
	doorlink *d = l.d;
	EXPECT_EQ(dd_hotkey(d, 1), 13);
	char buf[300] = "question";
	EXPECT_EQ(dd_prompt(d, buf, 1, 2), 5);
	EXPECT_STREQ(buf, "typed");
	dd_pair p;
	dd_getlprs(d, &p);
	EXPECT_EQ(p.first, 5);
	EXPECT_EQ(p.second, 7);
	dd_getmprs(d, &p); // not scripted: the request comes back as it went
	EXPECT_EQ(dd_getintval(d, 200), -3);
	EXPECT_EQ(dd_getlintval(d, 201), (1LL << 40) + 1);
	EXPECT_STREQ(dd_getstrval(d, buf, 202), "value");
	EXPECT_STREQ(dd_getstrval(d, buf, 203), ""); // unknown values are empty
	EXPECT_EQ(dd_getintval(d, 204), 0);
	std::vector<std::string> t = l.close();
	EXPECT_EQ(t[0], "hotkey data1=1 -> 13");
	EXPECT_EQ(t[1], "prompt data1=1 data2=2 str=\"question\" -> \"typed\"");
	// emudescribe adds an arrow only for value gets, prompts and hotkeys, so the two scripted
	// numbers do not show here.
	EXPECT_EQ(t[2], "getlprs");
	// The log shows the value served, of whichever kind the host had.
	EXPECT_EQ(t[4], "value 200 get -> -3");
	EXPECT_EQ(t[5], "value 201 get -> 1099511627777");
	EXPECT_EQ(t[6], "value 202 get -> \"value\"");
	EXPECT_EQ(t[7], "value 203 get -> \"\"");
	EXPECT_EQ(t[8], "value 204 get -> \"both\" 0");
}

TEST(Emulator, DescribesEveryRequestByName)
{
	// Names as the wire numbers them.
	for (int c = DD_CLOSE; c <= DD_LASTREQUEST; c++)
		EXPECT_STRNE(emuname(c), "value") << c;
	EXPECT_STREQ(emuname(DD_CLOSE), "close");
	EXPECT_STREQ(emuname(DD_FINDFILESTOLIST), "findfilestolist");
	EXPECT_STREQ(emuname(DD_DUMPFILESTOFILE), "dumpfilestofile");
	EXPECT_STREQ(emuname(0), "value");
	EXPECT_STREQ(emuname(DD_LASTREQUEST + 1), "value");
	EXPECT_STREQ(emuname(103), "value");
	// answered stays 0, not DD_MSGSIZE, so emudescribe stops after the request and reads nothing
	// of the answer.
	emurequest r;
	memset(&r, 0, sizeof r);
	r.req.command = DD_FINDFILESTOLIST;
	strcpy(r.req.str, "a\"b");
	strcpy(r.req.str + 50, "\x01second");
	EXPECT_EQ(emudescribe(r),
	    "findfilestolist str=\"a\\\"b\" str2=\"\\x01second\"");
	// The same text area as a value set: the code is not a numbered one, so the area is read only
	// up to its first terminator and the text at byte 50 does not show.
	r.req.command = 104;
	r.req.data1 = 1;
	r.req.data2 = 9;
	EXPECT_EQ(emudescribe(r),
	    "value 104 set data2=9 ldata=0 str=\"a\\\"b\"");
}

TEST(Emulator, ProgramScriptsAnswersFromItsCommandLine)
{
	std::string node = uniquenode();
	runresult r = runcmd({DDHOST, "-a", "4.data1=13", "-a", "7.str=x", node,
	    "--", "/bin/sh", "-c", "exit 7"});
	EXPECT_EQ(r.status, 7); // the door's own status
	EXPECT_EQ(runcmd({DDHOST, "-a", "40.data1=1", node}).status, 93);
	EXPECT_EQ(runcmd({DDHOST, "-a", "4.bogus=1", node}).status, 93);
}

TEST(Console, ADoorDrivenFromATerminal)
{
	tmpdir dir;
	writefile(dir / "values.txt", "# sample\ns 103=Jane Doe\ni 105=3\n");
	std::string node = uniquenode();
	process p({DDHOST, "--console", "-f", "values.txt", node, "--", QUIZ,
		      node},
	    onterminal(dir.path));
	// One deadline for every wait.
	deadline d;
	// Each see comes before the next type, so keys are sent only once the door's prompt is on the
	// screen.
	p.see("call you? ", d);
	ASSERT_THAT(p.screen, HasSubstr("Welcome, Jane Doe."));
	p.type("Janey\r");
	p.see("Press any key: ", d);
	p.type("y");
	p.see("door exited with status 0", d);
	EXPECT_EQ(p.wait(d), 0);
	const std::string &screen = p.screen;
	EXPECT_THAT(screen, HasSubstr("[status: Quiz: asking]"));
	EXPECT_THAT(screen, HasSubstr("Hello, Janey!"));
	EXPECT_THAT(screen, HasSubstr("You pressed 'y'. Bye!"));
	std::string log = readfile(dir / "ddhost.log");
	EXPECT_THAT(log,
	    HasSubstr("host: prompt data1=30 data2=0 str=\"What shall I "
		      "call you? \" -> "
		      "\"Janey\"\n"))
	    << log;
	// 121 is the ASCII code of y, which a hotkey answer carries in data1.
	EXPECT_THAT(log, HasSubstr("host: hotkey data1=0 -> 121\n"));
	EXPECT_THAT(log, HasSubstr("host: close\n"));
}

TEST(Emulator, RefusesANodeWhereAHostListens)
{
	emucfg c;
	c.node = uniquenode();
	// This host listens until the end of the scope, so the connect with which emulisten probes the
	// path succeeds and the socket is not removed as stale.
	emuthread emu(c);
	std::string err;
	EXPECT_EQ(emulisten(c, &err), -1);
	EXPECT_THAT(err, HasSubstr("already listens"));
}

// Listening fails with a message that says why; what lies at the node's
// path and is not a socket is left as it was.
TEST(Emulator, ListenRefusalsSayWhy)
{
	// The longest node whose path fits the address with its terminator
	// listens there; one character more is refused.
	emucfg c;
	std::string err;
	// With Linux's 108-byte sun_path and the 15 characters of /tmp/dd/dd_door, room is 108 - 1 -
	// 15 = 92: the path is then 107 characters and its terminator fills the last byte.
	size_t room = sizeof(sockaddr_un::sun_path) - 1 - emupath("").size();
	std::string unique = uniquenode();
	c.node = std::string(room - unique.size(), '7') + unique;
	int longest = emulisten(c, &err);
	EXPECT_GE(longest, 0) << err;
	struct stat st;
	EXPECT_EQ(lstat(emupath(c.node).c_str(), &st), 0);
	EXPECT_TRUE(S_ISSOCK(st.st_mode));
	if (longest >= 0)
		close(longest);
	unlink(emupath(c.node).c_str());
	c.node += "7";
	EXPECT_EQ(emulisten(c, &err), -1);
	EXPECT_EQ(err, "socket path too long: /tmp/dd/dd_door" + c.node);
	EXPECT_NE(lstat(emupath(c.node).c_str(), &st), 0);

	// /tmp/dd is there once a host has listened.
	c.node = uniquenode();
	int fd = emulisten(c, &err);
	ASSERT_GE(fd, 0) << err;
	close(fd);
	unlink(emupath(c.node).c_str());
	passwd *me = getpwuid(geteuid());
	std::string mine = me ? "user " + std::string(me->pw_name) + " (uid " +
		std::to_string(geteuid()) + ")"
			      : "uid " + std::to_string(geteuid());
	for (const char *kind : {"a file", "a directory", "a symbolic link"}) {
		SCOPED_TRACE(kind);
		c.node = uniquenode();
		std::string path = emupath(c.node);
		// The letter after "a " is f, d or s, and picks what to make and how to remove it.
		char k = kind[2];
		if (k == 'd')
			ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
		else if (k == 'f')
			writefile(path, "mine");
		else
			ASSERT_EQ(symlink("/nonexistent", path.c_str()), 0);
		err.clear();
		EXPECT_EQ(emulisten(c, &err), -1);
		EXPECT_EQ(err,
		    path + ": " + kind + " of " + mine +
			" stands there, not a host's socket; remove it");
		// lstat looks at the link itself; stat would follow it to a target that does not exist and
		// fail.
		ASSERT_EQ(lstat(path.c_str(), &st), 0);
		EXPECT_EQ(S_ISDIR(st.st_mode), k == 'd');
		if (k == 'f') {
			EXPECT_EQ(readfile(path), "mine");
		}
		EXPECT_EQ(k == 'd' ? rmdir(path.c_str()) : unlink(path.c_str()),
		    0);
	}
}

// Only root can listen as another user (ddhost --user): anyone else is
// told so. As root the test asks it as nobody.
TEST(Emulator, AnotherUserWithoutRootIsRefused)
{
	std::string node = uniquenode();
	int p[2];
	ASSERT_EQ(pipe(p), 0);
	pid_t pid = fork();
	if (pid == 0) {
		close(p[0]);
		// The group goes first: once the uid is no longer root's, setgid to another group would be
		// refused.
		if (geteuid() == 0 && (setgid(65534) < 0 || setuid(65534) < 0))
			_exit(3);
		emucfg c;
		c.node = node;
		c.uid = 0;
		std::string err;
		int fd = emulisten(c, &err);
		// _exit keeps the forked child from running the test program's exit handlers and flushing
		// output buffers copied from the parent.
		_exit(fd < 0 && dd_writeall(p[1], err.data(), err.size()) == 0
			? 0
			: 1);
	}
	// While the parent held a write end too, reading would never meet the end of the pipe.
	close(p[1]);
	std::string said;
	deadline d;
	readtoend(p[0], said, d);
	close(p[0]);
	int st = waitchild(pid, d);
	EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
	EXPECT_EQ(said, "cannot become user: Operation not permitted");
	unlink(emupath(node).c_str());
}

// A value that was not given reads as 0 or the empty text, whatever the
// record held before.
TEST(Emulator, ValuesNotGivenAreZeroAndEmpty)
{
	emucfg c;
	c.intvals[200] = 5;
	emulink l(c);
	doorlink *d = l.d;
	EXPECT_EQ(dd_getintval(d, 200), 5);
	EXPECT_EQ(dd_getintval(d, 201), 0);
	dd_setlintval(d, 202, 9); // the answer leaves 9 in ldata
	EXPECT_EQ(dd_getlintval(d, 203), 0);
	char buf[DD_STRSIZE];
	// The text goes out in the request and comes back in the answer, so the record holds it when
	// the next value is asked for.
	dd_typefile(d, "left behind", 0);
	EXPECT_STREQ(dd_getstrval(d, buf, 204), "");
	l.close();
}

} // namespace
