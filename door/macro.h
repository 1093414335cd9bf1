// Macro expansion: the upload's details ("@UN", "@FN", "@DATE" ...) put
// into a line of text, optionally fitted to a width ("@UN<20", "@FS>10").
#ifndef NIMBREL_MACRO_H
#define NIMBREL_MACRO_H

#include <string>
#include <string_view>

#include "upload.h"

// No expansion grows a line past this many characters: values may hold
// the names of later macros, so unchecked growth would multiply per pass.
enum { expandmax = 65536 };

// The line with all eight macros expanded, in a fixed order. A result cut
// at expandmax keeps the line's line end.
std::string pstr(std::string_view line, const macroblock *mb);

// Expands every occurrence of one macro in line; 1 if there was any.
int parse(std::string &line, std::string_view name, std::string_view value);

// value fitted into width characters: left-aligned (left != 0) or
// right-aligned, cut to its first width characters when longer.
std::string outfield(std::string_view value, int width, int left);

// Two decimal digits as 0 to 99, or -1.
int str2toi(const char *s);

// A decimal digit as 0 to 9, or -1.
int char2int(char c);

#endif
