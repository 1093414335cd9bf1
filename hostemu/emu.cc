/*
 * Plays a host for a door over a Unix stream socket named after the node. emulisten claims the
 * socket path and returns a listening descriptor, which emuserve then uses to accept one
 * connection and answer its requests in turn until a close request or the end of the link.
 * Requests and answers are the same fixed-size doormsg, and an answer starts as a copy of its
 * request, changed by the console and then by the configured values. Settings in emuconf can also
 * spoil or delay chosen answers, and emudescribe turns each exchange into a log line.
 */
#include "emu.h"

#include <errno.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

static const char *const names[32] = {
	"value", "close", "sendstring", "prompt", "hotkey", "typefile",
	"flagsingle", "findusername", "system", "docmd", "writelog",
	"changestatus", "pause", "joinconf", "isfreedl", "flagfile",
	"getlprs", "setlprs", "isconfaccess", "isanybasestagged",
	"isconftagged", "isbasetagged", "getmprs", "setmprs",
	"changemsgbase", "sendfiles", "getfiles", "fileattach",
	"unflagfile", "findfilestolist", "isfiletagged", "dumpfilestofile",
};

// The fields each numbered request fills, besides its command.
enum { fstr = 1, fdata1 = 2, fdata2 = 4, fstr2 = 8 };
// Indexed by command, as names is, so both tables must keep the same order. Entry 3 has the string
// and both numbers, so emudescribe logs a prompt with data1, data2 and str.
static const int fields[32] = {
	0, 0, fstr, fstr | fdata1 | fdata2, fdata1, fstr | fdata1,
	fstr | fdata1, fstr, fstr | fdata1, fstr, fstr,
	fstr, 0, fdata1 | fdata2, fstr, fstr | fdata1,
	0, fdata1 | fdata2, fdata1, fdata1,
	fdata1, fdata1 | fdata2, 0, fdata1 | fdata2,
	fdata1 | fdata2, fstr, fstr, 0,
	fstr, fstr | fstr2, fstr, fstr,
};

// Other commands are codes of values to get or set, which emudescribe and answer handle on a
// separate path. The test also guards the 32-entry tables: 0 and 32 both fall outside it.
static bool numbered(int command)
{
	return command >= 1 && command <= 31;
}

const char *emuname(int command)
{
	return names[numbered(command) ? command : 0];
}

std::string emupath(const std::string &node)
{
	return "/tmp/dd/dd_door" + node;
}

// Stops at the first NUL or after room bytes, so a field without a terminator is still read within
// its bounds. Escapes keep a log entry on one line: byte 27 becomes \x1b.
static std::string quote(const char *s, size_t room)
{
	std::string q = "\"";
	for (size_t i = 0; i < room && s[i]; i++) {
		unsigned char c = (unsigned char)s[i];
		char buf[8];
		if (c == '\n')
			q += "\\n";
		else if (c == '\r')
			q += "\\r";
		else if (c == '\t')
			q += "\\t";
		else if (c == '"' || c == '\\')
			q += std::string("\\") + (char)c;
		else if (c < 32 || c >= 127) {
			snprintf(buf, sizeof buf, "\\x%02x", c);
			q += buf;
		} else
			q += (char)c;
	}
	return q + "\"";
}

std::string emudescribe(const emurequest &r)
{
	const doormsg &m = r.req;
	std::string s = emuname(m.command);
	char buf[96];
	if (!numbered(m.command)) {
		snprintf(buf, sizeof buf, " %u %s", m.command,
		    m.data1 == 0 ? "get" : m.data1 == 1 ? "set" : "?");
		s += buf;
		if (m.data1 == 1) {
			snprintf(buf, sizeof buf, " data2=%d ldata=%lld", m.data2,
			    (long long)m.ldata);
			// A set shows what the door sent; a get, below, shows what it was told, and only if
			// the whole answer went out.
			s += buf + std::string(" str=") + quote(m.str, DD_STRSIZE);
		} else if (r.answered == DD_MSGSIZE) {
			s += " -> " + quote(r.answer.str, DD_STRSIZE);
		}
		return s;
	}
	int f = fields[m.command];
	if (f & fdata1) {
		snprintf(buf, sizeof buf, " data1=%d", m.data1);
		s += buf;
	}
	if (f & fdata2) {
		snprintf(buf, sizeof buf, " data2=%d", m.data2);
		s += buf;
	}
	// Request 29 packs two strings into str, the second starting at byte 50, so each is quoted up
	// to its own limit.
	if (f & fstr)
		s += " str=" + quote(m.str, (f & fstr2) ? 50 : DD_STRSIZE);
	if (f & fstr2)
		s += " str2=" + quote(m.str + 50, DD_STRSIZE - 50);
	// What was typed at the prompt or the hotkey.
	if (r.answered == DD_MSGSIZE && m.command == 3)
		s += " -> " + quote(r.answer.str, DD_STRSIZE);
	if (r.answered == DD_MSGSIZE && m.command == 4)
		s += " -> " + std::to_string(r.answer.data1);
	return s;
}

