// The host emulator: plays the host BBS's side of a door link on one
// node's door socket, answering each record and logging it, with optional
// misbehaviour for tests.
#ifndef DDHOST_EMU_H
#define DDHOST_EMU_H

#include <stdint.h>
#include <stdio.h>
#include <sys/types.h>

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "dd.h"
#include "wait.h"

// A scripted answer to one request code: the fields to put in the answer.
struct emuanswer {
	bool hasdata1 = false, hasdata2 = false, hasldata = false,
	     hasstr = false;
	int32_t data1 = 0, data2 = 0;
	int64_t ldata = 0;
	std::string str;
};

// The user's side of a session (a console's terminal, a bridge's caller)
// as the emulator sees it: which numbered requests it serves, and how it
// serves one; the emulator knows nothing more of it.
struct emuside {
	std::function<bool(int command)> serves;
	// Shows what req has for the user and, with ask, puts what the user
	// gave in the answer a. door is the door's socket: its end ends a
	// wait for the user, and so does the end that w reports.
	std::function<void(const doormsg &req, doormsg *a, int door, emuwait *w,
	    bool ask)>
	    answer;
	// What the log adds to a numbered request it does not serve, when
	// no answer is scripted for it ("": nothing).
	std::string unserved;
};

struct emucfg {
	std::string node;
	std::map<int, std::string> strvals; // value code -> string value
	std::map<int, int32_t> intvals;
	std::map<int, int64_t> lintvals;
	std::map<int, emuanswer> answers; // numbered request -> answer

	// Misbehaviour, by the 1-based number of the request it hits.
	int closeat = 0; // close the link instead of answering
	int shortat = 0; // answer with only shortlen bytes
	int shortlen = 10;
	int notermat = 0; // answer with a text area that has no terminator
	int splitat = 0;  // answer in two parts, 5 ms apart
	int slowms = 0;   // wait this long before every answer
	// Listen as this user, with its group and groups (the process must
	// be root): the socket is that user's, and so is every process that
	// ddhost starts from then on.
	long uid = -1;
	long gid = -1;
	std::string username;
	// Only the process's own user may connect: the socket is made with
	// mode 0600 (a bridge carries a real caller's keys).
	bool ownonly = false;
	// The log shows how much the user typed, not what (a bridge's
	// caller may type a password).
	bool hidekeys = false;
	// The log shows how much text the door sent the user, not what (it
	// may hold what the user typed, echoed).
	bool hidetext = false;

	// The user's side (the console's terminal, a bridge's caller), if
	// any: text for the user and status texts are shown there, and
	// prompts and hotkeys answered with what the user types.
	const emuside *side = nullptr;

	// Answers from a script instead (ddhost --expect): called for
	// request n (from 1) with the answer made so far, to change; returns
	// the bytes to send (324, fewer for a short answer, 0 to close the
	// link instead).
	std::function<int(int n, const doormsg &req, doormsg *answer)> script;
};

// Puts the fields that x has into the answer a.
void emuputanswer(const emuanswer &x, doormsg *a);

// What the host had for a value request: a text, an int, a 64-bit value.
enum { emuservedstr = 1, emuservedint = 2, emuservedlint = 4 };

// One request as the host saw it, and the answer it gave.
struct emurequest {
	doormsg req;
	doormsg answer;
	int answered; // bytes of the answer sent
	int served;   // for a value got: what the host had (emuserved...)
};

// The socket path of a node.
std::string emupath(const std::string &node);

// "user NAME (uid N)", or "uid N" for a user without a name.
std::string emuwhose(uid_t uid);

// Becomes user c.uid, its groups and group (c.gid, or the uid's number
// when not given), for good; false with errno.
bool emubecome(const emucfg &c);

// Creates "/tmp/dd" if needed and listens at the node's path (as c.uid
// if given). Returns the listening descriptor, non-blocking (wait with
// emuaccept), or -1 with a message in err; a socket that a host, of this
// user or another, listens at or that cannot be replaced is named with
// whose it is.
int emulisten(const emucfg &c, std::string *err);

// What emuaccept gives when the door has ended without connecting, or the
// session was cut before it did.
enum { emunone = -2 };

// Waits for a door to connect to lfd and accepts it. Returns the
// connection; -1 (errno set) when accepting failed, which a later try
// would not change (out of descriptors, the socket shut down); emunone
// when the door ended first or the session was cut, as w reports. w may
// be null.
int emuaccept(int lfd, emuwait *w);

// From now on every wait of w accepts any other connection to lfd and
// closes it at once: a door has one link. Each is said in log (if any) as
// who + ": refused a connection from pid N uid U: " + why.
void emurefusing(emuwait *w, int lfd, FILE *log, const char *who,
    const char *why);

// How long a door may stay silent after an answer of no bytes at all.
enum { emptywaitms = 1000 };

// Serves the door on connection fd until its close request has been
// answered, the door ends the link or ends (as w reports), a misbehaviour
// closes it, or the session is cut (the request being answered then gets
// no answer, as when a host hangs up); then closes fd. After an answer of no bytes at
// all, a door that sends nothing for emptywaitms gets the link closed:
// it may be waiting for that answer for ever. Writes a line per request
// to log (if given) and appends each to seen (if given). Returns the
// number of requests.
int emusession(int fd, const emucfg &c, FILE *log,
    std::vector<emurequest> *seen, emuwait *w);

// emuaccept, then emusession: the number of requests, or emuaccept's -1
// or emunone.
int emuserve(int lfd, const emucfg &c, FILE *log, std::vector<emurequest> *seen,
    emuwait *w = nullptr);

// Whether command is a numbered request (DD_CLOSE to DD_LASTREQUEST)
// rather than a value code.
bool emunumbered(int command);

// The name of a request code ("changestatus"), or "value" for the codes
// that are not numbered requests.
const char *emuname(int command);

// A text field of room bytes, up to its terminator, quoted as dd_quote
// does.
std::string emuquote(const char *s, size_t room);

// Puts s in the record's text area, cut to 299 characters, the rest zero.
void emusetstr(doormsg *m, std::string_view s);

// A readable line for one request, its code and the fields it fills,
// without line end; without text, the text for the user (of a
// sendstring or a prompt) only by its size, "str=(12 bytes)".
std::string emurequestline(const doormsg &m, bool text = true);

// The same with what the door asked for when it was answered: the value
// served (its text, int or 64-bit value, as the host had it), the text
// typed, the key pressed; without keys, only how much was typed.
std::string emudescribe(const emurequest &r, bool keys = true,
    bool text = true);

#endif
