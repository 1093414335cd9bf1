#include "upload.h"

#include <string.h>
#include <sys/stat.h>

macroblock *getmacros(doorlink *d, const char *node)
{
	macroblock *mb = new macroblock();
	setclock(mb, time(nullptr));
	setslot(mb->node, node);
	dd_getstrval(d, mb->un, valuser);
	dd_getstrval(d, mb->ul, valulocation);
	dd_getstrval(d, mb->fn, valupload);
	// A file that cannot be examined has, as far as the door knows, no
	// bytes.
	long long size = getfs(mb->fn);
	setslot(mb->fs, std::to_string(size < 0 ? 0 : size));
	return mb;
}

void setclock(macroblock *mb, time_t t)
{
	setslot(mb->date, makedateat(0, t));
	setslot(mb->time, makedateat(1, t));
	setslot(mb->stim, makedateat(2, t));
}

std::string makedate(int kind)
{
	return makedateat(kind, time(nullptr));
}

std::string makedateat(int kind, time_t t)
{
	tm lt;
	char buf[64];
	if (!localtime_r(&t, &lt))
		memset(&lt, 0, sizeof lt);
	if (kind == 0)
		snprintf(buf, sizeof buf, "%2.2d-%2.2d-%2.2d", lt.tm_mday,
		    lt.tm_mon + 1, lt.tm_year % 100);
	else if (kind == 1)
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

// tolower of the default locale, whatever the process's locale is.
static int lower(unsigned char c)
{
	return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c;
}

int wildcmp(const char *s, const char *p)
{
	for (;;) {
		if (lower((unsigned char)*s) == lower((unsigned char)*p)) {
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
	int anchor = lower((unsigned char)*p);
	for (const char *t = s + strlen(s); t-- > s;)
		if (lower((unsigned char)*t) == anchor && wildcmp(t, p))
			return 1;
	return 0;
}
