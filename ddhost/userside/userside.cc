#include "userside.h"

#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>

#include "emu.h"
#include "io.h"
#include "lineedit.h"
#include "screen.h"

void userstart(emuuser *u, int in, int out, tnmode m)
{
	u->in = in;
	u->out = out;
	std::string opening;
	tnstart(&u->tn, m, &opening);
	u->pending += opening;
	u->lastkey = dd_nowms();
}

void userpeek(emuuser *u)
{
	u->peek = true;
}

bool userserves(int command, bool remote)
{
	switch (command) {
	case DD_CLOSE:
	case DD_SENDSTRING:
	case DD_PROMPT:
	case DD_HOTKEY:
	case DD_WRITELOG:
	case DD_CHANGESTATUS: return true;
	case DD_TYPEFILE:
	case DD_PAUSE:
	case DD_FINDUSERNAME: return remote;
	default: return false;
	}
}

// When the wait for a key, or for the user to take the door's text, has
// lasted too long (0: none).
static long long idleend(const emuuser *u)
{
	if (!u->idlems)
		return 0;
	if (u->waitfrom)
		return (u->lastkey > u->waitfrom ? u->lastkey : u->waitfrom) +
		    u->idlems;
	return u->sending ? u->sentat + u->idlems : 0;
}

// Whether what waits in the socket has been looked at and not all taken:
// no more is looked at (or waited for) until it has.
static bool inview(const emuuser *u)
{
	return u->ahead.bytes > u->ahead.taken;
}

// What the user's descriptor is watched for: keys while there is room
// for them (on a socket, while nothing of its queue is in view: what is
// there waits for the door), the end of the connection until it is seen,
// and room to write what a socket still owes.
static short sideevents(const emuuser *u)
{
	short e = POLLRDHUP;
	bool room = u->pending.size() < usermaxpending;
	if (u->peek) {
		e = u->hup ? 0 : POLLRDHUP;
		if (room && !inview(u))
			e |= POLLIN;
	} else if (room && u->keys.size() < (size_t)lemaxkeys) {
		e |= POLLIN;
	}
	if (u->socket && !u->pending.empty())
		e |= POLLOUT;
	return e;
}

static void usercut(emuuser *u, emuwait *w, usercause why)
{
	if (u->cause == userstays)
		u->cause = why;
	w->cut = true;
}

// Whether the user has gone or run out of time, and what the waits are
// to look at next.
static void usercheck(emuuser *u, emuwait *w)
{
	long long now = dd_nowms(), idle = idleend(u);
	// The time left ends a door that waits for the user, never one that
	// asks nothing of them (an upload's door, say).
	long long endat = u->waitfrom || u->sending ? u->endat : 0;
	if (endat && now >= endat)
		usercut(u, w, usertime);
	else if (idle && now >= idle)
		usercut(u, w, useridle);
	w->side = {u->in, sideevents(u), 0};
	w->sideat = w->cut ? 0 : emusooner(endat, idle);
	if (w->cut || u->eof ||
	    (u->hup &&
		(u->peek ? inview(u) : u->keys.size() >= (size_t)lemaxkeys)))
		w->side.fd = -1;
}

// Writes what is pending without waiting; a failed write means that the
// user has gone.
static void userflush(emuuser *u)
{
	if (u->pending.empty())
		return;
	ssize_t n = dd_writesome(u->out, u->pending.data(), u->pending.size());
	if (n < 0) {
		u->pending.clear();
		u->gone = u->eof = true;
	} else if (n > 0) {
		u->pending.erase(0, (size_t)n);
		u->sentat = dd_nowms();
	}
}

// The keys of bytes in, fed to the user's decoders (the telnet
// commands' answers to *reply); lost notes what CP437 has not.
static std::string decode(telnet *t, utf8keys *dec, charset cs,
    std::string_view in, std::string *reply, long *lost)
{
	std::string typed, keys;
	tnfeed(t, in, &typed, reply);
	if (!charsets[cs].fromcaller)
		return typed;
	charsets[cs].fromcaller(dec, typed, &keys, lost);
	return keys;
}

