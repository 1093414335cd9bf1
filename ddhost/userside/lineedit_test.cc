/*
 * Drives the line editor with literal key strings and compares the line kept, the bytes echoed and
 * the number of keys consumed. One table covers the editing rules, and its rows are fed twice,
 * first in a single call and then one byte per call, so the result may not depend on how the input
 * is split. The other tests cover a line without echo, the limit on keys without an Enter, and the
 * hotkey reader, which uses no lineedit state. A line begins with lestart, and lefeed then carries
 * its state in the struct from call to call.
 */
#include "lineedit.h"

#include <gtest/gtest.h>

#include "io.h"

namespace {

TEST(Lineedit, EditsAndEchoesALine)
{
	struct {
		const char *what;
		// Counted in bytes of text, even for UTF-8: "a\xc3\xbc" needs 3, so with 2 the second
		// character is refused whole (1 + 2 > 2).
		int most;
		std::string keys;
		// These differ once a key is erased or refused. With most 3, "abcde\bf\r" leaves "abf",
		// but echoes "abc", one bell for both d and e, "\b \b" for the erased c, then "f" and CR
		// LF.
		std::string text, echo;
		size_t taken; // keys taken: the rest are the next request's
		bool done;
		bool bytes = false; // each byte a character (CP437 keys)
	} rows[] = {
	    {"a line", 30, "abc\r", "abc", "abc\r\n", 4, true},
	    {"BS and DEL erase one", 30,
		"abc\bd\x7f\x7f"
		"e\r",
		"ae", "abc\b \bd\b \b\b \be\r\n", 9, true},
	    {"nothing to erase echoes nothing", 30,
		"\b\x7f"
		"a\b\b\r",
		"", "a\b \b\r\n", 6, true},
	    // Ctrl-U, also what telnet's Erase Line gives.
	    {"Ctrl-U erases the whole line", 30,
		"ab\xc3\xbc\x15"
		"c\x15\x15"
		"d\r",
		"d", "ab\xc3\xbc\b \b\b \b\b \bc\b \bd\r\n", 10, true},
	    // One bell for the keys refused in a row, not one each.
	    {"past the length: a bell", 3, "abcde\bf\r", "abf",
		"abc\a\b \bf\r\n", 8, true},
	    {"a bell again once a key has edited the line", 2, "abc\bxyz\r",
		"ax", "ab\a\b \bx\a\r\n", 8, true},
	    {"other control keys are ignored", 30,
		std::string("a\x01\t\0\x1b\n\x03"
			    "b\r",
		    9),
		"ab", "ab\r\n", 9, true},
	    {"cursor keys are ignored", 30, "a\x1b[A\x1b[1;5C\x1bOBb\r", "ab",
		"ab\r\n", 15, true},
	    {"sequences that end in \"@\" or \"~\" (Insert, Delete)", 30,
		"a\x1b[2@\x1b[3~b\r", "ab", "ab\r\n", 11, true},
	    {"a terminal's reply, \"?\" among its parameters, is dropped", 30,
		"a\x1b[?1;2cb\r", "ab", "ab\r\n", 10, true},
	    {"an escape before a key drops only itself", 30,
		"\x1bx\x1b\x1b[Dy\r", "xy", "xy\r\n", 8, true},
	    {"Enter inside an escape sequence", 30, "a\x1b[1\r", "a", "a\r\n",
		5, true},
	    {"keys after Enter are left", 30, "ab\rcd", "ab", "ab\r\n", 3,
		true},
	    {"an empty line", 30, "\r", "", "\r\n", 1, true},
	    {"not done yet", 30, "ab", "ab", "ab", 2, false},
	    {"bytes from 128 are characters", 30, "\xe9\xff\r", "\xe9\xff",
		"\xe9\xff\r\n", 3, true},
	    {"length 0 means 299", 0, std::string(300, 'x'),
		std::string(299, 'x'), std::string(299, 'x') + "\a", 300,
		false},
	    {"so does a length past 299", 1000, std::string(300, 'x'),
		std::string(299, 'x'), std::string(299, 'x') + "\a", 300,
		false},
	    {"length 1", 1, "ab\r", "a", "a\a\r\n", 3, true},
	    {"BS after a UTF-8 character erases it whole", 30, "a\xc3\xbc\bb\r",
		"ab", "a\xc3\xbc\b \bb\r\n", 6, true},
	    {"and a three-byte one", 30, "\xe2\x94\x80x\b\b\r", "",
		"\xe2\x94\x80x\b \b\b \b\r\n", 7, true},
	    {"and a four-byte one", 30, "a\xf0\x9f\x98\x80\b\r", "a",
		"a\xf0\x9f\x98\x80\b \b\r\n", 7, true},
	    {"stray continuation bytes are erased one at a time", 30,
		"a\x80\x80\b\r", "a\x80", "a\x80\x80\b \b\r\n", 5, true},
	    {"a UTF-8 character that does not fit is refused whole", 2,
		"a\xc3\xbc\r", "a", "a\a\r\n", 4, true},
	    {"one that just fits is taken", 3, "a\xc3\xbc\r", "a\xc3\xbc",
		"a\xc3\xbc\r\n", 4, true},
	    {"and taken whole once there is room", 2,
		"ab\xc3\xbc\b\b\xc3\xbc\r", "\xc3\xbc",
		"ab\a\b \b\b \b\xc3\xbc\r\n", 9, true},
	    // A terminal of another code page sends such bytes as characters.
	    {"0xC0 and 0xC1 begin no UTF-8 character: BS erases one byte", 30,
		"\xc0\x80\xc1\x81\b\r", "\xc0\x80\xc1",
		"\xc0\x80\xc1\x81\b \b\r\n", 6, true},
	    // CP437 keys: 0xC3 is a box corner and 0x81 "u" with diaeresis,
	    // each a character of its own.
	    {"CP437: BS erases one byte", 30, "a\xc3\x81\bb\r",
		"a\xc3"
		"b",
		"a\xc3\x81\b \bb\r\n", 6, true, true},
	    {"CP437: the length counts bytes", 2, "\xc3\x81\xb3\r", "\xc3\x81",
		"\xc3\x81\a\r\n", 4, true, true},
	};
	for (auto &r : rows) {
		SCOPED_TRACE(r.what);
		lineedit e;
		lestart(&e, r.most, true);
		// Must follow lestart, which assigns a fresh lineedit and so puts bytes back to false; the
		// second pass sets it again for the same reason.
		e.bytes = r.bytes;
		std::string echo;
		EXPECT_EQ(lefeed(&e, r.keys, &echo), r.taken);
		EXPECT_EQ(dd_quote(e.text), dd_quote(r.text));
		EXPECT_EQ(dd_quote(echo), dd_quote(r.echo));
		EXPECT_EQ(e.done, r.done);
		EXPECT_FALSE(e.flooded);

		// Key by key, the same.
		lestart(&e, r.most, true);
		e.bytes = r.bytes;
		std::string each;
		size_t taken = 0;
		// One-byte calls split UTF-8 characters and escape sequences, so this passes only if
		// follow, drop, esc and rang survive between calls.
		for (size_t i = 0; i < r.keys.size() && !e.done; i++)
			taken += lefeed(&e, r.keys.substr(i, 1), &each);
		EXPECT_EQ(taken, r.taken);
		EXPECT_EQ(dd_quote(e.text), dd_quote(r.text));
		EXPECT_EQ(dd_quote(each), dd_quote(r.echo));
	}
}

TEST(Lineedit, WithoutEchoShowsNothing)
{
	lineedit e;
	lestart(&e, 30, false);
	std::string echo;
	// The Enter is counted among the keys taken: a, b, BS, c and CR make 5.
	EXPECT_EQ(lefeed(&e, "ab\bc\r", &echo), 5u);
	EXPECT_EQ(e.text, "ac");
	EXPECT_TRUE(e.done);
	EXPECT_EQ(echo, "");
}

TEST(Lineedit, AFloodWithoutEnterEndsThePrompt)
{
	// Erasing keeps the line short; the keys are still counted.
	std::string keys;
	while (keys.size() < (size_t)lemaxkeys + 10)
		keys += "x\b";
	lineedit e;
	lestart(&e, 30, true);
	std::string echo;
	size_t taken = 0;
	// Forty pieces of 100 make 4000 keys; the next call stops after 96, at the limit, and leaves
	// the rest of its piece.
	for (size_t i = 0; i < keys.size() && !e.done; i += 100)
		taken += lefeed(&e, keys.substr(i, 100), &echo);
	EXPECT_EQ(taken, (size_t)lemaxkeys);
	EXPECT_TRUE(e.done);
	EXPECT_TRUE(e.flooded);
	EXPECT_EQ(e.text, "");
	EXPECT_EQ(echo.size(), lemaxkeys / 2 * 4u); // "x" and "\b \b" each

	// One key short of it, Enter still ends the line.
	lestart(&e, 30, true);
	echo.clear();
	// The 4095 y's stay one below the limit, though all past the 30th are refused, since refused
	// keys count too. The Enter sets done before the count is raised, so flooded stays false.
	EXPECT_EQ(lefeed(&e, std::string(lemaxkeys - 1, 'y') + "\r", &echo),
	    (size_t)lemaxkeys);
	EXPECT_FALSE(e.flooded);
	EXPECT_EQ(e.text, std::string(30, 'y'));
	// And a new prompt starts counting afresh.
	lestart(&e, 30, true);
	EXPECT_EQ(lefeed(&e, "z\r", &echo), 2u);
	EXPECT_EQ(e.text, "z");
}

TEST(Lineedit, AHotkeyTakesOneKey)
{
	std::string_view keys = "\r\xffq";
	EXPECT_EQ(lehotkey(&keys), 13);
	// A byte of 0xff comes back as 255, not as a negative char, which keeps it distinct from the
	// -1 of an empty view.
	EXPECT_EQ(lehotkey(&keys), 255);
	EXPECT_EQ(lehotkey(&keys), 'q');
	EXPECT_EQ(lehotkey(&keys), -1);
	EXPECT_TRUE(keys.empty());
}

} // namespace
