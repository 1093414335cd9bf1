#include "check.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <initializer_list>
#include <string_view>
#include <vector>

#include "archive.h"
#include "config.h"
#include "io.h"
#include "linelist.h"
#include "macro.h"
#include "nimbrel.h"
#include "random.h"
#include "upload.h"
#include "workspace.h"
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

// A value that fills the "{NAME}" of a message.
struct fillvalue {
	const char *name;
	std::string value;
};

// s with each "{NAME}" replaced by the value given under that name; one
// that has none stays, for a test to see.
std::string fillin(std::string_view s, std::initializer_list<fillvalue> v)
{
	std::string r;
	for (size_t i = 0; i < s.size(); i++) {
		size_t e = s[i] == '{' ? s.find('}', i) : std::string::npos;
		const fillvalue *f = nullptr;
		if (e != std::string::npos)
			for (const fillvalue &x : v)
				if (s.substr(i + 1, e - i - 1) == x.name)
					f = &x;
		if (!f) {
			r += s[i];
			continue;
		}
		r += f->value;
		i = e;
	}
	return r;
}

struct report {
	FILE *out;
	std::vector<checkcode> *said;
	int warnings = 0;
	void say(checkcode c, std::initializer_list<fillvalue> v = {})
	{
		const checkmsg &m = checkmsgs[c];
		std::string s = fillin(m.text, v);
		if (m.fix[0])
			s += "; " + fillin(m.fix, v);
		bool warning = m.kind == checkwarning;
		warnings += warning;
		fprintf(out, "  %s: %s\n", warning ? "warning" : "note",
		    s.c_str());
		if (said)
			said->push_back(c);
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
	int ends = 0;       // end lines read
	std::vector<std::string> stored[slotcount];
	size_t next[slotcount] = {};
	bool shifted[slotcount] = {}; // a section's content is another's
	int shiftat = 0; // the first line from which sections read late
};

// The record as the door builds it for the sample upload, now.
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
		rep.say(ckmeantoff, {{"SWITCH", slotname(t.slot)}});
}

// The names in the working directory that the door would remove to make
// an advertisement drawn from pat: whatever stands at a name it can draw,
// but a directory (which unlink leaves), the upload and a name the door
// never makes.
std::vector<std::string> standing(const std::string &dir,
    const std::string &pat, const std::string &upload)
{
	std::vector<std::string> names;
	DIR *d = opendir(dir.c_str());
	if (!d)
		return names;
	while (dirent *e = readdir(d)) {
		std::string n = e->d_name;
		struct stat st;
		if (n != upload && plainname(n) && candraw(pat, n, false) &&
		    fstatat(dirfd(d), n.c_str(), &st, AT_SYMLINK_NOFOLLOW) ==
			0 &&
		    !S_ISDIR(st.st_mode))
			names.push_back(n);
	}
	closedir(d);
	std::sort(names.begin(), names.end());
	return names;
}

// A few names for a message, and how many more there are.
std::string somenames(const std::vector<std::string> &names)
{
	const size_t few = 3;
	std::string s;
	for (size_t i = 0; i < names.size() && i < few; i++)
		s += (i ? ", " : "") + dd_escape(names[i], true);
	if (names.size() > few)
		s += " and " + std::to_string(names.size() - few) + " more";
	return s;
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
		rep.say(cknotplain);
	if (candraw(pat, "file_id.diz", true))
		rep.say(ckdizname);
	const std::string &up = l.o->upload;
	std::string base = up.rfind("./", 0) == 0 ? up.substr(2) : up;
	if (base.find('/') == std::string::npos && candraw(pat, base, false))
		rep.say(ckuploadname, {{"NAME", base}});
	bool random = pat.find_first_of("#@$") != std::string::npos;
	if (!pat.empty() && !random && l.dc.addarc && plainname(pat))
		rep.say(ckfixedname, {{"NAME", dd_escape(pat, true)}});
	if (!l.o->workdir.empty()) {
		std::vector<std::string> hit =
		    standing(l.o->workdir, pat, base);
		if (!hit.empty())
			rep.say(ckremoves, {{"NAMES", somenames(hit)}});
	}
}

