/*
 * Turns a door's requests and answers into text and back. recwrite prints each request with just
 * the fields its answer changed, and recread splits such text into steps again. For a step,
 * recmatch compares the recorded request with another request line word by word, and recanswer
 * applies the recorded changes to a message. That message must already hold the request, since
 * fields the line does not name keep its values.
 */
#include "record.h"

#include <fnmatch.h>
#include <stdlib.h>
#include <string.h>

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
	// The quoted forms are compared, the same text that is written, so str is listed just when its
	// written form differs.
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
		// An unchanged answer is written as the bare mark with no blank after it, which recread
		// takes as an empty answer.
		s += a.empty() ? "<\n" : "< " + a + "\n";
	}
	return s;
}

// Requests and answers must alternate, which open tracks. Steps are appended as they are read, so
// after a failure steps still holds those before the bad line.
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
		n++;
		if (line.empty() || line[0] == '#')
			continue;
		if (line.rfind("> ", 0) == 0 && !open) {
			steps->push_back({line.substr(2), "", n});
			open = true;
		} else if ((line == "<" || line.rfind("< ", 0) == 0) && open) {
			steps->back().answer =
			    line.size() > 2 ? line.substr(2) : "";
			open = false;
		} else {
			*err = "line " + std::to_string(n) + ": expected " +
			    (open ? "\"< \" and the answer"
				  : "\"> \" and a request");
			return false;
		}
	}
	if (open) {
		*err = "line " + std::to_string(steps->back().line) +
		    ": the request has no answer line";
		return false;
	}
	return true;
}

// The words of a line: blanks part them, except inside double quotes.
static std::vector<std::string> words(const std::string &s)
{
	std::vector<std::string> v;
	std::string w;
	bool inq = false;
	for (size_t i = 0; i < s.size(); i++) {
		char c = s[i];
		// A backslash inside quotes takes the next character with it, so an escaped quote does not
		// end the quoted part and a blank after it does not split the word.
		if (inq && c == '\\' && i + 1 < s.size()) {
			w += c;
			w += s[++i];
			continue;
		}
		if (c == '"')
			inq = !inq;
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
	size_t eq = want.find_first_of("=~");
	// For data1=* eq is 5: got must start with data1 and have = at index 5. It needs = there even
	// when want has ~.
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

int recanswer(const std::string &line, doormsg *a)
{
	std::vector<std::string> w = words(line);
	if (!w.empty() && w[0] == "closed")
		return 0;
	int len = DD_MSGSIZE;
	size_t i = 0;
	if (w.size() >= 2 && w[0] == "short") {
		len = atoi(w[1].c_str());
		// A length outside 0 to DD_MSGSIZE counts as a full answer.
		if (len < 0 || len > DD_MSGSIZE)
			len = DD_MSGSIZE;
		i = 2;
	}
	for (; i < w.size(); i++) {
		std::string k = w[i].substr(0, w[i].find('='));
		// data1=5 gives k data1 and v 5, from index 6; a word without = is all k, with an empty v.
		std::string v = w[i].substr(
		    k.size() < w[i].size() ? k.size() + 1 : k.size());
		if (k == "data1")
			a->data1 = (int32_t)strtol(v.c_str(), nullptr, 0);
		else if (k == "data2")
			a->data2 = (int32_t)strtol(v.c_str(), nullptr, 0);
		else if (k == "ldata")
			a->ldata = strtoll(v.c_str(), nullptr, 0);
		else if (k == "str") {
			emusetstr(a, dd_unquote(v));
		}
	}
	return len;
}