// Reads what the user has sent into the keys, answering telnet's
// commands; at most lemaxkeys keys wait, and past usermaxpending bytes for
// the user nothing more is read.
static void userread(emuuser *u, short revents)
{
	size_t room = (size_t)lemaxkeys - u->keys.size();
	if (u->keys.size() >= (size_t)lemaxkeys ||
	    u->pending.size() >= usermaxpending) {
		// The keys wait, and so does the end of the connection
		// behind them: what was sent before it is read once the door
		// has taken the keys. Text that waits ends the reading.
		if (revents & (POLLHUP | POLLERR | POLLRDHUP | POLLNVAL)) {
			if (u->keys.size() >= (size_t)lemaxkeys)
				u->hup = true;
			else
				u->eof = true;
		}
		return;
	}
	char buf[1024];
	ssize_t n =
	    dd_readsome(u->in, buf, room < sizeof buf ? room : sizeof buf);
	if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
		return;
	if (n <= 0) {
		u->eof = true; // the end, a reset, a terminal hung up
		return;
	}
	size_t had = u->keys.size();
	std::string reply;
	// The decoders never make more keys than bytes came.
	u->keys += decode(&u->tn, &u->dec, u->cs,
	    std::string_view(buf, (size_t)n), &reply, &u->lost);
	if (u->keys.size() > had)
		u->lastkey = dd_nowms();
	u->pending += reply;
	userflush(u);
}

// Takes from the socket the first k keys in view and the commands after
// them, and with tail the start of a key after them too: the decoders
// take those bytes as read, and their answers go out.
static void aheadtake(emuuser *u, size_t k, bool tail)
{
	userahead &a = u->ahead;
	size_t end = a.upto[a.first + k];
	if (tail && a.first + k == a.keys.size())
		end = a.bytes;
	a.first += k;
	std::string reply;
	while (a.taken < end) {
		char buf[4096];
		size_t want = end - a.taken;
		ssize_t n = recv(u->in, buf,
		    want < sizeof buf ? want : sizeof buf, MSG_DONTWAIT);
		if (n < 0 && errno == EINTR)
			continue;
		if (n <= 0) {
			// What was looked at has gone: another reader.
			u->eof = true;
			break;
		}
		decode(&u->tn, &u->dec, u->cs, std::string_view(buf, (size_t)n),
		    &reply, &u->lost);
		a.taken += (size_t)n;
	}
	if (a.taken >= a.bytes)
		a = userahead();
	u->pending += reply;
	userflush(u);
}

// How much of a socket's queue is looked at at once: more keys than a
// prompt takes, and their commands.
constexpr size_t peekmost = 16384;

// Looks at what waits in the socket when none of it is in view: its keys
// are kept in view, the telnet commands before them taken and answered;
// while ddhost waits for keys, the start of one at the front is taken
// too, so that the rest is waited for. Every round takes bytes or ends.
static void aheadfill(emuuser *u)
{
	userahead &a = u->ahead;
	for (;;) {
		if (u->wanting && inview(u) && a.first == a.keys.size())
			aheadtake(u, 0, true);
		if (inview(u) || u->eof || u->pending.size() >= usermaxpending)
			return;
		char buf[peekmost];
		ssize_t n =
		    recv(u->in, buf, sizeof buf, MSG_PEEK | MSG_DONTWAIT);
		if (n < 0 && errno == EINTR)
			continue;
		if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
			return;
		if (n <= 0) {
			u->eof = true; // the end, or a reset
			return;
		}
		// Byte by byte, from where the decoders are: where each key
		// ends, and where the commands after it do.
		telnet t = u->tn;
		utf8keys dec = u->dec;
		long lost = 0;
		std::string typed, reply;
		a = userahead();
		a.upto.push_back(0);
		size_t i = 0;
		while (i < (size_t)n && a.keys.size() < (size_t)lemaxkeys) {
			std::string_view b(buf + i++, 1);
			typed.clear();
			reply.clear();
			auto from = charsets[u->cs].fromcaller;
			tnfeed(&t, b, from ? &typed : &a.keys, &reply);
			if (from)
				from(&dec, typed, &a.keys, &lost);
			if (a.upto.size() <= a.keys.size())
				a.upto.resize(a.keys.size() + 1, i);
			else if (tnquiet(t) && dec.follow == 0)
				a.upto.back() = i;
		}
		a.bytes = i;
		if (!a.keys.empty())
			u->lastkey = dd_nowms();
		aheadtake(u, 0, false);
	}
}

