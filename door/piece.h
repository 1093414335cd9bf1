// The piece-wise line reader that the configuration and the templates
// share: a line is read in pieces of at most a buffer's size, each piece
// counting as a line of its own.
#ifndef NIMBREL_PIECE_H
#define NIMBREL_PIECE_H

#include <stdio.h>

// One piece of a line as fgets reads it (at most size-1 bytes, up to and
// with LF), NUL-terminated; *nread tells its length, NUL bytes included.
// NULL, buffer unchanged, when nothing was read. A read error ends it like
// the end of file.
char *readpiece(char *buf, int size, FILE *f, int *nread);

// Cuts buf at its first CR or LF; returns buf.
char *cutlineend(char *buf);

#endif
