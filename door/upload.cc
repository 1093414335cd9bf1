/*
 * Builds the record of one upload, with the clock, size and name helpers around it. getmacros
 * gathers the host's three values, the file's size and the local time, and passes them to
 * setrecord, which clears the record before filling its slots. iszipname relies on wildcmp, which
 * folds case through asciilower.
 */
#include "upload.h"

#include <string.h>
#include <sys/stat.h>

// The record's date and times.
static void setclock(macroblock *mb, const tm &lt)
{
	setslot(mb->date, makedate(clockdate, lt));
	setslot(mb->time, makedate(clocktime, lt));
	setslot(mb->stim, makedate(clockstim, lt));
}

void setrecord(macroblock *mb, const uploadvalues &v)
{
	*mb = macroblock{};
	setclock(mb, v.clock);
	setslot(mb->node, v.node);
	setslot(mb->un, v.user);
	setslot(mb->ul, v.location);
	setslot(mb->fn, v.upload);
	setslot(mb->fs, std::to_string(v.size));
}

macroblock *getmacros(doorlink *d, const char *node)
{
	// The caller owns the record; doorrun deletes it when the run ends normally.
	macroblock *mb = new macroblock();
	tm clock = localclock(time(nullptr));
	char un[DD_STRSIZE], ul[DD_STRSIZE], fn[DD_STRSIZE];
	dd_getstrval(d, un, valuser);
	dd_getstrval(d, ul, valulocation);
	dd_getstrval(d, fn, valupload);
	// A file that cannot be examined has, as far as the door knows, no
	// bytes.
	long long size = getfs(fn);
	setrecord(mb, {node, un, ul, fn, size < 0 ? 0 : size, clock});
	return mb;
}

tm localclock(time_t t)
{
	tm lt;
	if (!localtime_r(&t, &lt))
		memset(&lt, 0, sizeof lt);
	return lt;
}

std::string makedate(clockkind kind, const tm &lt)
{
	char buf[64];
	// tm_year counts from 1900: 124 for 2024 gives 24, and 100 for 2000 gives 00.
	if (kind == clockdate)
		snprintf(buf, sizeof buf, "%2.2d-%2.2d-%2.2d", lt.tm_mday,
		    lt.tm_mon + 1, lt.tm_year % 100);
	else if (kind == clocktime)
		snprintf(buf, sizeof buf, "%2.2d:%2.2d:%2.2d", lt.tm_hour,
		    lt.tm_min, lt.tm_sec);
	else
		snprintf(buf, sizeof buf, "%2.2d:%2.2d", lt.tm_hour, lt.tm_min);
	return buf;
}

long long getfs(const char *path)
{
	struct stat st;
	if (stat(path, &st) < 0)
		return -1;
	return (long long)st.st_size;
}

char asciilower(char c)
{
	return c >= 'A' && c <= 'Z' ? (char)(c - 'A' + 'a') : c;
}

bool iszipname(const char *name)
{
	return wildcmp(name, "*.zip");
}

int wildcmp(const char *s, const char *p)
{
	for (;;) {
		if (asciilower(*s) == asciilower(*p)) {
			if (!*s)
				return 1;
		} else if (*p != '?' || !*s) {
			break;
		}
		s++;
		p++;
	}
	if (*p != '*')
		return 0;
	while (*p == '*')
		p++;
	if (!*p)
		return 1;
	char anchor = asciilower(*p);
	// Tries the places where the anchor occurs from the end backwards, matching the rest of the
	// pattern from each. With "a.zip.zip" and "*.zip" the last dot matches at once.
	for (const char *t = s + strlen(s); t-- > s;)
		if (asciilower(*t) == anchor && wildcmp(t, p))
			return 1;
	return 0;
}
