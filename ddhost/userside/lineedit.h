// A prompt's line read from the caller's keys (as the telnet decoder
// gives them), echoed the way a server that echoes shows it, and the one
// key of a hotkey. A local terminal is set to pass keys on unechoed, so
// that the same echo serves it.
#ifndef DDHOST_LINEEDIT_H
#define DDHOST_LINEEDIT_H

#include <stddef.h>

#include <string>
#include <string_view>

// Keys one prompt takes without an Enter before it gives up; the user's
// side keeps as many typed ahead.
constexpr int lemaxkeys = 4096;

struct lineedit {
	size_t most = 0;  // characters the line may hold
	bool echo = true; // false where the caller's own side echoes
	// Every byte is a character (CP437 keys); else a UTF-8 character's
	// bytes go together.
	bool bytes = false;
	std::string text;  // the line so far
	int keys = 0;      // keys taken
	int esc = 0;       // where in an escape sequence (a cursor key)
	int follow = 0;    // continuation bytes of a UTF-8 character to come
	bool drop = false; // and whether they are dropped with it
	// The bell rang for a key refused, and no key has edited the line
	// since: one bell for a flood.
	bool rang = false;
	bool done = false;    // an Enter ended it, or lemaxkeys keys
	bool flooded = false; // lemaxkeys keys came without an Enter
};

// Starts a line of at most most characters (the door's length; 1 to 299,
// anything else gives 299).
void lestart(lineedit *e, int most, bool echo);

// Takes keys up to and with the Enter that ends the line; returns how many
// it took (the rest belong to the next request) and appends what the
// caller is to see to *echo. A character past the length is refused with a
// bell; BS and DEL erase one (nothing when there is none), Ctrl-U all of
// them (telnet's Erase Character and Erase Line come as DEL and Ctrl-U);
// other control keys and escape sequences are ignored; Enter echoes CR LF. Unless e is
// set to bytes, a UTF-8 character's bytes go together: it fits whole or
// is refused whole, and BS and DEL erase it whole.
size_t lefeed(lineedit *e, std::string_view keys, std::string *echo);

// The hotkey's key, 0 to 255, taken from the front of *keys without echo;
// -1 when there is none yet.
int lehotkey(std::string_view *keys);

#endif
