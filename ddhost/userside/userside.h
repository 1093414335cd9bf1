// The user's side of a session: the door's text shown, its status texts
// noted, and prompts and hotkeys answered with what the user types, on
// the local terminal (the console) or on the connection of another BBS's
// caller (the bridge). A caller's socket is looked at where its bytes
// wait, and only what the door takes is taken from it, so that what the
// door leaves is there for the BBS; a terminal's or a pipe's keys are read
// as they come, whatever the door is doing, into a bounded buffer. Every
// wait for them ends when the door ends, when the session is cut, or at
// the user's limits.
#ifndef DDHOST_USERSIDE_H
#define DDHOST_USERSIDE_H

#include <stddef.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "charset.h"
#include "dd.h"
#include "emu.h"
#include "lineedit.h"
#include "telnet.h"
#include "wait.h"

// Bytes for the user not yet written that are kept; past them the user's
// input waits too, as a pipe's writer waits for its reader: a caller who
// sends and never reads cannot make them pile up.
constexpr size_t usermaxpending = 65536;

// Why a session was cut on the user's side.
enum usercause {
	userstays,   // it was not
	userdropped, // the caller's connection ended
	useridle,    // no key came for the idle time while one was awaited,
		     // or the door's text was not taken for as long
	usertime,    // the caller's time ran out
	userflooded, // a prompt got lemaxkeys keys without an Enter
	usercauses   // their count
};

// What waits in a caller's socket, looked at (MSG_PEEK) and not yet taken:
// the keys at its front, decoded, and for each count k of them the bytes
// that hold the first k and the telnet commands after them, upto[k].
struct userahead {
	std::string keys;
	std::vector<size_t> upto;
	size_t bytes = 0; // looked at (0: none, the front is not known)
	size_t first = 0; // keys taken of them
	size_t taken = 0; // bytes taken of them
};

// The connection to the user and what has come from it.
struct emuuser {
	int in = 0;          // keys come from here
	int out = 1;         // the door's text goes here
	int notes = 2;       // the status texts (-1: not shown; out: shown
			     // in line with the door's text)
	bool socket = false; // in and out are one socket
	// A caller of another BBS: a wait for a key that can no longer come,
	// a flood or a limit ends the session; on the console the door goes
	// on without keys. Its lines end in CR LF.
	bool remote = false;
	telnet tn; // the decoder of the keys (plain for a local stream)
	// In a session whose options the server keeps as it found them:
	// whether the server echoes what is typed (the other server said
	// WILL ECHO), or the client does.
	bool echo = true;
	// The terminal's character set: under charutf8 the door's CP437
	// text is sent as UTF-8 and the keys typed in UTF-8 reach the door
	// as CP437; lost is the first character typed that CP437 has not
	// (its code point, -1 a byte of no UTF-8 character; 0: none).
	charset cs = charbytes;
	utf8keys dec;
	long lost = 0;
	std::string keys; // read and decoded, not yet taken by a request
	// A socket, whose keys are taken only as a request takes them
	// (userpeek): keys holds nothing but what the probe read.
	bool peek = false;
	userahead ahead;
	// ddhost waits for keys (a prompt, a hotkey, the probe): the start
	// of a key at the socket's front is taken, to wait for the rest.
	bool wanting = false;
	std::string pending; // for the user, not yet written
	bool eof = false;    // no more keys come
	bool hup = false;    // the connection has ended behind the keys kept
			     // (or, on a socket, those waiting in it)
	bool gone = false; // the user's side takes no more text: it is dropped
	bool sending = false; // the door waits for the user to take its text
	bool lastcr = false;  // the door's text so far ends in a CR
	bool midline = false; // and leaves the cursor after a line's start
	// Limits, in dd_nowms() milliseconds (0: none): when the time left
	// ends, and how long a key may be awaited since the later of the
	// last key and the start of the wait (waitfrom, 0: no wait). Both
	// count only while the door waits for the user: for a key, or for
	// its text to be taken.
	long long endat = 0;
	long long idlems = 0;
	long long lastkey = 0;
	long long waitfrom = 0;
	// When the door's text last moved to the user, or began to wait
	// for them: a user who takes none of it for the idle time is idle
	// too (a client stopped by Ctrl-Z, a terminal by XOFF).
	long long sentat = 0;
	usercause cause = userstays;
	emuwait *watching = nullptr; // the wait userwatch set up, if any
	// A bridge's caller as the drop file gives them, for the requests
	// only a bridge serves: the names they go by (findusername) and their
	// page length (typefile; 0: not given).
	std::vector<std::string> names;
	int pagelines = 0;
	// Where those requests say what they did, for the session's log (if
	// set): a line without its end.
	std::function<void(const std::string &line)> note;
};