// The keys in view on a socket, not yet taken.
static std::string_view aheadkeys(const emuuser *u)
{
	return std::string_view(u->ahead.keys).substr(u->ahead.first);
}

static void userlook(emuuser *u, short revents, emuwait *w)
{
	if (revents & POLLOUT)
		userflush(u);
	if (u->peek) {
		if (revents & (POLLHUP | POLLERR | POLLRDHUP | POLLNVAL))
			u->hup = true;
		if (revents & ~POLLOUT)
			aheadfill(u);
	} else if (revents & ~POLLOUT) {
		userread(u, revents);
	}
	usercheck(u, w);
}

void userwatch(emuuser *u, emuwait *w)
{
	w->look = [u, w](short revents) { userlook(u, revents, w); };
	u->watching = w;
	usercheck(u, w);
}

void userhangup(emuuser *u)
{
	u->pending.clear();
	u->eof = u->gone = true;
	emuwait *w = u->watching;
	if (!w)
		return;
	if (u->waitfrom && u->remote)
		usercut(u, w, userdropped);
	usercheck(u, w);
}

// A remote caller's lines end in CR LF: a bare LF would leave the next
// line where the last one ended. A lone CR stays.
static std::string withcr(emuuser *u, std::string_view text)
{
	std::string s;
	s.reserve(text.size());
	for (char c : text) {
		if (c == '\n' && !u->lastcr)
			s += '\r';
		s += c;
		u->lastcr = c == '\r';
	}
	return s;
}

bool usersend(emuuser *u, std::string_view text, emuwait *w)
{
	if (u->gone)
		return false; // the user has gone: the text goes nowhere
	std::string shown;
	if (charsets[u->cs].tocaller)
		text = shown = charsets[u->cs].tocaller(text);
	if (!text.empty())
		u->midline = text.back() != '\n' && text.back() != '\r';
	u->pending += tnoutput(u->tn,
	    u->remote ? std::string_view(withcr(u, text)) : text);
	u->sending = true;
	u->sentat = dd_nowms();
	for (;;) {
		userflush(u);
		if (u->pending.empty() || u->gone || w->cut)
			break;
		usercheck(u, w);
		pollfd pf = {u->out, POLLOUT, 0};
		if (w->cut || emuawait(&pf, 1, -1, w) < 0)
			break;
	}
	u->sending = false;
	usercheck(u, w);
	return u->pending.empty() && !u->gone;
}

// Waits for more keys; false when none will come before the door ends,
// the session is cut or the keys end.
static bool morekeys(emuuser *u, int door, emuwait *w)
{
	if (u->peek) {
		// What the socket holds already, and once the connection has
		// ended, all that it will.
		aheadfill(u);
		if (!aheadkeys(u).empty())
			return true;
	}
	usercheck(u, w);
	// A remote caller's door that waits for a key after the last one
	// came has lost its caller.
	if (u->eof && u->remote)
		usercut(u, w, userdropped);
	if (u->eof || w->cut)
		return false;
	pollfd pf[2] = {{door, POLLRDHUP, 0}, {u->in, sideevents(u), 0}};
	int r = emuawait(pf, 2, -1, w);
	if (r == 1)
		userlook(u, pf[1].revents, w);
	return r == 1;
}

