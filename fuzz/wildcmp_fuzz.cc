// wildcmp over arbitrary strings and patterns, against fnmatch where the
// two agree by design (a pattern without "?", "[" or "\", a string
// without "*"), and against a transcription of its rules elsewhere.

#include <fnmatch.h>

#include <string>

#include "upload.h"

static int lower(unsigned char c)
{
	return c >= 'A' && c <= 'Z' ? c + 32 : c;
}

static int at(const std::string &x, size_t k)
{
	return k < x.size() ? lower((unsigned char)x[k]) : 0;
}

static int model(const std::string &s, size_t i, const std::string &p, size_t j)
{
	for (;;) {
		if (at(s, i) == at(p, j)) {
			if (i >= s.size())
				return 1;
		} else if (j >= p.size() || p[j] != '?' || i >= s.size()) {
			break;
		}
		i++;
		j++;
	}
	if (j >= p.size() || p[j] != '*')
		return 0;
	while (j < p.size() && p[j] == '*')
		j++;
	if (j == p.size())
		return 1;
	for (size_t k = s.size(); k-- > i;)
		if (at(s, k) == at(p, j) && model(s, k, p, j))
			return 1;
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, size_t size)
{
	std::string in((const char *)data, size);
	size_t nul = in.find('\0');
	if (nul == std::string::npos)
		return 0;
	std::string s = in.substr(0, nul), p = in.substr(nul + 1);
	if (p.find('\0') != std::string::npos || s.size() > 48 || p.size() > 48)
		return 0;
	// Backtracking is exponential in the star runs; the door's pattern
	// has one.
	int runs = 0;
	for (size_t k = 0; k < p.size(); k++)
		if (p[k] == '*' && (k == 0 || p[k - 1] != '*'))
			runs++;
	if (runs > 4)
		return 0;
	int got = wildcmp(s.c_str(), p.c_str());
	if (got != model(s, 0, p, 0))
		__builtin_trap();
	if (p.find_first_of("?[\\") == std::string::npos &&
	    s.find('*') == std::string::npos &&
	    got != (fnmatch(p.c_str(), s.c_str(), FNM_CASEFOLD) == 0))
		__builtin_trap();
	return 0;
}
