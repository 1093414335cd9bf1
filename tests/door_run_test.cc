// The built door, run as the host would run it, against the emulator.

#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "testutil.h"

namespace {

const char usage[] = "what? you need .help\n"
		     "bnimbrel <node> <cfgfile> <- would be a good idea!\n";

emuconf host(const std::string &upload)
{
	emuconf c;
	c.node = uniquenode();
	c.strvals[103] = "Jane Doe";
	c.strvals[104] = "Sysop";
	c.strvals[129] = upload;
	return c;
}

TEST(DoorRun, WrongArgumentCountGivesUsageWithoutContact)
{
	std::string node = uniquenode();
	rawpeer peer(node, [](const doormsg &m, int) { return bytes(m); });
	std::vector<std::vector<std::string>> argsets = {
		{}, {node}, {node, "cfg", "extra"}};
	for (const auto &args : argsets) {
		runresult r = rundoor(args);
		EXPECT_EQ(r.status, 100);
		EXPECT_EQ(r.out, usage);
	}
	usleep(50000);
	EXPECT_FALSE(peer.accepted);
}

TEST(DoorRun, NonZipUploadTranscript)
{
	emuthread emu(host("upload.arj"));
	// The configuration is not read for a non-zip upload.
	runresult r = rundoor({emu.conf.node, "/nonexistent/nimbrel.cfg"});
	EXPECT_EQ(r.status, 68);
	EXPECT_EQ(r.out, "");
	EXPECT_EQ(emu.transcript(), (std::vector<std::string>{
	    "changestatus str=\"Nimbrel: Loading\"",
	    "value 103 get -> \"Jane Doe\"",
	    "value 104 get -> \"Sysop\"",
	    "value 129 get -> \"upload.arj\"",
	    "close",
	}));
}

TEST(DoorRun, HostThatClosesInsteadOfAnsweringGivesZero)
{
	emuconf c = host("upload.arj");
	c.closeat = 5;
	emuthread emu(c);
	runresult r = rundoor({c.node, "cfg"});
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(emu.transcript().size(), 5u);
}

TEST(DoorRun, HostGoneMidRunDoesNotKillTheDoor)
{
	emuconf c = host("upload.arj");
	c.closeat = 2;
	emuthread emu(c);
	runresult r = rundoor({c.node, "cfg"});
	// No SIGPIPE: the door goes on to its close request, which fails.
	EXPECT_EQ(r.status, 0);
}

TEST(DoorRun, ShortCloseAnswerGivesItsCount)
{
	emuconf c = host("upload.arj");
	c.shortat = 5;
	c.shortlen = 20;
	emuthread emu(c);
	EXPECT_EQ(rundoor({c.node, "cfg"}).status, 20);
}

TEST(DoorRun, NoHost)
{
	std::string node = uniquenode();
	runresult r = rundoor({node, "cfg"});
	EXPECT_EQ(r.status, 101);
	EXPECT_EQ(r.out, "bnimbrel: cannot reach the host at /tmp/dd/dd_door" + node +
	    ": No such file or directory\n");
}

TEST(DoorRun, HostOfAnotherUserIsRefused)
{
	if (geteuid() != 0)
		GTEST_SKIP() << "needs root to run a host as another user";
	std::string node = uniquenode();
	pid_t pid = foreignhost(node);
	runresult r = rundoor({node, "cfg"});
	EXPECT_EQ(r.status, 101);
	EXPECT_EQ(r.out, "bnimbrel: cannot reach the host at /tmp/dd/dd_door" + node +
	    ": Permission denied\n");
	EXPECT_EQ(foreignrequests(pid), 0); // nothing was sent to it
	unlink(emupath(node).c_str());
}

TEST(DoorRun, ZipUploadWithoutConfiguration)
{
	tmpdir dir;
	emuthread emu(host("UP.ZIP"));
	runresult r = rundoor({emu.conf.node, dir / "missing.cfg"}, dir.path);
	EXPECT_EQ(r.status, 2);
	EXPECT_EQ(r.out, "gawd, ingen .cfg fundet\n");
	std::vector<std::string> t = emu.transcript();
	ASSERT_EQ(t.size(), 5u);
	EXPECT_EQ(t[4], "close");
}

TEST(DoorRun, ZipUploadWithBrokenConfiguration)
{
	tmpdir dir;
	writefile(dir / "bad.cfg", "yes\nyes\nad#.txt\nfree\n~\n");
	emuthread emu(host("up.zip"));
	runresult r = rundoor({emu.conf.node, dir / "bad.cfg"}, dir.path);
	EXPECT_EQ(r.status, 3);
	EXPECT_EQ(r.out, "m00h, error in .cfg, please tell sysop!\n");
	std::vector<std::string> t = emu.transcript();
	EXPECT_EQ(t.size(), 4u); // no close request
}

} // namespace
