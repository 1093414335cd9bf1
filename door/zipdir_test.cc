#include "zipdir.h"

#include <chrono>

#include <gtest/gtest.h>

#include "testutil.h"

namespace {

TEST(Zipdir, FindsTheDescriptionInAnyCaseAtTheTopLevel)
{
	tmpdir dir;
	runopts o;
	o.dir = dir.path;
	for (const char *f : {"file_id.diz", "FILE_ID.DIZ", "File_Id.Diz",
		 "file_id.dizz", "readme.txt"})
		writefile(dir / f, "x\n");
	mkdir((dir / "docs").c_str(), 0755);
	writefile(dir / "docs/FILE_ID.DIZ", "x\n");
	struct {
		std::vector<std::string> entries;
		std::string want;
	} cases[] = {
	    {{"readme.txt", "FILE_ID.DIZ"}, "FILE_ID.DIZ"},
	    {{"File_Id.Diz", "readme.txt"}, "File_Id.Diz"},
	    {{"FILE_ID.DIZ", "file_id.diz", "File_Id.Diz"}, "file_id.diz"},
	    {{"file_id.diz"}, "file_id.diz"},
	    {{"docs/FILE_ID.DIZ", "readme.txt"}, ""},
	    {{"file_id.dizz", "readme.txt"}, ""},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.entries[0]);
		unlink((dir / "a.zip").c_str());
		std::vector<std::string> argv = {"/usr/bin/zip", "-qq",
		    "a.zip"};
		argv.insert(argv.end(), c.entries.begin(), c.entries.end());
		ASSERT_EQ(runcmd(argv, o).status, 0);
		EXPECT_EQ(findiz((dir / "a.zip").c_str()), c.want);
	}
	writefile(dir / "no.zip", "this is no zip archive\n");
	EXPECT_EQ(findiz((dir / "no.zip").c_str()), "");
	EXPECT_EQ(findiz((dir / "none.zip").c_str()), "");
	EXPECT_EQ(findiz(dir.path.c_str()), "");
}

TEST(LargeZipdir, ArchiveOfManyEntriesIsLookedAtOnlyInPart)
{
	// 150,000 empty entries, the description last: past the limit, so not
	// found, and the lookup stops there.
	tmpdir dir;
	std::string py = "import zipfile\n"
			 "with zipfile.ZipFile('many.zip', 'w') as z:\n"
			 "    for i in range(150000):\n"
			 "        z.writestr('f%d' % i, '')\n"
			 "    z.writestr('FILE_ID.DIZ', 'x')\n";
	runopts o;
	o.dir = dir.path;
	ASSERT_EQ(runcmd({"/usr/bin/env", "python3", "-c", py}, o).status, 0);
	auto t0 = std::chrono::steady_clock::now();
	EXPECT_EQ(findiz((dir / "many.zip").c_str()), "");
	auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
	    std::chrono::steady_clock::now() - t0)
		      .count();
	RecordProperty("lookup_ms", (int)ms);
}

} // namespace
