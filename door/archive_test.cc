#include "archive.h"

#include <stdlib.h>
#include <string.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "io.h"
#include "testutil.h"
#include "workspace.h"

namespace {

using sv = std::vector<std::string>;

const spawnfunc posixspawn = spawner;

int fulltable(pid_t *, const char *, const posix_spawn_file_actions_t *,
    char *const[], char *const[])
{
	return EAGAIN;
}

// A working directory as the host leaves it: the upload, its extracted
// description under .packtmp/, and the door's templates beside it.
struct upload : ::testing::Test {
	tmpdir dir;
	tmpdir ads; // templates live outside the working directory
	std::string cwd;
	doorconf dc;
	macroblock mb;
	emucfg host;
	std::vector<std::string> transcript;

	void SetUp() override
	{
		for (const auto &e :
		    std::filesystem::directory_iterator(dir.path))
			std::filesystem::remove_all(e.path());
		memset(&dc, 0, sizeof dc);
		memset(&mb, 0, sizeof mb);
		dc.addarc = dc.adddiz = 1;
		strcpy(dc.namepattern, "advert.txt");
		strcpy(mb.node, "4");
		strcpy(mb.un, "Jane");
		strcpy(mb.fn, "up.zip");
		strcpy(mb.fs, "99");
		writefile(dir / "file_id.diz", "ORIGINAL DIZ\n");
		writefile(dir / "readme.txt", "readme\n");
		runcmd({"/usr/bin/zip", "-qq", "up.zip", "file_id.diz",
			   "readme.txt"},
		    opts());
		unlink((dir / "file_id.diz").c_str());
		unlink((dir / "readme.txt").c_str());
		mkdir((dir / ".packtmp").c_str(), 0755);
		writefile(dir / ".packtmp/file_id.diz", "ORIGINAL DIZ\n");
		writefile(ads / "one.txt", "Ad for @UN on node @NODE\n");
		addtemplate(ads / "one.txt");
		adddizline("+ uploaded by @UN +\n");
		char buf[4096];
		cwd = getcwd(buf, sizeof buf);
		host.node = uniquenode();
	}
	void TearDown() override
	{
		freeconf(&dc);
		zipprog = "/usr/bin/zip";
		spawner = posixspawn;
	}
	runopts opts()
	{
		runopts o;
		o.dir = dir.path;
		return o;
	}
	void addtemplate(const std::string &p)
	{
		dc.adfiles = pushl(dc.adfiles, p.c_str());
	}
	void adddizline(const std::string &l)
	{
		dc.dizlines = pushl(dc.dizlines, l.c_str());
	}
	void run(bool wantok = true)
	{
		emulink l(host);
		ASSERT_EQ(chdir(dir.path.c_str()), 0);
		EXPECT_EQ(parseconfig(&dc, l.d, &mb) != addnochild, wantok);
		ASSERT_EQ(chdir(cwd.c_str()), 0);
		transcript = l.close();
	}
	std::vector<std::string> names() { return zipnames(dir / "up.zip"); }
	std::string entry(const std::string &n)
	{
		return zipentry(dir / "up.zip", n);
	}
	// The working directory holds only what the host put there.
	void expectclean()
	{
		EXPECT_EQ(listdir(dir.path), (sv{".packtmp", "up.zip"}));
	}
};

TEST_F(upload, BothAdditions)
{
	dc.arctext = pushl(nullptr, "adding the ad\n");
	dc.diztext = pushl(nullptr, "adding the line\n");
	run();
	EXPECT_EQ(names(), (sv{"file_id.diz", "readme.txt", "advert.txt"}));
	EXPECT_EQ(entry("advert.txt"), "Ad for Jane on node 4\n");
	EXPECT_EQ(entry("file_id.diz"), "ORIGINAL DIZ\n+ uploaded by @UN +\n");
	EXPECT_EQ(entry("readme.txt"), "readme\n");
	EXPECT_EQ(transcript,
	    (sv{"changestatus str=\"Nimbrel: Arc Add\"",
		"sendstring str=\"adding the ad\\n\"",
		"changestatus str=\"Nimbrel: Diz Add\"",
		"sendstring str=\"adding the line\\n\"", "close"}));
	expectclean();
	EXPECT_EQ(readfile(dir / ".packtmp/file_id.diz"), "ORIGINAL DIZ\n");
}

TEST_F(upload, SeededDrawsNameThenTemplateThenLine)
{
	writefile(ads / "two.txt", "Second ad\n");
	addtemplate(ads / "two.txt");
	adddizline("line two\n");
	adddizline("line three\n");
	strcpy(dc.namepattern, "ad#@$.txt");
	// Worked out once from glibc's random(): the name's draws come first,
	// then the template's, then the line's.
	const std::string one = "Ad for Jane on node 4\n", two = "Second ad\n";
	struct {
		unsigned seed;
		const char *name;
		std::string ad, line;
	} cases[] = {
	    {0, "ad2ko.txt", two, "line three\n"},
	    {5, "ad9uj.txt", one, "+ uploaded by @UN +\n"},
	    {12, "ad0o6.txt", one, "line two\n"},
	    {15, "ad6sg.txt", two, "line two\n"},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.seed);
		runcmd({"/usr/bin/zip", "-qqd", "up.zip", "ad*"}, opts());
		srandom(c.seed);
		run();
		EXPECT_EQ(names(), (sv{"file_id.diz", "readme.txt", c.name}));
		EXPECT_EQ(entry(c.name), c.ad);
		EXPECT_EQ(entry("file_id.diz"), "ORIGINAL DIZ\n" + c.line);
		writefile(dir / ".packtmp/file_id.diz", "ORIGINAL DIZ\n");
	}
}

TEST_F(upload, BothOffDoesNothing)
{
	dc.addarc = dc.adddiz = 0;
	run();
	EXPECT_EQ(transcript, (sv{"close"}));
	EXPECT_EQ(names(), (sv{"file_id.diz", "readme.txt"}));
}

