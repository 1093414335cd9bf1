#include "console.h"

#include <errno.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

#include <string>

#include "emu.h"
#include "io.h"

// The user's next byte; false when none comes: the keyboard has ended, or
// the door has.
static bool nextkey(const emuuser &u, int door, emuwait *w, unsigned char *c)
{
	for (;;) {
		pollfd pf[2] = {{u.in, POLLIN, 0}, {door, POLLRDHUP, 0}};
		if (emuawait(pf, 2, -1, w) != 0)
			return false;
		ssize_t r = read(u.in, c, 1);
		if (r < 0 && (errno == EINTR || errno == EAGAIN))
			continue;
		return r == 1;
	}
}

// One key, without waiting for a line (the hotkey); 0 when none came.
static int readkey(const emuuser &u, int door, emuwait *w)
{
	termios saved, raw;
	bool tty = tcgetattr(u.in, &saved) == 0;
	if (tty) {
		raw = saved;
		raw.c_lflag &= ~(tcflag_t)(ICANON | ECHO);
		raw.c_cc[VMIN] = 1;
		raw.c_cc[VTIME] = 0;
		tcsetattr(u.in, TCSANOW, &raw);
	}
	unsigned char c = 0;
	bool got = nextkey(u, door, w, &c);
	if (tty)
		tcsetattr(u.in, TCSANOW, &saved);
	return got ? c : 0;
}

// A line, without its line end, at most 299 characters: what was typed
// before the keyboard's or the door's end, if one comes first.
static std::string readtext(const emuuser &u, int door, emuwait *w)
{
	std::string s;
	unsigned char c;
	while (nextkey(u, door, w, &c) && c != '\n')
		if (c != '\r' && s.size() < DD_STRMAX)
			s += (char)c;
	return s;
}

void consoleanswer(const doormsg &req, doormsg *a, const emuuser &u, int door,
    emuwait *w)
{
	switch (req.command) {
	case DD_SENDSTRING:
		dd_writeall(u.out, req.str, strnlen(req.str, DD_STRSIZE));
		break;
	case DD_CHANGESTATUS: {
		std::string s = "\r\n[status: " +
		    std::string(req.str, strnlen(req.str, DD_STRSIZE)) +
		    "]\r\n";
		dd_writeall(u.notes, s.data(), s.size());
		break;
	}
	case DD_PROMPT: {
		std::string t = readtext(u, door, w);
		emusetstr(a, t);
		a->data1 = (int32_t)t.size();
		break;
	}
	case DD_HOTKEY: a->data1 = readkey(u, door, w); break;
	}
}
