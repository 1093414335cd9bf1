// Helpers shared by the library's request functions; not part of the
// public header.
#ifndef LIBDD_INTERNAL_H
#define LIBDD_INTERNAL_H

#include <stddef.h>

#include "dd.h"
#include "io.h"

// Copies text into dst, which has room bytes, as at most room-1
// characters and a terminator. Bytes behind the terminator are kept.
DD_HIDDEN void dd_puttext(char *dst, size_t room, const char *text);

// Copies the record's text, at most 299 characters, terminated, to dest.
DD_HIDDEN void dd_gettext(const struct doormsg *m, char *dest);

#endif
