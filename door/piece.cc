/*
 * Reads lines in pieces that fit the caller's buffer.
 */
#include "piece.h"

#include <string.h>

char *readpiece(char *buf, int size, FILE *f, int *nread)
{
	int n = 0;
	while (n < size - 1) {
		int c = getc_unlocked(f);
		if (c == EOF)
			break;
		buf[n++] = (char)c;
		if (c == '\n')
			break;
	}
	*nread = n;
	// Returning before the terminator is written leaves the buffer unchanged.
	if (n == 0)
		return nullptr;
	buf[n] = '\0';
	return buf;
}

char *cutlineend(char *buf)
{
	buf[strcspn(buf, "\r\n")] = '\0';
	return buf;
}