// A line of at most most characters, edited and echoed as it is typed.
static std::string readline(emuuser *u, int most, int door, emuwait *w)
{
	lineedit e;
	lestart(&e, most, true);
	e.bytes = charsets[u->cs].bytewise;
	u->waitfrom = dd_nowms();
	u->wanting = true;
	for (;;) {
		// A telnet client that has refused the server's echo echoes
		// itself; in a session kept as another server set it up, the
		// user's side knows who echoes.
		e.echo = u->tn.plain ||
		    (u->tn.mode == tnkeep ? u->echo : tnoffered(u->tn, tnecho));
		std::string echo;
		u->keys.erase(0, lefeed(&e, u->keys, &echo));
		// A socket's keys up to the Enter, and no further.
		if (!e.done && !aheadkeys(u).empty())
			aheadtake(u, lefeed(&e, aheadkeys(u), &echo), false);
		if (!echo.empty())
			usersend(u, echo, w);
		if (e.done || w->cut || !morekeys(u, door, w))
			break;
	}
	u->waitfrom = 0;
	u->wanting = false;
	if (e.flooded && u->remote)
		usercut(u, w, userflooded);
	usercheck(u, w);
	return e.text;
}

// One key, without echo; 0 when none came.
static int readkey(emuuser *u, int door, emuwait *w)
{
	u->waitfrom = dd_nowms();
	u->wanting = true;
	int key = 0;
	for (;;) {
		std::string_view k = u->keys, ahead = aheadkeys(u);
		int c = lehotkey(&k);
		if (c >= 0) {
			u->keys.erase(0, 1);
			key = c;
			break;
		}
		// One key of a socket's, and nothing after it.
		if ((c = lehotkey(&ahead)) >= 0) {
			aheadtake(u, 1, false);
			key = c;
			break;
		}
		if (w->cut || !morekeys(u, door, w))
			break;
	}
	u->waitfrom = 0;
	u->wanting = false;
	usercheck(u, w);
	return key;
}

// Where an answer to ESC [ 6 n, "ESC [ row ; column R", is in keys:
// its start and length, its row and its column; npos when none is there
// whole.
static size_t findcpr(const std::string &keys, size_t *len, int *row, int *col)
{
	for (size_t at = keys.find('\x1b'); at != keys.npos;
	     at = keys.find('\x1b', at + 1)) {
		size_t i = at + 1;
		if (i >= keys.size() || keys[i++] != '[')
			continue;
		int nums[2] = {0, 0}, n = 0;
		bool digit = false;
		for (; i < keys.size() && i - at < 16; i++) {
			char c = keys[i];
			if (c >= '0' && c <= '9') {
				nums[n] = nums[n] * 10 + (c - '0');
				digit = true;
			} else if (c == ';' && n == 0 && digit) {
				n = 1;
				digit = false;
			} else {
				break;
			}
		}
		if (i < keys.size() && keys[i] == 'R' && n == 1 && digit) {
			*len = i + 1 - at;
			*row = nums[0];
			*col = nums[1];
			return at;
		}
	}
	return keys.npos;
}

