#include "emu.h"

#include <errno.h>
#include <grp.h>
#include <pwd.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "catalogue.h"
#include "io.h"

bool emunumbered(int command)
{
	return dd_findrequest(command) != nullptr;
}

const char *emuname(int command)
{
	const dd_reqinfo *r = dd_findrequest(command);
	return r ? r->name : "value";
}

std::string emupath(const std::string &node)
{
	return DD_SOCKPREFIX + node;
}

// A text field of room bytes, up to its terminator, quoted.
std::string emuquote(const char *s, size_t room)
{
	return dd_quote(std::string_view(s, strnlen(s, room)), false);
}

std::string emurequestline(const doormsg &m, bool text)
{
	std::string s = emuname(m.command);
	char buf[96];
	if (!emunumbered(m.command)) {
		snprintf(buf, sizeof buf, " %u %s", m.command,
		    m.data1 == 0       ? "get"
			: m.data1 == 1 ? "set"
				       : "?");
		s += buf;
		if (m.data1 == 1) {
			snprintf(buf, sizeof buf, " data2=%d ldata=%lld",
			    m.data2, (long long)m.ldata);
			s += buf + std::string(" str=") +
			    emuquote(m.str, DD_STRSIZE);
		}
		return s;
	}
	int f = dd_findrequest(m.command)->fields;
	if (f & dd_fdata1) {
		snprintf(buf, sizeof buf, " data1=%d", m.data1);
		s += buf;
	}
	if (f & dd_fdata2) {
		snprintf(buf, sizeof buf, " data2=%d", m.data2);
		s += buf;
	}
	bool user = m.command == DD_SENDSTRING || m.command == DD_PROMPT;
	if ((f & dd_fstr) && user && !text) {
		size_t n = strnlen(m.str, DD_STRSIZE);
		s += " str=(" + std::to_string(n) +
		    (n == 1 ? " byte)" : " bytes)");
	} else if (f & dd_fstr)
		s += " str=" +
		    emuquote(m.str, (f & dd_fstr2) ? dd_str2at : DD_STRSIZE);
	if (f & dd_fstr2)
		s += " str2=" +
		    emuquote(m.str + dd_str2at, DD_STRSIZE - dd_str2at);
	return s;
}

std::string emudescribe(const emurequest &r, bool keys, bool text)
{
	const doormsg &m = r.req;
	std::string s = emurequestline(m, text);
	if (r.answered != DD_MSGSIZE)
		return s;
	// What the door asked for: a value, what was typed at the prompt or
	// the hotkey.
	if (!emunumbered(m.command) && m.data1 == 0) {
		// Appended piece by piece: GCC 12 at -O3 misreads a literal
		// prepended to a string as overlapping copies.
		s += " ->";
		auto put = [&s](const std::string &v) {
			s += ' ';
			s += v;
		};
		if (!r.served || (r.served & emuservedstr))
			put(emuquote(r.answer.str, DD_STRSIZE));
		if (r.served & emuservedint)
			put(std::to_string(r.answer.data1));
		if (r.served & emuservedlint)
			put(std::to_string((long long)r.answer.ldata));
	} else if (m.command == DD_PROMPT && !keys) {
		size_t n = strnlen(r.answer.str, DD_STRSIZE);
		s += " -> (" + std::to_string(n) + " character";
		s += n == 1 ? " typed)" : "s typed)";
	} else if (m.command == DD_PROMPT)
		s += " -> " + emuquote(r.answer.str, DD_STRSIZE);
	else if (m.command == DD_HOTKEY && !keys)
		s += r.answer.data1 ? " -> (a key)" : " -> (no key)";
	else if (m.command == DD_HOTKEY)
		s += " -> " + std::to_string(r.answer.data1);
	return s;
}

std::string emuwhose(uid_t uid)
{
	passwd *pw = getpwuid(uid);
	std::string n = "uid " + std::to_string(uid);
	return pw ? "user " + std::string(pw->pw_name) + " (" + n + ")" : n;
}

bool emubecome(const emucfg &c)
{
	gid_t g = (gid_t)(c.gid >= 0 ? c.gid : c.uid);
	return (c.username.empty() ? setgroups(1, &g)
				   : initgroups(c.username.c_str(), g)) == 0 &&
	    setgid(g) == 0 && setuid((uid_t)c.uid) == 0;
}