int emulisten(const emuconf &c, std::string *err)
{
	std::string path = emupath(c.node);
	sockaddr_un sa;
	memset(&sa, 0, sizeof sa);
	sa.sun_family = AF_UNIX;
	// The terminating NUL needs room too, so a length equal to the size of sun_path is already too
	// long.
	if (path.size() >= sizeof sa.sun_path) {
		*err = "socket path too long: " + path;
		return -1;
	}
	memcpy(sa.sun_path, path.c_str(), path.size() + 1);
	if (mkdir("/tmp/dd", 0755) < 0 && errno != EEXIST) {
		*err = std::string("/tmp/dd: ") + strerror(errno);
		return -1;
	}
	struct stat st;
	// lstat looks at the name itself and not at a link's target. Anything but a socket is left in
	// place, and bind then fails on it.
	if (lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) {
		// A stale socket is replaced; a live one belongs to a host.
		int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
		bool live = probe >= 0 &&
		    connect(probe, (sockaddr *)&sa, sizeof sa) == 0;
		if (probe >= 0)
			close(probe);
		if (live) {
			*err = path + ": a host already listens there";
			return -1;
		}
		// bind refuses a name that exists, even when nobody listens behind it.
		unlink(path.c_str());
	}
	int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
	if (fd < 0 || bind(fd, (sockaddr *)&sa, sizeof sa) < 0) {
		*err = path + ": " + strerror(errno);
		if (fd >= 0)
			close(fd);
		return -1;
	}
	// The door learns its peer's user as it was at listen().
	if (c.uid >= 0 && (setgid((gid_t)c.uid) < 0 || setuid((uid_t)c.uid) < 0)) {
		*err = std::string("cannot become user: ") + strerror(errno);
		close(fd);
		return -1;
	}
	if (listen(fd, 4) < 0) {
		*err = path + ": " + strerror(errno);
		close(fd);
		return -1;
	}
	return fd;
}

// False on an error or when the peer closes before n bytes have come, so a request cut off halfway
// is dropped.
static bool readall(int fd, char *p, size_t n)
{
	while (n > 0) {
		ssize_t r = read(fd, p, n);
		if (r < 0 && errno == EINTR)
			continue;
		if (r <= 0)
			return false;
		p += r;
		n -= (size_t)r;
	}
	return true;
}

static bool writeall(int fd, const char *p, size_t n)
{
	while (n > 0) {
		// Without MSG_NOSIGNAL, a door that has gone away would end the host with SIGPIPE; this
		// way send fails and the caller sees false.
		ssize_t w = send(fd, p, n, MSG_NOSIGNAL);
		if (w < 0 && errno == EINTR)
			continue;
		if (w < 0)
			return false;
		p += w;
		n -= (size_t)w;
	}
	return true;
}

static void sleepms(int ms)
{
	timespec ts = {ms / 1000, (long)(ms % 1000) * 1000000};
	// nanosleep puts the time still left back into ts, so an interrupted sleep resumes and does
	// not start over.
	while (nanosleep(&ts, &ts) < 0 && errno == EINTR)
		;
}


static void setstr(doormsg *m, const std::string &s)
{
	// The answer starts as a copy of the request, so without clearing, the tail of the request's
	// text would remain behind a shorter one.
	memset(m->str, 0, sizeof m->str);
	memcpy(m->str, s.data(), s.size() < DD_STRMAX ? s.size() : DD_STRMAX);
}

// One byte from the terminal, without waiting for a line (the hotkey).
static int readkey()
{
	termios saved, raw;
	bool tty = tcgetattr(0, &saved) == 0;
	if (tty) {
		raw = saved;
		raw.c_lflag &= ~(tcflag_t)(ICANON | ECHO);
		raw.c_cc[VMIN] = 1;
		raw.c_cc[VTIME] = 0;
		tcsetattr(0, TCSANOW, &raw);
	}
	unsigned char c = 0;
	ssize_t r;
	while ((r = read(0, &c, 1)) < 0 && errno == EINTR)
		;
	if (tty)
		tcsetattr(0, TCSANOW, &saved);
	// End of input and read errors give 0, the same as a NUL byte typed.
	return r == 1 ? c : 0;
}

