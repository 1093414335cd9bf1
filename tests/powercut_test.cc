// Power cuts under the door, on real ext4 and XFS file systems, made the
// way their own tests make them: the file system on a loop device is shut
// down with EXT4_IOC_SHUTDOWN and EXT4_GOING_FLAGS_NOLOGFLUSH (XFS's
// XFS_IOC_GOINGDOWN and XFS_FSOP_GOING_FLAGS_NOLOGFLUSH, the same numbers),
// so that its image holds what had reached the disk and nothing that was
// still in memory. A copy of the image is then checked with e2fsck -fy
// (XFS replays its log as it mounts) and mounted read-only, as the disk
// would be found when the power comes back, and the upload on it is
// compared entry by entry with the original.

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "io.h"
#include "nimbrel.h"
#include "testutil.h"
#include "workspace.h"

namespace {

using sv = std::vector<std::string>;

// From the kernel's fs/ext4/ext4.h, which no installed header carries;
// XFS's shutdown has the same number and flag.
constexpr unsigned long ext4shutdown = _IOR('X', 125, unsigned int);
constexpr unsigned int nologflush = 2;

// The file systems the cuts are made on.
const char *const kinds[] = {"ext4", "xfs"};

// What the upload holds: entry names and bytes.
using entries = std::map<std::string, std::string>;

const std::string original = "ORIGINAL\n";
const std::string drawn = "+ drawn line +\n";
const std::string advert = "an advertisement\n";

// A file system of kind (ext4, xfs) on a loop device of its own, mounted
// at mnt; why says what failed when the machine cannot make one.
struct cutdisk {
	tmpdir t;
	std::string img = t / "disk.img", mnt = t / "mnt", seen = t / "seen";
	std::string kind, dev, why;
	bool mounted = false, seenmounted = false;

