// The built door, run as the host would run it, against the emulator.

#include <signal.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "hostrun.h"
#include "io.h"
#include "nimbrel.h"
#include "random.h"
#include "testutil.h"

namespace {

using ::testing::HasSubstr;

using sv = std::vector<std::string>;

const char usage[] = "what? you need .help\n"
		     "bnimbrel <node> <cfgfile> <- would be a good idea!\n";

emucfg host(const std::string &upload)
{
	emucfg c;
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
	std::vector<std::vector<std::string>> argsets = {{}, {node},
	    {node, "cfg", "extra"}};
	for (const auto &args : argsets) {
		runresult r = rundoor(args);
		EXPECT_EQ(r.status, 100);
		EXPECT_EQ(r.out, usage);
	}
	usleep(50000);
	EXPECT_FALSE(peer.thread.accepted);
}

TEST(DoorRun, NonZipUploadTranscript)
{
	emuthread emu(host("upload.arj"));
	// The configuration is not read for a non-zip upload.
	runresult r = rundoor({emu.cfg.node, "/nonexistent/nimbrel.cfg"});
	EXPECT_EQ(r.status, 68);
	EXPECT_EQ(r.out, "");
	EXPECT_EQ(emu.transcript(),
	    (std::vector<std::string>{
		"changestatus str=\"Nimbrel: Loading\"",
		"value 103 get -> \"Jane Doe\"",
		"value 104 get -> \"Sysop\"",
		"value 129 get -> \"upload.arj\"",
		"close",
	    }));
}

TEST(DoorRun, NoHost)
{
	std::string node = uniquenode();
	runresult r = rundoor({node, "cfg"});
	EXPECT_EQ(r.status, 101);
	EXPECT_EQ(r.out,
	    "bnimbrel: cannot reach the host at /tmp/dd/dd_door" + node +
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
	EXPECT_EQ(r.out,
	    "bnimbrel: cannot reach the host at /tmp/dd/dd_door" + node +
		": Permission denied (the host runs as another user: the door "
		"talks only to a host of its own user or root)\n");
	EXPECT_EQ(foreignrequests(pid), 0); // nothing was sent to it
	unlink(emupath(node).c_str());
}

TEST(DoorRun, HostWhoseSocketTheDoorMayNotUseIsNamed)
{
	// A host run as root whose socket others may not write to: a door of
	// another user is told whose the socket is and what fixes it.
	if (geteuid() != 0)
		GTEST_SKIP() << "needs root to run the door as another user";
	emucfg c;
	c.node = uniquenode();
	emuthread emu(c);
	chmod(emupath(c.node).c_str(), 0755);
	runopts o;
	o.uid = 65534;
	runresult r = rundoor({c.node, "cfg"}, o);
	EXPECT_EQ(r.status, 101);
	EXPECT_EQ(r.out,
	    "bnimbrel: cannot reach the host at /tmp/dd/dd_door" + c.node +
		": Permission denied (the socket belongs to uid 0, mode 0755; "
		"this door runs as uid 65534: the host must run as that user "
		"or as root, and let it connect, as ddhost does with "
		"--user)\n");
}

TEST(DoorRun, ZipUploadWithoutConfiguration)
{
	tmpdir dir;
	emuthread emu(host("UP.ZIP"));
	runresult r = rundoor({emu.cfg.node, dir / "missing.cfg"}, dir.path);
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
	runresult r = rundoor({emu.cfg.node, dir / "bad.cfg"}, dir.path);
	EXPECT_EQ(r.status, 3);
	EXPECT_EQ(r.out, "m00h, error in .cfg, please tell sysop!\n");
	std::vector<std::string> t = emu.transcript();
	EXPECT_EQ(t.size(), 4u); // no close request
}

TEST(DoorRun, ConfigurationsItStopsOnAreExplainedOnStandardError)
{
	// Standard output keeps the fixed line; standard error names the
	// file, what is wrong and the checker.
	tmpdir dir;
	mkdir((dir / "dir.cfg").c_str(), 0755);
	mkfifo((dir / "fifo.cfg").c_str(), 0644);
	ASSERT_EQ(symlink("/dev/zero", (dir / "zero.cfg").c_str()), 0);
	writefile(dir / "header.cfg", "yes\nyes\n");
	writefile(dir / "three.cfg", "yes\nyes\nad.txt\nfree\n~\n~\nline\n");
	writefile(dir / "fifth.cfg", "yes\nyes\nad.txt\nfree\n~\n~\n~\n~\n~");
	struct {
		std::string file;
		int status;
		std::string why;
	} cases[] = {
	    {"missing.cfg", 2, "cannot be opened: No such file or directory"},
	    {"dir.cfg", 2, "cannot be opened: it is a directory"},
	    // Neither waited for nor read.
	    {"fifo.cfg", 2, "cannot be opened: it is not a regular file"},
	    {"zero.cfg", 2, "cannot be opened: it is not a regular file"},
	    {"header.cfg", 3,
		"the file ends at line 3 of its header (name pattern)"},
	    {"three.cfg", 3,
		"section 3 is not closed: the file ends before a line "
		"beginning with \"~\""},
	    {"fifth.cfg", 3, "the fifth end line has no line end"},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.file);
		emuthread emu(host("up.zip"));
		runopts o;
		o.dir = dir.path;
		o.errpath = dir / "err";
		std::string path = dir / c.file;
		runresult r = rundoor({emu.cfg.node, path}, o);
		EXPECT_EQ(r.status, c.status);
		EXPECT_EQ(r.out, std::string(exitmessage(c.status)) + "\n");
		EXPECT_EQ(readfile(dir / "err"),
		    "bnimbrel: " + path + ": " + c.why + "; bnimbrel-check " +
			path + " shows more\n");
	}
}

TEST_F(hostrun, WholeJob)
{
	struct stat st;
	ASSERT_EQ(stat((dir / "up.zip").c_str(), &st), 0);
	std::string fs = std::to_string(st.st_size);
	runresult r = run();
	EXPECT_EQ(r.status, 68);
	EXPECT_EQ(r.out, "");
	ASSERT_EQ(log.size(), 10u);
	EXPECT_EQ(sv(log.begin() + 4, log.end()),
	    (sv{"sendstring str=\"Hi Jane Doe  |\\n\"",
		"changestatus str=\"Nimbrel: Arc Add\"",
		"sendstring str=\"arc up.zip\\n\"",
		"changestatus str=\"Nimbrel: Diz Add\"",
		"sendstring str=\"diz " + fs + "\\n\"", "close"}));
	std::string zip = this->zip();
	EXPECT_EQ(zipnames(zip), (sv{"file_id.diz", "readme.txt", "ad.txt"}));
	std::string ad = zipentry(zip, "ad.txt");
	// "@NODE>03" cuts the test's long node text to three characters.
	std::string head = "Jane Doe|Springfield|up.zip|" + fs + "|" +
	    host.node.substr(0, 3) + "|";
	EXPECT_EQ(ad.substr(0, head.size()), head);
	EXPECT_TRUE(::testing::internal::RE::FullMatch(ad.substr(head.size()),
	    "[0-9][0-9]-[0-9][0-9]-[0-9][0-9]\\|[0-9][0-9]:[0-9][0-9]:[0-9][0-"
	    "9]\\|[0-9][0-9]:[0-9][0-9]\n"))
	    << ad;
	EXPECT_EQ(zipentry(zip, "file_id.diz"),
	    "ORIGINAL\n+ Jane Doe on node " + host.node + " +\n");
	EXPECT_EQ(zipentry(zip, "readme.txt"), "readme\n");
	EXPECT_EQ(listdir(dir.path), (sv{".packtmp", "up.zip"}));
}

// A file system mounted at a test's directory, unmounted at the end of
// scope; why says what failed where it cannot be mounted.
struct mounted {
	std::string at, why;
	bool done = false;
	mounted(const sv &argv, const std::string &path) : at(path)
	{
		if (geteuid() != 0) {
			why = "needs root to mount a file system";
			return;
		}
		runresult r = runcmd(argv);
		done = r.status == 0;
		if (!done)
			why = argv[0] + " failed: " + r.out;
	}
	~mounted()
	{
		if (done)
			runcmd({"/bin/umount", at});
	}
};

TEST_F(hostrun, FailedDirectoryFlushIsLogged)
{
	// The directory's fsync after the rename fails: the upload has the
	// additions, and the log says what that failure may cost.
	runopts o;
	o.under = {"/usr/bin/strace", "-qq", "-o", "/dev/null", "-e",
	    "trace=fsync", "-e", "inject=fsync:error=EIO"};
	o.env = {"ASAN_OPTIONS=detect_leaks=0"};
	runresult r = run(o);
	EXPECT_EQ(r.status, 68);
	EXPECT_EQ(zipnames(zip()), (sv{"file_id.diz", "readme.txt", "ad.txt"}));
	EXPECT_EQ(std::count(log.begin(), log.end(),
		      "writelog str=\"Nimbrel: the directory that holds up.zip "
		      "cannot be flushed to disk (Input/output error): up.zip "
		      "has the additions, but a power cut may bring back the "
		      "archive as it was\""),
	    1);
	EXPECT_TRUE(clean());
}

TEST_F(hostrun, UploadKeepsItsAclAndAttributes)
{
	// The upload's ACL entry and user attribute are the new archive's;
	// an upload without an ACL gets none from the default ACL of its
	// directory (which the door's directory inherits), and keeps its
	// mode.
	std::string up = zip();
	if (runcmd({"/usr/bin/setfacl", "-m", "u:nobody:r", up}).status != 0)
		GTEST_SKIP() << "no ACLs here (setfacl, from the acl package)";
	ASSERT_EQ(setxattr(up.c_str(), "user.bbs.area", "games", 5, 0), 0);
	std::string acl = runcmd({"/usr/bin/getfacl", "-c", up}).out;
	runresult r = run();
	EXPECT_EQ(r.status, 68);
	EXPECT_EQ(zipnames(up), (sv{"file_id.diz", "readme.txt", "ad.txt"}));
	EXPECT_EQ(runcmd({"/usr/bin/getfacl", "-c", up}).out, acl);
	char v[64];
	ssize_t n = getxattr(up.c_str(), "user.bbs.area", v, sizeof v);
	EXPECT_EQ(n > 0 ? std::string(v, (size_t)n) : "", "games");
	n = getxattr(up.c_str(), "user.nimbrel.superseded", v, sizeof v);
	EXPECT_EQ(n > 0 ? std::string(v, (size_t)n) : "", "d0863d6b:9");
	EXPECT_EQ(sv(log.end() - 1, log.end()), sv{"close"});

	reset();
	ASSERT_EQ(chmod(up.c_str(), 0640), 0);
	ASSERT_EQ(runcmd({"/usr/bin/setfacl", "-d", "-m", "u:nobody:rwx",
			     dir.path})
		      .status,
	    0);
	r = run();
	EXPECT_EQ(r.status, 68);
	EXPECT_EQ(zipnames(up), (sv{"file_id.diz", "readme.txt", "ad.txt"}));
	EXPECT_EQ(runcmd({"/usr/bin/getfacl", "-c", up}).out,
	    "user::rw-\ngroup::r--\nother::---\n\n");
	runcmd({"/usr/bin/setfacl", "-k", dir.path});
	EXPECT_TRUE(clean());
}

TEST_F(hostrun, FullDiskIsNamedAndOneNewArchiveIsRoom)
{
	// An upload of 3 MB that does not compress, on a file system with
	// free room of 1.5 times its size, gets both additions; with less
	// room than a new archive needs, zip's words name the full disk and
	// nothing is added.
	struct {
		const char *size;
		bool fits;
	} cases[] = {{"7680k", true}, {"4096k", false}};
	for (auto &c : cases) {
		SCOPED_TRACE(c.size);
		mounted m({"/bin/mount", "-t", "tmpfs", "-o",
			      std::string("size=") + c.size, "tmpfs", dir.path},
		    dir.path);
		if (!m.why.empty())
			GTEST_SKIP() << m.why;
		reset();
		std::string big;
		uint32_t x = 2463534242u;
		while (big.size() < 3u << 20) {
			x ^= x << 13, x ^= x >> 17, x ^= x << 5;
			big += (char)x;
		}
		makeupload({{"file_id.diz", "ORIGINAL\n"}, {"big.bin", big}},
		    {"/usr/bin/zip", "-qq0", "ARCHIVE"});
		std::string before = readfile(zip());
		runresult r = run();
		EXPECT_EQ(r.status, 68);
		std::string logged;
		for (const std::string &l : log)
			if (l.rfind("writelog", 0) == 0)
				logged += l;
		if (c.fits) {
			EXPECT_EQ(logged, "");
			EXPECT_EQ(zipnames(zip()),
			    (sv{"file_id.diz", "big.bin", "ad.txt"}));
		} else {
			EXPECT_THAT(logged,
			    HasSubstr("No space left on device"));
			EXPECT_EQ(readfile(zip()), before);
		}
		EXPECT_TRUE(clean())
		    << ::testing::PrintToString(listdir(dir.path));
	}
}

TEST_F(hostrun, ADiskOutOfInodesIsNamed)
{
	// A file system with room for the door's directory and no more:
	// neither of the door's files can be created, the host's log says so
	// of each, and the upload is as it was.
	mounted m({"/bin/mount", "-t", "tmpfs", "-o", "size=4m", "tmpfs",
		      dir.path},
	    dir.path);
	if (!m.why.empty())
		GTEST_SKIP() << m.why;
	reset();
	struct statvfs fs;
	ASSERT_EQ(statvfs(dir.path.c_str(), &fs), 0);
	ASSERT_EQ(runcmd({"/bin/mount", "-o",
			     "remount,nr_inodes=" +
				 std::to_string(fs.f_files - fs.f_ffree + 1),
			     dir.path})
		      .status,
	    0);
	std::string before = readfile(zip());
	runresult r = run();
	EXPECT_EQ(r.status, 68);
	EXPECT_EQ(readfile(zip()), before);
	sv logged;
	for (const std::string &l : log)
		if (l.rfind("writelog", 0) == 0)
			logged.push_back(l);
	EXPECT_EQ(logged,
	    (sv{"writelog str=\"Nimbrel: the advertisement ad.txt cannot be "
		"created (No space left on device); no advertisement is added "
		"to up.zip\"",
		"writelog str=\"Nimbrel: the description file_id.diz cannot be "
		"created (No space left on device); it is not added to "
		"up.zip\""}));
	EXPECT_TRUE(clean()) << ::testing::PrintToString(listdir(dir.path));
}

TEST_F(hostrun, EndsCleanlyOutOfMemory)
{
#ifdef NIMBREL_SANITIZED
	GTEST_SKIP() << "the sanitizers' shadow memory needs no limit";
#endif
	// A million empty description lines, a node of 264 bytes each, in 64
	// MB of address space: the run ends while it reads them.
	dizlines = sv(1000000, "\n");
	runopts o;
	o.aslimit = 64ll << 20;
	runresult r = run(o);
	EXPECT_EQ(r.status, 102);
	EXPECT_EQ(r.out, "bnimbrel: out of memory\n");
	// Nothing was added, and the host got no request after the values:
	// no close request.
	EXPECT_EQ(zipnames(zip()), (sv{"file_id.diz", "readme.txt"}));
	EXPECT_EQ(listdir(dir.path), (sv{".packtmp", "up.zip"}));
	EXPECT_EQ(log.size(), 4u);
}

TEST_F(hostrun, DrawsFollowTheClocksSeed)
{
	auto setup = [this] {
		pattern = "ad$$$$$$$$$$$$.txt";
		for (const char *t : {"one.txt", "two.txt", "three.txt"})
			writefile(etc / t, std::string(t) + "\n");
		adfiles = {etc / "one.txt", etc / "two.txt", etc / "three.txt"};
		dizlines = {"a\n", "b\n", "c\n", "d\n", "e\n"};
	};
	setup();
	// The seed is minute times second when the door starts: a run that
	// begins and ends in one second has a known seed. Seeds 0 and 1 start
	// the generator as an unseeded one does, so they tell nothing.
	auto seed = [](time_t t) {
		tm lt;
		localtime_r(&t, &lt);
		return lt.tm_min * lt.tm_sec;
	};
	for (int tries = 0;; tries++) {
		time_t t0 = time(nullptr);
		runresult r = run();
		time_t t1 = time(nullptr);
		ASSERT_EQ(r.status, 68);
		if (t0 != t1 || seed(t0) <= 1) {
			if (tries == 5)
				GTEST_SKIP() << "no run within one second of a "
						"telling seed";
			reset();
			setup();
			sleep(1);
			continue;
		}
		// The draws as the door's own pinned functions make them.
		initrandat(t0);
		std::string name = parsefn(pattern.c_str());
		const char *tpl[] = {"three.txt\n", "two.txt\n",
		    "one.txt\n"}; // head first
		const char *line[] = {"e\n", "d\n", "c\n", "b\n", "a\n"};
		std::string wanttpl = tpl[frandom(3)];
		std::string wantline = line[frandom(5)];
		EXPECT_EQ(zipnames(zip()),
		    (sv{"file_id.diz", "readme.txt", name}));
		EXPECT_EQ(zipentry(zip(), name), wanttpl);
		EXPECT_EQ(zipentry(zip(), "file_id.diz"),
		    "ORIGINAL\n" + wantline);
		return;
	}
}

// The demo's run under ddhost --record, replayed with --expect: the way a
// door author puts a door under test. The intro line shows the clock, so
// the record marks it as varying.
TEST(DoorRun, DemoRunRecordedAndReplayed)
{
	tmpdir dir;
	std::string node = uniquenode(), src = NIMBREL_SOURCE;
	runopts o;
	o.dir = dir.path;
	auto upload = [&] {
		unlink((dir / "upload.zip").c_str());
		writefile(dir / "file_id.diz", "DEMO UPLOAD\n");
		writefile(dir / "readme.txt", "Read me first.\n");
		runcmd({"/usr/bin/zip", "-qqm", "upload.zip", "file_id.diz",
			   "readme.txt"},
		    o);
		runopts h = o;
		h.env = {"BNIMBREL_CHECK=" BNIMBREL_CHECK};
		runcmd({"/bin/sh", src + "/examples/packtmp.sh", "upload.zip"},
		    h);
	};
	std::string cfg = readfile(src + "/examples/nimbrel.cfg");
	for (size_t at;
	     (at = cfg.find("/usr/local/share/nimbrel/")) != std::string::npos;)
		cfg.replace(at, 25, src + "/examples/");
	writefile(dir / "nimbrel.cfg", cfg);
	sv host = {DDHOST, "-o", "/dev/null", "-s", "103=Jane Doe", "-s",
	    "104=Springfield", "-s", "129=upload.zip"};
	sv door = {node, "--", NIMBREL_DOOR, node, "nimbrel.cfg"};
	upload();
	sv rec = host;
	rec.insert(rec.end(), {"--record", dir / "demo.rec"});
	rec.insert(rec.end(), door.begin(), door.end());
	ASSERT_EQ(runcmd(rec, o).status, 68);
	std::string text = readfile(dir / "demo.rec");
	size_t at = text.find("> sendstring str=\"This is node ");
	ASSERT_NE(at, std::string::npos) << text;
	size_t end = text.find('\n', at);
	text.replace(at, end - at,
	    "> sendstring str~\"This is node " + node + ", * at *.\\n\"");
	writefile(dir / "demo.rec", text);

	upload();
	sv replay = {"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1"};
	replay.insert(replay.end(), host.begin(), host.end());
	replay.insert(replay.end(), {"--expect", dir / "demo.rec"});
	replay.insert(replay.end(), door.begin(), door.end());
	runresult r = runcmd(replay, o);
	EXPECT_EQ(r.status, 68) << r.out;
	EXPECT_THAT(r.out, HasSubstr("ddhost: the door's 11 requests match"));
	EXPECT_EQ(zipnames(dir / "upload.zip").size(), 3u);
}

TEST(DoorRun, ResetLinkGivesStatus255)
{
	// The host resets the link at the close request: its read fails, -1,
	// of which the process keeps the low eight bits.
	std::string node = uniquenode();
	rawpeer peer(
	    node, [](const doormsg &m, int) { return bytes(m); }, 5);
	EXPECT_EQ(rundoor({node, "cfg"}).status, 255);
}

} // namespace