// The "more" prompt of a typefile, and the keys that stop it there
// (either case); any other key shows the next screenful.
constexpr char usermore[] = "-- More -- (Q to stop) ";
constexpr char usermorestops[] = "qQsSnN\x03\x1b";

// What a pause shows, on a line of its own, before it waits for a key.
constexpr char userpausetext[] = "Press a key";

// Starts u on in and out, with a decoder of mode m; a telnet client gets
// the server's opening, if any, with the first text.
void userstart(emuuser *u, int in, int out, tnmode m);

// A caller's socket in (userstart's) is read as the door takes its keys:
// the rest of what the caller sends waits in the socket, looked at with
// MSG_PEEK, and is there for the BBS once ddhost is done. Only the telnet
// commands at its front, before the next key, are taken (and answered)
// at any time, and a hang-up is seen without reading.
void userpeek(emuuser *u);

// Takes back the telnet options the session turned on (tnfinish) and
// takes the client's answers from the connection, so that the BBS gets
// none of them, waiting for them until dd_nowms() reaches until at most;
// keys the caller has typed since are left where they are, and so is what
// comes after them. Nothing is done for a caller who has gone.
void usertakeback(emuuser *u, long long until);

// Makes every wait of w look at the user's side and its limits.
void userwatch(emuuser *u, emuwait *w);

// The user's terminal has hung up (SIGHUP): no more keys come and no text
// goes, as when a connection ends; a door that waits for a key then
// loses its remote caller, and any other goes on.
void userhangup(emuuser *u);

// Shows what request req (a numbered request) has for the user and, if
// ask, asks the user for what it needs, putting it in the answer a. door
// is the door's socket: its end ends the wait for a key, and so does the
// end that w reports; the answer is then what was typed so far.
void useranswer(const doormsg &req, doormsg *a, emuuser *u, int door,
    emuwait *w, bool ask);

// Whether the user's side serves a numbered request: shows its text or
// status, or answers it with keys. A remote caller's (a bridge's) also
// gets files shown (typefile), a pause, and their name looked for
// (findusername).
bool userserves(int command, bool remote);

// u as the emulator's user side; a remote user's side marks the requests
// it does not serve "(unavailable)" in the log: a bridge's caller has no
// BBS behind it.
emuside userside(emuuser *u);

// Text for the user, as the connection carries it; false when it could
// not all be written (the user has gone, or the session ended).
bool usersend(emuuser *u, std::string_view text, emuwait *w);

// Finds out whether the user's terminal is UTF-8: asks where the cursor is
// (ESC [ 6 n) before and after a two-byte UTF-8 character shown where it
// is, which a UTF-8 terminal moves one column and another two, waiting at
// most ms for the answers; then erases the character, leaving the cursor
// where it was and the rest of the screen as it was. The answers are
// taken from the keys, what else was typed stays. Returns charutf8, or
// charcp437 for other answers or none; *why says which.
charset userprobe(emuuser *u, int ms, emuwait *w, std::string *why);

// Sets the user's character set; keys typed so far are taken as typed in
// it.
void usercharset(emuuser *u, charset cs);

// Sets the user's character set cs, or under charauto the one userprobe
// finds (waiting at most ms), with its reason in *why (else empty).
// Returns the one set.
charset userchoose(emuuser *u, charset cs, int ms, emuwait *w,
    std::string *why);

// Asks the user a question of the host's own, before any door (the
// caller's name), and returns the line typed, of at most most
// characters, as a prompt's; the user's limits hold, and a session cut
// meanwhile (w) gets what was typed so far.
std::string userask(emuuser *u, std::string_view question, int most,
    emuwait *w);

// Changes to the user's connection, undone by userrestore and at exit,
// on every path that ends ddhost but SIGKILL. userraw: a terminal passes
// each key at once without echo; on the console Ctrl-C and its like
// still signal and output is processed as before, while for a bridge's
// caller every key is a key and text goes as sent. usernonblock: the
// descriptor's file does not block. useroobinline: a socket keeps urgent
// data in line. usernodelay: a TCP socket sends each write at once, as
// the door's text and its prompt are written in pieces that belong
// together (a socket of another kind is left as it is). False with
// errno when the change fails.
bool userraw(int fd, bool console);
bool usernonblock(int fd);
bool usernodelay(int fd);

// A descriptor of fd's file that does not block, so that the one poll of
// a wait is the only place ddhost waits: a new one opened on the file
// where it can be (a terminal, a pipe), leaving fd as the shell shares
// it; else fd itself, as usernonblock makes it. -1 with errno when
// neither can be had.
int usernonblocking(int fd);
bool useroobinline(int fd);
void userrestore();

#endif
