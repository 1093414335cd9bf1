#include "piece.h"

#include <string.h>

#include <gtest/gtest.h>

#include "testutil.h"

namespace {

TEST(Piece, ReadpieceCountsNulBytesAndStopsAtTheLimit)
{
	tmpdir dir;
	writefile(dir / "f", std::string("a\0b\ncdefgh", 11));
	FILE *f = fopen((dir / "f").c_str(), "r");
	char buf[8];
	int n = -1;
	ASSERT_NE(readpiece(buf, sizeof buf, f, &n), nullptr);
	EXPECT_EQ(std::string(buf, (size_t)n), std::string("a\0b\n", 4));
	ASSERT_NE(readpiece(buf, 4, f, &n), nullptr); // at most size-1 bytes
	EXPECT_EQ(std::string(buf, (size_t)n + 1), std::string("cde\0", 4));
	ASSERT_NE(readpiece(buf, sizeof buf, f, &n), nullptr);
	EXPECT_STREQ(buf, "fgh");
	EXPECT_EQ(readpiece(buf, sizeof buf, f, &n), nullptr);
	EXPECT_EQ(n, 0);
	fclose(f);
}

// The reads of the name pattern and of the template paths: a piece, cut
// at its first CR or LF.
TEST(Piece, CutlineendCutsAPieceAtFirstCrOrLf)
{
	tmpdir dir;
	writefile(dir / "f", "ab\rcd\nef\n");
	FILE *f = fopen((dir / "f").c_str(), "r");
	char buf[16] = "keep";
	int n;
	ASSERT_NE(readpiece(buf, sizeof buf, f, &n), nullptr);
	EXPECT_STREQ(cutlineend(buf), "ab");
	ASSERT_NE(readpiece(buf, 3, f, &n), nullptr);
	EXPECT_STREQ(cutlineend(buf), "ef");
	ASSERT_NE(readpiece(buf, sizeof buf, f, &n), nullptr);
	EXPECT_STREQ(cutlineend(buf), "");
	strcpy(buf, "keep");
	EXPECT_EQ(readpiece(buf, sizeof buf, f, &n), nullptr);
	EXPECT_STREQ(buf, "keep");
	fclose(f);
}

} // namespace
