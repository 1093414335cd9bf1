// An upload record built as the door builds it, from fixed values, for
// tests and fuzz targets: the clock is 5 January 2024, 09:05:03.
#ifndef TESTS_UPLOADRECORD_H
#define TESTS_UPLOADRECORD_H

#include "upload.h"

inline macroblock testrecord(const char *un, const char *node, long long size)
{
	tm clock{};
	clock.tm_year = 2024 - 1900;
	clock.tm_mon = 0;
	clock.tm_mday = 5;
	clock.tm_hour = 9;
	clock.tm_min = 5;
	clock.tm_sec = 3;
	macroblock mb{};
	setrecord(&mb, {node, un, "Sysop", "up.zip", size, clock});
	return mb;
}

#endif