charset userprobe(emuuser *u, int ms, emuwait *w, std::string *why)
{
	// The cursor saved (ESC 7), where it is, "e" with acute accent in
	// UTF-8 there, and where the cursor is then: nothing but the cells
	// the character takes is written over, wherever the cursor was left.
	bool midline = u->midline;
	usersend(u, "\0337\033[6n\xc3\xa9\033[6n", w);
	long long until = dd_nowms() + ms;
	int rows[2] = {0, 0}, cols[2] = {0, 0}, got = 0;
	u->wanting = true;
	while (got < 2 && !u->eof && !w->cut) {
		// A socket's keys read: the answers are among them, and what
		// was typed before them is kept for the door.
		if (!aheadkeys(u).empty()) {
			u->keys.append(aheadkeys(u));
			aheadtake(u, aheadkeys(u).size(), true);
		}
		size_t len = 0;
		size_t at = findcpr(u->keys, &len, &rows[got], &cols[got]);
		if (at != std::string::npos) {
			u->keys.erase(at, len);
			got++;
			continue;
		}
		long long left = until - dd_nowms();
		if (left <= 0)
			break;
		pollfd pf = {u->in, sideevents(u), 0};
		if (emuawait(&pf, 1, (int)left, w) == 0)
			userlook(u, pf.revents, w);
	}
	u->wanting = false;
	// The columns it moved on its row: 1 at a UTF-8 terminal, 2 where
	// each byte is a character; at the end of a row it may not move or
	// go on to the next.
	int moved = got == 2 && rows[0] == rows[1] ? cols[1] - cols[0] : 0;
	if (got < 2)
		*why = "the terminal did not say where its cursor is within " +
		    std::to_string(ms / 1000) + " seconds";
	else if (moved == 1 || moved == 2)
		*why = "the terminal showed two bytes of UTF-8 as " +
		    std::string(moved == 1 ? "one character" : "more than one");
	else
		*why = "the terminal's cursor was at the end of its row";
	// The character erased: by as many backspaces as it took, or, where
	// that is not known, from the cursor saved before it (ESC 8) to the
	// end of the row, the rest of which the cursor had not reached.
	std::string erase = "\0338\033[K";
	if (moved == 1 || moved == 2)
		erase = std::string((size_t)moved, '\b') +
		    std::string((size_t)moved, ' ') +
		    std::string((size_t)moved, '\b');
	usersend(u, erase, w);
	u->midline = midline; // the cursor is where it was
	return moved == 1 ? charutf8 : charcp437;
}

void usertakeback(emuuser *u, long long until)
{
	if (u->tn.plain || u->gone)
		return;
	std::string back;
	tnfinish(&u->tn, &back);
	if (back.empty())
		return;
	// The session is over: none of the caller's limits holds now.
	u->endat = u->idlems = 0;
	emuwait w;
	w.until = until;
	u->pending += back;
	usersend(u, "", &w);
	// The client answers at once, before anything it sends the BBS; a
	// key that comes first (or, on a socket, anything but commands at
	// its front) ends the wait, and is left to the BBS where it can be.
	size_t had = u->keys.size();
	while (!tnclosed(u->tn) && !u->eof && !u->gone && !w.cut) {
		if (u->peek)
			aheadfill(u);
		if (inview(u) || u->keys.size() > had || tnclosed(u->tn))
			break;
		pollfd pf = {u->in, sideevents(u), 0};
		if (emuawait(&pf, 1, -1, &w) != 0)
			break;
		userlook(u, pf.revents, &w);
	}
}

void usercharset(emuuser *u, charset cs)
{
	u->cs = cs;
	// What waits in a socket is looked at again, in this character set.
	u->ahead = userahead();
	if (charsets[cs].fromcaller) {
		std::string typed;
		typed.swap(u->keys);
		charsets[cs].fromcaller(&u->dec, typed, &u->keys, &u->lost);
	}
}

charset userchoose(emuuser *u, charset cs, int ms, emuwait *w, std::string *why)
{
	why->clear();
	if (cs == charauto)
		cs = userprobe(u, ms, w, why);
	usercharset(u, cs);
	return cs;
}

std::string userask(emuuser *u, std::string_view question, int most, emuwait *w)
{
	// No door yet (-1): only the user's side and w end the wait.
	usersend(u, question, w);
	return readline(u, most, -1, w);
}

// A line for the session's log, if it has one.
static void usernote(const emuuser *u, const std::string &line)
{
	if (u->note)
		u->note(line);
}