TEST_F(upload, OnlyTheDescription)
{
	dc.addarc = 0;
	run();
	EXPECT_EQ(transcript,
	    (sv{"changestatus str=\"Nimbrel: Diz Add\"", "close"}));
	EXPECT_EQ(names(), (sv{"file_id.diz", "readme.txt"}));
	EXPECT_EQ(entry("file_id.diz"), "ORIGINAL DIZ\n+ uploaded by @UN +\n");
}

TEST_F(upload, FailureCases)
{
	struct tc {
		const char *name;
		std::function<void(upload &)> setup;
		sv entries;
		std::string diz;
		std::string log; // the host's log line, if any
	};
	const std::string orig = "ORIGINAL DIZ\n";
	const std::string added = orig + "+ uploaded by @UN +\n";
	std::vector<tc> cases = {
	    {"no templates at all",
		[](upload &u) { u.dc.adfiles = closelist(u.dc.adfiles); },
		{"file_id.diz", "readme.txt"}, added,
		"Nimbrel: no advertisement template to draw from; no "
		"advertisement is added to up.zip"},
	    {"a drawn name the door does not make",
		[](upload &u) { strcpy(u.dc.namepattern, "nodir/advert.txt"); },
		{"file_id.diz", "readme.txt"}, added,
		"Nimbrel: the drawn name nodir/advert.txt is not one the door "
		"makes; no advertisement is added to up.zip"},
	    {"description not extracted: the archive's own is kept",
		[](upload &u) {
			unlink((u.dir / ".packtmp/file_id.diz").c_str());
		},
		{"file_id.diz", "readme.txt", "advert.txt"}, orig, ""},
	    {"no description anywhere: an empty one is added",
		[](upload &u) {
			unlink((u.dir / ".packtmp/file_id.diz").c_str());
			runcmd({"/usr/bin/zip", "-qqd", "up.zip",
				   "file_id.diz"},
			    u.opts());
		},
		{"readme.txt", "advert.txt", "file_id.diz"}, "", ""},
	    {"no description lines",
		[](upload &u) { u.dc.dizlines = closelist(u.dc.dizlines); },
		{"file_id.diz", "readme.txt", "advert.txt"}, orig, ""},
	    {"description without final line end",
		[](upload &u) {
			writefile(u.dir / ".packtmp/file_id.diz", "no end");
		},
		{"file_id.diz", "readme.txt", "advert.txt"},
		"no end+ uploaded by @UN +\n", ""},
	    {"old file_id.diz in the working directory",
		[](upload &u) { writefile(u.dir / "file_id.diz", "stale\n"); },
		{"file_id.diz", "readme.txt", "advert.txt"}, added, ""},
	};
	for (tc &c : cases) {
		SCOPED_TRACE(c.name);
		TearDown();
		SetUp();
		c.setup(*this);
		run();
		EXPECT_EQ(names(), c.entries);
		EXPECT_EQ(entry("file_id.diz"), c.diz);
		EXPECT_EQ(entry("readme.txt"), "readme\n");
		expectclean();
		// Two status texts, the close, and the log line.
		sv want = {"changestatus str=\"Nimbrel: Arc Add\"",
		    "changestatus str=\"Nimbrel: Diz Add\"", "close"};
		if (!c.log.empty())
			want.insert(want.begin() + 1,
			    "writelog str=" + dd_quote(c.log));
		EXPECT_EQ(transcript, want);
	}
}

TEST_F(upload, ZipThatFailsStopsTheAdditionsAndIsLogged)
{
	tmpdir bin;
	struct {
		const char *name;
		std::string prog; // the zip that runs
		std::string log;
	} cases[] = {
	    {"zip cannot be run", "/nonexistent/zip",
		"Nimbrel: /nonexistent/zip cannot be run; nothing is added to "
		"up.zip"},
	    // Both fail: the advertisement alone, run next, fails too.
	    {"zip fails", "/bin/false",
		"Nimbrel: zip failed with status 1 adding advert.txt to "
		"up.zip; "
		"nothing is added"},
	    {"zip fails and says why", bin / "says",
		"Nimbrel: zip failed with status 14 (error writing to a file) "
		"adding advert.txt to up.zip, saying \"zip I/O error: No space "
		"left on device\"; nothing is added"},
	    {"zip ends well but leaves no archive", "/bin/true",
		"Nimbrel: zip left no new archive for up.zip; nothing is "
		"added"},
	    {"zip ends well but leaves an empty archive", bin / "empty",
		"Nimbrel: zip left no new archive for up.zip; nothing is "
		"added"},
	    {"zip is killed", bin / "killed",
		"Nimbrel: zip was killed by signal 9 on up.zip; nothing is "
		"added"},
	};
	writefile(bin / "killed", "#!/bin/sh\nkill -9 $$\n");
	chmod((bin / "killed").c_str(), 0755);
	writefile(bin / "empty", "#!/bin/sh\n: >\"$5\"\n"); // --out's file
	chmod((bin / "empty").c_str(), 0755);
	// Its first line is logged, the rest read and dropped.
	writefile(bin / "says",
	    "#!/bin/sh\necho 'zip I/O error: No space left on device'\n"
	    "echo 'zip error: Output file write failure' >&2\n"
	    "head -c 100000 /dev/zero | tr '\\0' x\nexit 14\n");
	chmod((bin / "says").c_str(), 0755);
	for (auto &c : cases) {
		SCOPED_TRACE(c.name);
		TearDown();
		SetUp();
		zipprog = c.prog.c_str();
		run();
		EXPECT_EQ(transcript,
		    (sv{"changestatus str=\"Nimbrel: Arc Add\"",
			"changestatus str=\"Nimbrel: Diz Add\"",
			"writelog str=" + dd_quote(c.log), "close"}));
		EXPECT_EQ(names(), (sv{"file_id.diz", "readme.txt"}));
		expectclean();
	}
}

