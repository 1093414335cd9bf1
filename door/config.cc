/*
 * Turns the configuration text into a doorconf: four reads for the header, then a loop per section
 * that fills a list until its end line. Reads go through reader::next, which also counts file
 * lines and notes where the file ended. The lists stay in dc until freeconf releases them.
 */
#include "config.h"

#include <fcntl.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>

#include "io.h"
#include "macro.h"
#include "piece.h"

linelist *slotlist(doorconf *dc, cfgslot slot)
{
	switch (slot) {
	case slotintro: return &dc->intro;
	case slotarctext: return &dc->arctext;
	case slotdiztext: return &dc->diztext;
	case slotadfiles: return &dc->adfiles;
	case slotdizlines: return &dc->dizlines;
	default: return nullptr;
	}
}

bool switchon(const char *line)
{
	return strncasecmp(line, "no", 2) != 0;
}

static bool atend(FILE *f)
{
	return feof(f) || ferror(f);
}

namespace {
// Whether a read keeps its line end (text lines) or is cut at its first CR
// or LF (the name pattern, the template paths).
enum lineend { keepend, cutend };

struct reader {
	FILE *f;
	std::vector<cfgread> *trace;
	int line = 1;
	cfgend ended; // where the end of the file was met

	// Reads one piece into buf and notes it; returns the trace entry or
	// nullptr.
	cfgread *next(char *buf, int size, cfgslot slot, lineend end)
	{
		int n = 0;
		int start = line;
		bool got = readpiece(buf, size, f, &n) != nullptr;
		// Uses the byte count, not strlen, because a NUL inside the piece would hide its line end.
		// The flags are taken before cutlineend removes CR and LF.
		bool whole = got && buf[n - 1] == '\n';
		bool crlf = whole && n >= 2 && buf[n - 2] == '\r';
		bool nul = got && strlen(buf) < (size_t)n;
		if (whole)
			line++;
		if (ended.slot == slotcount && atend(f)) {
			ended.slot = slot;
			ended.endline =
			    got && slot >= slotintro && buf[0] == '~';
		}
		if (got && end == cutend)
			cutlineend(buf);
		if (!trace || !got)
			return nullptr;
		trace->push_back(
		    {slot, start, whole, false, false, crlf, nul, buf});
		// Points into the vector, so it is valid only until the next push_back.
		return &trace->back();
	}
};
} // namespace

cfgresult loadconfig(doorconf *dc, FILE *f, const macroblock *mb,
    std::vector<cfgread> *trace, cfgend *end)
{
	reader r{f, trace, 1, {}};
	char buf[256] = "";

	// Overwrites the pointers without releasing nodes: a dc that still owns lists goes through
	// freeconf first.
	dc->intro = dc->arctext = dc->diztext = nullptr;
	dc->dizlines = dc->adfiles = nullptr;
	r.next(buf, readlimit, slotaddarc, keepend);
	dc->addarc = switchon(buf);
	r.next(buf, readlimit, slotadddiz, keepend);
	dc->adddiz = switchon(buf);
	dc->namepattern[0] = '\0';
	r.next(dc->namepattern, patternlimit, slotpattern, cutend);
	r.next(buf, readlimit, slotfree, keepend);

	for (int s = slotintro; s < slotcount; s++) {
		cfgslot slot = (cfgslot)s;
		bool paths = slot == slotadfiles;
		linelist *list = slotlist(dc, slot);
		for (;;) {
			cfgread *t = r.next(buf, readlimit, slot,
			    paths ? cutend : keepend);
			// Tested for each piece, not each line: a "~" as character 253 of a long line starts a
			// new piece and ends the section.
			if (buf[0] == '~') {
				if (t)
					t->endline = true;
				break;
			}
			if (atend(f))
				break;
			*list =
			    pushl(*list, paths ? buf : pstr(buf, mb).c_str());
			if (t)
				t->stored = true;
		}
	}
	if (end)
		*end = r.ended;
	// A final "~" with its LF leaves the end unmet and gives cfgok; without the LF the read runs
	// into the end.
	return atend(f) ? cfgbroken : cfgok;
}

FILE *openconfig(const char *path)
{
	int fd = dd_openregular(path, O_RDONLY, 0);
	if (fd < 0)
		return nullptr;
	FILE *f = fdopen(fd, "r");
	if (!f)
		close(fd);
	return f;
}

cfgresult readconfig(doorconf *dc, const char *path, const macroblock *mb,
    cfgend *end)
{
	FILE *f = openconfig(path);
	// Returns before loadconfig runs, so dc and *end stay as the caller set them.
	if (!f)
		return cfgmissing;
	cfgresult r = loadconfig(dc, f, mb, nullptr, end);
	fclose(f);
	return r;
}

void freeconf(doorconf *dc)
{
	dc->intro = closelist(dc->intro);
	dc->arctext = closelist(dc->arctext);
	dc->diztext = closelist(dc->diztext);
	dc->dizlines = closelist(dc->dizlines);
	dc->adfiles = closelist(dc->adfiles);
}