// Whether a socket at path can be bound: a stale one is removed, one that
// a host listens at or that cannot be removed is said in *err.
static bool clearpath(const std::string &path, const sockaddr_un &sa,
    std::string *err)
{
	struct stat st;
	if (lstat(path.c_str(), &st) < 0)
		return true;
	if (!S_ISSOCK(st.st_mode)) {
		// Not a host's: removed by no host, and named with its owner.
		*err = path + ": " +
		    (S_ISLNK(st.st_mode)          ? "a symbolic link"
			    : S_ISDIR(st.st_mode) ? "a directory"
						  : "a file") +
		    " of " + emuwhose(st.st_uid) +
		    " stands there, not a host's socket; remove it";
		return false;
	}
	int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
	if (probe < 0) {
		*err = path + ": " + strerror(errno);
		return false;
	}
	int r = connect(probe, (const sockaddr *)&sa, sizeof sa);
	int e = errno;
	ucred cr = {};
	socklen_t len = sizeof cr;
	bool known = r == 0 &&
	    getsockopt(probe, SOL_SOCKET, SO_PEERCRED, &cr, &len) == 0;
	close(probe);
	if (r == 0) {
		*err = path + ": a host " +
		    (!known || cr.uid == geteuid()
			    ? ""
			    : "of " + emuwhose(cr.uid) + " ") +
		    "already listens there";
		return false;
	}
	if (e == EACCES || e == EPERM) {
		*err = path + ": the socket of " + emuwhose(st.st_uid) +
		    " is there, which ddhost may not use: a host of theirs "
		    "listens there or left it";
		return false;
	}
	// The node is its owner's until they or root replace the socket.
	if (st.st_uid != geteuid() && geteuid() != 0) {
		*err = path + ": a socket left by " + emuwhose(st.st_uid) +
		    ", with no host behind it: only they or root may replace "
		    "it";
		return false;
	}
	if (unlink(path.c_str()) < 0 && errno != ENOENT) {
		std::string why = strerror(errno); // before emuwhose() looks
		*err = path + ": a socket left by " + emuwhose(st.st_uid) +
		    ", which ddhost may not remove: " + why;
		return false;
	}
	return true;
}

// Whether /tmp/dd is a directory that every user's hosts can share, made
// as one if missing; else why not in *err. It must be sticky and
// writable by all (mode 1777), of any owner: there no user can remove
// another's socket but its owner (a door talks only to a host of its own
// user or root, so a socket the owner put in its place fools no door),
// and no user can lock another out. The ddhost package makes it, root's,
// at boot.
static bool socketdir(std::string *err)
{
	if (mkdir(DD_SOCKDIR, 01777) == 0)
		chmod(DD_SOCKDIR, 01777); // past the umask
	else if (errno != EEXIST) {
		*err = std::string(DD_SOCKDIR ": ") + strerror(errno);
		return false;
	}
	struct stat st;
	if (lstat(DD_SOCKDIR, &st) < 0) {
		*err = std::string(DD_SOCKDIR ": ") + strerror(errno);
		return false;
	}
	if (!S_ISDIR(st.st_mode)) {
		*err = std::string(DD_SOCKDIR ": ") +
		    (S_ISLNK(st.st_mode) ? "a symbolic link" : "a file") +
		    " of " + emuwhose(st.st_uid) +
		    " stands there, not a directory: remove it";
		return false;
	}
	if ((st.st_mode & 01777) != 01777) {
		char mode[8];
		snprintf(mode, sizeof mode, "%04o",
		    (unsigned)(st.st_mode & 07777));
		*err = std::string(DD_SOCKDIR ": mode ") + mode + " of " +
		    emuwhose(st.st_uid) +
		    ", not 1777: the directory that every user's hosts "
		    "share must be sticky and writable by all, or one user "
		    "could replace another's socket or lock them out; chmod "
		    "1777 " DD_SOCKDIR " as its owner or root, or remove it";
		return false;
	}
	return true;
}

