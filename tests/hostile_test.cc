// Hostile hosts and hostile uploads, each with the outcome the door must
// give. The uploads' table is also the robustness page, doc/robustness.md:
// the test fails when the page and the table differ (NIMBREL_WRITE_DOCS=1
// rewrites it).

#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <sstream>
#include <random>
#include <thread>
#include <algorithm>
#include <filesystem>
#include <functional>

#include "hostrun.h"
#include "io.h"

namespace {

using ::testing::HasSubstr;

using sv = std::vector<std::string>;

// The archive is whole, its own entries are intact, and it gained no more
// than the two additions.
void expectsound(hostrun &h)
{
	// unzip -t reads each entry and compares its CRC, so status 0 means that none is cut or
	// damaged, the new ones included.
	EXPECT_EQ(runcmd({"/usr/bin/unzip", "-tqq", h.zip()}).status, 0);
	sv names = zipnames(h.zip());
	// Stops before names[0] and names[1] are read from a shorter list. An ASSERT leaves only this
	// function: the caller's later checks still run.
	ASSERT_GE(names.size(), 2u);
	// The upload must have started with these two entries in this order. Rows that make an upload
	// with other names or another order check it themselves and do not call this.
	EXPECT_EQ(names[0], "file_id.diz");
	EXPECT_EQ(names[1], "readme.txt");
	// Extending the description replaces its entry and adds none, so two additions bring at most
	// one new name: 2 + 1 = 3. A run that ended early may leave only two.
	EXPECT_LE(names.size(), 3u);
	EXPECT_EQ(zipentry(h.zip(), "readme.txt"), "readme\n");
	EXPECT_TRUE(h.clean()) << ::testing::PrintToString(listdir(h.dir.path));
}

// Adds nothing to hostrun; TEST_F takes the suite's name from the class, so the tests below are
// reported under hostile.
struct hostile : hostrun {};

// Runs the door 40 times, four kinds of misbehaviour at each of ten requests. Since a run may
// break off anywhere, expectsound asks only that the archive is whole and holds no more than the
// additions, not that both were made.
TEST_F(hostile, HostsThatMisbehaveAtEveryRequest)
{
	// A whole run is 10 requests: status, three values, the intro line,
	// two status texts each with its line, the close.
	struct kind {
		const char *name;
		// Sets the misbehaviour for request k, counted from 1.
		std::function<void(emucfg &, int)> set;
		// Gives the exit status expected when request k is the one that goes wrong, as the close
		// request can differ from the others.
		std::function<int(int)> status;
	};
	std::vector<kind> kinds = {
	    {"closes the link", [](emucfg &c, int k) { c.closeat = k; },
		[](int) { return 0; }},
	    {"answers short",
		[](emucfg &c, int k) {
			// A short answer to requests 1 to 9 still lets the run end with 68. At request 10, the
			// close, the door ends with the number of bytes it got, so shortlen 10 gives status
			// 10.
			c.shortat = k;
			c.shortlen = 10;
		},
		[](int k) { return k == 10 ? 10 : 68; }},
	    {"sends no terminator", [](emucfg &c, int k) { c.notermat = k; },
		[](int) { return 68; }},
	    {"answers in two parts", [](emucfg &c, int k) { c.splitat = k; },
		[](int) { return 68; }},
	};
	for (const kind &kd : kinds) {
		for (int k = 1; k <= 10; k++) {
			SCOPED_TRACE(std::string(kd.name) + " at request " +
			    std::to_string(k));
			// The reset comes before set, so that the setting goes onto a fresh fixture and each
			// of the 40 runs starts from the same upload.
			reset();
			kd.set(host, k);
			runresult r = run();
			EXPECT_EQ(r.status, kd.status(k));
			EXPECT_EQ(r.out, "");
			expectsound(*this);
		}
	}
}

TEST_F(hostile, SlowHost)
{
	host.slowms = 150;
	runresult r = run();
	EXPECT_EQ(r.status, 68);
	// expectsound would also accept an archive with two entries. A slow host must not cost the
	// advertisement, so all three are asked for here.
	EXPECT_EQ(zipnames(zip()).size(), 3u);
	expectsound(*this);
}

// One bad input: what it is, what the door does with it, and the check.
struct badinput {
	// Names the row in a failure's trace and is the left column of the robustness page, so it must
	// read the same on each run: no temporary paths or random text.
	std::string input;
	// The right column of the page. It is prose that nothing compares with check, so the two have
	// to be changed together, and the page rewritten.
	std::string outcome;
	// Runs after the fixture's reset and before the door. It may change the upload, the extracted
	// description, the configuration or the host's answers.
	std::function<void(hostrun &)> setup;
	// Runs after the door has ended and gets its status and output; the archive and the host's log
	// are read from the fixture.
	std::function<void(hostrun &, const runresult &)> check;
	// Made while the table is built, before any fixture is set up, so it cannot hold a path or
	// value of the run it is for.
	runopts opts = {};
	bool large =
	    false; // hundreds of megabytes or a million lines: labelled long
	bool root =
	    false; // needs a second user: run only when tests run as root
};

// Repeats whole units until at least bytes are there, so the result may run over by less than one
// unit. bigfile(200000, "diz\n") is exactly 50,000 lines; bigfile(20, "abc") would be 21 bytes.
// The unit must not be empty, or the loop would not end.
std::string bigfile(size_t bytes, const std::string &unit)
{
	std::string s;
	while (s.size() < bytes)
		s += unit;
	return s;
}

// Writes unit over and over, about bytes of it; returns how many times.
size_t writebig(const std::string &path, size_t bytes, const std::string &unit)
{
	// The block holds whole units only, so the division below is exact. For the 13 bytes of "@UN
	// was here\n" it is 80,660 units or 1,048,580 bytes, the first multiple past 1 MiB.
	std::string block = bigfile(1 << 20, unit);
	FILE *f = fopen(path.c_str(), "w");
	size_t units = 0;
	// Whole blocks are written, so the file may pass the size asked for. With the 13-byte unit and
	// 100 MiB, 100 blocks are needed, which makes 8,066,000 units.
	for (size_t n = 0; n < bytes; n += block.size()) {
		fwrite(block.data(), 1, block.size(), f);
		units += block.size() / unit.size();
	}
	fclose(f);
	return units;
}

runopts smallmemory()
{
	runopts o;
#ifndef NIMBREL_SANITIZED // the sanitizers' shadow memory needs far more
	// 64 MiB is 67,108,864 bytes, well under the 100 and 200 MiB files that the rows with this
	// limit feed the door. A door that read such a file into memory as a whole could not finish.
	o.aslimit = 64ll << 20;
#endif
	return o;
}

// Files the door writes stop at 64 KiB, as on a full disk; zip's copy of
// the small archive still fits.
runopts fsizelimit()
{
	runopts o;
	// 64 << 10 is 65,536 bytes. The limit holds for each file and not for their sum, so one of the
	// door's files can fail while the other is written.
	o.fsizelimit = 64 << 10;
	return o;
}

// The line the door draws for the description, its macros expanded. The node is read at each call,
// so a row that changed it in setup gets the changed text here.
std::string added(hostrun &h)
{
	return "+ Jane Doe on node " + h.host.node + " +\n";
}

// What holds for a run that reached its end: status 68, nothing printed and a sound archive.
// Through expectsound it needs an upload that starts with file_id.diz and readme.txt.
void ok(hostrun &h, const runresult &r)
{
	EXPECT_EQ(r.status, 68);
	EXPECT_EQ(r.out, "");
	expectsound(h);
}

void bothadded(hostrun &h, const runresult &r)
{
	// ok allows for a missing addition; the exact list below does not. It also shows that the
	// extended description keeps its place at the front while the advertisement goes last.
	ok(h, r);
	EXPECT_EQ(zipnames(h.zip()),
	    (sv{"file_id.diz", "readme.txt", "ad.txt"}));
	EXPECT_EQ(zipentry(h.zip(), "file_id.diz"), "ORIGINAL\n" + added(h));
}

// The archive's own description is left as it was: nothing extracted.
void keptdiz(hostrun &h, const runresult &r)
{
	// The advertisement must be there all the same: a description that cannot be used costs only
	// its own line.
	ok(h, r);
	EXPECT_EQ(zipnames(h.zip()),
	    (sv{"file_id.diz", "readme.txt", "ad.txt"}));
	EXPECT_EQ(zipentry(h.zip(), "file_id.diz"), "ORIGINAL\n");
}

// The names of the top-level entries that are the description in any
// letter case.
sv descriptions(hostrun &h)
{
	// "file_id.diz" has 11 characters, so docs/FILE_ID.DIZ with its 16 is not counted. The
	// archive's order and spelling are kept, which lets a row check under which name the
	// description ended up.
	sv v;
	for (const std::string &n : zipnames(h.zip()))
		if (n.size() == 11 && strcasecmp(n.c_str(), "file_id.diz") == 0)
			v.push_back(n);
	return v;
}

// The line the host's log got, if any.
std::string logged(hostrun &h)
{
	// Returns the first such line as the host recorded it, with the writelog prefix, the quotes
	// and the escapes. logs gives all of them, unquoted.
	for (const std::string &l : h.log)
		if (l.rfind("writelog", 0) == 0)
			return l;
	return "";
}

// Every line the host's log got, as the door wrote them.
// The working directory, every link resolved, as zip names files in it.
std::string realdir(hostrun &h)
{
	// With a null second argument realpath allocates the result, which is freed below. It returns
	// null on failure, and then the text is empty.
	char *p = realpath(h.dir.path.c_str(), nullptr);
	std::string r = p ? p : "";
	free(p);
	return r;
}

// Gives the host's log lines in order, unquoted, so that comparing with a full list checks their
// text, their number and their order at once. The 13 is the length of "writelog str=".
sv logs(hostrun &h)
{
	sv v;
	for (const std::string &l : h.log)
		if (l.rfind("writelog str=", 0) == 0)
			v.push_back(dd_unquote(l.substr(13)));
	return v;
}

// The host's log line for the advertisement or the description that the
// door could not write, and why.
std::string adunwritten(const std::string &why)
{
	// Must match the door's message letter for letter. ad.txt and up.zip are fixed in it, so it
	// suits only rows that leave the name pattern and the upload's name alone.
	return "Nimbrel: the advertisement ad.txt cannot be written (" + why +
	    "); it is not added to up.zip";
}

std::string dizunwritten(const std::string &why)
{
	return "Nimbrel: the description file_id.diz cannot be written (" +
	    why + "); it is not added to up.zip";
}

// The description was not extracted as a regular file: the archive's own
// is kept, and the host's log says why.
std::function<void(hostrun &, const runresult &)> keptdizas(
    const std::string &why)
{
	// why is captured by value: the returned function is kept in the table and called long after
	// this one has returned and its argument is gone.
	return [why](hostrun &h, const runresult &r) {
		keptdiz(h, r);
		// A list of exactly one line: a second message, such as one about the advertisement, would
		// fail the row too.
		EXPECT_EQ(logs(h),
		    sv{"Nimbrel: ./.packtmp/file_id.diz cannot be read (" +
			why + "); the archive's own description is kept"});
	};
}

// The description could not be written: the archive keeps its own, and
// the host's log says why.
std::function<void(hostrun &, const runresult &)> dizleftout(
    const std::string &why)
{
	return [why](hostrun &h, const runresult &r) {
		// keptdiz also asks for ad.txt, so this check fits only failures that strike the
		// description alone.
		keptdiz(h, r);
		EXPECT_EQ(logs(h), sv{dizunwritten(why)});
	};
}

// The advertisement could not be written: it is left out, the host's log
// says why, and the description line is added.
std::function<void(hostrun &, const runresult &)> adleftout(
    const std::string &why)
{
	return [why](hostrun &h, const runresult &r) {
		ok(h, r);
		// The exact list shows that no cut or empty ad.txt went in, which the upper bound in
		// expectsound would let pass.
		EXPECT_EQ(zipnames(h.zip()), (sv{"file_id.diz", "readme.txt"}));
		EXPECT_EQ(zipentry(h.zip(), "file_id.diz"),
		    "ORIGINAL\n" + added(h));
		EXPECT_EQ(logs(h), sv{adunwritten(why)});
	};
}

// Neither of the door's files could be written: the archive is as it was,
// and the host's log says why of each.
std::function<void(hostrun &, const runresult &)> neitheradded(
    const std::string &why)
{
	return [why](hostrun &h, const runresult &r) {
		ok(h, r);
		EXPECT_EQ(zipnames(h.zip()), (sv{"file_id.diz", "readme.txt"}));
		EXPECT_EQ(zipentry(h.zip(), "file_id.diz"), "ORIGINAL\n");
		// The order counts: the advertisement is reported first, then the description. One failure
		// does not keep the door from trying, and reporting, the other.
		EXPECT_EQ(logs(h), (sv{adunwritten(why), dizunwritten(why)}));
	};
}

using files = std::vector<std::pair<std::string, std::string>>;
const std::string readme = "readme\n";

// Makes the upload with Python's zipfile, which writes entries of one name
// twice as other tools can (after empties empty entries), and runs the
// hook on it.
void pyupload(hostrun &h, const files &entries, int empties = 0)
{
	// The script's arguments are the archive, the number of empty entries, then names and contents
	// in turn: argv[3::2] takes the names, argv[4::2] the contents. The empty entries f0, f1 and
	// on come first. The warnings are turned off because zipfile warns of a repeated name.
	std::string py =
	    "import sys, warnings, zipfile\n"
	    "warnings.simplefilter('ignore')\n"
	    "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
	    "    for i in range(int(sys.argv[2])):\n"
	    "        z.writestr('f%d' % i, '')\n"
	    "    for n, b in zip(sys.argv[3::2], sys.argv[4::2]):\n"
	    "        z.writestr(n, b)\n";
	sv argv = {"/usr/bin/env", "python3", "-c", py, h.zip(),
	    std::to_string(empties)};
	// Each content travels as a program argument, which ends at its first NUL, so only text
	// without NUL bytes can be given here.
	for (const auto &[name, bytes] : entries) {
		argv.push_back(name);
		argv.push_back(bytes);
	}
	unlink(h.zip().c_str());
	// Without the archive there is nothing to extract, so a failure stops here, before the hook.
	ASSERT_EQ(runcmd(argv).status, 0);
	// The hook has to follow the making of the archive, so that the extracted description is this
	// upload's and not the one before.
	h.hook();
}

// The door run under strace, with every call of calls failing with err;
// with when (strace's steps: "1" the first call only, "2+" every call from
// the second), only those calls fail.
runopts failing(const std::string &calls, const std::string &err,
    const std::string &when = "")
{
	runopts o;
	// failing("write", "ENOSPC", "2+") gives inject=write:error=ENOSPC:when=2+. The same calls go
	// into trace=, since strace injects only into calls it traces. Its own output goes to
	// /dev/null, so that it does not mix with the door's.
	o.under = {"/usr/bin/strace", "-qq", "-o", "/dev/null", "-e",
	    "trace=" + calls, "-e",
	    "inject=" + calls + ":error=" + err +
		(when.empty() ? "" : ":when=" + when)};
	// LeakSanitizer's check at the exit needs ptrace, which a process
	// that strace traces cannot have.
	o.env = {"ASAN_OPTIONS=detect_leaks=0"};
	return o;
}

// How many descriptors the door closes before its main (the loader's, and
// a sanitizer's runtime's), as strace counts them: a run that stops at its
// usage closes none of its own.
int startcloses()
{
	tmpdir t;
	runopts o;
	// The same sanitizer option as in failing: the count is of use only if both runs start up
	// alike.
	o.env = {"ASAN_OPTIONS=detect_leaks=0"};
	// Started without arguments, the door stops at its usage, so the closes in the trace are those
	// of its start.
	runcmd({"/usr/bin/strace", "-qq", "-o", t / "trace", "-e",
		   "trace=close", NIMBREL_DOOR},
	    o);
	// strace writes one line for each close and -qq keeps its own notes out, so counting line ends
	// counts calls. If 2 are found, the row below injects from "3+", the first close of the door's
	// own.
	std::string trace = readfile(t / "trace");
	return (int)std::count(trace.begin(), trace.end(), '\n');
}

// The door started as a host may start it, with sig ignored.
runopts ignoring(int sig)
{
	runopts o;
	// An ignored signal stays ignored across exec, unlike one with a handler, so the door really
	// begins its main in this state.
	o.ignored = {sig};
	return o;
}

// The door run as nobody when the tests run as root, so that permissions
// hold.
runopts asnobodyopts()
{
	runopts o;
	// Root passes over permission bits, so rows about them would prove nothing under it. When the
	// tests do not run as root, -1 is given, as their user is already bound by permissions.
	o.uid = geteuid() == 0 ? 65534 : -1;
	return o;
}

// Gives nobody the right to enter the directories and read the upload, and makes the upload its
// own. Call it first in a setup: it sets modes itself, so a row's own chmod or chown has to come
// after it.
void asnobody(hostrun &h)
{
	// Mode 0755 lets others read and enter, but not write. A row in which nobody has to create
	// files in the working directory sets 0777 afterwards.
	for (const std::string &p :
	    {h.dir.path, h.etc.path, h.dir / ".packtmp"})
		chmod(p.c_str(), 0755);
	chmod(h.zip().c_str(), 0644);
	// The upload is the door's user's, as a host that runs the door as
	// that user leaves it: another user's it would leave alone.
	if (geteuid() == 0) {
		EXPECT_EQ(chown(h.zip().c_str(), 65534, 65534), 0);
	}
}

// Builds the whole table anew on each call, once for each of the two tests that run it and once
// for the page. The order here is the order of the runs and of the page's rows. Building it also
// runs the door once under strace, through startcloses.
std::vector<badinput> badinputs()
{
	std::vector<badinput> v;
	v.push_back({"user name and location of 299 characters",
	    "expanded lines are cut to 255 characters, keeping their line end; "
	    "both additions are made",
	    [](hostrun &h) {
		    h.host.strvals[103] = std::string(299, 'N');
		    h.host.strvals[104] = std::string(299, 'L');
		    h.intro = {"@UN@UL\n"};
	    },
	    [](hostrun &h, const runresult &r) {
		    ok(h, r);
		    // h.log[4] is the fifth request, the intro line, after the status and the three
		    // values. The name alone has 299 characters, so nothing of the location is left: 254
		    // times N and the line end make 255.
		    EXPECT_EQ(h.log[4],
			"sendstring str=\"" + std::string(254, 'N') + "\\n\"");
	    }});
	v.push_back({"upload path of 299 characters",
	    "used whole: found, sized and changed",
	    [](hostrun &h) {
		    std::string d =
			std::string(120, 'd') + "/" + std::string(120, 'e');
		    mkdir((h.dir / std::string(120, 'd')).c_str(), 0755);
		    mkdir((h.dir / d).c_str(), 0755);
		    // The two folders give 120 + 1 + 120 = 241 characters. The name adds a slash, 299 -
		    // 241 - 5 = 53 times f and ".zip": 241 + 1 + 53 + 4 = 299. The length is spread over
		    // folders because Linux allows at most 255 bytes for one name.
		    std::string name =
			d + "/" + std::string(299 - d.size() - 5, 'f') + ".zip";
		    ASSERT_EQ(name.size(), 299u);
		    h.rename(name);
	    },
	    [](hostrun &h, const runresult &r) {
		    EXPECT_EQ(r.status, 68);
		    EXPECT_EQ(zipnames(h.zip()),
			(sv{"file_id.diz", "readme.txt", "ad.txt"}));
	    }});
	for (size_t n : {2, 3, 64}) {
		v.push_back({"node text of " + std::to_string(n) +
			" characters",
		    "shown whole by @NODE",
		    [n](hostrun &h) {
			    // Pads the fixture's node to 64 characters and cuts it to n. For 2 and 3 the fixed
			    // texts x9 and x9z take its place instead of the start of the fixture's own node.
			    h.host.node = (h.host.node + std::string(64, 'n'))
					      .substr(0, n);
			    if (n < 4)
				    h.host.node =
					std::string("x9z").substr(0, n);
		    },
		    [](hostrun &h, const runresult &r) { bothadded(h, r); }});
	}
	v.push_back({"node text of 65 characters",
	    "status 101 with its message; the host is not reached",
	    [](hostrun &h) {
		    // The host itself gets a node of 64 characters, the longest that the rows above show
		    // to work. The 65th is added only in the check.
		    h.host.node =
			(h.host.node + std::string(65, 'n')).substr(0, 64);
	    },
	    [](hostrun &h, const runresult &) {
		    // The run just made, with 64 characters, is ignored. The door is started again with
		    // one character more, and that run's status and message are the ones checked.
		    std::string node65 = h.host.node + "x";
		    runresult r =
			rundoor({node65, h.etc / "nimbrel.cfg"}, h.dir.path);
		    EXPECT_EQ(r.status, 101);
		    EXPECT_EQ(r.out,
			"bnimbrel: cannot reach the host at /tmp/dd/dd_door" +
			    node65 + ": File name too long\n");
	    }});
	// A blank, a leading dash that looks like an option, and bytes that are no valid UTF-8. The
	// literal is split after \xfc because b and e are hex digits too and would otherwise be read
	// as part of the escape.
	for (const char *name : {"my upload.zip", "-r.zip",
		 "\xfc"
		 "ber caf\xc3\xa9.zip",
		 "--help.zip"}) {
		std::string n = name;
		v.push_back({"archive named \"" + n + "\"",
		    "one argument to zip: both additions are made",
		    [n](hostrun &h) { h.rename(n); }, bothadded});
	}
	v.push_back(
	    {"archive name of 240 characters", "both additions are made",
		[](hostrun &h) { h.rename(std::string(236, 'a') + ".zip"); },
		bothadded});
	v.push_back({"description that is a link to another file",
	    "treated as not extracted: the archive keeps its own file_id.diz; "
	    "the other file stays out",
	    [](hostrun &h) {
		    writefile(h.etc / "secret", "secret\n");
		    // The hook has already extracted a description at this path, and symlink fails on a
		    // name that exists. So it is removed first, here and in the two rows below.
		    unlink((h.dir / ".packtmp/file_id.diz").c_str());
		    ASSERT_EQ(symlink((h.etc / "secret").c_str(),
				  (h.dir / ".packtmp/file_id.diz").c_str()),
			0);
	    },
	    keptdizas("a symbolic link")});
	v.push_back({"description that is a FIFO",
	    "treated as not extracted; the door does not block",
	    [](hostrun &h) {
		    unlink((h.dir / ".packtmp/file_id.diz").c_str());
		    // Opening a FIFO to read waits for a writer, and none comes here. The row can end only
		    // if the door finds out what the file is without waiting on it.
		    mkfifo((h.dir / ".packtmp/file_id.diz").c_str(), 0644);
	    },
	    keptdizas("not a regular file")});
	v.push_back(
	    {"description that is a directory", "treated as not extracted",
		[](hostrun &h) {
			unlink((h.dir / ".packtmp/file_id.diz").c_str());
			mkdir((h.dir / ".packtmp/file_id.diz").c_str(), 0755);
		},
		keptdizas("not a regular file")});
	v.push_back({"empty description",
	    "file_id.diz holds the drawn line alone",
	    [](hostrun &h) { writefile(h.dir / ".packtmp/file_id.diz", ""); },
	    [](hostrun &h, const runresult &r) {
		    ok(h, r);
		    EXPECT_EQ(zipentry(h.zip(), "file_id.diz"), added(h));
	    }});
	v.push_back({"binary description with NUL bytes",
	    "copied byte for byte, the drawn line after it",
	    [](hostrun &h) {
		    // The length 7 is given because a string made from the literal alone would end at the
		    // first NUL. The last byte is no line end, so the drawn line follows directly on a
		    // NUL.
		    writefile(h.dir / ".packtmp/file_id.diz",
			std::string("a\0b\xff\0\n\0", 7));
	    },
	    [](hostrun &h, const runresult &r) {
		    ok(h, r);
		    EXPECT_EQ(zipentry(h.zip(), "file_id.diz"),
			std::string("a\0b\xff\0\n\0", 7) + added(h));
	    }});
	v.push_back({"description of 200 MB, door held to 64 MB of address "
		     "space",
	    "streamed: the same bytes and the drawn line, in bounded memory",
	    [](hostrun &h) {
		    writebig(h.dir / ".packtmp/file_id.diz", 200u << 20,
			"a line of a long description\n");
	    },
	    [](hostrun &h, const runresult &r) {
		    ok(h, r);
		    // Compared through a pipe, so that the test does not hold the 200 MB itself either.
		    // cmp writes its "EOF on" message to standard error, hence the 2>&1.
		    runresult t = runcmd({"/bin/sh", "-c",
			"unzip -p '" + h.zip() + "' file_id.diz | cmp - '" +
			    h.dir / ".packtmp/file_id.diz" + "' 2>&1"});
		    // cmp reports the original's end: all before it is equal.
		    EXPECT_THAT(t.out, HasSubstr("EOF on"));
		    // The description ends with a line end, so the last line is the drawn line and nothing
		    // else.
		    runresult tail = runcmd({"/bin/sh", "-c",
			"unzip -p '" + h.zip() + "' file_id.diz | tail -n 1"});
		    EXPECT_EQ(tail.out, added(h));
	    },
	    smallmemory()});
	// Marks the row pushed just above. A row put in between would take the mark, and run in the
	// wrong test.
	v.back().large = true;
	v.push_back({"advertisement that cannot be written whole (a full disk: "
		     "a file size limit of 64 KiB)",
	    "left out of the archive and removed, and the host's log says why; "
	    "the description line is still added",
	    [](hostrun &h) {
		    // Lines that each expand past the stream's buffer, and one
		    // that does not: the failure is met inside writes and at
		    // the close.
		    std::string wide;
		    // Each turn adds 6 characters and the loop stops at 996, which is 166 macros: 996 + 6
		    // is no longer below 999. With its line end the template line has 997 characters.
		    while (wide.size() + 6 < 999)
			    wide += "@UN<99";
		    // 20 lines of 997 characters fall short of 20,000, so bigfile makes 21 of them. The
		    // short @UN line comes last.
		    writefile(h.etc / "ad.txt",
			bigfile(20 * 1000, wide + "\n") + "@UN\n");
	    },
	    adleftout("File too large"), fsizelimit()});
	v.push_back({"description that cannot be written whole (a full disk: a "
		     "file size limit of 64 KiB)",
	    "left out: the archive keeps its own file_id.diz, and the host's "
	    "log says why; the advertisement is still added",
	    [](hostrun &h) {
		    // 200,000 bytes against a limit of 65,536: the copy breaks off part way, which must
		    // not leave a cut file in the archive.
		    writefile(h.dir / ".packtmp/file_id.diz",
			bigfile(200000, "diz\n"));
	    },
	    dizleftout("File too large"), fsizelimit()});
	v.push_back({"description larger than a file size limit of 64 KiB, "
		     "with no line to add (section 5 empty)",
	    "not added cut short: the archive keeps its own file_id.diz, and "
	    "the host's log says why; the advertisement is still added",
	    [](hostrun &h) {
		    writefile(h.dir / ".packtmp/file_id.diz",
			bigfile(200000, "diz\n"));
		    // With no line to add, the door's file is the bare copy of the description. A failure
		    // of the copy then has to be seen by itself, as no later write can reveal it.
		    h.dizlines.clear();
	    },
	    dizleftout("File too large"), fsizelimit()});
	// Templates the door cannot open: what it is, how it is made, and
	// the cause the host's log names.
	struct badtemplate {
		// why is the cause as the door's log gives it in brackets: the system's error text, or the
		// door's own words for a file of the wrong kind.
		const char *what, *why;
		std::function<void(hostrun &)> make;
		runopts opts = {};
	};
	// The list's type is written out because a range-for over plain braces cannot deduce a type
	// from elements that are braces themselves.
	for (const badtemplate &t : std::initializer_list<badtemplate>{
		 {"missing", "No such file or directory",
		     [](hostrun &h) { unlink((h.etc / "ad.txt").c_str()); }},
		 {"a FIFO", "not a regular file",
		     [](hostrun &h) {
			     unlink((h.etc / "ad.txt").c_str());
			     mkfifo((h.etc / "ad.txt").c_str(), 0644);
		     }},
		 {"a directory", "not a regular file",
		     [](hostrun &h) {
			     unlink((h.etc / "ad.txt").c_str());
			     mkdir((h.etc / "ad.txt").c_str(), 0755);
		     }},
		 // A template may be a link; one that leads nowhere but to
		 // itself is named for what it is.
		 {"a loop of links", "Too many levels of symbolic links",
		     [](hostrun &h) {
			     unlink((h.etc / "ad.txt").c_str());
			     // The link's target is relative to its own directory, so ad.txt leads back to
			     // itself and opening it fails with the error for too many links.
			     ASSERT_EQ(symlink("ad.txt",
					   (h.etc / "ad.txt").c_str()),
				 0);
		     }},
		 {"unreadable", "Permission denied",
		     [](hostrun &h) {
			     asnobody(h);
			     // Opened up again after asnobody set 0755: nobody must be able to work in the
			     // directory, so that the unreadable template is the only thing that goes wrong.
			     chmod(h.dir.path.c_str(), 0777);
			     chmod((h.etc / "ad.txt").c_str(), 0);
		     },
		     asnobodyopts()},
	     }) {
		v.push_back({std::string("template that is ") + t.what,
		    "no advertisement, and the host's log says why; the door "
		    "does not block; the description line is still added",
		    t.make,
		    [why = std::string(t.why)](hostrun &h, const runresult &r) {
			    ok(h, r);
			    EXPECT_EQ(zipnames(h.zip()),
				(sv{"file_id.diz", "readme.txt"}));
			    // The template is named with its full path, as the configuration gives it, while
			    // the upload appears by its bare name.
			    EXPECT_EQ(logs(h),
				sv{"Nimbrel: the template " + h.etc.path +
				    "/ad.txt cannot be opened (" + why +
				    "); no advertisement is added to up.zip"});
		    },
		    t.opts});
	}
	v.push_back({"archive named \"a\\nb.zip\" (with a line end) that zip "
		     "fails on",
	    "the host's log shows the name escaped: no second, forged line",
	    [](hostrun &h) {
		    h.rename("a\nb.zip");
		    // Has to follow the rename, as h.zip() then gives the new name. A file that is no
		    // archive makes zip fail, and so makes the door write the name to the log.
		    writefile(h.zip(), "this is no zip archive\n");
	    },
	    [](hostrun &h, const runresult &r) {
		    EXPECT_EQ(r.status, 68);
		    // zip names the file it read, a line end and all.
		    EXPECT_EQ(logs(h),
			sv{"Nimbrel: zip failed with status 3 (a generic error "
			   "in the zip file format) adding ad.txt to "
			   "a\\nb.zip, "
			   "saying \"zip error: Zip file structure invalid (" +
			    dd_escape(realdir(h)) + "/a\"; nothing is added"});
	    }});
	v.push_back({"empty template", "an empty advertisement file is added",
	    [](hostrun &h) { writefile(h.etc / "ad.txt", ""); },
	    [](hostrun &h, const runresult &r) {
		    ok(h, r);
		    EXPECT_EQ(zipentry(h.zip(), "ad.txt"), "");
	    }});
	v.push_back({"binary template with NUL bytes",
	    "copied byte for byte, its macros expanded",
	    [](hostrun &h) {
		    // The lengths are given because of the NULs. The 10 bytes become 15 as @UN, 3
		    // characters, turns into Jane Doe, 8 characters; all other bytes stay.
		    writefile(h.etc / "ad.txt",
			std::string("ab\0@UN\n\0\xff\n", 10));
	    },
	    [](hostrun &h, const runresult &r) {
		    ok(h, r);
		    EXPECT_EQ(zipentry(h.zip(), "ad.txt"),
			std::string("ab\0Jane Doe\n\0\xff\n", 15));
	    }});
	v.push_back({"template of 100 MB, door held to 64 MB of address space",
	    "expanded piece by piece in bounded memory",
	    [](hostrun &h) {
		    // The count is kept in the fixture because the check, a separate function, needs it
		    // for the number of lines to expect.
		    h.units = writebig(h.etc / "ad.txt", 100u << 20,
			"@UN was here\n");
	    },
	    [](hostrun &h, const runresult &r) {
		    ok(h, r);
		    runresult t = runcmd({"/bin/sh", "-c",
			"unzip -p '" + h.zip() + "' ad.txt | uniq -c"});
		    // uniq -c joins equal neighbours, so a single output line proves that all lines came
		    // out alike. It pads the count to 7 places; 8,066,000 fills them, which is why no
		    // blanks are expected in front.
		    EXPECT_EQ(t.out,
			std::to_string(h.units) + " Jane Doe was here\n")
			<< t.out.substr(0, 200);
	    },
	    smallmemory()});
	v.back().large = true;
	v.push_back({"configuration lines that expand past every buffer",
	    "entries are cut to 255 characters with their line end; template "
	    "lines to 65536",
	    [](hostrun &h) {
		    h.host.strvals[103] = std::string(299, 'u');
		    std::string many;
		    // Stops at 246 characters, 41 macros, because 246 + 6 is no longer below 252. So the
		    // unexpanded line is itself under the 255 limit and only its expansion goes past it.
		    while (many.size() + 6 < 252)
			    many += "@UN<99";
		    h.intro = {many + "\n"};
		    // 996 characters make 332 macros, and 332 times 299 is 99,268, past the limit of
		    // 65,536. What remains is 65,535 times u and the line end.
		    writefile(h.etc / "ad.txt", bigfile(996, "@UN") + "\n");
	    },
	    [](hostrun &h, const runresult &r) {
		    ok(h, r);
		    EXPECT_EQ(h.log[4],
			"sendstring str=\"" + std::string(254, 'u') + "\\n\"");
		    EXPECT_EQ(zipentry(h.zip(), "ad.txt"),
			std::string(65535, 'u') + "\n");
	    }});
	v.push_back({"configuration of a million lines",
	    "read and used; one of the million lines is drawn",
	    [](hostrun &h) {
		    h.dizlines.clear();
		    for (int i = 0; i < 1000000; i++)
			    h.dizlines.push_back(
				"line " + std::to_string(i) + "\n");
	    },
	    [](hostrun &h, const runresult &r) {
		    ok(h, r);
		    std::string d = zipentry(h.zip(), "file_id.diz");
		    // Which line is drawn is left to chance, so only the part that all share is compared:
		    // 9 characters of "ORIGINAL\n" and 5 of "line ".
		    EXPECT_EQ(d.substr(0, 14), "ORIGINAL\nline ");
	    }});
	v.back().large = true;
	// Only a regular file is read: a FIFO would hold the door for ever, a
	// device feed it without end.
	struct notafile {
		const char *what;
		std::function<void(const std::string &)> make;
	};
	for (const notafile &k : {
		 notafile{"a FIFO",
		     [](const std::string &p) { mkfifo(p.c_str(), 0644); }},
		 notafile{"a directory",
		     [](const std::string &p) { mkdir(p.c_str(), 0755); }},
		 notafile{"a device (a link to /dev/zero)",
		     [](const std::string &p) {
			     // Reading /dev/zero never comes to an end, so a door that took it for a
			     // configuration would not finish the run.
			     EXPECT_EQ(symlink("/dev/zero", p.c_str()), 0);
		     }},
	     }) {
		v.push_back({std::string("configuration that is ") + k.what,
		    "cannot be opened: its message, the close request and "
		    "status 2; nothing is read or added",
		    [k](hostrun &h) { k.make(h.etc / "nimbrel.cfg"); },
		    [](hostrun &h, const runresult &r) {
			    EXPECT_EQ(r.status, 2);
			    EXPECT_EQ(r.out, "gawd, ingen .cfg fundet\n");
			    // Even when it gives up this early, the door still sends the close request, so the
			    // host learns that the session is over.
			    EXPECT_EQ(h.log.back(), "close");
			    EXPECT_EQ(zipnames(h.zip()),
				(sv{"file_id.diz", "readme.txt"}));
			    EXPECT_TRUE(h.clean());
		    }});
	}
	v.push_back({"name pattern new.zip (the name of zip's new archive in "
		     "the door's directory)",
	    "the advertisement is added under that name",
	    [](hostrun &h) { h.pattern = "new.zip"; },
	    [](hostrun &h, const runresult &r) {
		    ok(h, r);
		    EXPECT_EQ(zipnames(h.zip()),
			(sv{"file_id.diz", "readme.txt", "new.zip"}));
		    EXPECT_EQ(zipentry(h.zip(), "file_id.diz"),
			"ORIGINAL\n" + added(h));
	    }});
	v.push_back({"name pattern of 99 characters",
	    "the advertisement gets that 99-character name",
	    [](hostrun &h) { h.pattern = std::string(95, 'p') + ".txt"; },
	    [](hostrun &h, const runresult &r) {
		    ok(h, r);
		    sv names = zipnames(h.zip());
		    // Keeps names[2] below from reading past the list when the advertisement was not
		    // added.
		    ASSERT_EQ(names.size(), 3u);
		    EXPECT_EQ(names[2], std::string(95, 'p') + ".txt");
	    }});
	v.push_back({"archive that is not a valid zip",
	    "zip fails: the host's log says so, in zip's words, and nothing is "
	    "added; "
	    "status 68, the file unchanged, nothing left behind",
	    [](hostrun &h) { writefile(h.zip(), "this is no zip archive\n"); },
	    [](hostrun &h, const runresult &r) {
		    EXPECT_EQ(r.status, 68);
		    // The bytes are compared directly, as a file that is no archive cannot be listed or
		    // tested with unzip.
		    EXPECT_EQ(readfile(h.zip()), "this is no zip archive\n");
		    EXPECT_TRUE(h.clean());
		    // Exactly one line: once zip has failed on the advertisement, no second failure is
		    // reported for the description.
		    EXPECT_EQ(logs(h),
			sv{"Nimbrel: zip failed with status 3 (a generic error "
			   "in the zip file format) adding ad.txt to up.zip, "
			   "saying \"zip error: Zip file structure invalid (" +
			    dd_escape(realdir(h)) +
			    "/up.zip)\"; nothing is "
			    "added"});
		    EXPECT_EQ(h.log.back(), "close");
	    }});
	v.push_back({"a full disk under zip (a file size limit below the "
		     "archive's size)",
	    "zip fails: logged, the archive unchanged, nothing is added",
	    [](hostrun &h) {
		    // 200 KB that does not compress.
		    std::string big;
		    uint32_t x = 2463534242u;
		    // A xorshift generator fills the file with bytes that zip cannot shrink, so the
		    // archive stays near 200,000 bytes, above the limit of 100 << 10 = 102,400. The start
		    // value is fixed, which makes each run alike; it must not be 0, since 0 gives only
		    // zeros.
		    while (big.size() < 200000) {
			    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
			    big += (char)x;
		    }
		    h.makeupload({{"file_id.diz", "ORIGINAL\n"},
			{"readme.txt", readme}, {"big.txt", big}});
	    },
	    [](hostrun &h, const runresult &r) {
		    EXPECT_EQ(r.status, 68);
		    EXPECT_EQ(zipnames(h.zip()),
			(sv{"file_id.diz", "readme.txt", "big.txt"}));
		    EXPECT_THAT(logged(h),
			HasSubstr("Nimbrel: zip failed with status"))
			<< logged(h);
		    // end()[-2] is the last request but one, so the failure is logged right before the
		    // close and no further addition is tried in between.
		    EXPECT_EQ(h.log.end()[-2].rfind("writelog", 0), 0u);
	    },
	    [] {
		    // The function is called on the spot, which lets the options be filled in inside the
		    // row's braces.
		    runopts o;
		    o.fsizelimit = 100 << 10;
		    return o;
	    }()});
	v.push_back({"ZIPOPT=-d and ZIP=-d in the host's environment",
	    "not passed on to zip: both additions are made as usual",
	    [](hostrun &) {}, bothadded,
	    [] {
		    runopts o;
		    // Info-ZIP's zip takes further options from its environment, and -d means delete. Were
		    // they passed on, zip would remove entries where the door asks it to add them.
		    o.env = {"ZIPOPT=-d", "ZIP=-d"};
		    return o;
	    }()});
	for (const char *upper : {"FILE_ID.DIZ", "File_Id.Diz"}) {
		std::string u = upper;
		v.push_back({"upload whose description is " + u +
			", extracted by the hook",
		    "the extended description replaces " + u +
			": one description, under the archive's name",
		    [u](hostrun &h) {
			    h.makeupload(
				{{u, "ORIGINAL\n"}, {"readme.txt", readme}});
		    },
		    [u](hostrun &h, const runresult &r) {
			    // ok cannot be used here, as expectsound wants file_id.diz as the first name. The
			    // same points are checked one by one instead.
			    EXPECT_EQ(r.status, 68);
			    // One entry only, in the upload's own spelling: the file the hook extracted was
			    // not added as a second one in small letters.
			    EXPECT_EQ(descriptions(h), sv{u});
			    EXPECT_EQ(zipentry(h.zip(), u),
				"ORIGINAL\n" + added(h));
			    EXPECT_TRUE(h.clean());
		    }});
	}
	v.push_back({"upload with both file_id.diz and FILE_ID.DIZ",
	    "file_id.diz is extended; FILE_ID.DIZ stays as it was",
	    [](hostrun &h) {
		    // The capitals come first on purpose: a door that took the first match in any letter
		    // case would extend the wrong entry.
		    h.makeupload({{"FILE_ID.DIZ", "UPPER\n"},
			{"file_id.diz", "ORIGINAL\n"}, {"readme.txt", readme}});
	    },
	    [](hostrun &h, const runresult &r) {
		    EXPECT_EQ(r.status, 68);
		    EXPECT_EQ(zipentry(h.zip(), "file_id.diz"),
			"ORIGINAL\n" + added(h));
		    EXPECT_EQ(zipentry(h.zip(), "FILE_ID.DIZ"), "UPPER\n");
		    EXPECT_EQ(descriptions(h).size(), 2u);
	    }});
	v.push_back({"upload with FILE_ID.DIZ that the host did not extract",
	    "kept as it is: no second, empty description",
	    [](hostrun &h) {
		    h.makeupload(
			{{"FILE_ID.DIZ", "UPPER\n"}, {"readme.txt", readme}});
		    // Removes all that the hook extracted, so the door has no text to extend and must not
		    // put an empty description in its place.
		    std::filesystem::remove_all(h.dir / ".packtmp");
	    },
	    [](hostrun &h, const runresult &r) {
		    EXPECT_EQ(r.status, 68);
		    EXPECT_EQ(descriptions(h), sv{"FILE_ID.DIZ"});
		    EXPECT_EQ(zipentry(h.zip(), "FILE_ID.DIZ"), "UPPER\n");
		    // The status text and section 3 still go out.
		    EXPECT_NE(std::find(h.log.begin(), h.log.end(),
				  "changestatus str=\"Nimbrel: Diz Add\""),
			h.log.end());
	    }});
	v.push_back({"upload with docs/FILE_ID.DIZ only",
	    "not the description: an empty top-level file_id.diz is added, "
	    "docs/FILE_ID.DIZ stays as it was",
	    [](hostrun &h) {
		    h.makeupload({{"docs/FILE_ID.DIZ", "DOCS\n"},
			{"readme.txt", readme}});
	    },
	    [](hostrun &h, const runresult &r) {
		    EXPECT_EQ(r.status, 68);
		    // The entry in docs is not counted by descriptions, so the one name found is the new
		    // entry at the top level.
		    EXPECT_EQ(descriptions(h), sv{"file_id.diz"});
		    EXPECT_EQ(zipentry(h.zip(), "file_id.diz"), "");
		    EXPECT_EQ(zipentry(h.zip(), "docs/FILE_ID.DIZ"), "DOCS\n");
	    }});
	v.push_back({"encrypted description (zip -e), which the hook cannot "
		     "extract",
	    "kept as the archive holds it, still encrypted",
	    [](hostrun &h) {
		    h.makeupload({{"file_id.diz", "SECRET\n"},
				     {"readme.txt", readme}},
			{"/usr/bin/zip", "-qq", "-P", "pw", "ARCHIVE"});
	    },
	    [](hostrun &h, const runresult &r) {
		    EXPECT_EQ(r.status, 68);
		    EXPECT_EQ(descriptions(h), sv{"file_id.diz"});
		    // The password is given on the command line so that unzip does not ask for it. Getting
		    // the old text back shows that the entry was not replaced.
		    EXPECT_EQ(runcmd({"/usr/bin/unzip", "-p", "-P", "pw",
					 h.zip(), "file_id.diz"})
				  .out,
			"SECRET\n");
	    }});
	v.push_back({"description stored as a symbolic link (zip -y)",
	    "the hook leaves it; kept as the archive holds it",
	    [](hostrun &h) {
		    std::string src = h.etc / "src";
		    std::filesystem::remove_all(src);
		    mkdir(src.c_str(), 0755);
		    writefile(src + "/readme.txt", readme);
		    ASSERT_EQ(symlink("/etc/passwd",
				  (src + "/file_id.diz").c_str()),
			0);
		    runopts o;
		    // zip runs inside src, so the entries get their bare names, with no folder in front.
		    o.dir = src;
		    // zip adds to an archive that is already there; without this the old entries would
		    // stay beside the new ones.
		    unlink(h.zip().c_str());
		    // The -y makes zip store the link itself; without it the file the link points to would
		    // be read and stored.
		    runcmd({"/usr/bin/zip", "-qqy", h.zip(), "file_id.diz",
			       "readme.txt"},
			o);
		    h.hook();
	    },
	    [](hostrun &h, const runresult &r) {
		    EXPECT_EQ(r.status, 68);
		    EXPECT_EQ(descriptions(h), sv{"file_id.diz"});
		    // A stored link's content is the path it points to, so this text shows that the entry
		    // is still the link and that the target was not read.
		    EXPECT_EQ(zipentry(h.zip(), "file_id.diz"), "/etc/passwd");
	    }});
	v.push_back({"zip64 archive made by Python's zipfile",
	    "both additions are made",
	    [](hostrun &h) {
		    h.makeupload({{"file_id.diz", "ORIGINAL\n"},
				     {"readme.txt", readme}},
			{"/usr/bin/env", "python3",
			    std::string(NIMBREL_SOURCE) + "/tests/mkzip.py",
			    "--zip64", "ARCHIVE"});
	    },
	    bothadded});
	v.push_back({"archive behind a self-extractor stub, made by Python's "
		     "zipfile",
	    "both additions are made; the stub stays in front",
	    [](hostrun &h) {
		    h.makeupload({{"file_id.diz", "ORIGINAL\n"},
				     {"readme.txt", readme}},
			{"/usr/bin/env", "python3",
			    std::string(NIMBREL_SOURCE) + "/tests/mkzip.py",
			    "--stub", "ARCHIVE"});
	    },
	    [](hostrun &h, const runresult &r) {
		    bothadded(h, r);
		    // The first 9 characters are the stub's own first line. Were the archive rewritten
		    // without its stub, it would start with zip's signature here.
		    EXPECT_EQ(readfile(h.zip()).substr(0, 9), "#!/bin/sh");
	    }});
	// Names the advertisement may not be made under, drawn from the
	// pattern: each is passed over as a missing template is.
	struct badname {
		const char *pattern, *what;
	};
	for (badname b : std::initializer_list<badname>{
		 {"up.zip", "the upload itself"},
		 {"HARDLINK", "a second link to the upload"},
		 {"../VICTIM", "a file outside the working directory"},
		 {"sub/ad.txt", "a file in a folder below it"},
		 {"ABSOLUTE", "an absolute path"},
		 {"file_id.diz", "the description's name"},
		 {"FILE_ID.DIZ", "the description's name in capitals"},
		 {".", "the working directory"},
		 {"..", "its parent"},
	     }) {
		std::string pat = b.pattern;
		v.push_back({"name pattern " + pat + " (" + b.what + ")",
		    "no advertisement, nothing touched; the description line "
		    "is "
		    "added",
		    [pat](hostrun &h) {
			    std::string victim = h.etc / "victim.txt";
			    writefile(victim, "victim\n");
			    // Drops "/tmp/" from the path and goes up one level instead, from the working
			    // directory to its neighbour. This needs both temporary directories to lie
			    // directly in /tmp.
			    std::string rel =
				"../" + h.etc.path.substr(5) + "/victim.txt";
			    h.pattern = pat == "../VICTIM" ? rel
				: pat == "ABSOLUTE"        ? victim
				: pat == "HARDLINK"        ? "ad.txt"
							   : pat;
			    if (pat == "HARDLINK") {
				    // The pattern ad.txt is harmless in itself; here that name already belongs to
				    // the upload, as a second link to the same file, and writing to it would
				    // change the upload.
				    ASSERT_EQ(link(h.zip().c_str(),
						  (h.dir / "ad.txt").c_str()),
					0);
			    }
			    // Made for each pattern, not just sub/ad.txt, so the listing in the check is the
			    // same for all but HARDLINK.
			    mkdir((h.dir / "sub").c_str(), 0755);
			    writefile(h.dir / "sub/ad.txt", "sub\n");
		    },
		    [pat](hostrun &h, const runresult &r) {
			    EXPECT_EQ(r.status, 68);
			    EXPECT_EQ(zipnames(h.zip()),
				(sv{"file_id.diz", "readme.txt"}));
			    EXPECT_EQ(zipentry(h.zip(), "file_id.diz"),
				"ORIGINAL\n" + added(h));
			    EXPECT_EQ(readfile(h.etc / "victim.txt"),
				"victim\n");
			    EXPECT_EQ(readfile(h.dir / "sub/ad.txt"), "sub\n");
			    // The listing is compared whole, so a file made under a refused name and then
			    // forgotten would show. The list is in sorted order, which puts ad.txt second for
			    // HARDLINK.
			    sv want = {".packtmp", "sub", "up.zip"};
			    if (pat == "HARDLINK")
				    want.insert(want.begin() + 1, "ad.txt");
			    EXPECT_EQ(listdir(h.dir.path), want);
		    }});
	}
	v.push_back({"read-only working directory",
	    "nothing can be created, so nothing is added; status 68",
	    [](hostrun &h) {
		    asnobody(h);
		    // Comes after asnobody, which would set the mode back to 0755. With 0555 the owner too
		    // may read and enter but create nothing.
		    chmod(h.dir.path.c_str(), 0555);
	    },
	    [](hostrun &h, const runresult &r) {
		    EXPECT_EQ(r.status, 68);
		    EXPECT_EQ(zipnames(h.zip()),
			(sv{"file_id.diz", "readme.txt"}));
		    EXPECT_EQ(zipentry(h.zip(), "file_id.diz"), "ORIGINAL\n");
		    EXPECT_TRUE(h.clean());
		    EXPECT_EQ(logged(h),
			"writelog str=\"Nimbrel: the door may not write in the "
			"directory that holds up.zip (Permission denied); "
			"nothing is added\"");
	    },
	    [] {
		    runopts o;
		    o.uid = geteuid() == 0 ? 65534 : -1;
		    return o;
	    }()});
	// An upload the door, run as nobody, could not rewrite in place:
	// zip's own rewrite would fail, so the door's may not happen either.
	auto leftalone = [](const std::string &log) {
		return [log](hostrun &h, const runresult &r) {
			EXPECT_EQ(r.status, 68);
			EXPECT_EQ(zipnames(h.zip()),
			    (sv{"file_id.diz", "readme.txt"}));
			EXPECT_EQ(zipentry(h.zip(), "file_id.diz"),
			    "ORIGINAL\n");
			EXPECT_TRUE(h.clean());
			EXPECT_EQ(logs(h), sv{"Nimbrel: " + log});
		};
	};
	struct {
		const char *what;
		// Owner, group and mode are given to the upload by the setup and compared again
		// afterwards, so a refused run must not change them.
		uid_t uid;
		gid_t gid;
		mode_t mode;
		const char *log;
		// True where the upload belongs to a user or group that only root can give it; such rows
		// are passed over in an ordinary run.
		bool root;
	} denied[] = {
	    {"the door's own, read-only (mode 0444)", 65534, 65534, 0444,
		"up.zip may not be written by the door (Permission denied); "
		"nothing is added",
		false},
	    {"another user's that the door may read (root's, mode 0644)", 0, 0,
		0644,
		"up.zip may not be written by the door (Permission denied); "
		"nothing is added",
		true},
	    {"another user's that the door's group may write (root's, group "
	     "nogroup, mode 0664)",
		0, 65534, 0664,
		"the new archive cannot have the owner, group and mode of "
		"up.zip (Operation not permitted); nothing is added",
		true},
	    {"the door's own in a group it is not in (group root, mode 0664)",
		65534, 0, 0664,
		"the new archive cannot have the owner, group and mode of "
		"up.zip (Operation not permitted); nothing is added",
		true},
	};
	for (const auto &d : denied)
		v.push_back({std::string("an upload, run as nobody, that is ") +
			d.what,
		    "nothing is added: the upload keeps its owner, group, mode "
		    "and bytes, and the host's log says why; status 68",
		    [d](hostrun &h) {
			    asnobody(h);
			    // nobody may create and rename files here, so what stops the door can only be the
			    // upload's own owner, group and mode.
			    chmod(h.dir.path.c_str(), 0777);
			    if (geteuid() == 0) {
				    // Takes the place of the owner that asnobody gave the upload. Only root may do
				    // this; otherwise the file stays with the user who runs the tests.
				    ASSERT_EQ(chown(h.zip().c_str(), d.uid,
						  d.gid),
					0);
			    }
			    chmod(h.zip().c_str(), d.mode);
		    },
		    [d, check = leftalone(d.log)](hostrun &h,
			const runresult &r) {
			    check(h, r);
			    struct stat st;
			    ASSERT_EQ(stat(h.zip().c_str(), &st), 0);
			    // The mask keeps the permission bits and drops the file's type, which st_mode also
			    // holds.
			    EXPECT_EQ(st.st_mode & 07777, d.mode);
			    if (geteuid() == 0) {
				    EXPECT_EQ(st.st_uid, d.uid);
				    EXPECT_EQ(st.st_gid, d.gid);
			    }
		    },
		    asnobodyopts(), false, d.root});
	// Both calls have to fail: the advertisement is written with write, but the description is
	// copied with copy_file_range, as the next row shows, where that copy still works.
	v.push_back({"a full disk under the door (its writes and "
		     "copy_file_range fail with ENOSPC)",
	    "neither of the door's files is added, nothing is left behind, and "
	    "the host's log says why; status 68",
	    [](hostrun &) {}, neitheradded("No space left on device"),
	    failing("write,copy_file_range", "ENOSPC")});
	// The first write is the advertisement's. From "2+" on each one fails, so the first to be hit
	// is the one that adds the line to the copied description.
	v.push_back({"a disk that fills after the advertisement is written "
		     "(every write after the first fails with ENOSPC; the "
		     "description's copy_file_range still works)",
	    "the description, copied but without its line, is not added: the "
	    "archive keeps its own file_id.diz, and the host's log says why; "
	    "the advertisement is added",
	    [](hostrun &) {}, dizleftout("No space left on device"),
	    failing("write", "ENOSPC", "2+")});
	v.push_back({"an advertisement of 56 KB whose first write fails with "
		     "ENOSPC (the disk has room again for the rest)",
	    "not added with a piece missing: left out, and the host's log "
	    "says why; the description line is added",
	    [](hostrun &h) {
		    // Far more than the stream's buffer: several writes, of
		    // which only the first fails.
		    writefile(h.etc / "ad.txt", bigfile(36000, "@UN here\n"));
	    },
	    adleftout("No space left on device"),
	    failing("write", "ENOSPC", "1")});
	// The closes made before main must work, or the door would not start properly. So the failures
	// begin with the one after the number startcloses has counted.
	v.push_back({"a file system that reports a lost write when a file is "
		     "closed (every close of the door's own fails with EIO, "
		     "as NFS may)",
	    "neither of the door's files is added, nothing is left behind, and "
	    "the host's log says why; status 68",
	    [](hostrun &) {}, neitheradded("Input/output error"),
	    failing("close", "EIO", std::to_string(startcloses() + 1) + "+")});
	v.push_back({"a file system without flock (every flock fails with "
		     "ENOLCK)",
	    "the door works in its directory unlocked (no run can clear it "
	    "then): both additions are made, nothing is left behind",
	    [](hostrun &) {}, bothadded, failing("flock", "ENOLCK")});
	v.push_back({"a file system that cannot exchange two names "
		     "(renameat2 fails with EINVAL)",
	    "the door never needs it (it renames the new archive over the "
	    "upload): both additions are made",
	    [](hostrun &) {}, bothadded, failing("renameat2", "EINVAL")});
	v.push_back({"the copy of the description fails (copy_file_range "
		     "fails with EIO)",
	    "no cut file_id.diz: the archive keeps its own, and the host's "
	    "log says why; the advertisement is added",
	    [](hostrun &) {}, dizleftout("Input/output error"),
	    failing("copy_file_range", "EIO")});
	v.push_back({"the flush of the new archive to disk fails (fdatasync "
		     "fails with EIO)",
	    "the upload is not replaced: it stays as it was, nothing is left "
	    "behind, and the host's log says why; status 68",
	    [](hostrun &) {},
	    [](hostrun &h, const runresult &r) {
		    // ok accepts two entries as well as three. The exact list and the unchanged
		    // description below are what show that the new archive was not put in place.
		    ok(h, r);
		    EXPECT_EQ(zipnames(h.zip()),
			(sv{"file_id.diz", "readme.txt"}));
		    EXPECT_EQ(zipentry(h.zip(), "file_id.diz"), "ORIGINAL\n");
		    EXPECT_EQ(logs(h),
			sv{"Nimbrel: the new archive cannot take the place of "
			   "up.zip (Input/output error); nothing is added"});
	    },
	    failing("fdatasync", "EIO")});
	v.push_back({"a description another door extended since the hook "
		     "extracted it, larger than a file size limit of 64 KiB, "
		     "with no line to add (section 5 empty)",
	    "the door's copy of the archive's own is not added cut short: the "
	    "archive keeps its own file_id.diz, and the host's log says why; "
	    "the advertisement is added",
	    [](hostrun &h) {
		    // Here the archive holds the longer description, as another door would have left it,
		    // while the file in .packtmp is then set back to the older, short text.
		    h.makeupload({{"file_id.diz", bigfile(200000, "diz\n")},
			{"readme.txt", readme}});
		    // What the hook extracted before the other door ran, and
		    // that door's mark of it.
		    writefile(h.dir / ".packtmp/file_id.diz", "ORIGINAL\n");
		    // The 10 is the length of the value without its ending NUL. On a file system that has
		    // no user attributes the call fails and the setup stops here.
		    ASSERT_EQ(setxattr(h.zip().c_str(),
				  "user.nimbrel.superseded", "d0863d6b:9", 10,
				  0),
			0);
		    h.dizlines.clear();
	    },
	    [](hostrun &h, const runresult &r) {
		    ok(h, r);
		    EXPECT_EQ(zipnames(h.zip()),
			(sv{"file_id.diz", "readme.txt", "ad.txt"}));
		    EXPECT_EQ(zipentry(h.zip(), "file_id.diz"),
			bigfile(200000, "diz\n"));
		    // The door first reports that it takes the archive's own text, then that its copy of
		    // it could not be written; the order is checked as well.
		    EXPECT_EQ(logs(h),
			(sv{"Nimbrel: another door has extended file_id.diz of "
			    "up.zip since ./.packtmp/file_id.diz was "
			    "extracted; the archive's own is extended",
			    dizunwritten("File too large")}));
	    },
	    fsizelimit()});
	v.push_back({"an empty description that another door extended since "
		     "the hook extracted it",
	    "the description as that door left it is extended: its line "
	    "stays, this door's follows",
	    [](hostrun &h) {
		    h.makeupload({{"file_id.diz", ""}, {"readme.txt", readme}});
		    ASSERT_EQ(readfile(h.dir / ".packtmp/file_id.diz"), "");
		    // The other door, on the same extraction.
		    ASSERT_EQ(h.run().status, 68);
		    ASSERT_EQ(zipentry(h.zip(), "file_id.diz"), added(h));
	    },
	    [](hostrun &h, const runresult &r) {
		    ok(h, r);
		    // The line appears twice, once from the run in the setup and once from this one. If
		    // the door had used the old, empty extraction, the first would be lost.
		    EXPECT_EQ(zipentry(h.zip(), "file_id.diz"),
			added(h) + added(h));
		    EXPECT_EQ(logs(h),
			(sv{"Nimbrel: another door has extended file_id.diz of "
			    "up.zip since ./.packtmp/file_id.diz was "
			    "extracted; the archive's own is extended",
			    "Nimbrel: replaced ad.txt that up.zip held"}));
	    }});
	// When SIGCHLD is ignored, Linux discards a child's exit status and waiting for it fails. The
	// door could then not tell whether zip had succeeded.
	v.push_back({"host that starts the door with SIGCHLD ignored",
	    "the door waits for zip as usual: both additions are made",
	    [](hostrun &) {}, bothadded, ignoring(SIGCHLD)});
	v.push_back({"host that starts the door with SIGCHLD ignored, and an "
		     "archive zip fails on",
	    "zip's failure is still seen: logged, nothing is added",
	    [](hostrun &h) { writefile(h.zip(), "this is no zip archive\n"); },
	    [](hostrun &h, const runresult &r) {
		    EXPECT_EQ(r.status, 68);
		    EXPECT_EQ(readfile(h.zip()), "this is no zip archive\n");
		    EXPECT_THAT(logged(h),
			HasSubstr("zip failed with status 3"));
		    EXPECT_EQ(std::count(h.log.begin(), h.log.end(),
				  "changestatus str=\"Nimbrel: Diz Add\""),
			1);
	    },
	    ignoring(SIGCHLD)});
	v.push_back({"a disk that fills while the hook extracts a description "
		     "of 330 KB (a file size limit of 100 KiB), freed before "
		     "the door runs",
	    "the hook leaves no cut description: the archive keeps its own, "
	    "whole; the advertisement is added",
	    [](hostrun &h) {
		    h.makeupload(
			{{"file_id.diz", bigfile(330000, "diz line\n")},
			    {"readme.txt", readme}});
		    runopts o;
		    // 102,400 bytes against a description of 330,003, which is 36,667 lines of 9 bytes.
		    // The limit is given to the hook alone; the door runs later without one.
		    o.fsizelimit = 100 << 10;
		    h.hookrun(o);
		    struct stat st;
		    // The stat has to fail: no file at all may be found, as a cut one would be taken by
		    // the door for the whole description.
		    EXPECT_NE(stat((h.dir / ".packtmp/file_id.diz").c_str(),
				  &st),
			0);
	    },
	    [](hostrun &h, const runresult &r) {
		    EXPECT_EQ(r.status, 68);
		    EXPECT_EQ(zipnames(h.zip()),
			(sv{"file_id.diz", "readme.txt", "ad.txt"}));
		    EXPECT_EQ(zipentry(h.zip(), "file_id.diz"),
			bigfile(330000, "diz line\n"));
	    }});
	v.push_back({"an upload of a few kilobytes whose FILE_ID.DIZ is 3 MB "
		     "(more than any description: 1 MiB is the hook's bound)",
	    "the hook extracts no more than 1 MiB of it and says why on "
	    "standard error; the archive keeps its own, whole; the "
	    "advertisement is added",
	    [](hostrun &h) {
		    // Three million blanks shrink to a few kilobytes in the archive, so the size of the
		    // upload gives no hint of what it unpacks to. 1 MiB is 1,048,576 bytes.
		    h.makeupload({{"FILE_ID.DIZ", std::string(3000000, ' ')},
			{"readme.txt", readme}});
		    runopts o;
		    o.errpath = h.etc / "hook.err";
		    h.hookrun(o);
		    // The directory exists but is empty: not even the first part of the description is
		    // left in it.
		    EXPECT_EQ(listdir(h.dir / ".packtmp"), sv{});
		    EXPECT_EQ(readfile(h.etc / "hook.err"),
			"packtmp.sh: up.zip: its description FILE_ID.DIZ is "
			"larger than 1 MiB, which no description is: not "
			"extracted\n");
	    },
	    [](hostrun &h, const runresult &r) {
		    EXPECT_EQ(r.status, 68);
		    EXPECT_EQ(zipnames(h.zip()),
			(sv{"FILE_ID.DIZ", "readme.txt", "ad.txt"}));
		    EXPECT_EQ(zipentry(h.zip(), "FILE_ID.DIZ"),
			std::string(3000000, ' '));
	    }});
	v.push_back({"upload with FILE_ID.DIZ and File_Id.Diz",
	    "the hook and the door take the first: FILE_ID.DIZ is extended "
	    "with its own text, File_Id.Diz stays as it was",
	    [](hostrun &h) {
		    pyupload(h,
			{{"FILE_ID.DIZ", "UPPER\n"}, {"File_Id.Diz", "MIXED\n"},
			    {"readme.txt", readme}});
	    },
	    [](hostrun &h, const runresult &r) {
		    EXPECT_EQ(r.status, 68);
		    // The text before the drawn line is UPPER, not MIXED, so the hook and the door chose
		    // the same one of the two entries.
		    EXPECT_EQ(zipentry(h.zip(), "FILE_ID.DIZ"),
			"UPPER\n" + added(h));
		    EXPECT_EQ(zipentry(h.zip(), "File_Id.Diz"), "MIXED\n");
		    EXPECT_TRUE(h.clean());
	    }});
	v.push_back({"upload with two entries named file_id.diz (made by "
		     "Python's zipfile)",
	    "which one zip would replace cannot be told: both stay as they "
	    "were, the host's log says why; the advertisement is added",
	    [](hostrun &h) {
		    pyupload(h,
			{{"file_id.diz", "FIRST\n"}, {"readme.txt", readme},
			    {"file_id.diz", "SECOND\n"}});
	    },
	    [](hostrun &h, const runresult &r) {
		    EXPECT_EQ(r.status, 68);
		    EXPECT_EQ(zipnames(h.zip()),
			(sv{"file_id.diz", "readme.txt", "file_id.diz",
			    "ad.txt"}));
		    // unzip -p writes out all entries that match the name, one after the other, so this
		    // one comparison covers both.
		    EXPECT_EQ(zipentry(h.zip(), "file_id.diz"),
			"FIRST\nSECOND\n");
		    EXPECT_EQ(logged(h),
			"writelog str=\"Nimbrel: up.zip holds more than one "
			"file_id.diz; its description is left as it is\"");
		    EXPECT_TRUE(h.clean());
	    }});
	v.push_back({"upload of 70,000 entries with FILE_ID.DIZ last",
	    "past the entries the door looks at: no second description is "
	    "added, the host's log says why; the advertisement is added",
	    [](hostrun &h) {
		    // The 70,000 empty entries are written first, which puts the description past the
		    // first 65,535, where a door that stopped looking would wrongly conclude there is
		    // none.
		    pyupload(h, {{"FILE_ID.DIZ", "UPPER\n"}}, 70000);
	    },
	    [](hostrun &h, const runresult &r) {
		    EXPECT_EQ(r.status, 68);
		    EXPECT_EQ(descriptions(h), sv{"FILE_ID.DIZ"});
		    EXPECT_EQ(zipentry(h.zip(), "FILE_ID.DIZ"), "UPPER\n");
		    EXPECT_EQ(zipnames(h.zip()).back(), "ad.txt");
		    EXPECT_EQ(logged(h),
			"writelog str=\"Nimbrel: up.zip holds more than "
			"65535 entries; its description is left as it is\"");
	    }});
	v.back().large = true;
	return v;
}

std::string robustnesspage()
{
	std::string s = "# Robustness\n\n"
			"Every bad input that the tests feed the door, and "
			"what the door does\n"
			"with it. Written from the table in "
			"`tests/hostile_test.cc`, which\n"
			"checks each outcome; a test fails when this page and "
			"the table differ.\n\n"
			"| input | what the door does |\n|---|---|\n";
	// Reads only the texts of the rows; no setup or check is run, so large rows and those that
	// need root are on the page as well.
	for (const badinput &b : badinputs()) {
		std::string in;
		for (char c : b.input) {
			char hex[8];
			// The cast matters: a negative char would be printed with eight hex digits and not
			// fit. So the byte fc becomes \xfc and the page stays plain ASCII. A bar is escaped
			// below because it would end the table's cell; the outcome is copied as it is, so it
			// must hold none.
			snprintf(hex, sizeof hex, "\\x%02x", (unsigned char)c);
			in += (unsigned char)c >= 0x80 ? std::string(hex)
			    : c == '|'                 ? std::string("\\|")
						       : std::string(1, c);
		}
		s += "| " + in + " | " + b.outcome + " |\n";
	}
	// This part is fixed text, not made from the table. The test only compares it with the page,
	// so when the behaviour or the name of a test changes, it has to be brought up to date by
	// hand.
	s +=
	    "\nHosts that misbehave at any request of a run (closing the link, "
	    "answering\n"
	    "short, sending a text with no terminator, answering in two "
	    "parts,\n"
	    "answering slowly) leave the archive whole with only completed "
	    "additions\n"
	    "and the working directory clean; the door ends with status 0 when "
	    "the\n"
	    "link was closed, 68 otherwise (the byte count when the close "
	    "request\n"
	    "itself is answered short, 255 when the link is reset under it).\n"
	    "\n## Kills, power cuts, a second door and the hook\n\n"
	    "Both zip runs write their new archives into a directory of the "
	    "door's own\n"
	    "beside the upload (`.nimbrel-XXXXXX`, which also holds the door's "
	    "files),\n"
	    "the second reading the first's. Only after them does the door "
	    "give the\n"
	    "last new archive the upload's owner, group and mode, flush it to "
	    "disk,\n"
	    "rename it over the upload and flush the directory; it holds a "
	    "write lock\n"
	    "on the upload all the while. The tests\n"
	    "`LargeZipOrDoorKilledAtRandomMoments`, "
	    "`LargeDoorKilledAtEachStep` and\n"
	    "`ZipKilledAtEachStepLeavesTheUploadAsItWas` kill zip and the door "
	    "at\n"
	    "random and at chosen moments of a 100 MB upload that is a plain "
	    "file, a\n"
	    "symbolic link into a store or a hard link;\n"
	    "`powercut.LargeCutAtEachStepOfTheRun` and "
	    "`powercut.LargeCutAtRandomMoments`\n"
	    "cut the power under the door on a real ext4 file system; "
	    "`twodoors.*` run\n"
	    "two doors on one upload:\n\n"
	    "| what happens | what it leaves |\n|---|---|\n"
	    "| zip killed, or failing, at any moment | the upload as it was, "
	    "byte for byte, or with the additions made before; nothing of "
	    "zip's or the door's anywhere; one line in the host's log; no "
	    "further addition |\n"
	    "| the door killed at any moment | the upload as it was until "
	    "its one rename, with the additions after it; at most the door's "
	    "directory beside the upload (with a zip that goes on alone, its "
	    "new archive in it), which the next run beside the upload removes "
	    "with a line in the host's log |\n"
	    "| the power cut at any moment, with or without a journal commit "
	    "before | on the disk as found afterwards, the upload as it was "
	    "until the rename, with both additions once the door has flushed "
	    "the directory; never empty, cut or damaged |\n"
	    "| a second door on the same upload | it waits for the first (60 "
	    "s at most), then adds to what the first left and extends the "
	    "description the first extended; past the wait it leaves the "
	    "upload as it is, with a line in the host's log |\n"
	    "| the upload changed by another program while zip reads it | "
	    "nothing is replaced; the host's log says why |\n"
	    "| an upload that is a symbolic link | the file it points to "
	    "replaced; the link stays as it was and keeps working |\n"
	    "| an upload with other hard links | the host's name gets the new "
	    "archive; the other links keep the archive as it was |\n"
	    "| a directory beside the upload that the door cannot write | "
	    "nothing is added; the host's log says why |\n"
	    "| a file size limit (`ulimit -f`) or a full disk while the door "
	    "writes its own file | SIGXFSZ is ignored, so the write fails: "
	    "the file is removed and left out, and the run goes on to its "
	    "close request |\n"
	    "| a host that leaves SIGCHLD ignored | reset before zip runs; a "
	    "zip whose end cannot be learned counts as failed |\n"
	    "| a disk that fills while the hook extracts the description | the "
	    "hook extracts into a directory of its own and moves the file "
	    "into `.packtmp/` only when unzip succeeded: no cut description "
	    "reaches the door, which keeps the archive's own |\n"
	    "| two entries of the description's very name | zip would replace "
	    "one of them, and which cannot be told: the description is left "
	    "as it is, and the host's log says why |\n"
	    "| more than 65,535 entries | the description may lie past the "
	    "entries the door reads: it is left as it is, and the host's log "
	    "says why |\n";
	return s;
}

// Runs the rows of one size, each on a reset fixture: setup, then the door with the row's options,
// then the check. The input's text is traced, so a failure in a shared check such as ok can be
// told apart by row.
void runbad(hostrun &h, bool large)
{
	for (badinput &b : badinputs()) {
		if (b.large != large)
			continue;
		SCOPED_TRACE(b.input);
		if (b.root && geteuid() != 0) {
			printf("skipped, needs root for a second user: %s\n",
			    b.input.c_str());
			continue;
		}
		h.reset();
		// A row whose setup failed is not run; the other rows are.
		bool failed = h.HasFatalFailure();
		b.setup(h);
		if (!failed && h.HasFatalFailure())
			return;
		runresult r = h.run(b.opts);
		b.check(h, r);
	}
}

TEST_F(hostile, BadUploadsAndConfigurations)
{
	runbad(*this, false);
}

TEST_F(hostile, LargeUploadsAndConfigurations)
{
	runbad(*this, true);
}

// The pid of a process named comm that runs in dir, or 0.
pid_t running(const std::string &comm, const std::string &dir)
{
	for (const std::string &e : listdir("/proc")) {
		// Only names made of digits are processes. The kernel ends comm with a line end, which is
		// added here for the comparison, and cuts it to 15 characters, so a longer name would
		// never match.
		if (e.find_first_not_of("0123456789") != std::string::npos ||
		    readfile("/proc/" + e + "/comm") != comm + "\n")
			continue;
		char buf[4096];
		// readlink adds no NUL, so the text is built from the length it returns. It gives -1 for a
		// process that has ended meanwhile or may not be looked at, and such a one is passed over.
		ssize_t n =
		    readlink(("/proc/" + e + "/cwd").c_str(), buf, sizeof buf);
		if (n > 0 && std::string(buf, (size_t)n) == dir)
			return (pid_t)std::stol(e);
	}
	return 0;
}

// A large upload, stored uncompressed so that each zip run copies 100 MB,
// placed in the working directory as a host may place it, and the checks
// that it was never lost, cut or changed but by the door's additions.
struct killable : hostrun {
	tmpdir store; // the original, and the store a link points into
	// Must stay below store: members are initialised in the order they are declared, and this one
	// uses it.
	std::string orig = store / "orig.zip";
	std::map<std::string, std::string> entries; // name -> CRC and size
	// In symlinked the upload is a link to a file in the store; in hardlinked the store holds a
	// second name for the same file.
	enum kind { plain, symlinked, hardlinked };