TEST_F(upload, ArchiveThatIsGoneIsNeverMade)
{
	// zip was killed after it had removed the archive and before its new
	// copy took the name: no zip may make a new archive in its place.
	struct {
		const char *name;
		std::function<void(upload &)> make;
	} cases[] = {
	    {"removed", [](upload &u) { unlink((u.dir / "up.zip").c_str()); }},
	    {"a dangling link",
		[](upload &u) {
			unlink((u.dir / "up.zip").c_str());
			ASSERT_EQ(symlink("gone.zip",
				      (u.dir / "up.zip").c_str()),
			    0);
		}},
	    {"a directory",
		[](upload &u) {
			unlink((u.dir / "up.zip").c_str());
			mkdir((u.dir / "up.zip").c_str(), 0755);
		}},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.name);
		TearDown();
		SetUp();
		c.make(*this);
		run();
		EXPECT_EQ(transcript,
		    (sv{"changestatus str=\"Nimbrel: Arc Add\"",
			"writelog str=\"Nimbrel: up.zip is not there "
			"as a regular file; nothing is added\"",
			"close"}));
		struct stat st;
		EXPECT_FALSE(stat((dir / "up.zip").c_str(), &st) == 0 &&
		    S_ISREG(st.st_mode));
		EXPECT_EQ(listdir(dir.path).size(), c.name[0] == 'r' ? 1u : 2u);
	}
}

TEST_F(upload, NoChildProcessStopsTheAdditionsAndLeavesNothing)
{
	spawner = fulltable;
	run(false);
	// Both files were prepared for the one run that could not start.
	EXPECT_EQ(transcript,
	    (sv{"changestatus str=\"Nimbrel: Arc Add\"",
		"changestatus str=\"Nimbrel: Diz Add\"", "close"}));
	EXPECT_EQ(names(), (sv{"file_id.diz", "readme.txt"}));
	expectclean();
	EXPECT_EQ(forkcmd({"/bin/true"}), nochild);
	spawner = posixspawn;
	EXPECT_EQ(forkcmd({"/bin/true"}), spawned);
	EXPECT_EQ(forkcmd({"/nonexistent/zip"}), notrunnable);
}

TEST_F(upload, ZipWhoseEndCannotBeLearnedCountsAsFailed)
{
	// With SIGCHLD ignored the kernel reaps zip itself, and waitpid
	// fails: nothing says that zip did its work.
	struct sigaction ign = {}, old;
	ign.sa_handler = SIG_IGN;
	ASSERT_EQ(sigaction(SIGCHLD, &ign, &old), 0);
	EXPECT_EQ(forkcmd({"/bin/true"}), unwaited);
	run();
	sigaction(SIGCHLD, &old, nullptr);
	EXPECT_EQ(transcript,
	    (sv{"changestatus str=\"Nimbrel: Arc Add\"",
		"changestatus str=\"Nimbrel: Diz Add\"",
		"writelog str=\"Nimbrel: the end of zip on up.zip cannot be "
		"learned; nothing is added\"",
		"close"}));
	EXPECT_EQ(names(), (sv{"file_id.diz", "readme.txt"}));
	expectclean();
}

TEST_F(upload, LinkedUploadsAreReplacedWhole)
{
	// The new archive takes the place of the file that the host's name
	// stands for, with its owner, group and bits; other hard links keep
	// the archive as it was.
	tmpdir store;
	std::string up = dir / "up.zip", kept = store / "up.zip";
	const sv before = {"file_id.diz", "readme.txt"},
		 after = {"file_id.diz", "readme.txt", "advert.txt"};
	struct {
		const char *name;
		std::function<void()> make;
		std::string changed; // the file that holds the new archive
		sv other;            // what the store's name then holds
	} cases[] = {
	    {"plain", [] {}, up, {}},
	    {"a symbolic link into a store",
		[&] {
			ASSERT_EQ(rename(up.c_str(), kept.c_str()), 0);
			ASSERT_EQ(symlink(kept.c_str(), up.c_str()), 0);
		},
		kept, after},
	    {"a relative symbolic link",
		[&] {
			ASSERT_EQ(rename(up.c_str(), kept.c_str()), 0);
			std::string rel = "../" +
			    store.path.substr(store.path.rfind('/') + 1) +
			    "/up.zip";
			ASSERT_EQ(symlink(rel.c_str(), up.c_str()), 0);
		},
		kept, after},
	    {"a hard link to a store",
		[&] { ASSERT_EQ(link(up.c_str(), kept.c_str()), 0); }, up,
		before},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.name);
		TearDown();
		SetUp();
		unlink(kept.c_str());
		ASSERT_EQ(chmod(up.c_str(), 0640), 0);
		bool root = geteuid() == 0;
		if (root) {
			ASSERT_EQ(chown(up.c_str(), 65534, 65534), 0);
		}
		c.make();
		run();
		EXPECT_EQ(zipnames(c.changed), after);
		EXPECT_EQ(zipentry(c.changed, "file_id.diz"),
		    "ORIGINAL DIZ\n+ uploaded by @UN +\n");
		struct stat st;
		ASSERT_EQ(stat(c.changed.c_str(), &st), 0);
		EXPECT_EQ(st.st_mode & 07777, 0640u);
		if (root) {
			EXPECT_EQ(st.st_uid, 65534u);
			EXPECT_EQ(st.st_gid, 65534u);
		}
		EXPECT_EQ(st.st_nlink, 1u);
		if (!c.other.empty()) {
			EXPECT_EQ(zipnames(kept), c.other);
		}
		// The link the host named is still the link it was.
		struct stat l;
		ASSERT_EQ(lstat(up.c_str(), &l), 0);
		EXPECT_EQ(S_ISLNK(l.st_mode), c.changed == kept);
		EXPECT_EQ(listdir(store.path),
		    c.other.empty() ? sv{} : sv{"up.zip"});
		expectclean();
	}
}

