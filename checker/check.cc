#include "check.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "archive.h"
#include "config.h"
#include "io.h"
#include "linelist.h"
#include "macro.h"
#include "nimbrel.h"
#include "random.h"
#include "upload.h"
#include "zipdir.h"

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
		w += asciilower(c);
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
	const checkopts *o;
	macroblock mb;
	doorconf dc;
	cfgresult result;
	std::vector<cfgread> trace;
	bool after = false; // something follows the fifth end line
	std::vector<std::string> stored[slotcount];
	size_t next[slotcount] = {};
};

// The record as the door builds it for the sample upload, now. The door's
// sizes are numbers: a --size that is none counts as 0.
void fill(macroblock *mb, const checkopts &o)
{
	setrecord(mb,
	    {o.node, o.user, o.location, o.upload,
		strtoll(o.size.c_str(), nullptr, 10),
		localclock(time(nullptr))});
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

// The names of the advertisement that the door passes over, and what to
// write instead.
void explainnames(const loaded &l, const std::string &pat, report &rep)
{
	// Wildcards give only digits and letters: the rest of a name is the
	// pattern's own.
	std::string fixed = pat;
	for (char &c : fixed)
		if (c == '#' || c == '@' || c == '$')
			c = '0';
	if (!pat.empty() && !plainname(fixed) && !isdizname(fixed))
		rep.warn(
		    "the advertisement must be a plain name in the upload's "
		    "working directory, without \"/\" and not \".\" or "
		    "\"..\": the door makes none; write a name such as "
		    "ad####.txt");
	if (candraw(pat, "file_id.diz", true))
		rep.warn("the pattern can give the description's name, "
			 "file_id.diz: the door then makes no advertisement; "
			 "choose another name");
	const std::string &up = l.o->upload;
	std::string base = up.rfind("./", 0) == 0 ? up.substr(2) : up;
	if (base.find('/') == std::string::npos && candraw(pat, base, false))
		rep.warn("the pattern can give the upload's own name, " + base +
		    ": the door then makes no advertisement; choose a name "
		    "that "
		    "no upload has");
}

void explainpattern(const loaded &l, const cfgread &t, const std::string &where,
    report &rep)
{
	fprintf(rep.out, "%s: name pattern %s, which gives names such as %s\n",
	    where.c_str(), shown(t.text).c_str(),
	    shown(parsefn(t.text.c_str())).c_str());
	if (t.text.find_first_of("*?[") != std::string::npos)
		rep.warn("zip reads \"*\", \"?\" and \"[\" in the name of a "
			 "file to add as a pattern: it may add other files of "
			 "the working directory instead; leave them out");
	if (!t.text.empty() && (t.text.back() == ' ' || t.text.back() == '\t'))
		rep.warn(
		    "the name pattern ends in blanks, which become part of "
		    "the advertisement's name: remove them");
	explainnames(l, t.text, rep);
}

// Where the door looks for a template, as the checker can open it; empty
// when the door's working directory is not known.
std::string templatepath(const loaded &l, const std::string &e)
{
	if (e.empty() || e[0] == '/')
		return e;
	if (l.o->workdir.empty())
		return "";
	return l.o->workdir + "/" + e;
}

void explaintemplate(const loaded &l, const std::string &e, report &rep)
{
	std::string path = templatepath(l, e);
	if (path.empty() && !e.empty()) {
		fprintf(rep.out,
		    "  note: a relative path: the door opens it in the "
		    "upload's "
		    "working directory, not here; --workdir DIR checks it "
		    "there\n");
		return;
	}
	struct stat st;
	if (stat(path.c_str(), &st) < 0 || access(path.c_str(), R_OK) < 0)
		rep.warn("this template cannot be opened: " +
		    std::string(strerror(errno)) + "; correct the path");
	else if (!S_ISREG(st.st_mode))
		rep.warn("this template is not a regular file: the door cannot "
			 "copy an advertisement from it; name a file");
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
	if (t.slot == slotadfiles)
		explaintemplate(l, e, rep);
	std::string lead = t.text.substr(0, t.text.find_first_not_of(" \t"));
	if (!lead.empty() && t.text.size() > lead.size() &&
	    t.text[lead.size()] == '~')
		rep.warn("this line begins with blanks before \"~\": the door "
			 "takes it as an entry, not as the end of the section; "
			 "remove the blanks");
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
		case slotpattern: explainpattern(l, t, where, rep); break;
		case slotfree:
			fprintf(rep.out, "%s: free text, ignored\n",
			    where.c_str());
			break;
		default: explainentry(l, t, where, rep);
		}
		if (i == 0 && t.text.rfind("\xef\xbb\xbf", 0) == 0)
			rep.warn(
			    "the file begins with a UTF-8 byte order mark, "
			    "which the door reads as part of line 1 (a "
			    "\"no\" after it is not seen): save the file "
			    "without it");
		if (t.nul)
			rep.warn("line " + std::to_string(t.line) +
			    " holds a NUL byte: the door cuts the line there, "
			    "its line end too; remove it");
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

// Why the door refuses a file that ends too early, and what to add.
void explainrefusal(const loaded &l, FILE *out)
{
	const cfgread *last = l.trace.empty() ? nullptr : &l.trace.back();
	int ends = 0;
	for (const cfgread &t : l.trace)
		ends += t.endline;
	if (last && last->endline && last->slot == slotdizlines) {
		fprintf(out,
		    "refused: the fifth end line (line %d) has no line end: "
		    "end "
		    "the file with a line end after it\n",
		    last->line);
	} else {
		std::string at = last
		    ? "in " + std::string(slotname(last->slot)) + " at line " +
			std::to_string(last->line)
		    : "at once";
		int missing = 5 - ends;
		fprintf(out,
		    "refused: the file ends %s before its fifth end line: add "
		    "%d end line%s (a line that begins with \"~\", with its "
		    "line end) to close section%s %d%s%s\n",
		    at.c_str(), missing, missing == 1 ? "" : "s",
		    missing == 1 ? "" : "s", ends + 1,
		    missing == 1 ? "" : " to ", missing == 1 ? "" : "5");
	}
	fprintf(out, "the door stops with \"%s\" (status %d)\n",
	    exitmessage(exitbadcfg), exitbadcfg);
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
	FILE *f = openconfig(path);
	if (!f) {
		// Only a regular file opens: say what else the path is.
		struct stat st;
		if (errno == EINVAL && stat(path, &st) == 0)
			fprintf(out, "%s: %s\n", path,
			    S_ISDIR(st.st_mode) ? "is a directory"
						: "is not a regular file");
		else
			fprintf(out, "%s: cannot be opened: %s\n", path,
			    strerror(errno));
		fprintf(out,
		    "refused: the door stops with \"%s\" (status %d)\n",
		    exitmessage(exitnocfg), exitnocfg);
		return checkrefused;
	}
	loaded l;
	l.o = &o;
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

int checkdescription(const char *archive, FILE *out, FILE *err)
{
	dizlookup l = findiz(archive);
	switch (l.kind) {
	case dizone: fprintf(out, "%s\n", l.name.c_str()); return 0;
	case diznone:
		fprintf(err, "%s: no description at the top level\n", archive);
		break;
	case dizseveral:
		fprintf(err,
		    "%s: more than one %s: the door leaves the description as "
		    "it is\n",
		    archive, l.name.c_str());
		break;
	case diztoomany:
		fprintf(err,
		    "%s: more than %d entries: the door leaves the description "
		    "as it is\n",
		    archive, zipdirmax);
		break;
	}
	return 1;
}