// Shows the file at path; with paged, a "more" prompt after each
// screenful. 1 when it was shown (the caller may have stopped it at a
// prompt), 0 when it could not be.
static int typefile(emuuser *u, std::string_view path, bool paged, int door,
    emuwait *w)
{
	std::string head = "typefile " + dd_quote(path) + ": ", text, why;
	if (!screenread(std::string(path).c_str(), &text, &why)) {
		usernote(u, head + "not shown: " + why);
		return 0;
	}
	int lines = u->pagelines > 0 ? u->pagelines : screendefaultlines;
	size_t at = 0, screens = 0;
	bool stopped = false;
	while (at < text.size() && !stopped) {
		size_t end = paged ? screenend(text, at, lines) : text.size();
		// In pieces, so that no more than one waits for the caller.
		while (at < end) {
			size_t n = std::min(end - at, (size_t)4096);
			if (!usersend(u, std::string_view(text).substr(at, n),
				w))
				break;
			at += n;
		}
		screens++;
		if (at < end) {
			usernote(u,
			    head +
				"not shown whole: the caller went, or "
				"the session ended");
			return 0;
		}
		if (at == text.size())
			break;
		usersend(u, usermore, w);
		int key = readkey(u, door, w);
		if (w->cut || u->gone) {
			usernote(u,
			    head +
				"not shown whole: the session ended "
				"at the more prompt");
			return 0;
		}
		// The prompt erased, where the next line begins.
		std::string blank(sizeof usermore - 1, ' ');
		usersend(u, "\r" + blank + "\r", w);
		stopped = !key || (key < 256 && strchr(usermorestops, key));
	}
	if (stopped)
		usernote(u,
		    head + "shown, stopped at the more prompt after " +
			std::to_string(screens) + " of its screens");
	else
		usernote(u,
		    head + "shown, " + std::to_string(text.size()) +
			(text.size() == 1 ? " byte" : " bytes"));
	return 1;
}

// "Press a key" on a line of its own, and one key.
static void pause(emuuser *u, int door, emuwait *w)
{
	usersend(u, std::string(u->midline ? "\n" : "") + userpausetext, w);
	if (readkey(u, door, w))
		usersend(u, "\n", w);
}

// 1 when text names the caller, by one of their names in any letter case
// (blanks around it aside), else 0.
static int findname(const emuuser *u, std::string_view text)
{
	size_t a = text.find_first_not_of(" \t");
	text = a == text.npos
	    ? ""
	    : text.substr(a, text.find_last_not_of(" \t") - a + 1);
	bool found = false;
	for (const std::string &n : u->names)
		found |= !n.empty() && n.size() == text.size() &&
		    strncasecmp(n.data(), text.data(), n.size()) == 0;
	usernote(u,
	    "findusername " + dd_quote(text) +
		(found ? ": the caller" : ": not the caller"));
	return found;
}

emuside userside(emuuser *u)
{
	emuside s;
	bool remote = u->remote;
	s.serves = [remote](
		       int command) { return userserves(command, remote); };
	s.answer = [u](const doormsg &req, doormsg *a, int door, emuwait *w,
		       bool ask) { useranswer(req, a, u, door, w, ask); };
	if (u->remote)
		s.unserved = " (unavailable)";
	return s;
}

