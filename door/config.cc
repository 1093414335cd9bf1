#include "config.h"

#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "macro.h"

enum { readlimit = 253, patternlimit = 100 };

char *readpiece(char *buf, int size, FILE *f, int *nread)
{
	int n = 0;
	while (n < size - 1) {
		int c = getc_unlocked(f);
		if (c == EOF)
			break;
		buf[n++] = (char)c;
		if (c == '\n')
			break;
	}
	*nread = n;
	if (n == 0)
		return nullptr;
	buf[n] = '\0';
	return buf;
}

static char *cutlineend(char *buf)
{
	buf[strcspn(buf, "\r\n")] = '\0';
	return buf;
}

char *fgetsnolfs(char *buf, int size, FILE *f)
{
	int n;
	if (!readpiece(buf, size, f, &n))
		return nullptr;
	return cutlineend(buf);
}

static bool atend(FILE *f)
{
	return feof(f) || ferror(f);
}

namespace {
struct reader {
	FILE *f;
	std::vector<cfgread> *trace;
	int line = 1;

	// Reads one piece into buf and notes it; returns the trace entry or
	// nullptr.
	cfgread *next(char *buf, int size, cfgslot slot, bool cut)
	{
		int n = 0;
		int start = line;
		bool got = readpiece(buf, size, f, &n) != nullptr;
		bool whole = got && buf[n - 1] == '\n';
		bool crlf = whole && n >= 2 && buf[n - 2] == '\r';
		if (whole)
			line++;
		if (got && cut)
			cutlineend(buf);
		if (!trace || !got)
			return nullptr;
		trace->push_back({slot, start, whole, false, false, crlf, buf});
		return &trace->back();
	}
};
}

static int switchon(const char *line)
{
	return strncasecmp(line, "no", 2);
}

cfgresult loadconfig(doorconf *dc, FILE *f, const macroblock *mb,
    std::vector<cfgread> *trace)
{
	static const cfgslot sections[] = {
		slotintro, slotarctext, slotdiztext, slotadfiles, slotdizlines,
	};
	reader r{f, trace};
	char buf[256] = "";

	dc->intro = dc->arctext = dc->diztext = nullptr;
	dc->dizlines = dc->adfiles = nullptr;
	r.next(buf, readlimit, slotaddarc, false);
	dc->addarc = switchon(buf);
	r.next(buf, readlimit, slotadddiz, false);
	dc->adddiz = switchon(buf);
	dc->namepattern[0] = '\0';
	r.next(dc->namepattern, patternlimit, slotpattern, true);
	r.next(buf, readlimit, slotfree, false);

	for (cfgslot slot : sections) {
		bool paths = slot == slotadfiles;
		linelist *list = slot == slotintro ? &dc->intro
		    : slot == slotarctext ? &dc->arctext
		    : slot == slotdiztext ? &dc->diztext
		    : slot == slotadfiles ? &dc->adfiles : &dc->dizlines;
		for (;;) {
			cfgread *t = r.next(buf, readlimit, slot, paths);
			if (buf[0] == '~') {
				if (t)
					t->endline = true;
				break;
			}
			if (atend(f))
				break;
			*list = pushl(*list, paths ? buf : pstr(buf, mb).c_str());
			if (t)
				t->stored = true;
		}
	}
	return atend(f) ? cfgbroken : cfgok;
}

void readconfig(doorconf *dc, doorlink *d, const char *path,
    const macroblock *mb)
{
	FILE *f = fopen(path, "r");
	if (!f) {
		fputs("gawd, ingen .cfg fundet\n", stdout);
		dd_close(d);
		exit(exitnocfg);
	}
	if (loadconfig(dc, f, mb, nullptr) == cfgbroken) {
		fputs("m00h, error in .cfg, please tell sysop!\n", stdout);
		exit(exitbadcfg);
	}
	fclose(f);
}
