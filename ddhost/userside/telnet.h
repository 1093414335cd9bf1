// The caller's bytes as keys: a decoder of what a telnet client sends (or
// a plain local stream) that consumes telnet commands, makes one Enter of
// each line end and gives the answers a server owes, in pieces of any
// size; and the server's text as a telnet connection carries it.
#ifndef DDHOST_TELNET_H
#define DDHOST_TELNET_H

#include <string>
#include <string_view>

// Telnet's command bytes and the options a server wants.
enum {
	tnse = 240,
	tnnop = 241,
	tnayt = 246,
	tnec = 247,
	tnel = 248,
	tnga = 249,
	tnsb = 250,
	tnwill = 251,
	tnwont = 252,
	tndo = 253,
	tndont = 254,
	tniac = 255
};
enum { tnecho = 1, tnsga = 3 };

// The key every line end gives.
constexpr char tnenter = '\r';

// The keys that Erase Character and Erase Line give, as a telnet server
// passes them to a program on a terminal: DEL and Ctrl-U, which a
// prompt's line takes as erasing its last character and the whole line.
constexpr char tnerase = 127;
constexpr char tnkill = 21;

// The answer to Are You There: a line the caller sees.
constexpr char tnyes[] = "\r\n[Yes]\r\n";

// Bytes a subnegotiation may carry; after them it is taken as ended.
constexpr int tnsbmax = 1024;

// How a decoder treats the options of a telnet session.
enum tnmode {
	tnplain,     // a local stream: no commands, only line ends
	tnkeep,      // a session another server set up: its options are
		     // left as they are, and nothing is answered
	tnnegotiate, // the server's own: it asks for its options and
		     // answers the client's
};

struct telnet {
	tnmode mode = tnnegotiate;
	bool plain = false; // mode == tnplain
	int state = 0;      // where the last byte left a command
	int verb = 0;       // WILL, WONT, DO or DONT waiting for its option
	int sblen = 0;      // bytes of the subnegotiation so far
	bool cr = false; // the last key was a CR: an LF (or NUL) is part of it
	// Each option's state on our side (what the client told us to DO)
	// and on the client's side (what it WILL do): no, yes, asked for,
	// or refused (and said so: a refused request repeated is not
	// answered again, so a client cannot make the answers pile up).
	unsigned char us[256] = {};
	unsigned char him[256] = {};
	// Options whose state this server's answers or requests changed.
	bool changedus[256] = {};
	bool changedhim[256] = {};
};

// Starts *t for a session of mode m; with tnnegotiate the server's
// opening (WILL ECHO, WILL SUPPRESS-GO-AHEAD: the server echoes, and takes
// keys one at a time) is appended to *reply.
void tnstart(telnet *t, tnmode m, std::string *reply);

// Decodes in, which goes on from where the last call left off: keys are
// appended to *keys, the answers owed to the client to *reply. With
// tnnegotiate an option the client asks for is refused, once, except that
// the server echoes and goes without go-aheads; an answer already in
// effect is not answered again. With tnkeep no option is answered. In
// either, Are You There gets tnyes, and Erase Character and Erase Line
// are the keys tnerase and tnkill; other commands are dropped. A
// subnegotiation longer than tnsbmax is dropped up to its end.
void tnfeed(telnet *t, std::string_view in, std::string *keys,
    std::string *reply);

// What takes back, at the end of the session, each option that this
// server turned on: appended to *reply. Each is then being taken back
// until the client's answer (WONT for DONT, DONT for WONT) comes, which
// is not answered again.
void tnfinish(telnet *t, std::string *reply);

// Whether every option tnfinish took back has been answered.
bool tnclosed(const telnet &t);

// Whether the bytes fed so far hold no start of a key still to come (no
// IAC that the next byte may make a key): they can all be taken from the
// connection without a part of the next key.
bool tnquiet(const telnet &t);

// Whether option opt is in effect on the server's side.
bool tnagreed(const telnet &t, int opt);

// Whether it is in effect or offered and not yet answered: the client
// has not refused it.
bool tnoffered(const telnet &t, int opt);

// Text for the caller as the connection carries it: to a telnet client
// with IAC doubled and a CR that no LF follows sent as CR NUL; to a local
// stream unchanged.
std::string tnoutput(const telnet &t, std::string_view text);

#endif
