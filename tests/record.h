// An upload record with fixed values for tests and fuzz targets: the
// clock texts are those of 5 January 2024, 09:05:03.
#ifndef TESTS_RECORD_H
#define TESTS_RECORD_H

#include "upload.h"

inline macroblock testrecord(const char *un, const char *node, const char *fs)
{
	macroblock mb{};
	setslot(mb.node, node);
	setslot(mb.un, un);
	setslot(mb.ul, "Sysop");
	setslot(mb.fn, "up.zip");
	setslot(mb.fs, fs);
	setslot(mb.date, "05-01-24");
	setslot(mb.time, "09:05:03");
	setslot(mb.stim, "09:05");
	return mb;
}

#endif
