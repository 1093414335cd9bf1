#include "lineedit.h"

#include "dd.h"
#include "telnet.h"

void lestart(lineedit *e, int most, bool echo)
{
	*e = lineedit();
	e->most = most > 0 && most <= DD_STRMAX ? (size_t)most : DD_STRMAX;
	e->echo = echo;
}

// Where an escape sequence is: after ESC, or inside "ESC [" or "ESC O"
// until its final byte.
enum { noesc, afteresc, incsi };

// Whether c belongs to an escape sequence and is to be dropped.
static bool inescape(lineedit *e, unsigned char c)
{
	if (e->esc == afteresc) {
		if (c == 27)
			return true;
		e->esc = c == '[' || c == 'O' ? incsi : noesc;
		return e->esc == incsi;
	}
	if (e->esc == incsi) {
		if (c >= 0x20 && c <= 0x3f)
			return true; // parameters and intermediates
		e->esc = noesc;
		return c >= 0x40 && c <= 0x7e; // its final byte
	}
	if (c == 27) {
		e->esc = afteresc;
		return true;
	}
	return false;
}

// The bytes a character that begins with c has: in UTF-8, 1 for any byte
// that does not begin one.
static size_t charlen(const lineedit *e, unsigned char c)
{
	if (e->bytes)
		return 1;
	return c >= 0xc2 && c <= 0xdf ? 2
	    : c >= 0xe0 && c <= 0xef  ? 3
	    : c >= 0xf0 && c <= 0xf4  ? 4
				      : 1;
}

// How many bytes at the end of s make its last character: a whole UTF-8
// character, or one byte.
static size_t lastchar(const lineedit *e, const std::string &s)
{
	size_t n = 1;
	while (!e->bytes && n < 4 && n < s.size() &&
	    ((unsigned char)s[s.size() - n] & 0xc0) == 0x80)
		n++;
	unsigned char lead = (unsigned char)s[s.size() - n];
	return n > 1 && charlen(e, lead) == n ? n : 1;
}

// One key's effect on the line, and what it echoes.
static void edit(lineedit *e, unsigned char c, std::string *out)
{
	if (e->follow > 0 && (c & 0xc0) == 0x80) {
		// The rest of a character: it goes where its first byte went.
		e->follow--;
		if (!e->drop) {
			e->text += (char)c;
			*out += (char)c;
		}
		return;
	}
	e->follow = 0;
	if (inescape(e, c))
		return;
	if (c == (unsigned char)tnenter) {
		e->done = true;
		*out += "\r\n";
	} else if (c == '\b' || c == 127 || c == (unsigned char)tnkill) {
		// Ctrl-U erases every character, as a terminal's kill does.
		bool all = c == (unsigned char)tnkill;
		for (bool one = true; one && !e->text.empty(); one = all) {
			// Byte by byte: GCC 12 at -O3 misreads a resize here
			// as an overlapping copy.
			for (size_t n = lastchar(e, e->text); n > 0; n--)
				e->text.pop_back();
			*out += "\b \b";
		}
	} else if (c < 32)
		return; // no other control key edits the line
	else if (e->text.size() + charlen(e, c) <= e->most) {
		e->follow = (int)charlen(e, c) - 1;
		e->drop = false;
		e->text += (char)c;
		*out += (char)c;
	} else {
		e->follow = (int)charlen(e, c) - 1;
		e->drop = true;
		if (!e->rang)
			*out += '\a';
		e->rang = true;
		return;
	}
	e->rang = false;
}

size_t lefeed(lineedit *e, std::string_view keys, std::string *echo)
{
	std::string out;
	size_t i = 0;
	while (i < keys.size() && !e->done) {
		edit(e, (unsigned char)keys[i++], &out);
		if (!e->done && ++e->keys >= lemaxkeys)
			e->done = e->flooded = true;
	}
	if (e->echo)
		*echo += out;
	return i;
}

int lehotkey(std::string_view *keys)
{
	if (keys->empty())
		return -1;
	unsigned char c = (unsigned char)keys->front();
	keys->remove_prefix(1);
	return c;
}
