// The character sets of a caller's terminal. Door text is CP437, the
// character set of BBS doors; a caller at a UTF-8 terminal sees it as
// UTF-8, and what they type reaches the door as CP437. Control
// characters, and so ANSI escape sequences, pass as they are.
#ifndef DDHOST_CHARSET_H
#define DDHOST_CHARSET_H

#include <stdint.h>

#include <string>
#include <string_view>

enum charset {
	charbytes,   // bytes pass as sent, both ways
	charcp437,   // the terminal is CP437: bytes pass, one a character
	charutf8,    // the terminal is UTF-8: CP437 translated both ways
	charauto,    // to be found out from the terminal: utf8 or cp437
	charsetcount // their count
};

// The Unicode character of each CP437 byte from 0x80.
extern const char16_t cp437high[128];

// CP437 text as UTF-8 (bytes below 0x80 as they are).
std::string cp437toutf8(std::string_view s);

// A UTF-8 decoder of what a caller types, in pieces of any size.
struct utf8keys {
	uint32_t cp = 0; // the character so far
	int follow = 0;  // its continuation bytes to come
	int len = 0;     // its bytes in all
};

// Appends the CP437 keys of the UTF-8 bytes in to *out. A character
// CP437 has not, or a byte that is no part of a UTF-8 character, is "?";
// the first such character's code point goes to *lost (-1 for a bad
// byte) unless one is there (*lost not 0).
void utf8tocp437(utf8keys *d, std::string_view in, std::string *out,
    long *lost);

// A character set as ddhost speaks it: the one table that --charset's
// words, the usage, ddhost(1), the log's line and the translations of
// the user's side read.
struct charsetrow {
	charset cs;
	const char *word;   // --charset's word ("": the default, no word)
	const char *logged; // what the log says of the terminal ("": nothing)
	// The door's CP437 text as the terminal shows it, and what the
	// caller types as the door's CP437 keys (a character it has not as
	// "?", the first one's code point to *lost as utf8tocp437 does);
	// both null where bytes pass as they are.
	std::string (*tocaller)(std::string_view text);
	void (*fromcaller)(utf8keys *d, std::string_view in, std::string *out,
	    long *lost);
	// The keys are CP437, a byte a character, at a prompt; else a UTF-8
	// character's bytes are one character there.
	bool bytewise;
	const char *help; // what ddhost(1) says of it, after its word
};
extern const charsetrow charsets[charsetcount];

#endif