TEST_F(upload, ZipKilledAtEachStepLeavesTheUploadAsItWas)
{
	// zip killed as it starts to write its new archive, in the middle of
	// the copy, and in its own last steps (removing the name it writes
	// to, renaming its temporary file to it): the upload, plain or
	// linked, holds the archive as it was, byte for byte, and nothing of
	// zip's or the door's is left anywhere.
	tmpdir bin, store;
	std::string up = dir / "up.zip", kept = store / "up.zip";
	const char *steps[] = {"write:signal=KILL:when=1",
	    "write:signal=KILL:when=40", "unlink:signal=KILL",
	    "rename:signal=KILL"};
	for (const char *step : steps) {
		for (int kind = 0; kind < 3; kind++) {
			SCOPED_TRACE(std::string(step) + " kind " +
			    std::to_string(kind));
			TearDown();
			SetUp();
			std::string big(1 << 20, '\0');
			for (size_t i = 0; i < big.size(); i++)
				big[i] = (char)(i * 2654435761u >> 13);
			writefile(dir / "big.bin", big);
			ASSERT_EQ(runcmd({"/usr/bin/zip", "-qq0", "up.zip",
					     "big.bin"},
				      opts())
				      .status,
			    0);
			unlink((dir / "big.bin").c_str());
			unlink(kept.c_str());
			if (kind == 1) {
				ASSERT_EQ(rename(up.c_str(), kept.c_str()), 0);
				ASSERT_EQ(symlink(kept.c_str(), up.c_str()), 0);
			} else if (kind == 2) {
				ASSERT_EQ(link(up.c_str(), kept.c_str()), 0);
			}
			std::string before = readfile(up);
			std::string wrapper = bin / "zip";
			writefile(wrapper,
			    "#!/bin/sh\nexec /usr/bin/strace -qq -o /dev/null "
			    "-e inject=" +
				std::string(step) + " /usr/bin/zip \"$@\"\n");
			chmod(wrapper.c_str(), 0755);
			zipprog = wrapper.c_str();
			run();
			EXPECT_EQ(transcript,
			    (sv{"changestatus str=\"Nimbrel: Arc Add\"",
				"changestatus str=\"Nimbrel: Diz Add\"",
				"writelog str=\"Nimbrel: zip was killed by "
				"signal 9 on up.zip; nothing is added\"",
				"close"}));
			EXPECT_EQ(readfile(up), before);
			if (kind != 0) {
				EXPECT_EQ(readfile(kept), before);
			}
			expectclean();
			EXPECT_EQ(listdir(store.path),
			    kind == 0 ? sv{} : sv{"up.zip"});
		}
	}
}

TEST_F(upload, DirectoryAtTheDescriptionsNameIsLeftAlone)
{
	// A directory stands at file_id.diz in the working directory: it is
	// left alone, and the door, which writes its file in a directory of
	// its own, still adds the description.
	mkdir((dir / "file_id.diz").c_str(), 0755);
	run();
	EXPECT_EQ(names(), (sv{"file_id.diz", "readme.txt", "advert.txt"}));
	EXPECT_EQ(entry("file_id.diz"), "ORIGINAL DIZ\n+ uploaded by @UN +\n");
	EXPECT_EQ(listdir(dir.path), (sv{".packtmp", "file_id.diz", "up.zip"}));
}

// zip gets the door's descriptors 0, 1 and 2 and no other: not the
// upload, its directory, the door's own directory, a file of the door's
// or the host's link. The stand-in has Python list what it got (but the
// descriptor of its own listing), then runs zip. What the test itself was
// given without FD_CLOEXEC, any child of its gets too.
TEST_F(upload, ZipInheritsOnlyTheThreeStandardDescriptors)
{
	std::vector<int> want = {0, 1, 2};
	for (const std::string &e : listdir("/proc/self/fd")) {
		int fd = atoi(e.c_str()), flags = fcntl(fd, F_GETFD);
		if (fd > 2 && flags >= 0 && !(flags & FD_CLOEXEC))
			want.push_back(fd);
	}
	std::sort(want.begin(), want.end());
	tmpdir bin;
	std::string prog = bin / "zip", list = bin / "fds";
	writefile(prog,
	    "#!/bin/sh\n/usr/bin/python3 -c 'import os, sys\n"
	    "fds = []\n"
	    "for f in os.listdir(\"/proc/self/fd\"):\n"
	    "    try:\n"
	    "        os.fstat(int(f))\n"
	    "        fds.append(int(f))\n"
	    "    except OSError:\n"
	    "        pass\n"
	    "open(sys.argv[1], \"a\").write(\" \".join(map(str, "
	    "sorted(fds))) + \"\\n\")' " +
		list + "\nexec /usr/bin/zip \"$@\"\n");
	chmod(prog.c_str(), 0755);
	zipprog = prog.c_str();
	run();
	EXPECT_EQ(names(), (sv{"file_id.diz", "readme.txt", "advert.txt"}));
	std::string got;
	for (int fd : want)
		got += (got.empty() ? "" : " ") + std::to_string(fd);
	EXPECT_EQ(readfile(list), got + "\n");
}

TEST_F(upload, LongLinesPassInPieces)
{
	// Template lines are read in pieces of 999 bytes, each expanded on its
	// own: a macro that ends at byte 999 is expanded, one that straddles
	// the cut is not.
	std::string fits =
	    std::string(996, 't') + "@UN" + std::string(10, 'v') + "@UN\n";
	std::string cut =
	    std::string(997, 't') + "@UN" + std::string(497, 'u') + "@UN\n";
	writefile(ads / "one.txt", fits + cut);
	std::string dline = std::string(600, 'd') + "\n";
	writefile(dir / ".packtmp/file_id.diz", dline + dline);
	run();
	EXPECT_EQ(entry("advert.txt"),
	    std::string(996, 't') + "Jane" + std::string(10, 'v') + "Jane\n" +
		std::string(997, 't') + "@UN" + std::string(497, 'u') +
		"Jane\n");
	EXPECT_EQ(entry("file_id.diz"),
	    dline + dline + "+ uploaded by @UN +\n");
}

