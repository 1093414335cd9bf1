#include "check.h"

#include <ctype.h>
#include <errno.h>
#include <string.h>

#include <vector>

#include "config.h"
#include "io.h"
#include "linelist.h"
#include "macro.h"
#include "nimbrel.h"
#include "random.h"
#include "upload.h"

namespace {

// A text as the sysop would type it: line ends and controls made visible.
std::string shown(const std::string &s)
{
	return dd_quote(s, true);
}

const char *slotname(cfgslot s)
{
	return cfgslots[s].name;
}

std::string bare(std::string s)
{
	while (!s.empty() && (s.back() == '\n' || s.back() == '\r'))
		s.pop_back();
	return s;
}

// Words that a sysop may mean as "off" but that the door reads as on.
bool meantoff(const std::string &line)
{
	std::string w;
	for (char c : bare(line))
		w += (char)tolower((unsigned char)c);
	static const char *const offs[] = {"off", "false", "0", "n", "disable",
	    "disabled", "nein", "nej"};
	for (const char *o : offs)
		if (w == o)
			return true;
	size_t start = w.find_first_not_of(" \t");
	return start != std::string::npos && start > 0 &&
	    w.compare(start, 2, "no") == 0;
}

struct report {
	FILE *out;
	int warnings = 0;
	void warn(const std::string &what)
	{
		warnings++;
		fprintf(out, "  warning: %s\n", what.c_str());
	}
};

// The file as the door read it, and the sample upload it was read for.
struct loaded {
	macroblock mb;
	doorconf dc;
	cfgresult result;
	std::vector<cfgread> trace;
	bool after = false; // something follows the fifth end line
	std::vector<std::string> stored[slotcount];
	size_t next[slotcount] = {};
};

void fill(macroblock *mb, const checkopts &o)
{
	memset(mb, 0, sizeof *mb);
	setslot(mb->node, o.node);
	setslot(mb->un, o.user);
	setslot(mb->ul, o.location);
	setslot(mb->fn, o.upload);
	setslot(mb->fs, o.size);
	setclock(mb, time(nullptr));
}

void explainswitch(const loaded &, const cfgread &t, const std::string &where,
    report &rep)
{
	bool on = switchon(t.text.c_str());
	fprintf(rep.out, "%s: %s: %s (%s)\n", where.c_str(), slotname(t.slot),
	    on ? "on" : "off", shown(bare(t.text)).c_str());
	if (on && meantoff(t.text))
		rep.warn("this switches the " + std::string(slotname(t.slot)) +
		    " ON: only a line that begins with \"no\" switches it off");
}

void explainpattern(const cfgread &t, const std::string &where, report &rep)
{
	fprintf(rep.out, "%s: name pattern %s, which gives names such as %s\n",
	    where.c_str(), shown(t.text).c_str(),
	    shown(parsefn(t.text.c_str())).c_str());
	if (t.text.find_first_of("*?[") != std::string::npos)
		rep.warn("zip reads \"*\", \"?\" and \"[\" in the name of a "
			 "file to add as a "
			 "pattern: it may add other files of the working "
			 "directory instead");
}

void explainentry(loaded &l, const cfgread &t, const std::string &where,
    report &rep)
{
	const char *indent = "  ";
	if (t.endline) {
		fprintf(rep.out, "%s%s: end of the section\n", indent,
		    where.c_str());
		return;
	}
	if (!t.stored) {
		fprintf(rep.out,
		    "%s%s: %s, not stored: the file ends without its line "
		    "end\n",
		    indent, where.c_str(), shown(t.text).c_str());
		return;
	}
	std::string e = l.stored[t.slot][l.next[t.slot]++];
	fprintf(rep.out, "%s%s: %s\n", indent, where.c_str(), shown(e).c_str());
	if (t.slot != slotadfiles && pstr(t.text, &l.mb).size() > linemax)
		rep.warn("expands to more than " + std::to_string(linemax) +
		    " characters; the rest is cut");
	if (t.slot == slotadfiles) {
		FILE *tp = fopen(e.c_str(), "r");
		if (!tp)
			rep.warn("this template cannot be opened: " +
			    std::string(strerror(errno)));
		else
			fclose(tp);
	}
}

// Every read of the file, each with what it means.
void explainreads(loaded &l, report &rep)
{
	int shownslot = -1;
	for (size_t i = 0; i < l.trace.size(); i++) {
		const cfgread &t = l.trace[i];
		bool continued = i > 0 && l.trace[i - 1].line == t.line;
		std::string where = "line " + std::to_string(t.line) +
		    (continued ? ", continued" : "");
		if (t.slot >= slotintro && t.slot != shownslot) {
			fprintf(rep.out, "\n%s:\n", slotname(t.slot));
			shownslot = t.slot;
		}
		switch (t.slot) {
		case slotaddarc:
		case slotadddiz: explainswitch(l, t, where, rep); break;
		case slotpattern: explainpattern(t, where, rep); break;
		case slotfree:
			fprintf(rep.out, "%s: free text, ignored\n",
			    where.c_str());
			break;
		default: explainentry(l, t, where, rep);
		}
		if (!t.whole && i + 1 < l.trace.size() &&
		    l.trace[i + 1].line == t.line)
			rep.warn("line " + std::to_string(t.line) +
			    " is longer than the door reads at once (" +
			    std::to_string((t.slot == slotpattern ? patternlimit
								  : readlimit) -
				1) +
			    " characters): the rest of it counts as the next "
			    "line, and every later line moves down one place");
	}
}

// Why the door refuses a file that ends too early.
void explainrefusal(const loaded &l, FILE *out)
{
	const cfgread *last = l.trace.empty() ? nullptr : &l.trace.back();
	if (last && last->endline && last->slot == slotdizlines)
		fprintf(out,
		    "refused: the fifth end line (line %d) has no line end\n",
		    last->line);
	else
		fprintf(out,
		    "refused: the file ends %s before its fifth end line\n",
		    last ? ("in " + std::string(slotname(last->slot)) +
			       " at line " + std::to_string(last->line))
			       .c_str()
			 : "at once");
	fprintf(out, "the door stops with \"%s\" (status %d)\n", msgbadcfg,
	    exitbadcfg);
}

// What the file as a whole leaves undone, and the verdict.
void explainwhole(const loaded &l, report &rep)
{
	const doorconf &dc = l.dc;
	if (l.after)
		rep.warn("line " + std::to_string(l.trace.back().line + 1) +
		    " and everything after it come after the fifth end line: "
		    "the door never reads them");
	if (dc.addarc && !dc.adfiles)
		rep.warn("the advertisement is on but section 4 lists no "
			 "template: none is added");
	if (dc.addarc && !dc.namepattern[0])
		rep.warn("the advertisement is on but its name pattern is "
			 "empty: no file can be made");
	if (dc.adddiz && !dc.dizlines)
		rep.warn("the description line is on but section 5 is empty: "
			 "file_id.diz is added back without a line");
	if (rep.warnings)
		fprintf(rep.out,
		    "%d warning%s: the door runs this file, but perhaps not as "
		    "meant\n",
		    rep.warnings, rep.warnings == 1 ? "" : "s");
	else
		fputs("ok: the door runs this file as written\n", rep.out);
}

} // namespace

