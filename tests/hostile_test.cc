// Hostile hosts and hostile uploads, each with the outcome the door must
// give. The uploads' table is also the robustness page, doc/robustness.md:
// the test fails when the page and the table differ (NIMBREL_WRITE_DOCS=1
// rewrites it).

#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>

#include "hostrun.h"

namespace {

using sv = std::vector<std::string>;

// The archive is whole, its own entries are intact, and it gained no more
// than the two additions.
void expectsound(hostrun &h)
{
	EXPECT_EQ(runcmd({"/usr/bin/unzip", "-tqq", h.zip()}).status, 0);
	sv names = zipnames(h.zip());
	ASSERT_GE(names.size(), 2u);
	EXPECT_EQ(names[0], "file_id.diz");
	EXPECT_EQ(names[1], "readme.txt");
	EXPECT_LE(names.size(), 3u);
	EXPECT_EQ(zipentry(h.zip(), "readme.txt"), "readme\n");
	EXPECT_TRUE(h.clean()) << ::testing::PrintToString(listdir(h.dir.path));
}

struct hostile : hostrun {};

TEST_F(hostile, HostsThatMisbehaveAtEveryRequest)
{
	// A whole run is 10 requests: status, three values, the intro line,
	// two status texts each with its line, the close.
	struct kind {
		const char *name;
		std::function<void(emucfg &, int)> set;
		std::function<int(int)> status;
	};
	std::vector<kind> kinds = {
	    {"closes the link", [](emucfg &c, int k) { c.closeat = k; },
		[](int) { return 0; }},
	    {"answers short",
		[](emucfg &c, int k) {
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
	EXPECT_EQ(zipnames(zip()).size(), 3u);
	expectsound(*this);
}

// One bad input: what it is, what the door does with it, and the check.
struct badinput {
	std::string input;
	std::string outcome;
	std::function<void(hostrun &)> setup;
	std::function<void(hostrun &, const runresult &)> check;
	runopts opts = {};
	bool large =
	    false; // hundreds of megabytes or a million lines: labelled long
};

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
	std::string block = bigfile(1 << 20, unit);
	FILE *f = fopen(path.c_str(), "w");
	size_t units = 0;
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
	o.aslimit = 64ll << 20;
#endif
	return o;
}

// Files the door writes stop at 64 KiB, as on a full disk; zip's copy of
// the small archive still fits.
runopts fsizelimit()
{
	runopts o;
	o.fsizelimit = 64 << 10;
	return o;
}

std::string added(hostrun &h)
{
	return "+ Jane Doe on node " + h.host.node + " +\n";
}

void ok(hostrun &h, const runresult &r)
{
	EXPECT_EQ(r.status, 68);
	EXPECT_EQ(r.out, "");
	expectsound(h);
}

void bothadded(hostrun &h, const runresult &r)
{
	ok(h, r);
	EXPECT_EQ(zipnames(h.zip()),
	    (sv{"file_id.diz", "readme.txt", "ad.txt"}));
	EXPECT_EQ(zipentry(h.zip(), "file_id.diz"), "ORIGINAL\n" + added(h));
}

void emptydiz(hostrun &h, const runresult &r)
{
	ok(h, r);
	EXPECT_EQ(zipentry(h.zip(), "file_id.diz"), "");
}

void asnobody(hostrun &h)
{
	for (const std::string &p :
	    {h.dir.path, h.etc.path, h.dir / ".packtmp"})
		chmod(p.c_str(), 0755);
	chmod(h.zip().c_str(), 0644);
}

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
		    h.host.node =
			(h.host.node + std::string(65, 'n')).substr(0, 64);
	    },
	    [](hostrun &h, const runresult &) {
		    std::string node65 = h.host.node + "x";
		    runresult r =
			rundoor({node65, h.etc / "nimbrel.cfg"}, h.dir.path);
		    EXPECT_EQ(r.status, 101);
		    EXPECT_EQ(r.out,
			"bnimbrel: cannot reach the host at /tmp/dd/dd_door" +
			    node65 + ": File name too long\n");
	    }});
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
	    "treated as missing: an empty file_id.diz is added, the other file "
	    "stays out",
	    [](hostrun &h) {
		    writefile(h.etc / "secret", "secret\n");
		    unlink((h.dir / ".packtmp/file_id.diz").c_str());
		    symlink((h.etc / "secret").c_str(),
			(h.dir / ".packtmp/file_id.diz").c_str());
	    },
	    emptydiz});
	v.push_back({"description that is a FIFO",
	    "treated as missing; the door does not block",
	    [](hostrun &h) {
		    unlink((h.dir / ".packtmp/file_id.diz").c_str());
		    mkfifo((h.dir / ".packtmp/file_id.diz").c_str(), 0644);
	    },
	    emptydiz});
	v.push_back({"description that is a directory", "treated as missing",
	    [](hostrun &h) {
		    unlink((h.dir / ".packtmp/file_id.diz").c_str());
		    mkdir((h.dir / ".packtmp/file_id.diz").c_str(), 0755);
	    },
	    emptydiz});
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
		    runresult t = runcmd({"/bin/sh", "-c",
			"unzip -p '" + h.zip() + "' file_id.diz | cmp - '" +
			    h.dir / ".packtmp/file_id.diz" + "' 2>&1"});
		    // cmp reports the original's end: all before it is equal.
		    EXPECT_NE(t.out.find("EOF on"), std::string::npos) << t.out;
		    runresult tail = runcmd({"/bin/sh", "-c",
			"unzip -p '" + h.zip() + "' file_id.diz | tail -n 1"});
		    EXPECT_EQ(tail.out, added(h));
	    },
	    smallmemory()});
	v.back().large = true;
	v.push_back({"advertisement that cannot be written whole (a full disk: "
		     "a file size limit of 64 KiB)",
	    "left out of the archive and removed; the description line is "
	    "still added",
	    [](hostrun &h) {
		    // Lines that each expand past the stream's buffer, and one
		    // that does not: the failure is met inside writes and at
		    // the close.
		    std::string wide;
		    while (wide.size() + 6 < 999)
			    wide += "@UN<99";
		    writefile(h.etc / "ad.txt",
			bigfile(20 * 1000, wide + "\n") + "@UN\n");
	    },
	    [](hostrun &h, const runresult &r) {
		    ok(h, r);
		    EXPECT_EQ(zipnames(h.zip()),
			(sv{"file_id.diz", "readme.txt"}));
		    EXPECT_EQ(zipentry(h.zip(), "file_id.diz"),
			"ORIGINAL\n" + added(h));
	    },
	    fsizelimit()});
	v.push_back({"description that cannot be written whole (a full disk: a "
		     "file size limit of 64 KiB)",
	    "left out: the archive keeps its own file_id.diz; the "
	    "advertisement is still added",
	    [](hostrun &h) {
		    writefile(h.dir / ".packtmp/file_id.diz",
			bigfile(200000, "diz\n"));
	    },
	    [](hostrun &h, const runresult &r) {
		    ok(h, r);
		    EXPECT_EQ(zipnames(h.zip()),
			(sv{"file_id.diz", "readme.txt", "ad.txt"}));
		    EXPECT_EQ(zipentry(h.zip(), "file_id.diz"), "ORIGINAL\n");
	    },
	    fsizelimit()});
	v.push_back({"template that is missing",
	    "no advertisement; the description line is still added",
	    [](hostrun &h) { h.adfiles = {h.etc / "none.txt"}; },
	    [](hostrun &h, const runresult &r) {
		    ok(h, r);
		    EXPECT_EQ(zipnames(h.zip()),
			(sv{"file_id.diz", "readme.txt"}));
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
		    h.units = writebig(h.etc / "ad.txt", 100u << 20,
			"@UN was here\n");
	    },
	    [](hostrun &h, const runresult &r) {
		    ok(h, r);
		    runresult t = runcmd({"/bin/sh", "-c",
			"unzip -p '" + h.zip() + "' ad.txt | uniq -c"});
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
		    while (many.size() + 6 < 252)
			    many += "@UN<99";
		    h.intro = {many + "\n"};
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
		    EXPECT_EQ(d.substr(0, 14), "ORIGINAL\nline ");
	    }});
	v.back().large = true;
	v.push_back({"name pattern of 99 characters",
	    "the advertisement gets that 99-character name",
	    [](hostrun &h) { h.pattern = std::string(95, 'p') + ".txt"; },
	    [](hostrun &h, const runresult &r) {
		    ok(h, r);
		    EXPECT_EQ(zipnames(h.zip())[2],
			std::string(95, 'p') + ".txt");
	    }});
	v.push_back({"archive that is not a valid zip",
	    "zip fails, the door goes on: status 68, the file unchanged, "
	    "nothing left behind",
	    [](hostrun &h) { writefile(h.zip(), "this is no zip archive\n"); },
	    [](hostrun &h, const runresult &r) {
		    EXPECT_EQ(r.status, 68);
		    EXPECT_EQ(readfile(h.zip()), "this is no zip archive\n");
		    EXPECT_TRUE(h.clean());
	    }});
	v.push_back({"read-only working directory",
	    "nothing can be created, so nothing is added; status 68",
	    [](hostrun &h) {
		    asnobody(h);
		    chmod(h.dir.path.c_str(), 0555);
	    },
	    [](hostrun &h, const runresult &r) {
		    EXPECT_EQ(r.status, 68);
		    EXPECT_EQ(zipnames(h.zip()),
			(sv{"file_id.diz", "readme.txt"}));
		    EXPECT_EQ(zipentry(h.zip(), "file_id.diz"), "ORIGINAL\n");
		    EXPECT_TRUE(h.clean());
	    },
	    [] {
		    runopts o;
		    o.uid = geteuid() == 0 ? 65534 : -1;
		    return o;
	    }()});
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
	for (const badinput &b : badinputs()) {
		std::string in;
		for (char c : b.input) {
			char hex[8];
			snprintf(hex, sizeof hex, "\\x%02x", (unsigned char)c);
			in += (unsigned char)c >= 0x80 ? std::string(hex)
			    : c == '|'                 ? std::string("\\|")
						       : std::string(1, c);
		}
		s += "| " + in + " | " + b.outcome + " |\n";
	}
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
	    "itself is answered short, 255 when the link is reset under it).\n";
	return s;
}

void runbad(hostrun &h, bool large)
{
	for (badinput &b : badinputs()) {
		if (b.large != large)
			continue;
		SCOPED_TRACE(b.input);
		h.reset();
		b.setup(h);
		if (h.HasFatalFailure())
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

TEST(Robustness, PageMatchesTheTable)
{
	std::string path = std::string(NIMBREL_SOURCE) + "/doc/robustness.md";
	std::string page = robustnesspage();
	if (getenv("NIMBREL_WRITE_DOCS"))
		writefile(path, page);
	EXPECT_EQ(readfile(path), page)
	    << "run the test with NIMBREL_WRITE_DOCS=1 to rewrite " << path;
}

} // namespace