TEST_F(upload, NamesThatLookLikeOptionsOrHoldBlanks)
{
	EXPECT_EQ(zipcmd("up.zip",
		      {"/w/.nimbrel-x/ad.txt", "/w/.nimbrel-x/file_id.diz"},
		      "/w/.nimbrel-x/new.zip"),
	    (sv{"/usr/bin/zip", "-qqj", "-b", "/w/.nimbrel-x", "--out",
		"/w/.nimbrel-x/new.zip", "up.zip", "/w/.nimbrel-x/ad.txt",
		"/w/.nimbrel-x/file_id.diz"}));
	EXPECT_EQ(zipcmd("-up.zip", {"-ad.txt"}, "d/new.zip"),
	    (sv{"/usr/bin/zip", "-qqj", "-b", "d", "--out", "d/new.zip",
		"./-up.zip", "./-ad.txt"}));
	EXPECT_EQ(zipcmd("my  up.zip", {"a b"}, "d/new.zip"),
	    (sv{"/usr/bin/zip", "-qqj", "-b", "d", "--out", "d/new.zip",
		"my  up.zip", "a b"}));

	for (const char *fn : {"-T.zip", "my up.zip", "-q  x.zip"}) {
		SCOPED_TRACE(fn);
		ASSERT_EQ(rename((dir / "up.zip").c_str(), (dir / fn).c_str()),
		    0);
		strcpy(mb.fn, fn);
		strcpy(dc.namepattern, "-ad 1.txt");
		run();
		EXPECT_EQ(zipnames(dir / fn),
		    (sv{"file_id.diz", "readme.txt", "-ad 1.txt"}));
		sv want = {".packtmp", fn};
		std::sort(want.begin(), want.end());
		EXPECT_EQ(listdir(dir.path), want);
		runcmd({"/usr/bin/zip", "-qqd", fn, "-ad 1.txt"}, opts());
		ASSERT_EQ(rename((dir / fn).c_str(), (dir / "up.zip").c_str()),
		    0);
		writefile(dir / ".packtmp/file_id.diz", "ORIGINAL DIZ\n");
	}
}

TEST(Copyfd, ThroughTheBufferWhereTheKernelCannotCopy)
{
	// A pipe is no file for copy_file_range: the copy goes through the
	// buffer, and its errors count.
	tmpdir dir;
	std::string data(60000, 'd'); // fits the pipe: written before the copy
	for (size_t i = 0; i < data.size(); i += 997)
		data[i] = (char)i;
	int p[2];
	ASSERT_EQ(pipe(p), 0);
	ASSERT_EQ(dd_writeall(p[1], data.data(), data.size()), 0);
	close(p[1]);
	int out = open((dir / "out").c_str(), O_WRONLY | O_CREAT, 0600);
	EXPECT_TRUE(copyfd(p[0], out));
	close(out);
	close(p[0]);
	EXPECT_EQ(readfile(dir / "out"), data);

	ASSERT_EQ(pipe(p), 0);
	ASSERT_EQ(write(p[1], "abc", 3), 3);
	close(p[1]);
	int full = open("/dev/full", O_WRONLY);
	EXPECT_FALSE(copyfd(p[0], full)); // a write that fails
	close(full);
	close(p[0]);

	int ev = eventfd(0, EFD_NONBLOCK); // reads fail: nothing to read
	out = open((dir / "out2").c_str(), O_WRONLY | O_CREAT, 0600);
	EXPECT_FALSE(copyfd(ev, out));
	close(ev);
	close(out);
}

TEST_F(upload, LinkPlantedAtTheOutputName)
{
	tmpdir secret;
	writefile(secret / "passwd", "root:secret\n");
	ASSERT_EQ(symlink((secret / "passwd").c_str(),
		      (dir / "file_id.diz").c_str()),
	    0);
	ASSERT_EQ(symlink((secret / "passwd").c_str(),
		      (dir / "advert.txt").c_str()),
	    0);
	run();
	EXPECT_EQ(readfile(secret / "passwd"), "root:secret\n");
	EXPECT_EQ(entry("file_id.diz"), "ORIGINAL DIZ\n+ uploaded by @UN +\n");
	EXPECT_EQ(entry("advert.txt"), "Ad for Jane on node 4\n");
	expectclean();
}

} // namespace

