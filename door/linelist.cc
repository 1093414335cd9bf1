/*
 * Builds and walks singly linked lists whose head is the newest line; the caller owns the nodes
 * until closelist.
 */
#include "linelist.h"

#include <string.h>

linelist pushl(linelist l, const char *line)
{
	linenode *n = new linenode;
	size_t len = strlen(line);
	if (len <= linemax) {
		memcpy(n->text, line, len + 1);
	} else {
		// For 300 characters plus CR LF, end is 2 and keep is 253, and the last two bytes are
		// copied behind them.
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

std::vector<std::string> listlines(linelist l)
{
	std::vector<std::string> v(countlist(l));
	for (size_t i = v.size(); l; l = l->next)
		v[--i] = l->text;
	return v;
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
	// Restores the links, so the caller's l is the newest line again.
	reverse(r);
}
