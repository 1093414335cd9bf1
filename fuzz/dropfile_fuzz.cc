// The drop-file reader over arbitrary bytes: whatever a BBS (or anyone who
// can write the file) puts there, a record that is read holds only what
// its fields may hold, and a file that is refused is refused with the
// file's name and a line of it.

#include <ctype.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <string_view>
#include <vector>

#include "dropfile.h"

static void check(bool ok)
{
	if (!ok)
		__builtin_trap();
}

static bool number(long long v)
{
	return v >= 0 && v <= INT32_MAX;
}

static bool text(const std::string &s)
{
	return s.size() <= 299 && s.find('\0') == std::string::npos;
}

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, size_t size)
{
	if (size < 2)
		return 0;
	// The first byte picks the name, the second the format given (0: none);
	// the rest is the file. The names are one that tells nothing, then
	// each format's own (as written, and in lower case, node 7 where the
	// name gives one), in the order of the formats: a format added later
	// leaves what the corpus's first two bytes pick as it was.
	static const std::vector<std::string> names = [] {
		std::vector<std::string> v = {"drop"};
		for (int f = dropany + 1; f < dropformats; f++) {
			std::string n = dropkindof((dropformat)f).pattern;
			for (char &c : n)
				c = c == '*' ? '7' : c == '?' ? '1' : c;
			v.push_back(n);
			for (char &c : n)
				c = (char)tolower((unsigned char)c);
			v.push_back(n);
		}
		return v;
	}();
	const char *name = names[data[0] % names.size()].c_str();
	dropformat f = (dropformat)(data[1] % dropformats);
	std::string_view in((const char *)data + 2, size - 2);
	size_t lines = 1;
	for (char c : in)
		lines += c == '\n';

	dropfile d;
	std::string err;
	if (!dropparse(in, name, f, &d, &err)) {
		std::string prefix = std::string(name) + ":";
		check(err.compare(0, prefix.size(), prefix) == 0);
		long line = atol(err.c_str() + prefix.size());
		check(line >= 1 && (size_t)line <= lines + 1);
		check(err.size() < prefix.size() + 300);
		return 0;
	}
	check(d.format > dropany && d.format < dropformats);
	check(f == dropany || d.format == f);
	check(d.comm >= droplocal && d.comm <= droptelnet);
	check(d.comm == droptelnet ? number(d.handle) : d.handle == -1);
	for (long long v : {d.baud, d.node, d.record, d.security, d.calls,
		 d.minutes, d.screenlines})
		check(number(v));
	check(d.seconds >= 0 && d.seconds <= d.minutes * 60);
	check(d.emulation >= 0 && d.emulation <= 4);
	check(d.expert == 0 || d.expert == 1);
	for (const std::string *s : {&d.bbs, &d.realname, &d.alias, &d.location,
		 &d.phone, &d.lastcall, &d.sysop, &d.first, &d.last})
		check(text(*s));
	return 0;
}
