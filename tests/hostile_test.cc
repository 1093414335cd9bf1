// Hostile hosts and hostile uploads, each with the outcome the door must
// give. The uploads' table is also the robustness page, doc/robustness.md:
// the test fails when the page and the table differ (NIMBREL_WRITE_DOCS=1
// rewrites it).

#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <thread>
#include <algorithm>
#include <filesystem>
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

// The archive's own description is left as it was: nothing extracted.
void keptdiz(hostrun &h, const runresult &r)
{
	ok(h, r);
	EXPECT_EQ(zipnames(h.zip()),
	    (sv{"file_id.diz", "readme.txt", "ad.txt"}));
	EXPECT_EQ(zipentry(h.zip(), "file_id.diz"), "ORIGINAL\n");
}

// The names of the top-level entries that are the description in any
// letter case.
sv descriptions(hostrun &h)
{
	sv v;
	for (const std::string &n : zipnames(h.zip()))
		if (n.size() == 11 && strcasecmp(n.c_str(), "file_id.diz") == 0)
			v.push_back(n);
	return v;
}

// The line the host's log got, if any.
std::string logged(hostrun &h)
{
	for (const std::string &l : h.log)
		if (l.rfind("writelog", 0) == 0)
			return l;
	return "";
}

using files = std::vector<std::pair<std::string, std::string>>;
const std::string readme = "readme\n";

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
	    "treated as not extracted: the archive keeps its own file_id.diz; "
	    "the other file stays out",
	    [](hostrun &h) {
		    writefile(h.etc / "secret", "secret\n");
		    unlink((h.dir / ".packtmp/file_id.diz").c_str());
		    symlink((h.etc / "secret").c_str(),
			(h.dir / ".packtmp/file_id.diz").c_str());
	    },
	    keptdiz});
	v.push_back({"description that is a FIFO",
	    "treated as not extracted; the door does not block",
	    [](hostrun &h) {
		    unlink((h.dir / ".packtmp/file_id.diz").c_str());
		    mkfifo((h.dir / ".packtmp/file_id.diz").c_str(), 0644);
	    },
	    keptdiz});
	v.push_back(
	    {"description that is a directory", "treated as not extracted",
		[](hostrun &h) {
			unlink((h.dir / ".packtmp/file_id.diz").c_str());
			mkdir((h.dir / ".packtmp/file_id.diz").c_str(), 0755);
		},
		keptdiz});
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
	    "zip fails: the host's log says so and nothing more is added; "
	    "status 68, the file unchanged, nothing left behind",
	    [](hostrun &h) { writefile(h.zip(), "this is no zip archive\n"); },
	    [](hostrun &h, const runresult &r) {
		    EXPECT_EQ(r.status, 68);
		    EXPECT_EQ(readfile(h.zip()), "this is no zip archive\n");
		    EXPECT_TRUE(h.clean());
		    EXPECT_EQ(logged(h),
			"writelog str=\"Nimbrel: zip failed with "
			"status 3 on up.zip; nothing more is "
			"added\"");
		    EXPECT_EQ(h.log.back(), "close");
	    }});
	v.push_back({"a full disk under zip (a file size limit below the "
		     "archive's size)",
	    "zip fails: logged, the archive unchanged, nothing more is added",
	    [](hostrun &h) {
		    // 200 KB that does not compress.
		    std::string big;
		    uint32_t x = 2463534242u;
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
		    EXPECT_NE(logged(h).find("Nimbrel: zip failed with status"),
			std::string::npos)
			<< logged(h);
		    EXPECT_EQ(h.log.end()[-2].rfind("writelog", 0), 0u);
	    },
	    [] {
		    runopts o;
		    o.fsizelimit = 100 << 10;
		    return o;
	    }()});
	v.push_back({"ZIPOPT=-d and ZIP=-d in the host's environment",
	    "not passed on to zip: both additions are made as usual",
	    [](hostrun &) {}, bothadded,
	    [] {
		    runopts o;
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
			    EXPECT_EQ(r.status, 68);
			    EXPECT_EQ(descriptions(h), sv{u});
			    EXPECT_EQ(zipentry(h.zip(), u),
				"ORIGINAL\n" + added(h));
			    EXPECT_TRUE(h.clean());
		    }});
	}
	v.push_back({"upload with both file_id.diz and FILE_ID.DIZ",
	    "file_id.diz is extended; FILE_ID.DIZ stays as it was",
	    [](hostrun &h) {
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
		    symlink("/etc/passwd", (src + "/file_id.diz").c_str());
		    runopts o;
		    o.dir = src;
		    unlink(h.zip().c_str());
		    runcmd({"/usr/bin/zip", "-qqy", h.zip(), "file_id.diz",
			       "readme.txt"},
			o);
		    h.hook();
	    },
	    [](hostrun &h, const runresult &r) {
		    EXPECT_EQ(r.status, 68);
		    EXPECT_EQ(descriptions(h), sv{"file_id.diz"});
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
			    std::string rel =
				"../" + h.etc.path.substr(5) + "/victim.txt";
			    h.pattern = pat == "../VICTIM" ? rel
				: pat == "ABSOLUTE"        ? victim
				: pat == "HARDLINK"        ? "ad.txt"
							   : pat;
			    if (pat == "HARDLINK")
				    link(h.zip().c_str(),
					(h.dir / "ad.txt").c_str());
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
	    "itself is answered short, 255 when the link is reset under it).\n"
	    "\nzip killed at a random moment of either run (a 100 MB upload, in\n"
	    "the test `LargeZipKilledAtRandomMoments`) never leaves a new archive\n"
	    "in the upload's place: the door makes no further change, and the\n"
	    "host's log names the archive and the signal. When the kill falls in\n"
	    "zip's own window between removing the archive and renaming its new\n"
	    "copy, the upload is gone, and the door does not run zip on it again.\n";
	return s;
}

void runbad(hostrun &h, bool large)
{
	for (badinput &b : badinputs()) {
		if (b.large != large)
			continue;
		SCOPED_TRACE(b.input);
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

// The pid of a zip that runs in dir, or 0.
pid_t runningzip(const std::string &dir)
{
	for (const std::string &e : listdir("/proc")) {
		if (e.find_first_not_of("0123456789") != std::string::npos)
			continue;
		if (readfile("/proc/" + e + "/comm") != "zip\n")
			continue;
		char buf[4096];
		ssize_t n =
		    readlink(("/proc/" + e + "/cwd").c_str(), buf, sizeof buf);
		if (n > 0 && std::string(buf, (size_t)n) == dir)
			return (pid_t)std::stol(e);
	}
	return 0;
}

TEST_F(hostile, LargeZipKilledAtRandomMoments)
{
	// 100 MB stored: each zip run copies it, deletes the archive and
	// renames the copy, which leaves a window in which the upload is gone.
	tmpdir store; // reset() empties etc
	std::string src = store / "src";
	mkdir(src.c_str(), 0755);
	writebig(src + "/big.bin", 100u << 20, "stored, not compressed\n");
	writefile(src + "/file_id.diz", "ORIGINAL\n");
	writefile(src + "/readme.txt", readme);
	runopts o;
	o.dir = src;
	ASSERT_EQ(runcmd({"/usr/bin/zip", "-qq0", store / "big.zip",
			     "file_id.diz", "readme.txt", "big.bin"},
		      o)
		      .status,
	    0);
	std::mt19937 rnd(20261222);
	int kills = 0, lost = 0;
	for (int i = 0; i < 24; i++) {
		SCOPED_TRACE(i);
		reset();
		ASSERT_EQ(runcmd({"/bin/cp", store / "big.zip", zip()}).status,
		    0);
		// Kill the first or the second zip, at a moment of its run.
		int which = (int)(rnd() % 2), after = (int)(rnd() % 150);
		std::atomic<bool> done{false};
		std::thread killer([&] {
			pid_t seen = 0;
			for (int runs = 0; !done;) {
				pid_t p = runningzip(dir.path);
				if (p && p != seen) {
					seen = p;
					if (runs++ == which) {
						usleep(
						    (useconds_t)after * 1000);
						kill(p, SIGKILL);
						return;
					}
				}
				usleep(500);
			}
		});
		runresult r = run();
		done = true;
		killer.join();
		EXPECT_EQ(r.status, 68);
		EXPECT_EQ(log.back(), "close");
		struct stat st;
		if (stat(zip().c_str(), &st) < 0) {
			lost++; // zip's own window: no archive, but no new one
			EXPECT_NE(logged(*this).find("killed by signal 9"),
			    std::string::npos);
			continue;
		}
		// Never an archive that holds only the door's additions.
		sv names = zipnames(zip());
		EXPECT_NE(std::find(names.begin(), names.end(), "big.bin"),
		    names.end());
		// A kill that found zip at work is in the host's log.
		kills += logged(*this).find("killed by signal 9") !=
		    std::string::npos;
	}
	EXPECT_GT(kills + lost, 0) << "no run had its zip killed";
	RecordProperty("kills", kills);
	RecordProperty("lost", lost);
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
