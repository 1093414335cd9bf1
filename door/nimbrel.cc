#include "nimbrel.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include "archive.h"
#include "config.h"
#include "linelist.h"

static const char usage1[] = "what? you need .help\n";
static const char usage2[] = "bnimbrel <node> <cfgfile> <- would be a good idea!\n";

int doorrun(int argc, char **argv)
{
	if (argc != 3) {
		fputs(usage1, stdout);
		fputs(usage2, stdout);
		return exitusage;
	}
	const char *node = argv[1];
	doorlink *d = dd_initdoor(node);
	if (!d) {
		printf("bnimbrel: cannot reach the host at /tmp/dd/dd_door%s: %s\n",
		    node, strerror(errno));
		return exitnohost;
	}
	initrand();
	dd_changestatus(d, "Nimbrel: Loading");
	macroblock *mb = getmacros(d, node);
	if (wildcmp(mb->fn, "*.zip")) {
		doorconf dc;
		readconfig(&dc, d, argv[2], mb);
		showreverse(dc.intro, d);
		parseconfig(&dc, d, mb);
		dc.intro = closelist(dc.intro);
		dc.arctext = closelist(dc.arctext);
		dc.diztext = closelist(dc.diztext);
		dc.dizlines = closelist(dc.dizlines);
		dc.adfiles = closelist(dc.adfiles);
	}
	delete mb;
	int r = dd_close(d);
	// The socket stays open until the process ends, as the host expects.
	free(d);
	return r;
}

macroblock *getmacros(doorlink *d, const char *node)
{
	macroblock *mb = new macroblock();
	snprintf(mb->date, sizeof mb->date, "%s", makedate(0).c_str());
	snprintf(mb->time, sizeof mb->time, "%s", makedate(1).c_str());
	snprintf(mb->stim, sizeof mb->stim, "%s", makedate(2).c_str());
	snprintf(mb->node, sizeof mb->node, "%s", node);
	dd_getstrval(d, mb->un, valuser);
	dd_getstrval(d, mb->ul, valulocation);
	dd_getstrval(d, mb->fn, valupload);
	// A file that cannot be examined has, as far as the door knows, no
	// bytes.
	long long size = getfs(mb->fn);
	snprintf(mb->fs, sizeof mb->fs, "%lld", size < 0 ? 0 : size);
	return mb;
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