void explainpattern(const loaded &l, const cfgread &t, const std::string &where,
    report &rep)
{
	fprintf(rep.out, "%s: name pattern %s, which gives names such as %s\n",
	    where.c_str(), shown(t.text).c_str(),
	    shown(parsefn(t.text.c_str())).c_str());
	if (t.text.find_first_of("*?[") != std::string::npos)
		rep.say(ckwildcard);
	if (!t.text.empty() && (t.text.back() == ' ' || t.text.back() == '\t'))
		rep.say(ckpatblanks);
	explainnames(l, t.text, rep);
}

// Whether s holds the name of a macro.
bool hasmacro(const std::string &s)
{
	for (const macrodef &m : macros)
		if (s.find(m.name) != std::string::npos)
			return true;
	return false;
}

void explainfree(loaded &l, const cfgread &t, const std::string &where,
    report &rep)
{
	fprintf(rep.out, "%s: free text, ignored: %s\n", where.c_str(),
	    shown(t.text).c_str());
	// A remark may begin with "~" too: it is a lost section end when
	// the file then ends an end line short.
	if (t.text.rfind('~', 0) == 0 && l.result == cfgbroken && l.ends < 5) {
		rep.say(ckfreeend, {{"LINE", std::to_string(t.line)}});
		if (!l.shiftat)
			l.shiftat = t.line;
	} else if (hasmacro(t.text)) {
		rep.say(ckfreemacros, {{"LINE", std::to_string(t.line)}});
	}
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
		rep.say(ckrelative);
		return;
	}
	// Opened as the door opens it, with the checker's user: as root a
	// mode that shuts others out does not show.
	int fd = dd_openregular(path.c_str(), O_RDONLY, 0);
	if (fd >= 0)
		close(fd);
	else if (errno == EINVAL)
		rep.say(cktplregular);
	else
		rep.say(cktplopen, {{"WHY", dd_openwhy(errno, path.c_str())}});
}

// What an entry holds that another section's lines hold: a template path
// that holds what text lines hold and names no file, a text line that
// names a file as a template path does. what is nullptr for neither.
struct look {
	const char *what, *like;
};

look lookselsewhere(const loaded &l, const cfgread &t, const std::string &e)
{
	struct stat st;
	if (t.slot != slotadfiles) {
		std::string p = templatepath(l, bare(t.text));
		if (!p.empty() && stat(p.c_str(), &st) == 0 &&
		    S_ISREG(st.st_mode))
			return {"the path of a file", "a template path"};
		return {};
	}
	std::string p = templatepath(l, e);
	if (!p.empty() && stat(p.c_str(), &st) == 0)
		return {};
	const char *what = hasmacro(e)                    ? "a macro"
	    : e.find('|') != std::string::npos            ? "\"|\""
	    : e.find_first_of(" \t") != std::string::npos ? "blanks"
							  : nullptr;
	return {what, "a text line"};
}

// A missing end line moves every later section's lines into the section
// before (read one place late), one too many into the section after: what
// looks like another section's content shows where, once per section.
void explainshift(loaded &l, const cfgread &t, const std::string &e,
    report &rep)
{
	look k = lookselsewhere(l, t, e);
	if (!k.what || l.shifted[t.slot])
		return;
	l.shifted[t.slot] = true;
	// Paths belong to section 4: in section 5 they came from before it.
	// Text in section 4 came from section 5, unless the file goes on
	// after its fifth end line.
	bool early = t.slot == slotadfiles ? l.after : t.slot == slotdizlines;
	// One missing end line moves every later section: a second sign of
	// it must not ask for a second end line.
	checkcode c = early ? ckshiftearly
	    : l.shiftat     ? ckshiftstill
			    : ckshiftlate;
	rep.say(c,
	    {{"LINE", std::to_string(t.line)}, {"WHAT", k.what},
		{"LIKE", k.like}, {"SECTION", slotname(t.slot)},
		{"FROM", std::to_string(l.shiftat)}});
	if (c == ckshiftlate)
		l.shiftat = t.line;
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
		rep.say(cklongentry, {{"MAX", std::to_string(linemax)}});
	if (t.slot == slotadfiles)
		explaintemplate(l, e, rep);
	std::string lead = t.text.substr(0, t.text.find_first_not_of(" \t"));
	if (!lead.empty() && t.text.size() > lead.size() &&
	    t.text[lead.size()] == '~')
		rep.say(ckindented);
	explainshift(l, t, e, rep);
}

