// Macro expansion over arbitrary lines and record values, against a plain
// model: one pass per macro in the table's order, each replacing the name
// (and a valid "<NN" or ">NN" width) left to right.

#include <ctype.h>
#include <string.h>

#include <string>
#include <vector>

#include "macro.h"

static std::string model(const std::string &line,
    const std::vector<std::pair<std::string, std::string>> &list)
{
	std::string s = line;
	bool cut = false;
	for (const auto &[name, value] : list) {
		std::string r;
		size_t i = 0;
		while (i < s.size()) {
			if (s.compare(i, name.size(), name) != 0) {
				r += s[i++];
				continue;
			}
			i += name.size();
			if (i + 2 < s.size() && (s[i] == '<' || s[i] == '>') &&
			    isdigit((unsigned char)s[i + 1]) &&
			    isdigit((unsigned char)s[i + 2])) {
				size_t w = (size_t)((s[i + 1] - '0') * 10 +
				    (s[i + 2] - '0'));
				std::string v = value.substr(0, w);
				std::string pad(w - v.size(), ' ');
				r += s[i] == '<' ? v + pad : pad + v;
				i += 3;
			} else {
				r += value;
			}
		}
		cut = cut || r.size() > expandmax;
		s = r.substr(0, expandmax);
	}
	if (cut) {
		std::string end = line.size() >= 2 &&
			line.compare(line.size() - 2, 2, "\r\n") == 0
		    ? "\r\n"
		    : !line.empty() && line.back() == '\n' ? "\n"
							   : "";
		if (s.size() >= end.size() &&
		    s.compare(s.size() - end.size(), end.size(), end) == 0)
			s.resize(s.size() - end.size());
		s = s.substr(0, expandmax - end.size()) + end;
	}
	return s;
}

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, size_t size)
{
	// NUL-separated: the line, then the record's values in the order of
	// the macros.
	std::vector<std::string> f;
	std::string cur;
	for (size_t i = 0; i < size; i++) {
		if (data[i] == 0 && f.size() < macrocount) {
			f.push_back(cur);
			cur.clear();
		} else if (data[i] != 0) {
			cur += (char)data[i];
		}
	}
	f.push_back(cur);
	f.resize(macrocount + 1);
	macroblock mb;
	memset(&mb, 0, sizeof mb);
	std::vector<std::pair<std::string, std::string>> list;
	for (int k = 0; k < macrocount; k++) {
		const macrodef &m = macros[k];
		std::string v = f[(size_t)k + 1].substr(0, m.size - 1);
		memcpy((char *)&mb + m.at, v.c_str(), v.size() + 1);
		list.push_back({std::string(m.name), v});
	}
	std::string got = pstr(f[0], &mb);
	if (got != model(f[0], list))
		__builtin_trap();
	return 0;
}
