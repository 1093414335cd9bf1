#include "charset.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "io.h"
#include "testutil.h"

namespace {

// Every byte as glibc's iconv reads CP437, which a caller's terminal
// set to CP437 shows.
TEST(Charset, CP437AsIconvHasIt)
{
	tmpdir dir;
	std::string all;
	for (int c = 0; c < 256; c++)
		all += (char)c;
	writefile(dir / "all", all);
	runresult r = runcmd({"/bin/sh", "-c",
	    "exec iconv -f CP437 -t UTF-8 \"$0\"", dir / "all"});
	ASSERT_EQ(r.status, 0) << r.out;
	EXPECT_EQ(dd_quote(cp437toutf8(all)), dd_quote(r.out));
}

// Each character of CP437 typed as UTF-8, a byte at a time, is its one
// byte; ASCII, control keys and escape sequences pass as they are.
TEST(Charset, TypedUtf8ReachesTheDoorAsCP437)
{
	std::string all;
	for (int c = 0; c < 256; c++)
		all += (char)c;
	std::string utf8 = cp437toutf8(all), got;
	utf8keys d;
	long lost = 0;
	for (char c : utf8)
		utf8tocp437(&d, std::string_view(&c, 1), &got, &lost);
	EXPECT_EQ(dd_quote(got), dd_quote(all));
	EXPECT_EQ(lost, 0);
}

// What CP437 has not, or what is no UTF-8, is "?", and the first of it
// is told.
TEST(Charset, WhatCP437HasNotIsAQuestionMark)
{
	struct {
		const char *typed, *door;
		long lost;
	} rows[] = {
	    {"\xc3\xbc", "\x81", 0},                     // ü
	    {"\xe2\x95\x94\xe2\x95\x90", "\xc9\xcd", 0}, // ╔═
	    {"\x1b[A\r", "\x1b[A\r", 0}, {"5\xe2\x82\xac", "5?", 0x20ac}, // €
	    {"\xf0\x9f\x98\x80!", "?!", 0x1f600},   // an emoji
	    {"\xe2\x82\xac\xc5\x93", "??", 0x20ac}, // € œ: the first told
	    {"\xff", "?", -1},                      // no UTF-8 byte
	    {"\xc3"
	     "A",
		"?A", -1},             // cut short
	    {"\xc0\xaf", "??", -1},    // overlong
	    {"\xe0\x80\xaf", "?", -1}, // overlong
	    {"\xed\xa0\x80", "?", -1}, // a surrogate
	    {"\x80x", "?x", -1},       // a lone continuation
	};
	for (auto &r : rows) {
		SCOPED_TRACE(dd_quote(r.typed));
		utf8keys d;
		std::string got;
		long lost = 0;
		utf8tocp437(&d, r.typed, &got, &lost);
		EXPECT_EQ(dd_quote(got), dd_quote(r.door));
		EXPECT_EQ(lost, r.lost);
	}
}

// Each character set that translates does so both ways: every door byte
// its terminal can show comes back as that byte when typed, and the
// door's text it cannot show is "?".
TEST(Charset, EachTranslatingSetGoesBothWays)
{
	int translating = 0;
	bool changed = false;
	for (const charsetrow &r : charsets) {
		SCOPED_TRACE(r.word);
		if (!r.tocaller)
			continue;
		translating++;
		for (int c = 1; c < 256; c++) {
			std::string door(1, (char)c), shown = r.tocaller(door);
			if (shown == "?" && c != '?')
				continue;
			std::string got;
			utf8keys d;
			long lost = 0;
			r.fromcaller(&d, shown, &got, &lost);
			EXPECT_EQ(dd_quote(got), dd_quote(door))
			    << dd_quote(shown);
			EXPECT_EQ(lost, 0);
			changed |= c >= 0x80 && shown != door;
		}
		EXPECT_TRUE(changed) << "it passes every byte as it is";
		changed = false;
	}
	EXPECT_GE(translating, 1);
}

// A few characters of each translating set through its row: the door's
// byte as the terminal shows it, and a key typed that CP437 has not,
// which reaches the door as "?" with its code point told. A set without
// a row here fails: its translations are tested by nothing else.
TEST(Charset, EachTranslatingSetHasItsOwnCharacters)
{
	struct {
		charset cs;
		std::string door, shown; // the door's CP437, on the screen
		std::string typed;       // a key CP437 has not
		long lost;               // its code point
	} rows[] = {
	    {charutf8, "\xc9\xcd\x82", "\u2554\u2550\u00e9", "\u20ac", 0x20ac},
	};
	for (const charsetrow &r : charsets) {
		if (!r.tocaller)
			continue;
		SCOPED_TRACE(r.word);
		int found = 0;
		for (const auto &c : rows) {
			if (c.cs != r.cs)
				continue;
			found++;
			EXPECT_EQ(dd_quote(r.tocaller(c.door)),
			    dd_quote(c.shown));
			std::string got;
			utf8keys d;
			long lost = 0;
			r.fromcaller(&d, c.typed, &got, &lost);
			EXPECT_EQ(got, "?");
			EXPECT_EQ(lost, c.lost);
		}
		EXPECT_GE(found, 1)
		    << "no row of its characters for --charset " << r.word;
	}
}

} // namespace