// Every read of the file, each with what it means.
void explainreads(loaded &l, report &rep)
{
	int shownslot = -1;
	for (size_t i = 0; i < l.trace.size(); i++) {
		const cfgread &t = l.trace[i];
		bool continued = i > 0 && l.trace[i - 1].line == t.line;
		// Said once the rest of the line is seen, after what the read
		// before it means.
		if (continued)
			rep.say(cklongline,
			    {{"LINE", std::to_string(t.line)},
				{"LIMIT",
				    std::to_string(
					(l.trace[i - 1].slot == slotpattern
						? patternlimit
						: readlimit) -
					1)}});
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
		case slotfree: explainfree(l, t, where, rep); break;
		default: explainentry(l, t, where, rep);
		}
		if (i == 0 && t.text.rfind("\xef\xbb\xbf", 0) == 0)
			rep.say(ckbom);
		if (t.nul)
			rep.say(cknul, {{"LINE", std::to_string(t.line)}});
	}
}

// What to add to a file that ends missing end lines early: where the
// sections were seen to read late, the mending belongs there rather than
// at the end.
void explainshort(const loaded &l, const std::string &at, int missing,
    FILE *out)
{
	const char *s = missing == 1 ? "" : "s";
	if (l.shiftat)
		fprintf(out,
		    "refused: the file ends %s before its fifth end line, %d "
		    "end line%s short; line %d shows why: from there on the "
		    "sections are read one place late (see the warning "
		    "there), so mend the file there, not at its end\n",
		    at.c_str(), missing, s, l.shiftat);
	else
		fprintf(out,
		    "refused: the file ends %s before its fifth end line: add "
		    "%d end line%s (a line that begins with \"~\", with its "
		    "line end) to close section%s %d%s%s\n",
		    at.c_str(), missing, s, s, 6 - missing,
		    missing == 1 ? "" : " to ", missing == 1 ? "" : "5");
}

// Why the door refuses a file that ends too early.
void explainrefusal(const loaded &l, FILE *out)
{
	const cfgread *last = l.trace.empty() ? nullptr : &l.trace.back();
	if (last && last->endline && last->slot == slotdizlines) {
		fprintf(out,
		    "refused: the fifth end line (line %d) has no line end: "
		    "end the file with a line end after it\n",
		    last->line);
	} else {
		// After an end line the file ends in the next section.
		std::string at = !last ? "at once"
		    : last->endline
		    ? "in " + std::string(slotname((cfgslot)(last->slot + 1))) +
			" after line " + std::to_string(last->line)
		    : "in " + std::string(slotname(last->slot)) + " at line " +
			std::to_string(last->line);
		explainshort(l, at, 5 - l.ends, out);
	}
	fprintf(out, "the door stops with \"%s\" (status %d)\n",
	    exitmessage(exitbadcfg), exitbadcfg);
}