namespace {

// A second door, as far as the upload is concerned: the test holds the
// write lock a door takes on the upload.
struct heldlock {
	int fd;
	explicit heldlock(const std::string &path)
	    : fd(open(path.c_str(), O_RDWR | O_CLOEXEC))
	{
		struct flock l = {};
		l.l_type = F_WRLCK;
		l.l_whence = SEEK_SET;
		EXPECT_EQ(fcntl(fd, F_OFD_SETLK, &l), 0);
	}
	~heldlock() { release(); }
	void release()
	{
		if (fd >= 0)
			close(fd);
		fd = -1;
	}
};

// How many descriptors of this process have path open.
int opens(const std::string &path)
{
	char *real = realpath(path.c_str(), nullptr);
	std::string want = real ? real : path;
	free(real);
	int n = 0;
	for (const std::string &fd : listdir("/proc/self/fd")) {
		char buf[4096];
		ssize_t len =
		    readlink(("/proc/self/fd/" + fd).c_str(), buf, sizeof buf);
		n += len > 0 && std::string(buf, (size_t)len) == want;
	}
	return n;
}

struct door2 : upload {
	void TearDown() override
	{
		upload::TearDown();
		lockwaitms = 60000;
		replacer = durable;
	}
	static inline const replacefunc durable = replacer;
	sv logs()
	{
		sv l;
		for (const std::string &t : transcript)
			if (t.rfind("writelog ", 0) == 0)
				l.push_back(dd_unquote(t.substr(13)));
		return l;
	}
	// The other holder of the upload, of kind (0 a door, its directory
	// beside the upload in use; 1 a lock of a door's kind with no door at
	// work; 2 a process's own lock), keeps it past the wait: the caller is
	// told of the wait, and after it the log names the holder (logged, or
	// for kind 2 the process by its number).
	void outwaited(int kind, const std::string &logged)
	{
		lockwaitms = 1000;
		std::string before = readfile(dir / "up.zip");
		std::optional<heldlock> other;
		process locker;
		int held = -1;
		if (kind < 2)
			other.emplace(dir / "up.zip");
		if (kind == 0) {
			ASSERT_EQ(mkdir((dir / ".nimbrel-AAAAAA").c_str(),
				      0700),
			    0);
			held =
			    open((dir / ".nimbrel-AAAAAA").c_str(), O_RDONLY);
			ASSERT_EQ(flock(held, LOCK_EX), 0);
		}
		std::string log = logged;
		if (kind == 2) {
			runopts o;
			o.outpath = ads / "locked";
			locker.start({"/usr/bin/python3", "-c",
					 "import fcntl, sys, time\n"
					 "f = open(sys.argv[1], 'r+')\n"
					 "fcntl.lockf(f, fcntl.LOCK_EX)\n"
					 "print('locked', flush=True)\n"
					 "time.sleep(60)\n",
					 dir / "up.zip"},
			    o);
			deadline limit;
			while (readfile(ads / "locked").empty() && limit.left())
				usleep(1000);
			log = "Nimbrel: up.zip has been locked for 1 s by "
			      "process " +
			    std::to_string(locker.pid) +
			    " (python3), which is not a door; nothing is added";
		}
		run();
		locker.stop();
		if (held >= 0)
			close(held);
		EXPECT_EQ(transcript,
		    (sv{"changestatus str=\"Nimbrel: Arc Add\"",
			"changestatus str=\"Nimbrel: Waiting\"",
			"sendstring str=\"another upload of this file is being "
			"processed; waiting\\n\"",
			"changestatus str=\"Nimbrel: Arc Add\"",
			"writelog str=" + dd_quote(log), "close"}));
		EXPECT_EQ(readfile(dir / "up.zip"), before);
		rmdir((dir / ".nimbrel-AAAAAA").c_str());
		expectclean();
	}
};

TEST_F(door2, WaitsForTheDoorBeforeAndAddsToWhatItLeft)
{
	// The other door holds the upload, puts a new archive in its place
	// (its own advertisement and description line added, and the mark
	// of the description it extended, "ORIGINAL DIZ\n") and ends: this
	// door then adds to that archive, not to the one it first opened, and
	// extends the description as the other door left it.
	heldlock other(dir / "up.zip");
	std::thread t([&] {
		// Once this door has the upload open too, and waits.
		deadline limit;
		while (opens(dir / "up.zip") < 2 && limit.left())
			usleep(1000);
		tmpdir src;
		writefile(src / "file_id.diz", "ORIGINAL DIZ\nother door\n");
		writefile(src / "other.txt", "other ad\n");
		std::string copy = dir / "other.zip";
		runcmd({"/bin/cp", dir / "up.zip", copy});
		runcmd({"/usr/bin/zip", "-qqj", copy, src / "file_id.diz",
		    src / "other.txt"});
		EXPECT_EQ(setxattr(copy.c_str(), "user.nimbrel.superseded",
			      "4a172684:13", 11, 0),
		    0);
		EXPECT_EQ(rename(copy.c_str(), (dir / "up.zip").c_str()), 0);
		other.release();
	});
	run();
	t.join();
	EXPECT_EQ(names(),
	    (sv{"file_id.diz", "readme.txt", "other.txt", "advert.txt"}));
	EXPECT_EQ(entry("file_id.diz"),
	    "ORIGINAL DIZ\nother door\n+ uploaded by @UN +\n");
	EXPECT_EQ(logs(),
	    sv{"Nimbrel: another door has extended file_id.diz of up.zip "
	       "since ./.packtmp/file_id.diz was extracted; the archive's own "
	       "is extended"});
	expectclean();
}

TEST_F(door2, ExtendsTheDescriptionAnotherDoorExtended)
{
	// A door has run on the upload; another runs on the description the
	// host extracted before the first: it extends the first's. A host
	// that extracts anew in between, or that writes a description of its
	// own, has its extracted one extended as always.
	run();
	ASSERT_EQ(entry("file_id.diz"), "ORIGINAL DIZ\n+ uploaded by @UN +\n");
	// The first door's advertisement has the name this one draws.
	const std::string replacedad =
	    "Nimbrel: replaced advert.txt that up.zip held";
	struct {
		const char *name;
		std::string extracted; // what .packtmp then holds
		std::string diz;       // the description afterwards
		sv logs;
	} cases[] = {
	    {"extracted before the first door", "ORIGINAL DIZ\n",
		"ORIGINAL DIZ\n+ uploaded by @UN +\n+ second +\n",
		{"Nimbrel: another door has extended file_id.diz of up.zip "
		 "since ./.packtmp/file_id.diz was extracted; the archive's "
		 "own is extended",
		    replacedad}},
	    {"extracted after it", "ORIGINAL DIZ\n+ uploaded by @UN +\n",
		"ORIGINAL DIZ\n+ uploaded by @UN +\n+ second +\n",
		{replacedad}},
	    {"the host's own, of the very size of the one superseded",
		"HOST'S OWN!\n\n", "HOST'S OWN!\n\n+ second +\n", {replacedad}},
	};
	dc.dizlines = closelist(dc.dizlines);
	adddizline("+ second +\n");
	// The upload as the first door left it, its mark with it.
	std::string first = ads / "first.zip";
	runcmd({"/bin/cp", "--preserve=xattr", dir / "up.zip", first});
	for (auto &c : cases) {
		SCOPED_TRACE(c.name);
		runcmd({"/bin/cp", "--preserve=xattr", first, ads / "up.zip"});
		ASSERT_EQ(rename((ads / "up.zip").c_str(),
			      (dir / "up.zip").c_str()),
		    0);
		writefile(dir / ".packtmp/file_id.diz", c.extracted);
		run();
		EXPECT_EQ(entry("file_id.diz"), c.diz);
		EXPECT_EQ(logs(), c.logs);
	}
}

TEST_F(door2, LeavesTheUploadWhenTheOtherDoorTakesTooLong)
{
	outwaited(0,
	    "Nimbrel: another door has been changing up.zip for 1 s; nothing "
	    "is added");
}

// A holder that is not a door is named as such.
TEST_F(door2, LeavesTheUploadWhenTheOtherHolderTakesTooLong)
{
	struct {
		const char *name;
		int kind;
		std::string log;
	} cases[] = {
	    {"a lock of a door's kind", 1,
		"Nimbrel: up.zip has been locked for 1 s by a program that is "
		"not a door (no door is at work beside it); nothing is added"},
	    {"a process's own lock", 2, ""},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.name);
		TearDown();
		SetUp();
		outwaited(c.kind, c.log);
	}
}

