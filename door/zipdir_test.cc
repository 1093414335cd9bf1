#include "zipdir.h"

#include <chrono>

#include <gtest/gtest.h>

#include "testutil.h"

namespace {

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