// What the file as a whole leaves undone, and the verdict.
// The directories that doors which did not end left beside the upload:
// in its working directory and, when the upload is a link, beside the
// file it stands for.
void explainleft(const loaded &l, report &rep)
{
	if (l.o->workdir.empty())
		return;
	std::vector<std::string> dirs;
	auto resolved = [](const std::string &path) {
		char *p = realpath(path.c_str(), nullptr);
		std::string r = p ? p : "";
		free(p);
		return r;
	};
	std::string work = resolved(l.o->workdir);
	dirs.push_back(work);
	const std::string &up = l.o->upload;
	std::string file = resolved(up[0] == '/' ? up : work + "/" + up);
	std::string store = file.substr(0, file.rfind('/'));
	if (!file.empty() && store != work)
		dirs.push_back(store.empty() ? "/" : store);
	for (const std::string &d : dirs) {
		if (noxattrs(d))
			rep.say(cknoxattrs, {{"DIR", dd_escape(d, true)}});
		int fd = open(d.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
		if (fd < 0)
			continue;
		std::vector<std::string> names = spacenames(fd);
		std::sort(names.begin(), names.end());
		for (const std::string &n : names) {
			long long bytes = 0;
			if (lookspace(fd, n.c_str(), false, &bytes) ==
			    spacestale)
				rep.say(ckstale,
				    {{"NAME", dd_escape(d + "/" + n, true)},
					{"BYTES", std::to_string(bytes)}});
		}
		close(fd);
	}
}

void explainwhole(const loaded &l, report &rep)
{
	const doorconf &dc = l.dc;
	explainleft(l, rep);
	if (l.after)
		rep.say(ckafter,
		    {{"LINE", std::to_string(l.trace.back().line + 1)}});
	if (dc.addarc && !dc.adfiles)
		rep.say(cknotemplate);
	if (dc.addarc && !dc.namepattern[0])
		rep.say(cknopattern);
	if (dc.adddiz && !dc.dizlines)
		rep.say(cknodizlines);
	if (rep.warnings)
		fprintf(rep.out,
		    "%d warning%s: the door runs this file, but perhaps not as "
		    "meant\n",
		    rep.warnings, rep.warnings == 1 ? "" : "s");
	else
		fputs("ok: the door runs this file as written\n", rep.out);
}

} // namespace

int checkconfig(const char *path, const checkopts &o, FILE *out,
    std::vector<checkcode> *said)
{
	FILE *f = openconfig(path);
	if (!f) {
		// Only a regular file opens: say what else the path is.
		int err = errno;
		fprintf(out, "%s: %s%s\n", path,
		    err == EINVAL ? "is " : "cannot be opened: ",
		    dd_openwhy(err, path, true).c_str());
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
	for (const cfgread &t : l.trace)
		l.ends += t.endline;

	fprintf(out,
	    "%s, as the door reads it, for the upload %s of %s from %s on node "
	    "%s:\n",
	    path, o.upload.c_str(), o.user.c_str(), o.location.c_str(),
	    o.node.c_str());
	report rep{out, said};
	initrand();
	explainreads(l, rep);
	fputc('\n', out);
	bool crlf = false;
	for (const cfgread &t : l.trace)
		crlf = crlf || t.crlf;
	if (crlf)
		rep.say(ckcrlf);
	if (l.result == cfgbroken)
		explainrefusal(l, out);
	else
		explainwhole(l, rep);
	freeconf(&l.dc);
	if (l.result == cfgbroken)
		return checkrefused;
	return rep.warnings ? checkwarn : checkok;
}

std::string badoption(const checkopts &o)
{
	auto bad = [](const char *opt, const std::string &v, const char *why) {
		return std::string(opt) + " " + shown(v) + ": " + why;
	};
	bool size = !o.size.empty() &&
	    o.size.find_first_not_of("0123456789") == std::string::npos;
	errno = 0;
	if (size)
		strtoll(o.size.c_str(), nullptr, 10);
	if (!size || errno == ERANGE)
		return bad("--size", o.size,
		    "not a number of bytes from 0 to 9223372036854775807");
	if (o.node.size() >= sizeof macroblock{}.node)
		return bad("--node", o.node,
		    "longer than the 64 characters that the door's link takes");
	if (!iszipname(o.upload.c_str()))
		return bad("--upload", o.upload,
		    "the door reads its configuration only for an upload whose "
		    "name ends in \".zip\"");
	struct stat st;
	if (!o.workdir.empty() && stat(o.workdir.c_str(), &st) < 0)
		return bad("--workdir", o.workdir, strerror(errno));
	if (!o.workdir.empty() && !S_ISDIR(st.st_mode))
		return bad("--workdir", o.workdir, strerror(ENOTDIR));
	return "";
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