putresult failedreplace(workspace *, int fd, int *err)
{
	close(fd);
	*err = EIO;
	return putfailed;
}

// Rewrites "ORIGINAL DIZ" in the archive at path in place with as many
// other bytes, and puts its modification time back, as cp -p, rsync
// --inplace -t or touch -r do.
const char rewriter[] = "import os, sys\n"
			"p = sys.argv[1]\n"
			"st = os.stat(p)\n"
			"with open(p, 'r+b') as f:\n"
			"    d = f.read()\n"
			"    f.seek(d.index(b'ORIGINAL DIZ'))\n"
			"    f.write(b'REWRITTEN!!!')\n"
			"os.utime(p, ns=(st.st_atime_ns, st.st_mtime_ns))\n";

// The door held at its flush while another program rewrites the upload.
putresult rewriteatflush(workspace *w, int fd, int *err)
{
	runcmd({"/usr/bin/python3", "-c", rewriter, w->target});
	return durablereplace(w, fd, err);
}

TEST_F(door2, ReplacesNothingButTheArchiveZipRead)
{
	// Something that is not a door changes the upload while zip reads it,
	// in place or by putting another file at its name, or while the door
	// flushes the new archive; or the new archive cannot take its place:
	// the upload is left as the other left it.
	tmpdir bin;
	writefile(bin / "rewrite.py", rewriter);
	const std::string whilezip = "Nimbrel: up.zip was changed by another "
				     "program while zip read it; nothing is "
				     "added";
	struct {
		const char *name;
		std::string zip; // runs before zip, $6 the archive zip reads
		replacefunc rep;
		std::string log;
		bool rewritten; // the upload holds the other's bytes
	} cases[] = {
	    {"written in place", "touch -m -d 2001-01-01 \"$6\"", replacer,
		whilezip, false},
	    {"another file put at its name",
		"cp \"$6\" \"$6.x\" && mv \"$6.x\" \"$6\"", replacer, whilezip,
		false},
	    {"rewritten in place, its size and time kept",
		"/usr/bin/python3 " + bin / "rewrite.py" + " \"$6\"", replacer,
		whilezip, true},
	    {"rewritten in place, its size and time kept, during the flush",
		":", rewriteatflush,
		"Nimbrel: up.zip was changed by another program while the door "
		"worked on it; nothing is added",
		true},
	    {"the replacement fails", ":", failedreplace,
		"Nimbrel: the new archive cannot take the place of up.zip "
		"(Input/output error); nothing is added",
		false},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.name);
		TearDown();
		SetUp();
		writefile(bin / "zip",
		    "#!/bin/sh\ncase \"$6\" in */up.zip) " + c.zip +
			";; esac\nexec /usr/bin/zip \"$@\"\n");
		chmod((bin / "zip").c_str(), 0755);
		std::string program = bin / "zip";
		zipprog = program.c_str();
		replacer = c.rep;
		std::string before = readfile(dir / "up.zip");
		run();
		EXPECT_EQ(logs(), sv{c.log});
		EXPECT_EQ(names(), (sv{"file_id.diz", "readme.txt"}));
		std::string after = readfile(dir / "up.zip");
		if (c.rewritten) {
			EXPECT_EQ(after.size(), before.size());
			EXPECT_NE(after.find("REWRITTEN!!!"),
			    std::string::npos);
		} else if (c.zip == ":") {
			EXPECT_EQ(after, before);
		}
		expectclean();
	}
}

TEST_F(door2, DirectoriesOfDoorsThatDidNotEnd)
{
	// Two doors were killed here, one is still at work (it holds its
	// directory's lock), and a file merely has a door's kind of name:
	// the run removes the two, says so, and leaves the others. As root
	// it clears another user's too.
	for (const char *d :
	    {".nimbrel-AAAAAA", ".nimbrel-BBBBBB", ".nimbrel-CCCCCC"})
		ASSERT_EQ(mkdir((dir / d).c_str(), 0700), 0);
	if (geteuid() == 0) {
		ASSERT_EQ(chown((dir / ".nimbrel-BBBBBB").c_str(), 65534,
			      65534),
		    0);
	}
	writefile(dir / ".nimbrel-AAAAAA/new1.zip", "half an archive");
	writefile(dir / ".nimbrel-AAAAAA/advert.txt", "an ad");
	writefile(dir / ".nimbrel-DDDDDD", "a file");
	int held = open((dir / ".nimbrel-CCCCCC").c_str(), O_RDONLY);
	ASSERT_EQ(flock(held, LOCK_EX), 0);
	run();
	close(held);
	sv l = logs();
	std::sort(l.begin(), l.end());
	EXPECT_EQ(l,
	    (sv{"Nimbrel: removed .nimbrel-AAAAAA, which a door that did not "
		"end left beside up.zip",
		"Nimbrel: removed .nimbrel-BBBBBB, which a door that did not "
		"end left beside up.zip"}));
	EXPECT_EQ(listdir(dir.path),
	    (sv{".nimbrel-CCCCCC", ".nimbrel-DDDDDD", ".packtmp", "up.zip"}));
	EXPECT_EQ(names(), (sv{"file_id.diz", "readme.txt", "advert.txt"}));
}

