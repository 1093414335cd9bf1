#include "zipdir.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <sstream>

#include <gtest/gtest.h>
#include <unzip.h>

#include "testutil.h"

namespace {

using sv = std::vector<std::string>;

// Makes name in dir with Python's zipfile, which also writes entries of
// one name twice, as other tools can: entries, or count empty entries
// followed by last.
void pyzip(const tmpdir &dir, const std::string &name,
    const std::vector<std::string> &entries, int count = 0,
    const std::string &last = "")
{
	std::string py = "import sys, warnings, zipfile\n"
			 "warnings.simplefilter('ignore')\n"
			 "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
			 "    for e in sys.argv[4:]: z.writestr(e, 'x')\n"
			 "    for i in range(int(sys.argv[2])):\n"
			 "        z.writestr('f%d' % i, '')\n"
			 "    if sys.argv[3]: z.writestr(sys.argv[3], 'x')\n";
	std::vector<std::string> argv = {"/usr/bin/env", "python3", "-c", py,
	    dir / name, std::to_string(count), last};
	argv.insert(argv.end(), entries.begin(), entries.end());
	ASSERT_EQ(runcmd(argv).status, 0);
}

TEST(Zipdir, FindsTheDescriptionInAnyCaseAtTheTopLevel)
{
	tmpdir dir;
	struct {
		std::vector<std::string> entries;
		dizkind kind;
		std::string name;
	} cases[] = {
	    {{"readme.txt", "FILE_ID.DIZ"}, dizone, "FILE_ID.DIZ"},
	    {{"File_Id.Diz", "readme.txt"}, dizone, "File_Id.Diz"},
	    {{"FILE_ID.DIZ", "file_id.diz", "File_Id.Diz"}, dizone,
		"file_id.diz"},
	    {{"File_Id.Diz", "readme.txt", "FILE_ID.DIZ"}, dizone,
		"File_Id.Diz"},
	    {{"file_id.diz"}, dizone, "file_id.diz"},
	    {{"docs/FILE_ID.DIZ", "readme.txt"}, diznone, ""},
	    {{"file_id.dizz", "readme.txt", "ile_id.diz"}, diznone, ""},
	    // Of two entries of one name zip replaces one, and not always
	    // the same: the door cannot say which is the description.
	    {{"file_id.diz", "readme.txt", "file_id.diz"}, dizseveral,
		"file_id.diz"},
	    {{"FILE_ID.DIZ", "FILE_ID.DIZ", "FILE_ID.DIZ"}, dizseveral,
		"FILE_ID.DIZ"},
	    {{"FILE_ID.DIZ", "FILE_ID.DIZ", "file_id.diz"}, dizone,
		"file_id.diz"},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(::testing::PrintToString(c.entries));
		unlink((dir / "a.zip").c_str());
		pyzip(dir, "a.zip", c.entries);
		dizlookup l = findiz((dir / "a.zip").c_str());
		EXPECT_EQ(l.kind, c.kind);
		EXPECT_EQ(l.name, c.name);
	}
	writefile(dir / "no.zip", "this is no zip archive\n");
	for (std::string p : {dir / "no.zip", dir / "none.zip", dir.path}) {
		SCOPED_TRACE(p);
		dizlookup l = findiz(p.c_str());
		EXPECT_EQ(l.kind, diznone);
		EXPECT_EQ(l.name, "");
	}
}

// The lookup as the door made it with minizip before it read the
// directory itself: the answers the door's reader must keep.
dizlookup minizipfind(const std::string &archive)
{
	unzFile z = unzOpen64(archive.c_str());
	if (!z)
		return {diznone, ""};
	struct spelling {
		std::string name;
		int count;
		unsigned long crc;
		long long size;
	};
	std::vector<spelling> seen;
	int n = 0, r;
	for (r = unzGoToFirstFile(z); r == UNZ_OK && n < zipdirmax;
	     r = unzGoToNextFile(z), n++) {
		unz_file_info64 info;
		char name[13];
		if (unzGetCurrentFileInfo64(z, &info, name, sizeof name,
			nullptr, 0, nullptr, 0) != UNZ_OK) {
			r = UNZ_ERRNO;
			break;
		}
		if (info.size_filename != 11 || !isdizname(name))
			continue;
		auto it = seen.begin();
		while (it != seen.end() && it->name != name)
			it++;
		if (it == seen.end())
			seen.push_back({name, 1, info.crc,
			    (long long)info.uncompressed_size});
		else
			it->count++;
	}
	bool toomany = r == UNZ_OK;
	unzClose(z);
	if (toomany)
		return {diztoomany, ""};
	if (seen.empty())
		return {diznone, ""};
	auto pick = seen.begin();
	for (auto it = seen.begin(); it != seen.end(); it++)
		if (it->name == "file_id.diz")
			pick = it;
	if (pick->count > 1)
		return {dizseveral, pick->name};
	return {dizone, pick->name, pick->crc, pick->size};
}

// The archive at path's lookup, with whether it holds name.
dizlookup looked(const std::string &path, const std::string &name, bool *held)
{
	int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
	dizlookup l = lookdir(fd, name, held);
	close(fd);
	return l;
}

TEST(Zipdir, ReadsTheDirectoryOfArchivesOtherToolsMake)
{
	// Archives as zip and Python's zipfile make them, with comments, in
	// zip64 form and with bytes before them (a self-extracting archive
	// whose offsets were or were not adjusted): the door's reader gives
	// minizip's answer, CRC and size included, and finds readme.txt by
	// its exact name.
	tmpdir dir;
	std::string diz = "THE DESCRIPTION\n";
	writefile(dir / "file_id.diz", diz);
	writefile(dir / "readme.txt", "readme\n");
	writefile(dir / "comment", "a comment, of zip's own\n");
	writefile(dir / "stub", std::string(5000, '#') + "PK\5\6 not the end");
	// Python makes what zip does not: long comments, and the zip64 end
	// records put on an archive without them (zip writes them only for
	// -fz or a large one).
	const std::string py =
	    "import struct, sys, zipfile\n"
	    "out, how = sys.argv[1], sys.argv[2]\n"
	    "with zipfile.ZipFile(out, 'w', zipfile.ZIP_DEFLATED) as z:\n"
	    "    z.writestr('readme.txt', 'readme\\n')\n"
	    "    z.writestr('docs/file_id.diz', 'not this one')\n"
	    "    z.writestr('FILE_ID.DIZ', 'THE DESCRIPTION\\n' * 100)\n"
	    "    if how == 'comment':\n"
	    "        z.comment = b'c' * 65000\n"
	    "if how == 'zip64':\n"
	    "    d = open(out, 'rb').read()\n"
	    "    e = d.rindex(b'PK\\x05\\x06')\n"
	    "    n, size, off = struct.unpack('<HII', d[e + 10:e + 20])\n"
	    "    r64 = struct.pack('<IQHHIIQQQQ', 0x06064b50, 44, 45, 45, 0, "
	    "0,\n"
	    "        n, n, size, off)\n"
	    "    loc = struct.pack('<IIQI', 0x07064b50, 0, e, 1)\n"
	    "    end = struct.pack('<IHHHHIIH', 0x06054b50, 0, 0, 0xffff,\n"
	    "        0xffff, 0xffffffff, 0xffffffff, 0)\n"
	    "    open(out, 'wb').write(d[:e] + r64 + loc + end)\n";
	runopts o;
	o.dir = dir.path;
	auto made = [&](const std::string &name, const sv &argv) {
		runopts with = o;
		with.inpath = dir / "comment";
		EXPECT_EQ(runcmd(argv, with).status, 0) << name;
		return dir / name;
	};
	auto prefixed = [&](const std::string &from, const std::string &to) {
		writefile(dir / to, readfile(dir / "stub") + readfile(from));
		return dir / to;
	};
	std::vector<std::string> archives = {
	    made("plain.zip",
		{"/usr/bin/zip", "-qq", "plain.zip", "readme.txt",
		    "file_id.diz"}),
	    made("comment.zip",
		{"/usr/bin/zip", "-qqz", "comment.zip", "readme.txt",
		    "file_id.diz"}),
	    made("z64.zip",
		{"/usr/bin/zip", "-qqfz", "z64.zip", "readme.txt",
		    "file_id.diz"}),
	    made("py.zip", {"/usr/bin/python3", "-c", py, "py.zip", ""}),
	    made("pycomment.zip",
		{"/usr/bin/python3", "-c", py, "pycomment.zip", "comment"}),
	    made("py64.zip",
		{"/usr/bin/python3", "-c", py, "py64.zip", "zip64"}),
	};
	archives.push_back(prefixed(archives[0], "sfx.zip"));
	archives.push_back(prefixed(archives[3], "pysfx.zip"));
	std::string adjusted = prefixed(archives[1], "sfxA.zip");
	EXPECT_EQ(runcmd({"/usr/bin/zip", "-qqA", adjusted}).status, 0);
	archives.push_back(adjusted);
	for (const std::string &a : archives) {
		SCOPED_TRACE(a);
		// 1: a warning, of the bytes before a self-extractor.
		ASSERT_LE(runcmd({"/usr/bin/unzip", "-tqq", a}).status, 1);
		bool held = false, other = true;
		dizlookup l = looked(a, "readme.txt", &held);
		dizlookup m = minizipfind(a);
		EXPECT_EQ(l.kind, dizone);
		EXPECT_EQ(l.kind, m.kind);
		EXPECT_EQ(l.name, m.name);
		EXPECT_EQ(l.crc, m.crc);
		// zip -fz gives every size in a zip64 field, which minizip
		// passed over.
		EXPECT_EQ(l.size,
		    a.find("z64.zip") != std::string::npos
			? (long long)diz.size()
			: m.size);
		EXPECT_TRUE(held);
		looked(a, "README.TXT", &other);
		EXPECT_FALSE(other);
		looked(a, "file_id.diz", &other);
		EXPECT_EQ(other, l.name == "file_id.diz");
	}
	// zip64 behind bytes of a self-extractor, whose offsets no tool
	// adjusted: minizip found no directory there, the door's reader does.
	std::string both = prefixed(archives[5], "py64sfx.zip");
	bool held = false;
	dizlookup l = looked(both, "readme.txt", &held);
	EXPECT_EQ(l.kind, dizone);
	EXPECT_EQ(l.name, "FILE_ID.DIZ");
	EXPECT_EQ(l.size, 1600);
	EXPECT_TRUE(held);
}

TEST(Zipdir, ReadsTheArchivesTailOnce)
{
	// One read of the tail finds a directory of a few entries; a larger
	// directory takes one more (strace counts the reads of the archive
	// by the checker, which asks the same lookup).
	tmpdir dir;
	pyzip(dir, "small.zip", {"readme.txt", "file_id.diz"});
	pyzip(dir, "large.zip", {}, 5000, "file_id.diz");
	for (auto [name, reads] :
	    {std::pair<std::string, int>{"small.zip", 1}, {"large.zip", 2}}) {
		SCOPED_TRACE(name);
		runopts o;
		o.env = {
		    "ASAN_OPTIONS=detect_leaks=0"}; // LSan cannot work traced
		runresult r = runcmd({"/usr/bin/strace", "-qq", "-e",
					 "trace=openat,read,pread64,lseek",
					 "-o", dir / "trace", BNIMBREL_CHECK,
					 "--description", dir / name},
		    o);
		EXPECT_EQ(r.status, 0);
		EXPECT_EQ(r.out, "file_id.diz\n");
		std::string t = readfile(dir / "trace");
		int fd = -1, n = 0;
		std::istringstream lines(t);
		std::string line;
		while (std::getline(lines, line)) {
			if (line.find(name) != std::string::npos &&
			    line.find("= ") != std::string::npos)
				fd = atoi(
				    line.substr(line.rfind("= ") + 2).c_str());
			if (fd >= 0 &&
			    (line.rfind("pread64(" + std::to_string(fd) + ",",
				 0) == 0 ||
				line.rfind("read(" + std::to_string(fd) + ",",
				    0) == 0 ||
				line.rfind("lseek(" + std::to_string(fd) + ",",
				    0) == 0))
				n++;
		}
		EXPECT_EQ(n, reads) << t;
	}
}

TEST(LargeZipdir, ArchiveOfManyEntriesIsLookedAtOnlyInPart)
{
	// The description as the last of zipdirmax entries is found; one more
	// entry and the lookup stops short of it and says so, as it does for
	// 150,000.
	tmpdir dir;
	pyzip(dir, "max.zip", {}, zipdirmax - 1, "FILE_ID.DIZ");
	pyzip(dir, "over.zip", {}, zipdirmax, "FILE_ID.DIZ");
	pyzip(dir, "many.zip", {}, 150000, "FILE_ID.DIZ");
	dizlookup l = findiz((dir / "max.zip").c_str());
	EXPECT_EQ(l.kind, dizone);
	EXPECT_EQ(l.name, "FILE_ID.DIZ");
	EXPECT_EQ(findiz((dir / "over.zip").c_str()).kind, diztoomany);
	auto t0 = std::chrono::steady_clock::now();
	EXPECT_EQ(findiz((dir / "many.zip").c_str()).kind, diztoomany);
	auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
	    std::chrono::steady_clock::now() - t0)
		      .count();
	RecordProperty("lookup_ms", (int)ms);
}

} // namespace