void useranswer(const doormsg &req, doormsg *a, emuuser *u, int door,
    emuwait *w, bool ask)
{
	std::string_view text(req.str, strnlen(req.str, DD_STRSIZE));
	switch (req.command) {
	case DD_SENDSTRING: usersend(u, text, w); break;
	case DD_CHANGESTATUS:
		if (u->notes >= 0) {
			std::string s = "\r\n[status: ";
			s.append(text);
			s += "]\r\n";
			if (u->notes == u->out) {
				usersend(u, s, w);
			} else {
				// The terminal's character set, as the door's text.
				if (charsets[u->cs].tocaller)
					s = charsets[u->cs].tocaller(s);
				dd_writeall(u->notes, s.data(), s.size());
			}
		}
		break;
	case DD_PROMPT:
		// The text is the question, shown before the caller types.
		usersend(u, text, w);
		if (ask) {
			std::string t = readline(u, req.data1, door, w);
			emusetstr(a, t);
			a->data1 = (int32_t)t.size();
		}
		break;
	case DD_HOTKEY:
		if (ask)
			a->data1 = readkey(u, door, w);
		break;
	case DD_TYPEFILE:
		// Under a script the keys are not asked for: no more prompt.
		a->data1 = typefile(u, text, ask && req.data1 != 0, door, w);
		break;
	case DD_PAUSE:
		if (ask)
			pause(u, door, w);
		break;
	case DD_FINDUSERNAME: a->data1 = findname(u, text); break;
	}
}

// What the changes to the user's connection were, to undo them.
namespace {
enum undokind { undoterm, undoflags, undosockopt };
struct undo {
	undokind kind;
	int fd;
	termios term;
	int value;
	int level = 0, name = 0; // a socket's option
};
undo undos[8];
int nundo;
} // namespace

static bool remember(const undo &u)
{
	static bool registered = atexit(userrestore) == 0;
	if (!registered || nundo == (int)(sizeof undos / sizeof undos[0])) {
		errno = ENOMEM;
		return false;
	}
	undos[nundo++] = u;
	return true;
}

void userrestore()
{
	while (nundo > 0) {
		const undo &u = undos[--nundo];
		if (u.kind == undoterm)
			tcsetattr(u.fd, TCSANOW, &u.term);
		else if (u.kind == undoflags)
			fcntl(u.fd, F_SETFL, u.value);
		else
			setsockopt(u.fd, u.level, u.name, &u.value,
			    sizeof u.value);
	}
}

bool userraw(int fd, bool console)
{
	undo u = {undoterm, fd, {}, 0};
	if (tcgetattr(fd, &u.term) < 0 || !remember(u))
		return false;
	termios t = u.term;
	t.c_lflag &= ~(tcflag_t)(ICANON | ECHO | ECHONL | IEXTEN);
	if (!console) {
		t.c_lflag &= ~(tcflag_t)ISIG;
		t.c_iflag &= ~(tcflag_t)(IXON | IXOFF);
		t.c_oflag &= ~(tcflag_t)OPOST;
	}
	t.c_cc[VMIN] = 1;
	t.c_cc[VTIME] = 0;
	return tcsetattr(fd, TCSANOW, &t) == 0;
}

bool usernonblock(int fd)
{
	int flags = fcntl(fd, F_GETFL);
	undo u = {undoflags, fd, {}, flags};
	if (flags < 0 || !remember(u))
		return false;
	return fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

int usernonblocking(int fd)
{
	int flags = fcntl(fd, F_GETFL);
	if (flags < 0)
		return -1;
	std::string path = "/proc/self/fd/" + std::to_string(fd);
	int own = open(path.c_str(),
	    (flags & O_ACCMODE) | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
	if (own >= 0)
		return own;
	return usernonblock(fd) ? fd : -1;
}

// Turns a socket's option on, to be turned back as it was.
static bool sockopton(int fd, int level, int name)
{
	undo u = {undosockopt, fd, {}, 0, level, name};
	socklen_t len = sizeof u.value;
	if (getsockopt(fd, level, name, &u.value, &len) < 0 || !remember(u))
		return false;
	int on = 1;
	return setsockopt(fd, level, name, &on, sizeof on) == 0;
}

bool useroobinline(int fd)
{
	return sockopton(fd, SOL_SOCKET, SO_OOBINLINE);
}

bool usernodelay(int fd)
{
	return sockopton(fd, IPPROTO_TCP, TCP_NODELAY) || errno == EOPNOTSUPP ||
	    errno == ENOPROTOOPT;
}