// A line from the terminal, without its line end, at most 299 characters.
static std::string readtext()
{
	std::string s;
	unsigned char c;
	ssize_t r;
	while ((r = read(0, &c, 1)) != 0) {
		if (r < 0 && errno == EINTR)
			continue;
		if (r < 0 || c == '\n')
			break;
		// Characters past the limit are read and dropped up to the line end, so they do not turn
		// up in the next prompt's answer.
		if (c != '\r' && s.size() < DD_STRMAX)
			s += (char)c;
	}
	return s;
}

// What the console shows and asks for; the answer's fields.
static void consoleanswer(const doormsg &req, doormsg *a)
{
	switch (req.command) {
	case 2:
		fwrite(req.str, 1, strnlen(req.str, DD_STRSIZE), stdout);
		fflush(stdout);
		break;
	case 11:
		fprintf(stderr, "\r\n[status: %.*s]\r\n", DD_STRSIZE, req.str);
		break;
	case 3: {
		std::string t = readtext();
		setstr(a, t);
		a->data1 = (int32_t)t.size();
		break;
	}
	case 4:
		a->data1 = readkey();
		break;
	}
}

static doormsg answer(const emuconf &c, const doormsg &req)
{
	doormsg a = req;
	if (c.console && numbered(req.command))
		consoleanswer(req, &a);
	// Scripted fields are applied after the console's, so they win over what was typed; fields not
	// scripted keep what they had.
	if (numbered(req.command)) {
		auto it = c.answers.find(req.command);
		if (it == c.answers.end())
			return a;
		const emuanswer &x = it->second;
		if (x.hasdata1)
			a.data1 = x.data1;
		if (x.hasdata2)
			a.data2 = x.data2;
		if (x.hasldata)
			a.ldata = x.ldata;
		if (x.hasstr)
			setstr(&a, x.str);
		return a;
	}
	// A set is echoed back unchanged and not stored: a later get still gives the configured value.
	if (req.data1 != 0)
		return a;
	auto s = c.strvals.find(req.command);
	// The request does not say which type it wants, so all three fields are filled, with empty or
	// 0 for a code that has no value.
	setstr(&a, s == c.strvals.end() ? "" : s->second);
	auto i = c.intvals.find(req.command);
	a.data1 = i == c.intvals.end() ? 0 : i->second;
	auto l = c.lintvals.find(req.command);
	a.ldata = l == c.lintvals.end() ? 0 : l->second;
	return a;
}

// Returns the number of whole requests read, 0 also when accept fails. Requests count from 1, and
// closeat, shortat and splitat are tried in that order, so if they name the same request the first
// one wins.
int emuserve(int lfd, const emuconf &c, FILE *log,
    std::vector<emurequest> *seen)
{
	int fd;
	while ((fd = accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC)) < 0 &&
	    errno == EINTR)
		;
	if (fd < 0)
		return 0;
	int n = 0;
	for (;;) {
		emurequest r;
		if (!readall(fd, (char *)&r.req, sizeof r.req))
			break;
		n++;
		r.answer = answer(c, r.req);
		r.answered = 0;
		// Fills the whole field, leaving no NUL anywhere in the string the door gets.
		if (n == c.notermat)
			memset(r.answer.str, 'X', sizeof r.answer.str);
		if (c.slowms > 0)
			sleepms(c.slowms);
		const char *p = (const char *)&r.answer;
		if (n == c.closeat) {
			// no answer
		} else if (n == c.shortat) {
			size_t len = c.shortlen < 0 ? 0 : (size_t)c.shortlen;
			if (len > DD_MSGSIZE)
				len = DD_MSGSIZE;
			if (writeall(fd, p, len))
				r.answered = (int)len;
		} else if (n == c.splitat) {
			// The pause makes it likely that the door's first read returns only part of the
			// message, so it has to read on for the rest.
			if (writeall(fd, p, 100)) {
				sleepms(5);
				if (writeall(fd, p + 100, DD_MSGSIZE - 100))
					r.answered = DD_MSGSIZE;
			}
		} else if (writeall(fd, p, DD_MSGSIZE)) {
			r.answered = DD_MSGSIZE;
		}
		if (log) {
			fprintf(log, "host: %s%s\n", emudescribe(r).c_str(),
			    n == c.closeat ? " (link closed)"
			    : r.answered < DD_MSGSIZE ? " (short answer)" : "");
			fflush(log);
		}
		if (seen)
			seen->push_back(r);
		// The close request is answered and logged like the others before the link ends.
		if (n == c.closeat || r.req.command == 1)
			break;
	}
	close(fd);
	return n;
}