	explicit cutdisk(const std::string &k) : kind(k)
	{
		mkdir(mnt.c_str(), 0755);
		mkdir(seen.c_str(), 0755);
		if (geteuid() != 0) {
			why = "needs root for a loop device and mount";
			return;
		}
		if (access("/dev/loop-control", W_OK) < 0) {
			why = "no loop devices here (/dev/loop-control)";
			return;
		}
		if (kind == "xfs" && access("/sbin/mkfs.xfs", X_OK) < 0) {
			why = "no mkfs.xfs here (xfsprogs)";
			return;
		}
		// XFS takes 300 MB at the least; the image is sparse.
		if (!step({"/usr/bin/truncate", "-s",
			kind == "xfs" ? "320M" : "128M", img}) ||
		    !(kind == "xfs"
			    ? step({"/sbin/mkfs.xfs", "-q", "-f", img})
			    : step({"/sbin/mkfs.ext4", "-q", "-F", "-b", "4096",
				  "-E", "lazy_itable_init=0,lazy_journal_init=0",
				  img})))
			return;
		runresult r =
		    runcmd({"/sbin/losetup", "--find", "--show", img});
		if (r.status != 0 || r.out.empty()) {
			why = "losetup cannot attach an image: " + r.out;
			return;
		}
		dev = r.out.substr(0, r.out.find('\n'));
		mounted = step({"/bin/mount", dev, mnt});
	}
	~cutdisk()
	{
		if (seenmounted)
			runcmd({"/bin/umount", seen});
		if (mounted)
			runcmd({"/bin/umount", mnt});
		if (!dev.empty())
			runcmd({"/sbin/losetup", "-d", dev});
	}
	bool step(const sv &argv)
	{
		runresult r = runcmd(argv);
		if (r.status != 0)
			why = argv[0] + " failed: " + r.out;
		return r.status == 0;
	}
	// Everything so far on the disk: the state before the run.
	void settle()
	{
		int fd = open(mnt.c_str(), O_RDONLY | O_DIRECTORY);
		ASSERT_GE(fd, 0);
		EXPECT_EQ(syncfs(fd), 0);
		close(fd);
	}
	// The power fails. With commit, a journal commit comes first, as
	// an unrelated fsync anywhere on the disk (or the periodic commit)
	// makes one.
	void cut(bool commit)
	{
		if (commit) {
			int fd = open((mnt + "/unrelated").c_str(),
			    O_WRONLY | O_CREAT | O_APPEND, 0644);
			EXPECT_EQ(write(fd, "u", 1), 1);
			EXPECT_EQ(fsync(fd), 0);
			close(fd);
		}
		int fd = open(mnt.c_str(), O_RDONLY | O_DIRECTORY);
		unsigned int flags = nologflush;
		EXPECT_EQ(ioctl(fd, ext4shutdown, &flags), 0);
		close(fd);
	}
	// The disk as the power finds it when it comes back: the image
	// copied, checked and repaired by e2fsck, mounted read-only; the
	// path of the mount.
	std::string recover()
	{
		EXPECT_EQ(runcmd({"/bin/umount", mnt}).status, 0);
		mounted = false;
		EXPECT_EQ(runcmd({"/sbin/losetup", "-d", dev}).status, 0);
		dev.clear();
		std::string copy = t / "after.img";
		EXPECT_EQ(runcmd({"/bin/cp", "--sparse=always", img, copy})
			      .status,
		    0);
		// 0: clean, 1: errors mended; 4 and up: left damaged. XFS
		// replays its log as it mounts (the copy, then, read-write),
		// and xfs_repair refuses a log not yet replayed.
		runopts quiet;
		quiet.errpath = "/dev/null";
		if (kind == "ext4") {
			int fsck =
			    runcmd({"/sbin/e2fsck", "-fy", copy}, quiet).status;
			EXPECT_LT(fsck, 4)
			    << "e2fsck left the file system damaged";
		}
		// XFS replays its log only on a device it may write: the copy.
		// It has the disk's UUID, which XFS refuses while the disk is
		// still mounted anywhere, as it is in the mount namespace of
		// any process that unshared its mounts (another test) until it
		// ends.
		seenmounted =
		    runcmd({"/bin/mount", "-o",
			       kind == "xfs" ? "loop,nouuid" : "ro,loop", copy,
			       seen})
			.status == 0;
		EXPECT_TRUE(seenmounted);
		return seen;
	}
};

// The upload, made once: a large stored entry (its blocks are what a lost
// write loses), a compressed one, a small one and the description.
struct upload {
	tmpdir src;
	std::string zip = src / "orig.zip";
	entries want;
	upload()
	{
		std::mt19937 rnd(20261225);
		std::string big(10 << 20, '\0');
		for (char &c : big)
			c = (char)rnd();
		std::string text;
		for (int i = 0; i < 4000; i++)
			text += "line " + std::to_string(i) + " of the notes\n";
		want = {{"file_id.diz", original}, {"big.bin", big},
		    {"notes.txt", text}, {"readme.txt", "readme\n"}};
		for (const auto &[name, bytes] : want)
			writefile(src / name, bytes);
		runopts o;
		o.dir = src.path;
		EXPECT_EQ(runcmd({"/usr/bin/zip", "-qq", "-n", ".bin", zip,
				     "file_id.diz", "big.bin", "notes.txt",
				     "readme.txt"},
			      o)
			      .status,
		    0);
	}
};

// What a power cut can leave of the upload.
enum kept {
	asbefore, // the archive as it was, byte for byte
	withboth, // every original entry, byte for byte, and both additions
	damaged,  // anything else: missing, empty, cut or changed
};

const char *keptname(kept k)
{
	return k == asbefore ? "as before"
	    : k == withboth  ? "with both"
			     : "damaged";
}

kept look(const upload &u, const std::string &path)
{
	struct stat st;
	if (lstat(path.c_str(), &st) < 0 || !S_ISREG(st.st_mode))
		return damaged;
	if (readfile(path) == readfile(u.zip))
		return asbefore;
	if (runcmd({"/usr/bin/unzip", "-tqq", path}).status != 0)
		return damaged;
	for (const auto &[name, bytes] : u.want)
		if (name != "file_id.diz" && zipentry(path, name) != bytes)
			return damaged;
	sv names = zipnames(path);
	if (names.size() != u.want.size() + 1 ||
	    zipentry(path, "file_id.diz") != original + drawn ||
	    zipentry(path, "ad.txt") != advert)
		return damaged;
	return withboth;
}

// A run to cut the power under: a disk of kind with the upload in a
// working directory as the host leaves it, all of it on the disk, and
// the host that serves the door there. Throws when the machine cannot
// make the disk.
struct cutrun {
	cutdisk d;
	std::string work = d.mnt + "/work";
	emucfg c;
	cutrun(const upload &u, const std::string &kind) : d(kind)
	{
		if (!d.why.empty())
			throw std::runtime_error(d.why);
		mkdir(work.c_str(), 0755);
		mkdir((work + "/.packtmp").c_str(), 0755);
		writefile(work + "/.packtmp/file_id.diz", original);
		EXPECT_EQ(runcmd({"/bin/cp", u.zip, work + "/up.zip"}).status,
		    0);
		d.settle();
		c.node = uniquenode();
		c.strvals[129] = "up.zip";
	}
	// The upload as the power finds it when it comes back.
	std::string recovered() { return d.recover() + "/work/up.zip"; }
};

struct powercut : ::testing::Test {
	upload u;
	tmpdir etc;       // the configuration and template, off the disk
	std::string kind; // the file system the cuts are made on