namespace {

// Two doors on one upload, each with a configuration of its own (so that
// their additions can be told apart), from two nodes of one BBS.
struct twodoors : hostrun {
	// The configuration of the door whose pattern and line are name's.
	std::string config(const std::string &name)
	{
		std::string path = etc / (name + ".cfg");
		writefile(path,
		    "yes\nyes\n" + name + ".txt\nfree\n~\n~\n~\n" +
			(etc / "ad.txt") + "\n~\n+ " + name + " +\n~\n");
		return path;
	}
	// The door named name, run in a thread against a host of its own.
	struct door {
		emuthread emu;
		runresult r;
		std::thread t;
		door(twodoors &h, const std::string &name, runopts o)
		    : emu([&] {
			      emucfg c = h.host;
			      c.node = uniquenode();
			      c.strvals[129] = h.upload;
			      return c;
		      }())
		{
			std::string cfg = h.config(name);
			o.dir = h.dir.path;
			t = std::thread([this, cfg, o] {
				r = rundoor({emu.cfg.node, cfg}, o);
			});
		}
		sv logs()
		{
			t.join();
			emu.join();
			sv v;
			for (const std::string &l : emu.transcript())
				if (l.rfind("writelog str=", 0) == 0)
					v.push_back(dd_unquote(l.substr(13)));
			return v;
		}
	};
	// The upload holds every entry it came with and both doors'
	// additions, the first door's line before the second's.
	void expectboth(const std::string &first, const std::string &second)
	{
		EXPECT_EQ(runcmd({"/usr/bin/unzip", "-tqq", zip()}).status, 0);
		sv names = zipnames(zip());
		std::sort(names.begin(), names.end());
		EXPECT_EQ(names,
		    (sv{"A.txt", "B.txt", "file_id.diz", "readme.txt"}));
		EXPECT_EQ(zipentry(zip(), "readme.txt"), "readme\n");
		EXPECT_EQ(zipentry(zip(), "file_id.diz"),
		    "ORIGINAL\n+ " + first + " +\n+ " + second + " +\n");
		EXPECT_TRUE(clean())
		    << ::testing::PrintToString(listdir(dir.path));
	}
};

TEST_F(twodoors, TheSecondWaitsForTheFirstAndKeepsItsAdditions)
{
	// The first door is held for a second after its first zip, with the
	// upload locked and a new archive half made; the second starts then,
	// and must wait for it rather than read or replace the upload.
	runopts slow;
	slow.under = {"/usr/bin/strace", "-qq", "-o", "/dev/null", "-e",
	    "trace=wait4", "-e", "inject=wait4:delay_exit=1s:when=1"};
	slow.env = {"ASAN_OPTIONS=detect_leaks=0"}; // LSan cannot work traced
	door a(*this, "A", slow);
	// The first door has made its directory once it holds the lock.
	auto working = [&] {
		for (const std::string &e : listdir(dir.path))
			if (e.rfind(".nimbrel-", 0) == 0)
				return true;
		return false;
	};
	deadline limit;
	while (limit.left() > 0 && !working())
		usleep(1000);
	door b(*this, "B", {});
	EXPECT_EQ(a.logs(), sv{});
	EXPECT_EQ(b.logs(),
	    sv{"Nimbrel: another door has extended file_id.diz of up.zip "
	       "since ./.packtmp/file_id.diz was extracted; the archive's own "
	       "is extended"});
	EXPECT_EQ(a.r.status, 68);
	EXPECT_EQ(b.r.status, 68);
	expectboth("A", "B");
}

// n doors started at once on one upload: how many of their lines the
// description keeps, and how many doors said they may have replaced
// another's line.
std::pair<int, int> manydoors(twodoors &h, int n)
{
	std::vector<std::unique_ptr<twodoors::door>> doors;
	for (int i = 0; i < n; i++)
		doors.push_back(std::make_unique<twodoors::door>(h,
		    "D" + std::to_string(i), runopts{}));
	int logged = 0;
	for (auto &d : doors) {
		for (const std::string &l : d->logs())
			logged += l.find("keeps no extended attributes") !=
			    std::string::npos;
		EXPECT_EQ(d->r.status, 68);
	}
	std::string diz = zipentry(h.zip(), "file_id.diz");
	int kept = 0;
	for (int i = 0; i < n; i++)
		kept += diz.find("+ D" + std::to_string(i) + " +\n") !=
		    std::string::npos;
	EXPECT_EQ(diz.rfind("ORIGINAL\n", 0), 0u) << diz;
	EXPECT_EQ(zipnames(h.zip()).size(), 2u + n);
	EXPECT_TRUE(h.clean()) << ::testing::PrintToString(listdir(h.dir.path));
	return {kept, logged};
}

// The working directory on a file system of its own, mounted over it.
struct fsunder {
	tmpdir img;
	std::optional<mounted> m;
	std::string why;
	fsunder(const std::string &kind, const std::string &at)
	{
		std::string mkfs = "/sbin/mkfs." + kind;
		bool fuse = kind == "bindfs";
		if (geteuid() != 0)
			why = "needs root to mount a file system";
		else if (fuse && access("/usr/bin/bindfs", X_OK) < 0)
			why = "needs bindfs (the bindfs and fuse3 packages)";
		else if (!fuse && access(mkfs.c_str(), X_OK) < 0)
			why = "needs " + mkfs;
		else if (!fuse &&
		    (runcmd({"/usr/bin/truncate", "-s", "320M", img / "fs.img"})
				.status != 0 ||
			runcmd({mkfs, kind == "xfs" ? "-qf" : "-qF",
				   img / "fs.img"})
				.status != 0))
			why = mkfs + " failed";
		if (!why.empty())
			return;
		// FUSE mounts only over an empty directory.
		for (const std::string &e : listdir(at))
			std::filesystem::remove_all(at + "/" + e);
		m.emplace(fuse
			? sv{"/usr/bin/bindfs", "--xattr-none", img.path, at}
			: sv{"/bin/mount", "-o", "loop", img / "fs.img", at},
		    at);
		why = m->why;
	}
};

TEST_F(twodoors, ManyDoorsOnFileSystemsOfEveryKind)
{
	// Two and twenty doors at once on one upload, in the working
	// directory as it is, on ext4 and XFS images, and through bindfs
	// --xattr-none (a file system that keeps no user attributes, as NFSv3,
	// SMB or FAT media): every line is kept, or, where no marks can be
	// kept, every line lost is one a door said it may have replaced.
	for (const char *kind : {"", "ext4", "xfs", "bindfs"}) {
		SCOPED_TRACE(*kind ? kind : "the test's directory");
		std::optional<fsunder> fs;
		if (*kind) {
			fs.emplace(kind, dir.path);
			if (!fs->why.empty()) {
				RecordProperty(kind, "skipped: " + fs->why);
				std::cerr << kind << " skipped: " << fs->why
					  << "\n";
				continue;
			}
		}
		bool marks = std::string(kind) != "bindfs";
		for (int n : {2, 20}) {
			SCOPED_TRACE(std::to_string(n) + " doors");
			reset();
			auto [kept, logged] = manydoors(*this, n);
			if (marks) {
				EXPECT_EQ(kept, n);
				EXPECT_EQ(logged, 0);
			} else {
				EXPECT_GE(kept, 1);
				EXPECT_EQ(kept + logged, n);
			}
		}
		reset();
	}
}

TEST_F(twodoors, StartedAtOnceOverAndOver)
{
	for (int i = 0; i < 20; i++) {
		SCOPED_TRACE("run " + std::to_string(i));
		reset();
		door a(*this, "A", {}), b(*this, "B", {});
		a.logs();
		b.logs();
		EXPECT_EQ(a.r.status, 68);
		EXPECT_EQ(b.r.status, 68);
		// Whichever came first.
		std::string diz = zipentry(zip(), "file_id.diz");
		bool afirst = diz.find("+ A +") < diz.find("+ B +");
		expectboth(afirst ? "A" : "B", afirst ? "B" : "A");
	}
}

} // namespace
