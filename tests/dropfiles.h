// Drop files as BBS packages write them, for tests: Jane Doe of
// Springfield, IL, on node 3 with 57 minutes left, on a telnet connection
// at descriptor 7 (DOOR32.SYS) or local (DOOR.SYS, DORINFOx.DEF,
// SFDOORS.DAT, CALLINFO.BBS; CHAIN.TXT, which names neither node nor
// place, with 3420 seconds; DOORFILE.SR, which names neither and calls
// her JD first); a page of 24 lines where the format gives one; the
// password "s3cret" where it has one (DOOR.SYS, SFDOORS.DAT,
// CALLINFO.BBS); any line replaced (numbered from 1), the file cut to its
// first n lines, each line ended by eol.
#ifndef TESTS_DROPFILES_H
#define TESTS_DROPFILES_H

#include <stddef.h>
#include <stdint.h>

#include <map>
#include <string>

#include "dropfile.h"

using dropedits = std::map<int, std::string>;

std::string dropfiletext(dropformat f, const dropedits &set = {},
    size_t n = SIZE_MAX, const std::string &eol = "\r\n");

inline std::string door32(const dropedits &set = {}, size_t n = SIZE_MAX,
    const std::string &eol = "\r\n")
{
	return dropfiletext(dropdoor32, set, n, eol);
}

inline std::string doorsys(const dropedits &set = {}, size_t n = SIZE_MAX,
    const std::string &eol = "\r\n")
{
	return dropfiletext(dropdoorsys, set, n, eol);
}

inline std::string dorinfo(const dropedits &set = {}, size_t n = SIZE_MAX,
    const std::string &eol = "\r\n")
{
	return dropfiletext(dropdorinfo, set, n, eol);
}

inline std::string chain(const dropedits &set = {}, size_t n = SIZE_MAX,
    const std::string &eol = "\r\n")
{
	return dropfiletext(dropchain, set, n, eol);
}

inline std::string sfdoors(const dropedits &set = {}, size_t n = SIZE_MAX,
    const std::string &eol = "\r\n")
{
	return dropfiletext(dropsfdoors, set, n, eol);
}

inline std::string callinfo(const dropedits &set = {}, size_t n = SIZE_MAX,
    const std::string &eol = "\r\n")
{
	return dropfiletext(dropcallinfo, set, n, eol);
}

inline std::string doorfile(const dropedits &set = {}, size_t n = SIZE_MAX,
    const std::string &eol = "\r\n")
{
	return dropfiletext(dropdoorfile, set, n, eol);
}

#endif
