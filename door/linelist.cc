#include "linelist.h"

#include <stdlib.h>
#include <string.h>

linelist pushl(linelist l, const char *line)
{
	linenode *n = new linenode;
	size_t len = strlen(line);
	if (len <= linemax) {
		memcpy(n->text, line, len + 1);
	} else {
		size_t end = 0;
		if (line[len - 1] == '\n')
			end = line[len - 2] == '\r' ? 2 : 1;
		size_t keep = linemax - end;
		memcpy(n->text, line, keep);
		memcpy(n->text + keep, line + len - end, end);
		n->text[linemax] = '\0';
	}
	n->next = l;
	return n;
}

linelist closelist(linelist l)
{
	while (l) {
		linenode *next = l->next;
		delete l;
		l = next;
	}
	return nullptr;
}

int countlist(linelist l)
{
	int n = 0;
	for (; l; l = l->next)
		n++;
	return n;
}

static linelist reverse(linelist l)
{
	linelist r = nullptr;
	while (l) {
		linenode *next = l->next;
		l->next = r;
		r = l;
		l = next;
	}
	return r;
}

void showreverse(linelist l, doorlink *d)
{
	linelist r = reverse(l);
	for (linenode *n = r; n; n = n->next)
		dd_sendstring(d, n->text);
	reverse(r);
}

void putreverse(linelist l, FILE *f)
{
	linelist r = reverse(l);
	for (linenode *n = r; n; n = n->next)
		fputs(n->text, f);
	reverse(r);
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

void initrand()
{
	initrandat(time(nullptr));
}

void initrandat(time_t t)
{
	tm lt;
	if (!localtime_r(&t, &lt))
		memset(&lt, 0, sizeof lt);
	srandom((unsigned)(lt.tm_min * lt.tm_sec));
}

int frandom(int n)
{
	int v = (int)(random() >> 3);
	return n >= 1 ? v % n : 0;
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
