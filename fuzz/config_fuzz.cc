// The configuration reader over arbitrary file bytes, against a plain
// model of the layout: pieces as fgets cuts them, five sections ended by
// "~" lines, the layout error exactly when the file ends first.

#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "config.h"
#include "uploadrecord.h"

namespace {

struct model {
	const std::string &in;
	size_t pos = 0;
	bool eof = false;
	std::string last; // fgets leaves the buffer alone when it reads nothing

	// One read as fgets makes it: at most limit-1 bytes, up to and with
	// an LF; the end-of-file indicator is set only when the read ran out.
	std::string read(size_t limit)
	{
		std::string piece;
		while (piece.size() < limit - 1) {
			if (pos >= in.size()) {
				eof = true;
				break;
			}
			char c = in[pos++];
			piece += c;
			if (c == '\n')
				break;
		}
		if (!piece.empty())
			last = piece.substr(0, strlen(piece.c_str()));
		return last;
	}
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, size_t size)
{
	std::string in((const char *)data, size);
	FILE *f = fmemopen((void *)in.data(), in.size() ? in.size() : 1, "r");
	if (!f)
		return 0;
	if (in.empty())
		fgetc(f); // an empty stream
	// Values that name other macros, so expansions chain.
	macroblock mb = testrecord("@UL@FN@UN<99", "1", 1);
	setslot(mb.ul, "@FS>99@NODE");
	doorconf dc;
	std::vector<cfgread> trace;
	cfgresult r = loadconfig(&dc, f, &mb, &trace);
	fclose(f);

	// Every entry fits its node.
	linelist lists[] = {dc.intro, dc.arctext, dc.diztext, dc.dizlines,
	    dc.adfiles};
	for (linelist l : lists)
		for (; l; l = l->next)
			if (strnlen(l->text, sizeof l->text) > linemax)
				__builtin_trap();
	if (strnlen(dc.namepattern, sizeof dc.namepattern) > 99)
		__builtin_trap();

	// The layout error exactly when the model runs out of file before the
	// fifth end line has been read with its LF.
	model m{in, 0, false, ""};
	m.read(253);
	m.read(253);
	m.read(100);
	m.read(253);
	// Sections in file order; their lists in that order too.
	linelist bysection[] = {dc.intro, dc.arctext, dc.diztext, dc.adfiles,
	    dc.dizlines};
	for (int s = 0; s < 5; s++) {
		int entries = 0;
		for (;;) {
			std::string l = m.read(253);
			if ((!l.empty() && l[0] == '~') || m.eof)
				break;
			entries++;
		}
		if (countlist(bysection[s]) != entries)
			__builtin_trap();
	}
	bool broken = m.eof;
	if ((r == cfgbroken) != broken)
		__builtin_trap();
	for (linelist l : lists)
		closelist(l);
	return 0;
}