	// Each entry's CRC and size, from the central directory.
	static std::map<std::string, std::string> listing(const std::string &z)
	{
		// The central directory alone is read, which is quick even for 100 MB. So this shows what
		// the archive claims to hold; unzip -t is what checks the data.
		runresult r = runcmd({"/usr/bin/env", "python3", "-c",
		    "import sys, zipfile\n"
		    "for i in zipfile.ZipFile(sys.argv[1]).infolist():\n"
		    "    print(i.filename, i.CRC, i.file_size)\n",
		    z});
		std::map<std::string, std::string> m;
		std::stringstream ss(r.out);
		std::string name, rest;
		// The name ends at the first blank, which suits the entries used here. The rest, CRC and
		// size, is kept as one text, since it is only compared.
		while (ss >> name && std::getline(ss, rest))
			m[name] = rest;
		return m;
	}
	void make()
	{
		std::string src = store / "src";
		mkdir(src.c_str(), 0755);
		writebig(src + "/big.bin", 100u << 20,
		    "stored, not compressed\n");
		writefile(src + "/file_id.diz", "ORIGINAL\n");
		writefile(src + "/readme.txt", readme);
		runopts o;
		o.dir = src;
		// The -0 stores without compression. The repeated line in big.bin would otherwise shrink
		// to almost nothing and zip would be done before it could be hit.
		ASSERT_EQ(runcmd({"/usr/bin/zip", "-qq0", orig, "file_id.diz",
				     "readme.txt", "big.bin"},
			      o)
			      .status,
		    0);
		std::filesystem::remove_all(src);
		entries = listing(orig);
	}
	// A fresh upload of this kind; returns the file that holds it.
	std::string place(kind k)
	{
		reset();
		// Clears what the run before left in the store, including a door's directory beside a
		// linked upload, but keeps the original that all runs are copied from.
		for (const std::string &e : listdir(store.path))
			if (e != "orig.zip")
				std::filesystem::remove_all(store / e);
		std::string held = k == symlinked ? store / "up.zip" : zip();
		// The reset has put its own small upload at this name. It has to go, as symlink cannot
		// replace it, and the others should start as a new file.
		unlink(zip().c_str());
		EXPECT_EQ(runcmd({"/bin/cp", orig, held}).status, 0);
		int made = 0;
		if (k == symlinked)
			made = symlink(held.c_str(), zip().c_str());
		if (k == hardlinked)
			made = link(held.c_str(), (store / "up.zip").c_str());
		EXPECT_EQ(made, 0);
		// The file with the data, whatever the kind: for a link this is the one in the store.
		// Later checks compare and unpack this path.
		return held;
	}
	// The upload is the archive as it was, or with the advertisement, or
	// with both additions: never missing, cut or otherwise changed.
	void expectwhole(kind k, const std::string &held)
	{
		struct stat st;
		// lstat looks at the name itself, so a link that was replaced by a regular file is noticed
		// on the next line, where stat would follow it.
		ASSERT_EQ(lstat(zip().c_str(), &st), 0) << "the upload is gone";
		EXPECT_EQ(S_ISLNK(st.st_mode), k == symlinked);
		// Equal bytes mean that nothing was replaced, so there is nothing more to compare. All the
		// checks below are for an archive the door has changed.
		if (runcmd({"/usr/bin/cmp", "-s", orig, held}).status == 0)
			return;
		ASSERT_EQ(runcmd({"/usr/bin/unzip", "-tqq", held}).status, 0);
		auto now = listing(held);
		std::string diz = zipentry(held, "file_id.diz");
		for (const auto &[name, crc] : entries)
			if (name != "file_id.diz") {
				// If the entry is missing, now[name] makes an empty text, which differs from any
				// CRC and size, so a lost entry fails here.
				EXPECT_EQ(now[name], crc) << name;
			}
		EXPECT_EQ(now.count("ad.txt"), 1u);
		// The three original entries and ad.txt make four. An archive that differs from the
		// original without the advertisement in it is therefore a failure.
		EXPECT_EQ(now.size(), entries.size() + 1);
		EXPECT_TRUE(
		    diz == "ORIGINAL\n" || diz == "ORIGINAL\n" + added(*this))
		    << diz;
		// Another link to the upload keeps the archive as it was.
		if (k == hardlinked) {
			// A rename over one name leaves the file behind the other name alone. Had the archive
			// been rewritten in place, both names would show the change.
			EXPECT_EQ(runcmd({"/usr/bin/cmp", "-s", orig,
					     store / "up.zip"})
				      .status,
			    0);
		}
	}
	// The door's directories left beside the upload; files of zip's or
	// the door's anywhere else fail.
	size_t leftover()
	{
		// Both directories are searched, because for a linked upload the door works beside the
		// file in the store and not beside the link.
		size_t dirs = 0;
		for (const std::string &d : {dir.path, store.path})
			for (const std::string &e : listdir(d)) {
				if (e.rfind(".nimbrel-", 0) == 0)
					dirs++;
				else
					EXPECT_TRUE(e == ".packtmp" ||
					    e == "up.zip" || e == "orig.zip")
					    << e;
			}
		return dirs;
	}
	// Waits, for at most 20 s, for a zip that a killed door left running.
	void waitorphan()
	{
		// 2,000 waits of 10 ms make the 20 s. Without the wait a zip still writing could change
		// the directories while they are being checked.
		for (int i = 0; i < 2000 && running("zip", dir.path); i++)
			usleep(10000);
	}
};

TEST_F(killable, LargeZipOrDoorKilledAtRandomMoments)
{
	make();
	// The fixed seed gives the same delays on each run of the test. The moment a delay falls on
	// still depends on the machine.
	std::mt19937 rnd(20261223);
	int zipkills = 0, doorkills = 0;
	for (kind k : {plain, symlinked, hardlinked}) {
		for (int i = 0; i < 16; i++) {
			// Odd runs aim at the door, even ones at zip: 8 of each for each of the three kinds,
			// 48 runs in all.
			bool door = i % 2;
			SCOPED_TRACE("kind " + std::to_string(k) + " run " +
			    std::to_string(i) + (door ? " door" : " zip"));
			std::string held = place(k);
			// The one zip, or the door, at a moment of its run.
			int after = (int)(rnd() % (door ? 600 : 300));
			std::atomic<bool> done{false};
			// Looks for the process every half millisecond, waits for the drawn time after it is
			// first seen, up to 599 ms for the door or 299 for zip, and kills it once. If it has
			// ended by then, the run simply counts as an undisturbed one.
			std::thread killer([&] {
				while (!done) {
					pid_t p =
					    running(door ? "bnimbrel" : "zip",
						dir.path);
					if (p) {
						usleep(
						    (useconds_t)after * 1000);
						kill(p, SIGKILL);
						return;
					}
					usleep(500);
				}
			});
			runresult r = run();
			// Set before the join: if the process was never seen, only this ends the thread's
			// loop, and the join would otherwise wait for ever.
			done = true;
			killer.join();
			waitorphan();
			expectwhole(k, held);
			// 137, a program ended by SIGKILL as a shell reports it. The door could not tidy up,
			// so one directory may remain and the log is not looked at.
			if (r.status == 128 + SIGKILL) {
				doorkills++;
				EXPECT_LE(leftover(), 1u);
				continue;
			}
			// The door lived, so whether its zip was killed or not it must end as usual, close the
			// link and leave no directory behind.
			EXPECT_EQ(r.status, 68);
			EXPECT_EQ(log.back(), "close");
			bool hit = logged(*this).find("killed by signal 9") !=
			    std::string::npos;
			zipkills += hit;
			EXPECT_EQ(leftover(), 0u);
		}
	}
	// Were all delays too long for this machine, the checks above would pass without a single
	// kill. These two make sure that both kinds really took place.
	EXPECT_GT(zipkills, 0) << "no run had its zip killed";
	EXPECT_GT(doorkills, 0) << "no door was killed";
	RecordProperty("zipkills", zipkills);
	RecordProperty("doorkills", doorkills);
}

TEST_F(killable, LargeDoorKilledAtEachStep)
{
	// The door killed once its zip has ended, at the new archive's flush,
	// just before the one rename that puts both additions in place, and
	// just after it, as it makes that rename durable: the upload is as it was
	// until that rename and has both additions after it; before it the
	// door's directory is left, for the next run to remove.
	make();
	struct {
		// strace sends the signal as the door enters the call, before the call does its work. So a
		// kill at the rename finds the old archive still in place, and one at the fsync after it
		// finds the new one.
		const char *inject;
		bool both;   // the upload has both additions afterwards
		size_t left; // door's directories left
	} steps[] = {
	    {"wait4:signal=KILL", false, 1},
	    {"fdatasync:signal=KILL", false, 1},
	    {"rename,renameat,renameat2:signal=KILL", false, 1},
	    {"fsync:signal=KILL", true, 0},
	};
	for (kind k : {plain, symlinked, hardlinked}) {
		for (const auto &st : steps) {
			SCOPED_TRACE(
			    "kind " + std::to_string(k) + " " + st.inject);
			std::string held = place(k);
			runopts o;
			// The trace list holds the calls of all four steps, so that one command line serves
			// each of them; only the injection changes.
			o.under = {"/usr/bin/strace", "-qq", "-o", "/dev/null",
			    "-e",
			    "trace=wait4,fdatasync,rename,renameat,renameat2,"
			    "fsync",
			    "-e", std::string("inject=") + st.inject};
			runresult r = run(o);
			EXPECT_EQ(r.status, 128 + SIGKILL);
			// strace holds only the door here. A zip that it had started may still be at work and
			// has to end before the directories are looked at.
			waitorphan();
			expectwhole(k, held);
			// The advertisement is the one new entry.
			EXPECT_EQ(zipnames(held).size(),
			    entries.size() + st.both);
			// expectwhole also accepts an archive with the advertisement alone. After the rename
			// both additions must be there, so the description is checked by itself.
			if (st.both) {
				EXPECT_EQ(zipentry(held, "file_id.diz"),
				    "ORIGINAL\n" + added(*this));
			}
			// An exact count, unlike in the random test: the step is known, so it is known as well
			// whether the directory had already been removed.
			EXPECT_EQ(leftover(), st.left);
		}
	}
}

TEST_F(killable, LargeDoorEndedBySignalLeavesNothingOfItsOwn)
{
	// The host (or a sysop) ends the door with SIGTERM or SIGINT while
	// zip copies the upload, or while the door flushes the new archive:
	// zip ends, the door removes its directory and files, leaves the
	// upload as it was, and ends as the signal ends a program (128 + the
	// signal to a shell), not with a success.
	make();
	struct {
		const char *name;
		int sig;
		const char *inject; // the signal at this call, else during zip
	} cases[] = {
	    {"SIGTERM while zip runs", SIGTERM, nullptr},
	    {"SIGINT while zip runs", SIGINT, nullptr},
	    {"SIGTERM during the flush", SIGTERM, "fdatasync:signal=TERM"},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.name);
		std::string held = place(plain);
		runopts o;
		if (c.inject)
			o.under = {"/usr/bin/strace", "-qq", "-o", "/dev/null",
			    "-e", "trace=fdatasync", "-e",
			    std::string("inject=") + c.inject};
		std::atomic<bool> done{false};
		bool sent = false;
		std::thread killer([&] {
			// With an injected signal the thread has nothing to do and ends at once. Otherwise it
			// looks for zip first and then for the door, so that the signal goes out while zip is
			// at work.
			while (!c.inject && !done) {
				pid_t zip = running("zip", dir.path);
				pid_t door =
				    zip ? running("bnimbrel", dir.path) : 0;
				if (door) {
					// A plain bool is enough for sent: the main thread reads it only after the
					// join, which orders the two.
					sent = kill(door, c.sig) == 0;
					return;
				}
				usleep(500);
			}
		});
		runresult r = run(o);
		done = true;
		killer.join();
		EXPECT_TRUE(c.inject || sent) << "zip was never seen running";
		// 143 for SIGTERM, which is 15, and 130 for SIGINT, which is 2. A door that caught the
		// signal and then left with an ordinary status would fail here.
		EXPECT_EQ(r.status, 128 + c.sig);
		// zip is ended by the door, not left to finish alone.
		EXPECT_EQ(running("zip", dir.path), 0);
		EXPECT_EQ(runcmd({"/usr/bin/cmp", "-s", orig, held}).status, 0);
		EXPECT_EQ(leftover(), 0u);
		EXPECT_TRUE(clean())
		    << ::testing::PrintToString(listdir(dir.path));
	}
}

TEST(Robustness, PageMatchesTheTable)
{
	std::string path = std::string(NIMBREL_SOURCE) + "/doc/robustness.md";
	std::string page = robustnesspage();
	// The variable only has to be set; its value is not looked at. The page is written first and
	// then compared like any other, so the test passes in the same run.
	if (getenv("NIMBREL_WRITE_DOCS"))
		writefile(path, page);
	EXPECT_EQ(readfile(path), page)
	    << "run the test with NIMBREL_WRITE_DOCS=1 to rewrite " << path;
}

} // namespace
