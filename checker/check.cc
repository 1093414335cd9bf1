#include "check.h"

#include <ctype.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <time.h>

#include <vector>

#include "config.h"
#include "linelist.h"
#include "macro.h"

namespace {

const char *const slotnames[] = {
	"advertisement file", "description line", "name pattern", "free text",
	"section 1, sent to the user first",
	"section 2, sent when the advertisement is added",
	"section 3, sent when the description line is added",
	"section 4, advertisement templates",
	"section 5, description lines to draw from",
};

// A text as the sysop would type it: line ends and controls made visible.
std::string shown(const std::string &s)
{
	std::string q = "\"";
	for (unsigned char c : s) {
		char buf[8];
		if (c == '\n')
			q += "\\n";
		else if (c == '\r')
			q += "\\r";
		else if (c == '\t')
			q += "\\t";
		else if (c == '"' || c == '\\')
			q += std::string("\\") + (char)c;
		else if (c < 32 || c == 127) {
			snprintf(buf, sizeof buf, "\\x%02x", c);
			q += buf;
		} else
			q += (char)c;
	}
	return q + "\"";
}

std::string bare(std::string s)
{
	while (!s.empty() && (s.back() == '\n' || s.back() == '\r'))
		s.pop_back();
	return s;
}

// The entries of a list in file order.
std::vector<std::string> entries(linelist l)
{
	std::vector<std::string> v;
	for (; l; l = l->next)
		v.insert(v.begin(), l->text);
	return v;
}

// Words that a sysop may mean as "off" but that the door reads as on.
bool meantoff(const std::string &line)
{
	std::string w;
	for (char c : bare(line))
		w += (char)tolower((unsigned char)c);
	static const char *const offs[] = {"off", "false", "0", "n", "disable", "disabled", "nein", "nej"};
	for (const char *o : offs)
		if (w == o)
			return true;
	size_t start = w.find_first_not_of(" \t");
	return start != std::string::npos && start > 0 && w.compare(start, 2, "no") == 0;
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

void fill(macroblock *mb, const checkopts &o)
{
	memset(mb, 0, sizeof *mb);
	snprintf(mb->node, sizeof mb->node, "%s", o.node.c_str());
	snprintf(mb->un, sizeof mb->un, "%s", o.user.c_str());
	snprintf(mb->ul, sizeof mb->ul, "%s", o.location.c_str());
	snprintf(mb->fn, sizeof mb->fn, "%s", o.upload.c_str());
	snprintf(mb->fs, sizeof mb->fs, "%s", o.size.c_str());
	snprintf(mb->date, sizeof mb->date, "%s", makedate(0).c_str());
	snprintf(mb->time, sizeof mb->time, "%s", makedate(1).c_str());
	snprintf(mb->stim, sizeof mb->stim, "%s", makedate(2).c_str());
}

} // namespace

int checkconfig(const char *path, const checkopts &o, FILE *out)
{
	report rep{out};
	FILE *f = fopen(path, "r");
	if (!f) {
		fprintf(out, "%s: cannot be opened: %s\n", path, strerror(errno));
		fputs("refused: the door stops with \"gawd, ingen .cfg fundet\" (status 2)\n", out);
		return checkrefused;
	}
	macroblock mb;
	fill(&mb, o);
	doorconf dc;
	std::vector<cfgread> trace;
	cfgresult r = loadconfig(&dc, f, &mb, &trace);
	bool after = r == cfgok && getc(f) != EOF;
	fclose(f);

	fprintf(out, "%s, as the door reads it, for the upload %s of %s from %s on node %s:\n",
	    path, o.upload.c_str(), o.user.c_str(), o.location.c_str(), o.node.c_str());
	std::vector<std::string> stored[9];
	linelist lists[9] = {nullptr, nullptr, nullptr, nullptr, dc.intro, dc.arctext,
	    dc.diztext, dc.adfiles, dc.dizlines};
	size_t next[9] = {};
	for (int s = slotintro; s <= slotdizlines; s++)
		stored[s] = entries(lists[s]);

	int shownslot = -1;
	bool crlf = false;
	for (size_t i = 0; i < trace.size(); i++) {
		const cfgread &t = trace[i];
		bool continued = i > 0 && trace[i - 1].line == t.line;
		std::string where = "line " + std::to_string(t.line) + (continued ? ", continued" : "");
		crlf = crlf || t.crlf;
		if (t.slot >= slotintro && t.slot != shownslot) {
			fprintf(out, "\n%s:\n", slotnames[t.slot]);
			shownslot = t.slot;
		}
		const char *indent = t.slot >= slotintro ? "  " : "";
		switch (t.slot) {
		case slotaddarc:
		case slotadddiz: {
			bool on = strncasecmp(t.text.c_str(), "no", 2) != 0;
			fprintf(out, "%s: %s: %s (%s)\n", where.c_str(), slotnames[t.slot],
			    on ? "on" : "off", shown(bare(t.text)).c_str());
			if (on && meantoff(t.text))
				rep.warn("this switches the " + std::string(slotnames[t.slot]) +
				    " ON: only a line that begins with \"no\" switches it off");
			break;
		}
		case slotpattern: {
			srandom((unsigned)time(nullptr));
			fprintf(out, "%s: name pattern %s, which gives names such as %s\n", where.c_str(),
			    shown(t.text).c_str(), shown(parsefn(t.text.c_str())).c_str());
			if (t.text.find_first_of("*?[") != std::string::npos)
				rep.warn("zip reads \"*\", \"?\" and \"[\" in the name of a file to add as a "
				    "pattern: it may add other files of the working directory instead");
			break;
		}
		case slotfree:
			fprintf(out, "%s: free text, ignored\n", where.c_str());
			break;
		default:
			if (t.endline) {
				fprintf(out, "%s%s: end of the section\n", indent, where.c_str());
			} else if (t.stored) {
				std::string e = stored[t.slot][next[t.slot]++];
				fprintf(out, "%s%s: %s\n", indent, where.c_str(), shown(e).c_str());
				if (t.slot != slotadfiles && pstr(t.text, &mb).size() > linemax)
					rep.warn("expands to more than 255 characters; the rest is cut");
				if (t.slot == slotadfiles) {
					FILE *tp = fopen(e.c_str(), "r");
					if (!tp)
						rep.warn("this template cannot be opened: " + std::string(strerror(errno)));
					else
						fclose(tp);
				}
			} else {
				fprintf(out, "%s%s: %s, not stored: the file ends without its line end\n",
				    indent, where.c_str(), shown(t.text).c_str());
			}
		}
		if (!t.whole && i + 1 < trace.size() && trace[i + 1].line == t.line)
			rep.warn("line " + std::to_string(t.line) + " is longer than the door reads at once (" +
			    (t.slot == slotpattern ? "99" : "252") +
			    " characters): the rest of it counts as the next line, and every later line moves down one place");
	}
	fputc('\n', out);
	if (crlf)
		fputs("note: the file has CR LF line ends: the name pattern and the template paths lose "
		      "the CR, the other lines keep CR LF\n", out);
	if (r == cfgbroken) {
		const cfgread *last = trace.empty() ? nullptr : &trace.back();
		if (last && last->endline && last->slot == slotdizlines)
			fprintf(out, "refused: the fifth end line (line %d) has no line end\n", last->line);
		else
			fprintf(out, "refused: the file ends %s before its fifth end line\n",
			    last ? ("in " + std::string(slotnames[last->slot]) + " at line " +
				std::to_string(last->line)).c_str() : "at once");
		fputs("the door stops with \"m00h, error in .cfg, please tell sysop!\" (status 3)\n", out);
	} else {
		if (after)
			rep.warn("line " + std::to_string(trace.back().line + 1) +
			    " and everything after it come after the fifth end line: the door never reads them");
		if (dc.addarc && !dc.adfiles)
			rep.warn("the advertisement is on but section 4 lists no template: none is added");
		if (dc.addarc && !dc.namepattern[0])
			rep.warn("the advertisement is on but its name pattern is empty: no file can be made");
		if (dc.adddiz && !dc.dizlines)
			rep.warn("the description line is on but section 5 is empty: file_id.diz is added back without a line");
		if (rep.warnings)
			fprintf(out, "%d warning%s: the door runs this file, but perhaps not as meant\n",
			    rep.warnings, rep.warnings == 1 ? "" : "s");
		else
			fputs("ok: the door runs this file as written\n", out);
	}
	for (int s = slotintro; s <= slotdizlines; s++)
		closelist(lists[s]);
	if (r == cfgbroken)
		return checkrefused;
	return rep.warnings ? checkwarn : checkok;
}
