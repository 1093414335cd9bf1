/*
 * Turns a session's requests and answers into text, reads such text back into steps, and checks a
 * live door against those steps. Writing lists the answer fields that differ from the request;
 * reading splits an answer line with words, which keeps quotes and escapes, and hands its fields
 * to recfield, which undoes them. readexpect fills an expectation first, answer then takes the
 * door's requests in turn, and ended comes last. The failed flag keeps ended silent when answer
 * has already reported a difference.
 */
#include "record.h"

#include <errno.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "io.h"

// The fields in which an answer differs from its request.
static std::string answerline(const emurequest &r)
{
	if (r.answered == 0)
		return "closed";
	std::string s;
	if (r.answered < DD_MSGSIZE)
		s = "short " + std::to_string(r.answered);
	const doormsg &q = r.req, &a = r.answer;
	auto field = [&s](const std::string &f) {
		s += (s.empty() ? "" : " ") + f;
	};
	if (a.data1 != q.data1)
		field("data1=" + std::to_string(a.data1));
	if (a.data2 != q.data2)
		field("data2=" + std::to_string(a.data2));
	if (a.ldata != q.ldata)
		field("ldata=" + std::to_string((long long)a.ldata));
	// The texts are compared in the quoted form that gets written, so a difference that quoting
	// does not show leaves no str field.
	if (emuquote(a.str, DD_STRSIZE) != emuquote(q.str, DD_STRSIZE))
		field("str=" + emuquote(a.str, DD_STRSIZE));
	return s;
}

std::string recwrite(const std::vector<emurequest> &seen)
{
	std::string s = "# ddhost record: each request (>) and the answer the "
			"door got (<)\n";
	for (const emurequest &r : seen) {
		s += "> " + emurequestline(r.req) + "\n";
		std::string a = answerline(r);
		s += a.empty() ? "<\n" : "< " + a + "\n";
	}
	return s;
}

// The words of a line: blanks part them, except inside double quotes.
static std::vector<std::string> words(const std::string &s)
{
	std::vector<std::string> v;
	std::string w;
	bool inq = false;
	for (size_t i = 0; i < s.size(); i++) {
		char c = s[i];
		// Inside quotes a backslash carries the next character along, so an escaped quote does not
		// end the text: str="a 5\" floppy" stays one word.
		if (inq && c == '\\' && i + 1 < s.size()) {
			w += c;
			w += s[++i];
			continue;
		}
		if (c == '"')
			inq = !inq;
		// Runs of blanks give no empty words, while str="" is a word, since its quotes are kept.
		// An unclosed quote takes in the rest of the line.
		if (c == ' ' && !inq) {
			if (!w.empty())
				v.push_back(w);
			w.clear();
			continue;
		}
		w += c;
	}
	if (!w.empty())
		v.push_back(w);
	return v;
}

static bool matchword(const std::string &want, const std::string &got)
{
	if (want == got)
		return true;
	// The name ends at the first = or ~ of the expected word, and the other word must have = at
	// that same place: data=* does not take data1=30, where position 4 holds a 1.
	size_t eq = want.find_first_of("=~");
	if (eq == std::string::npos || got.compare(0, eq, want, 0, eq) != 0 ||
	    got.size() <= eq || got[eq] != '=')
		return false;
	if (want.compare(eq, std::string::npos, "=*") == 0)
		return true;
	if (want[eq] != '~')
		return false;
	// Globs match the text between the quotes as it is written: "\\n" in
	// the glob is the two characters of the record, not an escape.
	auto inner = [](const std::string &v) {
		return v.size() >= 2 && v.front() == '"' && v.back() == '"'
		    ? v.substr(1, v.size() - 2)
		    : v;
	};
	return fnmatch(inner(want.substr(eq + 1)).c_str(),
		   inner(got.substr(eq + 1)).c_str(), FNM_NOESCAPE) == 0;
}

bool recmatch(const std::string &expected, const std::string &got)
{
	std::vector<std::string> w = words(expected), g = words(got);
	if (w.size() != g.size())
		return false;
	for (size_t i = 0; i < w.size(); i++)
		if (!matchword(w[i], g[i]))
			return false;
	return true;
}

// A number as C writes it, of the field's width.
static bool recnumber(std::string_view v, long long lo, long long hi,
    long long *n)
{
	std::string t(v);
	char *end;
	// The largest long long is also a valid result, so only errno, cleared first, tells an
	// overflow. Base 0 reads 0x79 as 121 and 010 as 8; a rest such as the x of 5x is refused
	// through *end.
	errno = 0;
	long long x = strtoll(t.c_str(), &end, 0);
	if (errno || t.empty() || *end || x < lo || x > hi)
		return false;
	*n = x;
	return true;
}

bool recfield(std::string_view word, bool quoted, emuanswer *a,
    std::string *err)
{
	size_t eq = word.find('=');
	std::string_view k = word.substr(0, eq), v;
	if (eq != std::string_view::npos)
		v = word.substr(eq + 1);
	long long n = 0;
	auto number = [&](long long lo, long long hi) {
		if (recnumber(v, lo, hi, &n))
			return true;
		*err = std::string(k) + ": bad number " + dd_quote(v);
		return false;
	};
	if (eq == std::string_view::npos) {
		*err = "expected NAME=VALUE, not " + dd_quote(word);
		return false;
	}
	if (k == "data1") {
		// 2147483648, one past INT32_MAX, is refused here rather than changed by the cast below.
		if (!number(INT32_MIN, INT32_MAX))
			return false;
		a->hasdata1 = true;
		a->data1 = (int32_t)n;
	} else if (k == "data2") {
		if (!number(INT32_MIN, INT32_MAX))
			return false;
		a->hasdata2 = true;
		a->data2 = (int32_t)n;
	} else if (k == "ldata") {
		if (!number(INT64_MIN, INT64_MAX))
			return false;
		a->hasldata = true;
		a->ldata = n;
	} else if (k == "str") {
		// The size is checked because a lone double quote would be both front and back.
		if (quoted &&
		    (v.size() < 2 || v.front() != '"' || v.back() != '"')) {
			*err = "str: expected a text in double quotes, not " +
			    dd_quote(v);
			return false;
		}
		a->hasstr = true;
		a->str = quoted ? dd_unquote(v) : std::string(v);
	} else {
		*err = "fields are data1, data2, ldata and str, not " +
		    dd_quote(k);
		return false;
	}
	return true;
}