int checkconfig(const char *path, const checkopts &o, FILE *out)
{
	FILE *f = fopen(path, "r");
	if (!f) {
		fprintf(out, "%s: cannot be opened: %s\n", path,
		    strerror(errno));
		fprintf(out,
		    "refused: the door stops with \"%s\" (status %d)\n",
		    msgnocfg, exitnocfg);
		return checkrefused;
	}
	loaded l;
	fill(&l.mb, o);
	l.result = loadconfig(&l.dc, f, &l.mb, &l.trace);
	l.after = l.result == cfgok && getc(f) != EOF;
	fclose(f);
	for (int s = slotintro; s < slotcount; s++)
		l.stored[s] = listlines(*slotlist(&l.dc, (cfgslot)s));

	fprintf(out,
	    "%s, as the door reads it, for the upload %s of %s from %s on node "
	    "%s:\n",
	    path, o.upload.c_str(), o.user.c_str(), o.location.c_str(),
	    o.node.c_str());
	report rep{out};
	initrand();
	explainreads(l, rep);
	fputc('\n', out);
	bool crlf = false;
	for (const cfgread &t : l.trace)
		crlf = crlf || t.crlf;
	if (crlf)
		fputs("note: the file has CR LF line ends: the name pattern "
		      "and the template paths lose "
		      "the CR, the other lines keep CR LF\n",
		    out);
	if (l.result == cfgbroken)
		explainrefusal(l, out);
	else
		explainwhole(l, rep);
	freeconf(&l.dc);
	if (l.result == cfgbroken)
		return checkrefused;
	return rep.warnings ? checkwarn : checkok;
}
