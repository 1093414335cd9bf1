// A text file for the caller's screen (a door's typefile): text or ANSI
// art in CP437, read whole within a bound, and cut into screenfuls for a
// "more" prompt. Only a regular file is read, and never one that would
// block the open (a FIFO) or be a terminal.
#ifndef DDHOST_SCREEN_H
#define DDHOST_SCREEN_H

#include <stddef.h>

#include <string>
#include <string_view>

// The largest file shown: ANSI art is a few kilobytes, a long text some
// hundreds.
constexpr long screenmaxsize = 1048576;

// The page length when the drop file gives none.
constexpr int screendefaultlines = 24;

// Reads the file at path (a link is followed: it is opened as the door's
// own user) into *text, up to its first Ctrl-Z, the end of a DOS text
// file, after which ANSI art keeps its SAUCE record. False with the
// reason in *why: the system's ("No such file or directory"), "not a
// regular file", or "larger than 1048576 bytes".
bool screenread(const char *path, std::string *text, std::string *why);

// Where the screenful of text that begins at from ends, on a page of
// lines lines: after the line that leaves the last line for the "more"
// prompt, or at the end of the text.
size_t screenend(std::string_view text, size_t from, int lines);

#endif
