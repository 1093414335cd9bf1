/*
 * Turns random() into the door's choices. getrl and parsefn both draw through frandom, so the
 * number and order of their calls decide what a seed yields. candraw draws nothing: it tests a
 * name against the ranges parsefn draws from, so the two must change together.
 */
#include "random.h"

#include <stdlib.h>

#include "upload.h"

void initrand()
{
	initrandat(time(nullptr));
}

void initrandat(time_t t)
{
	tm lt = localclock(t);
	// 09:05:03 gives seed 15; a minute or second of 0 gives seed 0.
	srandom((unsigned)(lt.tm_min * lt.tm_sec));
}

int frandom(int n)
{
	// The three low bits go unused, as they always have: the draws for a
	// seed, and so the archives of a run, must stay the same.
	int v = (int)(random() >> 3);
	return n >= 1 ? v % n : 0;
}

std::optional<std::string> getrl(linelist l)
{
	int count = countlist(l);
	if (count == 0)
		return std::nullopt;
	for (int i = frandom(count); i > 0; i--)
		l = l->next;
	return std::string(l->text);
}

std::string parsefn(const char *pattern)
{
	std::string s(pattern);
	for (char &c : s) {
		if (c == '#') {
			c = (char)('0' + frandom(10));
		} else if (c == '@') {
			c = (char)('a' + frandom(25));
		} else if (c == '$') {
			if (frandom(2) == 1)
				c = (char)('a' + frandom(25));
			else
				c = (char)('0' + frandom(10));
		}
	}
	return s;
}

bool candraw(std::string_view pattern, std::string_view name, bool anycase)
{
	if (pattern.size() != name.size())
		return false;
	auto low = [anycase](char c) { return anycase ? asciilower(c) : c; };
	for (size_t i = 0; i < name.size(); i++) {
		// Without anycase an uppercase letter fails "@" and "$", as parsefn draws lowercase only.
		char c = low(name[i]);
		bool digit = c >= '0' && c <= '9',
		     letter = c >= 'a' && c <= 'y';
		bool ok = pattern[i] == '#' ? digit
		    : pattern[i] == '@'     ? letter
		    : pattern[i] == '$'     ? digit || letter
					    : low(pattern[i]) == c;
		if (!ok)
			return false;
	}
	return true;
}
