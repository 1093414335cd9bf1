#include "charset.h"

#include "rows.h"

// Sixteen to a row of the charts CP437 is shown in, eight to a line.
// clang-format off
const char16_t cp437high[128] = {
    // 0x80
    0x00c7, 0x00fc, 0x00e9, 0x00e2, 0x00e4, 0x00e0, 0x00e5, 0x00e7,
    0x00ea, 0x00eb, 0x00e8, 0x00ef, 0x00ee, 0x00ec, 0x00c4, 0x00c5,
    // 0x90
    0x00c9, 0x00e6, 0x00c6, 0x00f4, 0x00f6, 0x00f2, 0x00fb, 0x00f9,
    0x00ff, 0x00d6, 0x00dc, 0x00a2, 0x00a3, 0x00a5, 0x20a7, 0x0192,
    // 0xa0
    0x00e1, 0x00ed, 0x00f3, 0x00fa, 0x00f1, 0x00d1, 0x00aa, 0x00ba,
    0x00bf, 0x2310, 0x00ac, 0x00bd, 0x00bc, 0x00a1, 0x00ab, 0x00bb,
    // 0xb0: shades and box drawing
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255d, 0x255c, 0x255b, 0x2510,
    // 0xc0
    0x2514, 0x2534, 0x252c, 0x251c, 0x2500, 0x253c, 0x255e, 0x255f,
    0x255a, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256c, 0x2567,
    // 0xd0
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256b,
    0x256a, 0x2518, 0x250c, 0x2588, 0x2584, 0x258c, 0x2590, 0x2580,
    // 0xe0: Greek and mathematics
    0x03b1, 0x00df, 0x0393, 0x03c0, 0x03a3, 0x03c3, 0x00b5, 0x03c4,
    0x03a6, 0x0398, 0x03a9, 0x03b4, 0x221e, 0x03c6, 0x03b5, 0x2229,
    // 0xf0
    0x2261, 0x00b1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00f7, 0x2248,
    0x00b0, 0x2219, 0x00b7, 0x221a, 0x207f, 0x00b2, 0x25a0, 0x00a0,
};
// clang-format on

static void pututf8(uint32_t c, std::string *s)
{
	if (c < 0x80) {
		*s += (char)c;
	} else if (c < 0x800) {
		*s += (char)(0xc0 | c >> 6);
		*s += (char)(0x80 | (c & 0x3f));
	} else {
		*s += (char)(0xe0 | c >> 12);
		*s += (char)(0x80 | (c >> 6 & 0x3f));
		*s += (char)(0x80 | (c & 0x3f));
	}
}

std::string cp437toutf8(std::string_view s)
{
	std::string out;
	out.reserve(s.size());
	for (char ch : s) {
		unsigned char c = (unsigned char)ch;
		if (c < 0x80)
			out += ch;
		else
			pututf8(cp437high[c - 0x80], &out);
	}
	return out;
}

// The CP437 byte of Unicode character c, or 0 where CP437 has none.
static unsigned char cp437of(uint32_t c)
{
	if (c < 0x80)
		return (unsigned char)c;
	for (int i = 0; i < 128; i++)
		if (cp437high[i] == c)
			return (unsigned char)(0x80 + i);
	return 0;
}

void utf8tocp437(utf8keys *d, std::string_view in, std::string *out, long *lost)
{
	auto miss = [&](long cp) {
		*out += '?';
		if (!*lost)
			*lost = cp;
	};
	for (char ch : in) {
		unsigned char c = (unsigned char)ch;
		if (d->follow && (c & 0xc0) == 0x80) {
			d->cp = d->cp << 6 | (c & 0x3f);
			if (--d->follow)
				continue;
			// Overlong forms and surrogates are no characters.
			static const uint32_t least[] = {0, 0, 0x80, 0x800,
			    0x10000};
			unsigned char b = cp437of(d->cp);
			if (d->cp < least[d->len] ||
			    (d->cp >= 0xd800 && d->cp <= 0xdfff) ||
			    d->cp > 0x10ffff)
				miss(-1);
			else if (b)
				*out += (char)b;
			else
				miss((long)d->cp);
			continue;
		}
		if (d->follow) {
			// A character cut short: it is lost, this byte is not.
			d->follow = 0;
			miss(-1);
		}
		if (c < 0x80) {
			*out += ch;
		} else if (c >= 0xc2 && c <= 0xf4) {
			d->len = c < 0xe0 ? 2 : c < 0xf0 ? 3 : 4;
			d->follow = d->len - 1;
			d->cp = c & (0x7f >> d->len);
		} else {
			miss(-1);
		}
	}
}

constexpr charsetrow charsets[charsetcount] = {
    {charbytes, "", "", nullptr, nullptr, false,
	"By default bytes pass as sent both ways."},
    {charcp437, "cp437", "CP437", nullptr, nullptr, true,
	"the same, with each byte a character at a prompt."},
    {charutf8, "utf8", "UTF-8: the door's CP437 is translated", cp437toutf8,
	utf8tocp437, true,
	"the door's text, CP437, is sent as UTF-8 (control characters and "
	"escape sequences as they are) and what the caller types reaches the "
	"door as CP437, a character CP437 has not as \"?\" (the log names the "
	"first)."},
    // Never a session's: the probe gives utf8 or cp437 before the door.
    {charauto, "auto", "", nullptr, nullptr, true,
	"ddhost asks the terminal before the door starts, by the cursor's "
	"place before and after a UTF-8 character shown where the cursor is "
	"(then erased: what the caller's screen held stays), and takes cp437 "
	"when it does not answer within 2 seconds; the log says which it "
	"chose and why."},
};

static_assert(rowsbyid(charsets, &charsetrow::cs, charsetcount) &&
	everyrow(charsets,
	    [](const charsetrow &c) { return !c.tocaller == !c.fromcaller; }),
    "one row per character set, in the order of charset, each with both "
    "translations or neither");
// What ddhost(1) says of each, and what the log says of a terminal that
// is translated: a row without them builds and runs, and leaves the page
// and the log blank where the set should be named.
static_assert(everyrow(charsets,
		  [](const charsetrow &c) {
			  return c.help[0] && (!c.tocaller || c.logged[0]);
		  }),
    "every character set with its manual's words, and each translated one "
    "with what the log says of it");