	// Runs cuts on each kind of file system the machine can make;
	// skipped, with the reasons, where it can make none.
	void forkinds(const std::function<void()> &cuts)
	{
		std::string skips;
		int ran = 0;
		for (const char *k : kinds) {
			SCOPED_TRACE(k);
			kind = k;
			cutdisk d(k);
			if (!d.why.empty()) {
				skips +=
				    std::string(skips.empty() ? "" : "; ") + k +
				    ": " + d.why;
				continue;
			}
			cuts();
			ran++;
		}
		if (!skips.empty())
			RecordProperty("skipped", skips);
		if (!ran)
			GTEST_SKIP() << skips;
	}

	void SetUp() override
	{
		writefile(etc / "ad.txt", advert);
		writefile(etc / "nimbrel.cfg",
		    "yes\nyes\nad.txt\nfree\n~\n~\n~\n" + etc / "ad.txt" +
			"\n~\n" + drawn + "~\n");
	}
	sv doorargs(const emucfg &c) { return {c.node, etc / "nimbrel.cfg"}; }
	// The door's whole run on r's disk, served by r's host.
	void run(const cutrun &r)
	{
		emuthread emu(r.c);
		rundoor(doorargs(r.c), r.work);
		emu.join();
	}
	void cuteachstep();
	void cutatrandom();
};

// Cuts the power while the host answers the request whose status text
// is status (the door waits for the answer: nothing of its own moves).
kept cutatstatus(powercut &p, const char *status, bool commit)
{
	cutrun r(p.u, p.kind);
	bool cut = false;
	r.c.script = [&](int, const doormsg &req, doormsg *) {
		bool at = *status ? req.command == DD_CHANGESTATUS &&
			std::string(req.str) == status
				  : req.command == DD_CLOSE;
		if (!cut && at) {
			r.d.cut(commit);
			cut = true;
		}
		return -1;
	};
	p.run(r);
	EXPECT_TRUE(cut) << "the run never reached " << status;
	return look(p.u, r.recovered());
}

// A file of /proc, or "" when its process has gone meanwhile (a read
// then fails with ESRCH).
std::string procfile(const std::string &path)
{
	int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
	char buf[4096];
	ssize_t n = fd < 0 ? -1 : dd_readall(fd, buf, sizeof buf);
	if (fd >= 0)
		close(fd);
	return n > 0 ? std::string(buf, (size_t)n) : "";
}

// The pid of the one child of parent, or 0.
pid_t childof(pid_t parent)
{
	return (pid_t)atol(procfile("/proc/" + std::to_string(parent) +
	    "/task/" + std::to_string(parent) + "/children")
			       .c_str());
}

char state(pid_t pid)
{
	std::string all = procfile("/proc/" + std::to_string(pid) + "/stat");
	size_t close = all.rfind(')');
	return close == std::string::npos || close + 2 >= all.size()
	    ? 0
	    : all[close + 2];
}

// Cuts the power just after the door's syscall (its first call, under
// strace, is followed by a SIGSTOP; the call itself completes).
kept cutaftercall(powercut &p, const std::string &call, bool commit)
{
	cutrun r(p.u, p.kind);
	emuthread emu(r.c);
	// strace says when the door has stopped for the signal it sent;
	// the door also stops for strace itself as it starts.
	std::string said = r.d.t / "strace.out";
	sv argv = {"/usr/bin/strace", "-o", said, "-e", "trace=" + call, "-e",
	    "inject=" + call + ":signal=STOP:when=1", NIMBREL_DOOR};
	for (const std::string &a : p.doorargs(r.c))
		argv.push_back(a);
	// Made before the fork: the host's thread may hold the allocator.
	std::vector<char *> v;
	for (std::string &a : argv)
		v.push_back(a.data());
	v.push_back(nullptr);
	deadline limit;
	pid_t tracer = fork();
	if (tracer == 0) {
		if (chdir(r.work.c_str()) < 0)
			_exit(126);
		int null = open("/dev/null", O_WRONLY);
		dup2(null, 1);
		execv(v[0], v.data());
		_exit(127);
	}
	bool stopped = false;
	pid_t door = 0;
	while (limit.left() > 0) {
		// strace's own helpers come and go before the door is its
		// child: looked up anew each time.
		if (pid_t now = childof(tracer))
			door = now;
		char s = door ? state(door) : 0;
		if ((s == 't' || s == 'T') &&
		    readfile(said).find("--- stopped by SIGSTOP ---") !=
			std::string::npos) {
			stopped = true;
			break;
		}
		int st;
		if (waitpid(tracer, &st, WNOHANG) == tracer) {
			tracer = 0;
			break;
		}
		usleep(1000);
	}
	EXPECT_TRUE(stopped) << "the door never made its " << call;
	if (stopped)
		r.d.cut(commit);
	if (door)
		kill(door, SIGKILL);
	if (tracer)
		waitchild(tracer, limit);
	emu.join();
	return look(p.u, r.recovered());
}

// Cuts the power ms milliseconds into the door's run.
kept cutafter(powercut &p, int ms, bool commit)
{
	cutrun r(p.u, p.kind);
	{
		emuthread emu(r.c);
		std::thread run([&] { rundoor(p.doorargs(r.c), r.work); });
		usleep((useconds_t)ms * 1000);
		r.d.cut(commit);
		run.join();
		emu.join();
	}
	return look(p.u, r.recovered());
}

// The old way of putting the new archive in place: the two names
// exchanged, the new archive's data left to the kernel's writeback.
putresult exchangenoflush(workspace *w, int fd, int *err)
{
	close(fd);
	if (renameat2(AT_FDCWD, w->out.c_str(), AT_FDCWD, w->target.c_str(),
		RENAME_EXCHANGE) == 0)
		return putdone;
	*err = errno;
	return putfailed;
}

TEST_F(powercut, LargeCutAtEachStepOfTheRun)
{
	forkinds([&] { cuteachstep(); });
}

void powercut::cuteachstep()
{
	// The controls: what the test must see fail. Writeback may save the
	// data by chance (a sync(2) elsewhere on the machine), so each may
	// take three tries; one loss shows that the method sees it.
	bool lost = false;
	for (int i = 0; i < 3 && !lost; i++) {
		// A file written and renamed to its name, no flush.
		cutdisk d(kind);
		std::string data = readfile(u.zip);
		writefile(d.mnt + "/file.new", data);
		ASSERT_EQ(rename((d.mnt + "/file.new").c_str(),
			      (d.mnt + "/file").c_str()),
		    0);
		d.cut(true);
		lost = readfile(d.recover() + "/file") != data;
	}
	EXPECT_TRUE(lost) << "an unflushed rename survived every cut";

	lost = false;
	for (int i = 0; i < 3 && !lost; i++) {
		// The door with the old exchange, cut once it has ended.
		cutrun old(u, kind);
		std::vector<std::string> log;
		std::string node = old.c.node, cfg = etc / "nimbrel.cfg";
		runopts o;
		o.dir = old.work;
		runresult r = runinchild(
		    [&] {
			    replacer = exchangenoflush;
			    char *argv[] = {(char *)"bnimbrel", node.data(),
				cfg.data(), nullptr};
			    return doorrun(3, argv);
		    },
		    old.c, o, &log);
		EXPECT_EQ(r.status, 68);
		EXPECT_EQ(look(u, old.work + "/up.zip"), withboth);
		old.d.cut(true);
		kept k = look(u, old.recovered());
		lost = k == damaged;
	}
	EXPECT_TRUE(lost) << "the exchange without a flush survived every cut";

	// Each step, cut as it is and after a journal commit: before the
	// one rename the upload is the archive as it was; once the door has
	// made the rename durable, it has both additions; in between
	// either.
	struct step {
		const char *name;
		bool atstatus;    // at the request that sets this status text
				  // (empty: the close request), else just
		const char *what; // after the first of these syscalls
		std::vector<kept> may;
	};
	const std::vector<kept> before = {asbefore}, after = {withboth},
				either = {asbefore, withboth};
	const step steps[] = {
	    {"at its first status text, nothing done yet", true,
		"Nimbrel: Loading", before},
	    {"as the advertisement's addition starts", true, "Nimbrel: Arc Add",
		before},
	    {"as the description's addition starts", true, "Nimbrel: Diz Add",
		before},
	    {"once zip has ended", false, "wait4", before},
	    {"after the new archive's flush, before its rename", false,
		"fdatasync", before},
	    {"after the rename, before the directory's flush", false,
		"rename,renameat,renameat2", either},
	    {"after the directory's flush", false, "fsync", after},
	    {"at the close request, the work done", true, "", after},
	};
	for (const step &s : steps)
		for (bool commit : {false, true}) {
			SCOPED_TRACE(std::string(s.name) +
			    (commit ? ", after a journal commit" : ""));
			kept k = s.atstatus
			    ? cutatstatus(*this, s.what, commit)
			    : cutaftercall(*this, s.what, commit);
			EXPECT_NE(std::find(s.may.begin(), s.may.end(), k),
			    s.may.end())
			    << "the upload is " << keptname(k);
		}
}

TEST_F(powercut, LargeCutAtRandomMoments)
{
	forkinds([&] { cutatrandom(); });
}

void powercut::cutatrandom()
{
	// How long a run takes here, then cuts anywhere in it.
	cutrun r(u, kind);
	long long start = dd_nowms();
	run(r);
	int took = (int)(dd_nowms() - start);
	std::mt19937 rnd(1225);
	std::map<kept, int> seen;
	for (int i = 0; i < 10; i++) {
		int ms = (int)(rnd() % (unsigned)(took + 20));
		bool commit = rnd() % 2;
		SCOPED_TRACE("cut at " + std::to_string(ms) + " ms of " +
		    std::to_string(took) + (commit ? ", after a commit" : ""));
		kept k = cutafter(*this, ms, commit);
		EXPECT_NE(k, damaged);
		seen[k]++;
	}
	RecordProperty("asbefore", seen[asbefore]);
	RecordProperty("withboth", seen[withboth]);
}

} // namespace