int emulisten(const emucfg &c, std::string *err)
{
	std::string path = emupath(c.node);
	sockaddr_un sa;
	memset(&sa, 0, sizeof sa);
	sa.sun_family = AF_UNIX;
	if (path.size() >= sizeof sa.sun_path) {
		*err = "socket path too long: " + path;
		return -1;
	}
	memcpy(sa.sun_path, path.c_str(), path.size() + 1);
	// The socket is the user's from the moment it exists, so the user's
	// door may connect; the door learns its peer's user as at listen().
	if (c.uid >= 0 && !emubecome(c)) {
		*err = std::string("cannot become user: ") + strerror(errno);
		return -1;
	}
	if (!socketdir(err))
		return -1;
	if (!clearpath(path, sa, err))
		return -1;
	int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
	mode_t mask = c.ownonly ? umask(0177) : 0;
	int bound = fd < 0 ? -1 : bind(fd, (sockaddr *)&sa, sizeof sa);
	int e = errno;
	if (c.ownonly)
		umask(mask);
	if (bound < 0 || listen(fd, 4) < 0) {
		*err = path + ": " + strerror(bound < 0 ? e : errno);
		if (bound == 0)
			unlink(path.c_str());
		if (fd >= 0)
			close(fd);
		return -1;
	}
	return fd;
}

void emusetstr(doormsg *m, std::string_view s)
{
	memset(m->str, 0, sizeof m->str);
	memcpy(m->str, s.data(), s.size() < DD_STRMAX ? s.size() : DD_STRMAX);
}

void emuputanswer(const emuanswer &x, doormsg *a)
{
	if (x.hasdata1)
		a->data1 = x.data1;
	if (x.hasdata2)
		a->data2 = x.data2;
	if (x.hasldata)
		a->ldata = x.ldata;
	if (x.hasstr)
		emusetstr(a, x.str);
}

// The answer to req, and what the host had for a value (emuserved...).
// With a script the answers are its own: the user only sees the door's
// text.
static doormsg answer(const emucfg &c, const doormsg &req, int fd, emuwait *w,
    int *served)
{
	doormsg a = req;
	*served = 0;
	if (c.side && w && emunumbered(req.command) &&
	    c.side->serves(req.command))
		c.side->answer(req, &a, fd, w, !c.script);
	if (emunumbered(req.command)) {
		auto it = c.answers.find(req.command);
		if (it != c.answers.end())
			emuputanswer(it->second, &a);
		return a;
	}
	if (req.data1 != 0)
		return a;
	auto s = c.strvals.find(req.command);
	emusetstr(&a, s == c.strvals.end() ? "" : s->second);
	auto i = c.intvals.find(req.command);
	a.data1 = i == c.intvals.end() ? 0 : i->second;
	auto l = c.lintvals.find(req.command);
	a.ldata = l == c.lintvals.end() ? 0 : l->second;
	*served = (s != c.strvals.end() ? emuservedstr : 0) |
	    (i != c.intvals.end() ? emuservedint : 0) |
	    (l != c.lintvals.end() ? emuservedlint : 0);
	return a;
}

int emuaccept(int lfd, emuwait *w)
{
	for (;;) {
		pollfd pf = {lfd, POLLIN, 0};
		if (emuawait(&pf, 1, -1, w) < 0)
			return w && (w->ended || w->cut) ? emunone : -1;
		int fd = accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC);
		if (fd >= 0)
			return fd;
		if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR &&
		    errno != ECONNABORTED)
			return -1;
		// Nothing to accept on a socket that was shut down: no more
		// doors will come.
		if (pf.revents & (POLLHUP | POLLERR)) {
			errno = EINVAL;
			return -1;
		}
	}
}

// A connection that comes while a door has its link, or after.
static void refuse(int lfd, FILE *log, const char *who, const char *why)
{
	int fd = accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC);
	if (fd < 0)
		return;
	ucred cr = {};
	socklen_t len = sizeof cr;
	getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cr, &len);
	if (log) {
		fprintf(log,
		    "%s: refused a connection from pid %d uid %u: %s\n", who,
		    (int)cr.pid, (unsigned)cr.uid, why);
		fflush(log);
	}
	close(fd);
}