// A recorded answer line's words: "closed", or an optional "short N"
// and the fields.
static bool readanswer(const std::string &line, recanswer *a, std::string *err)
{
	std::vector<std::string> w = words(line);
	// This holds only when it is the sole word; with more after it, "closed" goes to recfield,
	// which refuses it for having no =.
	if (w.size() == 1 && w[0] == "closed") {
		a->len = 0;
		return true;
	}
	size_t i = 0;
	if (!w.empty() && w[0] == "short") {
		long long n;
		if (w.size() < 2 || !recnumber(w[1], 0, DD_MSGSIZE, &n)) {
			*err = "short: expected a byte count from 0 to " +
			    std::to_string(DD_MSGSIZE);
			return false;
		}
		a->len = (int)n;
		i = 2;
	}
	for (; i < w.size(); i++)
		if (!recfield(w[i], true, &a->fields, err))
			return false;
	return true;
}

bool recread(const std::string &text, std::vector<recstep> *steps,
    std::string *err)
{
	size_t at = 0;
	int n = 0;
	bool open = false; // a request waits for its answer
	while (at < text.size()) {
		size_t end = text.find('\n', at);
		std::string line = text.substr(at,
		    end == std::string::npos ? std::string::npos : end - at);
		at = end == std::string::npos ? text.size() : end + 1;
		// Blank lines and comments count too, so the number is the line's place in the whole text.
		n++;
		auto bad = [&](const std::string &why) {
			*err = "line " + std::to_string(n) + ": " + why;
			return false;
		};
		if (line.empty() || line[0] == '#')
			continue;
		if (line.rfind("> ", 0) == 0 && !open) {
			// The step is added before its answer is known, and the answer is then read into
			// steps->back(). After a failure steps therefore still holds what was read up to
			// there.
			steps->push_back({line.substr(2), {}, n});
			open = true;
		} else if ((line == "<" || line.rfind("< ", 0) == 0) && open) {
			std::string why;
			if (!readanswer(line.size() > 2 ? line.substr(2) : "",
				&steps->back().answer, &why))
				return bad(why);
			open = false;
		} else {
			return bad(std::string("expected ") +
			    (open ? "\"< \" and the answer"
				  : "\"> \" and a request"));
		}
	}
	if (open) {
		*err = "line " + std::to_string(steps->back().line) +
		    ": the request has no answer line";
		return false;
	}
	return true;
}

int expectation::answer(int n, const doormsg &req, doormsg *a)
{
	// No request comes after the first that differs: its link is
	// closed, and the door gets no other.
	std::string got = emurequestline(req);
	// n counts from 1. A recorded "closed" returns 0 as a difference does, but leaves failed
	// unset: the door did what the record says.
	if (n <= (int)steps.size() && recmatch(steps[n - 1].request, got)) {
		const recanswer &r = steps[n - 1].answer;
		emuputanswer(r.fields, a);
		return r.len;
	}
	failed = true;
	fprintf(stderr, "ddhost: the door's request %d differs from %s", n,
	    path.c_str());
	if (n > (int)steps.size()) {
		fprintf(stderr, ": it holds %zu requests\n", steps.size());
	} else {
		fprintf(stderr, ", line %d:\n", steps[n - 1].line);
		// Shows up to three requests before the one that differs: for n = 6 the third to the
		// fifth, for n = 2 just the first.
		for (int k = n - 3 < 1 ? 1 : n - 3; k < n; k++)
			fprintf(stderr, "  line %d: > %s\n", steps[k - 1].line,
			    steps[k - 1].request.c_str());
		fprintf(stderr, "  expected: > %s\n",
		    steps[n - 1].request.c_str());
	}
	fprintf(stderr, "  got:      > %s\n", got.c_str());
	return 0;
}

void expectation::ended(size_t made)
{
	// Counted from 0, made is also the index of the first request that never came: with 2 made of
	// 5, steps[2] is the third.
	if (failed || made >= steps.size())
		return;
	failed = true;
	fprintf(stderr,
	    "ddhost: the door made %zu requests; %s holds %zu, the next at "
	    "line %d:\n  expected: > %s\n",
	    made, path.c_str(), steps.size(), steps[made].line,
	    steps[made].request.c_str());
}

bool readexpect(const std::string &path, expectation *e, std::string *err)
{
	int fd = dd_openregular(path.c_str(), O_RDONLY, 0);
	if (fd < 0) {
		*err = path + ": " + dd_openwhy(errno, path.c_str());
		return false;
	}
	std::string text;
	char buf[4096];
	ssize_t n;
	while ((n = dd_readall(fd, buf, sizeof buf)) > 0)
		text.append(buf, (size_t)n);
	// close may change errno, so the value left by the read is kept first.
	int e2 = errno;
	close(fd);
	if (n < 0) {
		*err = path + ": " + strerror(e2);
		return false;
	}
	e->path = path;
	std::string why;
	if (!recread(text, &e->steps, &why)) {
		*err = path + ": " + why;
		return false;
	}
	return true;
}