TEST_F(door2, ArchivesOwnDescriptionThatItCannotRead)
{
	// Another door has extended the description since the host extracted
	// it, and the door cannot read the archive's own whole: encrypted,
	// packed in a way it lacks, or damaged. It leaves the description as
	// it is rather than lose that door's line or pass damage on.
	const std::string own = std::string(600, 'o') + "\nother door\n";
	struct {
		const char *what;
		sv zip; // how the archive's own is packed, before its name
		bool damage;
	} cases[] = {
	    {"encrypted", {"-qqP", "pass"}, false},
	    {"packed with bzip2", {"-qqZ", "bzip2"}, false},
	    {"stored and then damaged", {"-qq0"}, true},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.what);
		TearDown();
		SetUp();
		writefile(dir / "file_id.diz", own);
		sv argv = {"/usr/bin/zip"};
		argv.insert(argv.end(), c.zip.begin(), c.zip.end());
		argv.insert(argv.end(), {"up.zip", "file_id.diz"});
		ASSERT_EQ(runcmd(argv, opts()).status, 0);
		unlink((dir / "file_id.diz").c_str());
		if (c.damage) {
			std::string z = readfile(dir / "up.zip");
			size_t at = z.find("other door");
			ASSERT_NE(at, std::string::npos);
			z[at] = 'O';
			writefile(dir / "up.zip", z);
		}
		// The mark of "ORIGINAL DIZ\n", the extracted one.
		ASSERT_EQ(setxattr((dir / "up.zip").c_str(),
			      "user.nimbrel.superseded", "4a172684:13", 11, 0),
		    0);
		std::string before = zipentry(dir / "up.zip", "file_id.diz");
		run();
		EXPECT_EQ(logs(),
		    (sv{"Nimbrel: another door has extended file_id.diz of "
			"up.zip since ./.packtmp/file_id.diz was extracted; "
			"the "
			"archive's own is extended",
			"Nimbrel: the door cannot read file_id.diz of up.zip "
			"(encrypted, or packed in a way it lacks); its "
			"description is left as it is"}));
		EXPECT_EQ(names(),
		    (sv{"file_id.diz", "readme.txt", "advert.txt"}));
		expectclean();
	}
}

// The marks an archive carries: the first (the description as uploaded,
// which a host extracts before any door runs) and the newest, supersededmax
// in all, oldest first, the description this run replaced last; a
// description whose zip failed is no mark.
TEST_F(door2, TheMarksTheArchiveCarries)
{
	auto marks = [&] {
		char buf[4096];
		ssize_t n = getxattr((dir / "up.zip").c_str(),
		    "user.nimbrel.superseded", buf, sizeof buf);
		return n < 0 ? std::string() : std::string(buf, (size_t)n);
	};
	std::vector<std::string> words;
	for (int i = 1; i <= 64; i++)
		words.push_back(std::string("0000000") + (char)('a' + i % 6) +
		    ":" + std::to_string(i));
	auto joined = [&](size_t from) {
		std::string v = words[0];
		for (size_t i = from; i < words.size(); i++)
			v += " " + words[i];
		return v;
	};
	std::string all = joined(1);
	ASSERT_EQ(setxattr((dir / "up.zip").c_str(), "user.nimbrel.superseded",
		      all.data(), all.size(), 0),
	    0);
	run();
	EXPECT_EQ(marks(), joined(2) + " 4a172684:13");

	// A description the door could not add replaces nothing.
	TearDown();
	SetUp();
	tmpdir bin;
	writefile(bin / "zip",
	    "#!/bin/sh\nfor a; do case \"$a\" in */file_id.diz) exit 12;; "
	    "esac; done\nexec /usr/bin/zip \"$@\"\n");
	chmod((bin / "zip").c_str(), 0755);
	std::string program = bin / "zip";
	zipprog = program.c_str();
	run();
	EXPECT_EQ(logs(),
	    sv{"Nimbrel: zip failed with status 12 (zip has nothing to do) "
	       "adding file_id.diz to up.zip; only the advertisement is "
	       "added"});
	EXPECT_EQ(names(), (sv{"file_id.diz", "readme.txt", "advert.txt"}));
	EXPECT_EQ(marks(), "");
}

} // namespace

namespace {

TEST(Workspace, AclsWhoseLossWouldWidenAccess)
{
	// The ACLs setfacl writes, in their attribute's bytes: dropping one
	// widens access only where the mask grants the owning group more
	// than its own entry.
	tmpdir dir;
	std::string f = dir / "f";
	struct {
		const char *acl;
		bool widens;
	} cases[] = {
	    {"u:nobody:r", false},             // mask r, group r
	    {"g:nogroup:rw,g::r,m::rw", true}, // mask rw, group r
	    {"u:nobody:rw,g::rw", false},
	    {"m::-,g::r", false}, // the mask narrows the group
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.acl);
		writefile(f, "");
		ASSERT_EQ(chmod(f.c_str(), 0640), 0);
		if (runcmd({"/usr/bin/setfacl", "-n", "-m", c.acl, f}).status !=
		    0)
			GTEST_SKIP() << "no ACLs here (setfacl, from the acl "
					"package)";
		char v[256];
		ssize_t n =
		    getxattr(f.c_str(), "system.posix_acl_access", v, sizeof v);
		ASSERT_GT(n, 0);
		EXPECT_EQ(aclwidens(std::string(v, (size_t)n)), c.widens);
		unlink(f.c_str());
	}
	EXPECT_TRUE(aclwidens(""));
	EXPECT_TRUE(aclwidens(std::string("\x02\0\0\0\x01\0", 6)));
}

} // namespace