void emurefusing(emuwait *w, int lfd, FILE *log, const char *who,
    const char *why)
{
	w->other = {lfd, POLLIN, 0};
	w->onother = [lfd, log, who, why] { refuse(lfd, log, who, why); };
}

// One request into m, each part waited for. 1 when it came whole; 0 when
// the door ended the link or has ended first; -1 when ms (-1: no limit)
// passed before its first byte.
static int readrequest(int fd, doormsg *m, int ms, emuwait *w)
{
	char *p = (char *)m;
	size_t got = 0;
	while (got < sizeof *m) {
		pollfd pf = {fd, POLLIN, 0};
		if (emuawait(&pf, 1, got ? -1 : ms, w) < 0)
			return got == 0 && ms >= 0 &&
				!(w && (w->ended || w->cut))
			    ? -1
			    : 0;
		ssize_t r = dd_readsome(fd, p + got, sizeof *m - got);
		if (r < 0 && errno == EAGAIN)
			continue;
		if (r <= 0)
			return 0;
		got += (size_t)r;
	}
	return 1;
}

int emusession(int fd, const emucfg &c, FILE *log,
    std::vector<emurequest> *seen, emuwait *w)
{
	int n = 0;
	int quiet = -1; // how long the next request may take to begin
	for (;;) {
		emurequest r;
		int got = readrequest(fd, &r.req, quiet, w);
		if (got < 0 && log) {
			fprintf(log,
			    "host: no request for %d ms after an empty answer: "
			    "link closed\n",
			    quiet);
			fflush(log);
		}
		if (got <= 0)
			break;
		n++;
		r.answer = answer(c, r.req, fd, w, &r.served);
		r.answered = 0;
		if (n == c.notermat)
			memset(r.answer.str, 'X', sizeof r.answer.str);
		if (c.slowms > 0)
			emuawait(nullptr, 0, c.slowms, w);
		const char *p = (const char *)&r.answer;
		int scripted = c.script ? c.script(n, r.req, &r.answer) : -1;
		// A cut session answers nothing more: the door's exchange
		// ends as when a host hangs up.
		bool closing = scripted == 0 ||
		    (scripted < 0 && n == c.closeat) || (w && w->cut);
		if (closing) {
			// no answer
		} else if (scripted > 0 && scripted < DD_MSGSIZE) {
			if (dd_writeall(fd, p, (size_t)scripted) == 0)
				r.answered = scripted;
		} else if (scripted < 0 && n == c.shortat) {
			size_t len = c.shortlen < 0 ? 0 : (size_t)c.shortlen;
			if (len > DD_MSGSIZE)
				len = DD_MSGSIZE;
			if (dd_writeall(fd, p, len) == 0)
				r.answered = (int)len;
		} else if (scripted < 0 && n == c.splitat) {
			if (dd_writeall(fd, p, 100) == 0) {
				emuawait(nullptr, 0, 5, w);
				if (dd_writeall(fd, p + 100,
					DD_MSGSIZE - 100) == 0)
					r.answered = DD_MSGSIZE;
			}
		} else if (dd_writeall(fd, p, DD_MSGSIZE) == 0) {
			r.answered = DD_MSGSIZE;
		}
		if (log) {
			bool unserved = c.side && !c.side->unserved.empty() &&
			    emunumbered(r.req.command) &&
			    !c.side->serves(r.req.command) && !c.script &&
			    c.answers.find(r.req.command) == c.answers.end();
			fprintf(log, "host: %s%s%s\n",
			    emudescribe(r, !c.hidekeys, !c.hidetext).c_str(),
			    unserved ? c.side->unserved.c_str() : "",
			    closing                       ? " (link closed)"
				: r.answered < DD_MSGSIZE ? " (short answer)"
							  : "");
			fflush(log);
		}
		if (seen)
			seen->push_back(r);
		if (closing || r.req.command == DD_CLOSE)
			break;
		quiet = r.answered == 0 ? emptywaitms : -1;
	}
	close(fd);
	return n;
}

int emuserve(int lfd, const emucfg &c, FILE *log, std::vector<emurequest> *seen,
    emuwait *w)
{
	int fd = emuaccept(lfd, w);
	return fd < 0 ? fd : emusession(fd, c, log, seen, w);
}
