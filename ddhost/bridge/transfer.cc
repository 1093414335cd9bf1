#include "transfer.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <vector>

#include "io.h"
#include "telnet.h"
#include "userside.h"

void tnbinaryfeed(tnbinary *t, std::string_view in, std::string *out)
{
	// 0: data, 1: after IAC, 2: an option's byte to come, then within a
	// subnegotiation 3 + its bytes, IAC in it as -(3 + its bytes).
	for (char ch : in) {
		int c = (unsigned char)ch;
		int s = t->state;
		if (s == 0) {
			if (c == tniac)
				t->state = 1;
			else
				*out += ch;
		} else if (s == 1) {
			if (c == tniac)
				*out += ch;
			t->state = c == tnsb             ? 3
			    : c >= tnwill && c <= tndont ? 2
							 : 0;
		} else if (s == 2) {
			t->state = 0;
		} else if (s > 0) {
			// A subnegotiation, taken as ended past tnsbmax bytes.
			t->state = c == tniac  ? -s
			    : s - 3 >= tnsbmax ? 0
					       : s + 1;
		} else {
			t->state = c == tnse ? 0 : -s + 1;
		}
	}
}

std::string tnbinaryout(std::string_view data)
{
	std::string s;
	s.reserve(data.size());
	for (char c : data) {
		s += c;
		if ((unsigned char)c == tniac)
			s += c;
	}
	return s;
}

namespace {

// sz or rz, running: its standard input and output one socket, its
// standard error a pipe, both read without waiting.
struct child {
	pid_t pid = -1;
	int io = -1;
	int err = -1;
};

// How the relay ended.
enum relayend {
	relaydone, // the child ended, its last bytes sent
	relaycut,  // the session was cut, the door or the caller gone
	relayover, // the caller sent more than the bound
};

// What the relay holds for either side at most: past it, no more is read
// from the other.
constexpr size_t relaymax = 65536;

} // namespace

// Where program name is in PATH (/usr/bin:/bin when there is none): ""
// when nowhere.
static std::string findprogram(const char *name)
{
	const char *p = getenv("PATH");
	std::string path = p && *p ? p : "/usr/bin:/bin";
	size_t at = 0;
	for (;;) {
		size_t end = path.find(':', at);
		std::string dir = path.substr(at, end - at);
		// An empty entry would be the working directory: not one to
		// take a program from.
		if (!dir.empty()) {
			std::string f = dir + "/" + name;
			struct stat st;
			if (stat(f.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
			    access(f.c_str(), X_OK) == 0)
				return f;
		}
		if (end == std::string::npos)
			return "";
		at = end + 1;
	}
}

// Starts prog with args in directory dir (-1: ddhost's own), with only
// descriptors 0, 1 and 2: a socket for its input and output, a pipe for
// its errors. False with *why.
static bool startchild(const std::string &prog,
    const std::vector<std::string> &args, int dir, child *c, std::string *why)
{
	int sv[2], ep[2];
	if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) < 0) {
		*why = std::string("socketpair: ") + strerror(errno);
		return false;
	}
	if (pipe2(ep, O_CLOEXEC) < 0) {
		*why = std::string("pipe: ") + strerror(errno);
		close(sv[0]);
		close(sv[1]);
		return false;
	}
	std::vector<char *> argv;
	argv.push_back(const_cast<char *>(prog.c_str()));
	for (const std::string &a : args)
		argv.push_back(const_cast<char *>(a.c_str()));
	argv.push_back(nullptr);
	pid_t host = getpid();
	pid_t pid = fork();
	if (pid == 0) {
		// It ends with ddhost, even by SIGKILL.
		prctl(PR_SET_PDEATHSIG, SIGKILL);
		if (getppid() != host)
			_exit(127);
		sigset_t none;
		sigemptyset(&none);
		sigprocmask(SIG_SETMASK, &none, nullptr);
		signal(SIGPIPE, SIG_DFL);
		// No terminal of the caller's is its own.
		setsid();
		if (dir >= 0 && fchdir(dir) < 0)
			_exit(126);
		// Above 2 first: dup2 onto itself would keep close-on-exec.
		int io = fcntl(sv[1], F_DUPFD_CLOEXEC, 3);
		int err = fcntl(ep[1], F_DUPFD_CLOEXEC, 3);
		if (io < 0 || err < 0 || dup2(io, 0) < 0 || dup2(io, 1) < 0 ||
		    dup2(err, 2) < 0)
			_exit(126);
		close_range(3, ~0U, 0);
		execv(prog.c_str(), argv.data());
		_exit(127);
	}
	int e = errno;
	close(sv[1]);
	close(ep[1]);
	if (pid < 0) {
		close(sv[0]);
		close(ep[0]);
		*why = std::string("fork: ") + strerror(e);
		return false;
	}
	fcntl(sv[0], F_SETFL, O_NONBLOCK);
	fcntl(ep[0], F_SETFL, O_NONBLOCK);
	c->pid = pid;
	c->io = sv[0];
	c->err = ep[0];
	return true;
}

// How long a child that has closed its output has to exit, before
// SIGKILL.
constexpr int childexitms = 5000;

// Waits for the child, which is ended with SIGKILL at once with kill_,
// or after childexitms: its wait status.
static int endchild(child *c, bool kill_)
{
	int status = 0;
	long long until = dd_nowms() + childexitms;
	while (!kill_) {
		pid_t r = waitpid(c->pid, &status, WNOHANG);
		if (r == c->pid || (r < 0 && errno != EINTR))
			break;
		kill_ = dd_nowms() >= until;
		poll(nullptr, 0, 5);
	}
	if (kill_) {
		kill(c->pid, SIGKILL);
		// SIGKILL ends it: this wait is short.
		while (waitpid(c->pid, &status, 0) < 0 && errno == EINTR)
			;
	}
	if (c->io >= 0)
		close(c->io);
	if (c->err >= 0)
		close(c->err);
	c->io = c->err = -1;
	return status;
}

static void logline(FILE *log, const std::string &line)
{
	if (!log)
		return;
	fprintf(log, "%s\n", line.c_str());
	fflush(log);
}

// Reads what the child said on its standard error: each line (ended by
// LF or CR: its progress is one line rewritten) into said and the log as
// "who: line"; false at its end.
static bool readerr(child *c, const char *who, std::string *part,
    std::vector<std::string> *said, FILE *log)
{
	char buf[4096];
	ssize_t n;
	while ((n = read(c->err, buf, sizeof buf)) < 0 && errno == EINTR)
		;
	if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
		return true;
	std::string_view got(buf, n > 0 ? (size_t)n : 0);
	if (n <= 0)
		got = "\n"; // the line it did not end
	for (char ch : got) {
		if (ch != '\n' && ch != '\r' && part->size() < 1024) {
			*part += ch;
			continue;
		}
		// Its own name in front of its messages is the log's already.
		std::string l = *part;
		part->clear();
		std::string own = std::string(who) + ": ";
		if (l.compare(0, own.size(), own) == 0)
			l.erase(0, own.size());
		size_t b = l.find_first_not_of(" \t");
		if (b == std::string::npos)
			continue;
		said->push_back(l.substr(b));
		logline(log, own + dd_escape(l.substr(b), true));
	}
	return n > 0;
}

static void cut(emuuser *u, emuwait *w, usercause why)
{
	if (u->cause == userstays)
		u->cause = why;
	w->cut = true;
}

// Relays between the caller and the child until the child has ended and
// its last bytes are the caller's, the session is cut (the caller hangs
// up, is idle or out of time; the door ends), or more than most bytes (0:
// any number) came from the caller. The idle time runs while no byte
// moves either way. The child's errors go to said and the log.
static relayend relaying(emuuser *u, child *c, long long most, emuwait *w,
    const char *who, std::vector<std::string> *said, FILE *log)
{
	bool telnet = !u->tn.plain;
	std::string tochild, tocaller, part;
	tnbinary dec;
	long long got = 0, moved = dd_nowms();
	bool childeof = false, erreof = false;
	for (;;) {
		if (childeof && erreof && tocaller.empty())
			return relaydone;
		long long now = dd_nowms();
		long long idle = u->idlems ? moved + u->idlems : 0;
		if (u->endat && now >= u->endat)
			cut(u, w, usertime);
		else if (idle && now >= idle)
			cut(u, w, useridle);
		if (w->cut || w->ended)
			return relaycut;
		// Only what has an event to wait for: a hang-up or an end
		// would wake every poll.
		pollfd fds[4];
		int n = 0;
		auto add = [&](int fd, int events) {
			if (events)
				fds[n++] = {fd, (short)events, 0};
		};
		int in = tochild.size() < relaymax ? POLLIN : 0;
		int out = tocaller.empty() ? 0 : POLLOUT;
		if (u->in == u->out) {
			add(u->in, in | out);
		} else {
			add(u->in, in);
			add(u->out, out);
		}
		if (!childeof)
			add(c->io,
			    (tocaller.size() < relaymax ? POLLIN : 0) |
				(tochild.empty() ? 0 : POLLOUT));
		if (!erreof)
			add(c->err, POLLIN);
		long long until = emusooner(u->endat, idle);
		int ms = until ? (int)(until > now ? until - now : 0) : -1;
		emuawait(fds, n, ms, w);
		if (w->cut || w->ended)
			return relaycut;
		// Everything is read and written without waiting: whatever
		// woke the wait, each side takes what it can.
		char buf[16384];
		if (tochild.size() < relaymax) {
			ssize_t k = dd_readsome(u->in, buf, sizeof buf);
			if (k == 0 ||
			    (k < 0 && errno != EAGAIN && errno != EWOULDBLOCK &&
				errno != EINTR)) {
				// The caller hung up.
				u->pending.clear();
				u->eof = u->gone = true;
				cut(u, w, userdropped);
				return relaycut;
			}
			if (k > 0) {
				size_t had = tochild.size();
				if (telnet)
					tnbinaryfeed(&dec,
					    std::string_view(buf, (size_t)k),
					    &tochild);
				else
					tochild.append(buf, (size_t)k);
				got += (long long)(tochild.size() - had);
				moved = dd_nowms();
				if (most && got > most)
					return relayover;
			}
		}
		if (!childeof && tocaller.size() < relaymax) {
			ssize_t k = dd_readsome(c->io, buf, sizeof buf);
			if (k > 0) {
				std::string_view d(buf, (size_t)k);
				if (telnet)
					tocaller += tnbinaryout(d);
				else
					tocaller.append(d);
			} else if (k == 0 ||
			    (errno != EAGAIN && errno != EWOULDBLOCK &&
				errno != EINTR)) {
				childeof = true;
				tochild.clear();
			}
		}
		if (!childeof && !tochild.empty()) {
			ssize_t k =
			    dd_writesome(c->io, tochild.data(), tochild.size());
			if (k > 0)
				tochild.erase(0, (size_t)k);
			else if (k < 0)
				tochild.clear(); // it has stopped reading
		}
		if (!tocaller.empty()) {
			ssize_t k = dd_writesome(u->out, tocaller.data(),
			    tocaller.size());
			if (k < 0) {
				u->pending.clear();
				u->eof = u->gone = true;
				cut(u, w, userdropped);
				return relaycut;
			}
			if (k > 0) {
				tocaller.erase(0, (size_t)k);
				moved = dd_nowms();
			}
		}
		if (!erreof)
			erreof = !readerr(c, who, &part, said, log);
	}
}

// relaying, with the caller's connection the relay's alone.
static relayend relay(emuuser *u, child *c, long long most, emuwait *w,
    const char *who, std::vector<std::string> *said, FILE *log)
{
	// What waits in the socket is the transfer's now: the view of it
	// that the door's keys had goes, and the waits leave it to the
	// relay.
	u->ahead = userahead();
	pollfd side = w->side;
	w->side.fd = -1;
	// A terminal's line discipline passes every byte as it is, for the
	// transfer (a CR not made a newline), and is as it was after it.
	termios was, raw;
	bool tty = tcgetattr(u->in, &was) == 0;
	if (tty) {
		raw = was;
		raw.c_iflag &= ~(tcflag_t)(IGNBRK | BRKINT | PARMRK | ISTRIP |
		    INLCR | IGNCR | ICRNL | IXON | IXOFF);
		raw.c_cflag &= ~(tcflag_t)(CSIZE | PARENB);
		raw.c_cflag |= CS8;
		tcsetattr(u->in, TCSANOW, &raw);
	}
	relayend end = relaying(u, c, most, w, who, said, log);
	if (tty)
		tcsetattr(u->in, TCSANOW, &was);
	if (!w->cut)
		w->side = side;
	return end;
}

// The text's blank-separated words.
static std::vector<std::string> words(std::string_view text)
{
	std::vector<std::string> v;
	size_t at = 0;
	while ((at = text.find_first_not_of(" \t", at)) != text.npos) {
		size_t end = text.find_first_of(" \t", at);
		v.emplace_back(text.substr(at, end - at));
		at = end;
	}
	return v;
}

static std::string bytes(long long n)
{
	return std::to_string(n) + (n == 1 ? " byte" : " bytes");
}

// The caller has the door's text before the transfer's bytes.
static void flushuser(emuuser *u, emuwait *w)
{
	if (!u->pending.empty())
		usersend(u, "", w);
}

// A caller still there whose transfer ddhost ended: ZMODEM's abort, eight
// CAN and as many backspaces, for their program to stop at.
static void cancel(emuuser *u, emuwait *w)
{
	if (u->gone || w->cut)
		return;
	u->pending += "\x18\x18\x18\x18\x18\x18\x18\x18\b\b\b\b\b\b\b\b";
	usersend(u, "", w);
}

int transfersend(bridge *b, std::string_view names, emuwait *w, FILE *log)
{
	struct file {
		std::string name;
		long long size;
	};
	std::vector<file> files;
	for (const std::string &n : words(names)) {
		// Read as the door's user: a file that user cannot read is
		// not sent. A FIFO would block sz; a device is no file.
		int fd = dd_openregular(n.c_str(), O_RDONLY, 0);
		struct stat st;
		if (fd < 0 || fstat(fd, &st) < 0) {
			std::string why = errno == EINVAL ? "not a regular file"
							  : strerror(errno);
			logline(log,
			    "sendfiles: " + dd_quote(n, true) +
				": left out: " + why);
			if (fd >= 0)
				close(fd);
			continue;
		}
		close(fd);
		files.push_back({n, (long long)st.st_size});
	}
	if (files.empty()) {
		logline(log, "sendfiles: no file to send");
		return 0;
	}
	std::string sz = findprogram("sz");
	if (sz.empty()) {
		logline(log,
		    "sendfiles: sz is not installed (Debian's lrzsz): "
		    "nothing sent");
		return 0;
	}
	// -v: a line for each file as it starts ("Sending: NAME") and
	// for each the caller skips; the names after "--" as they are.
	std::vector<std::string> args = {"-v", "--"};
	for (const file &f : files)
		args.push_back(f.name);
	child c;
	std::string why;
	flushuser(&b->user, w);
	if (w->cut || !startchild(sz, args, -1, &c, &why)) {
		if (!w->cut)
			logline(log, "sendfiles: sz cannot run: " + why);
		return 0;
	}
	std::vector<std::string> said;
	relayend end = relay(&b->user, &c, 0, w, "sz", &said, log);
	int status = endchild(&c, end != relaydone);
	bool whole =
	    end == relaydone && WIFEXITED(status) && WEXITSTATUS(status) == 0;
	if (!whole)
		cancel(&b->user, w);
	// Which files were sent: each that started and that the caller did
	// not skip, the last one only when sz ended well; the files start
	// in the order given.
	std::vector<int> state(files.size(),
	    0); // 0 not sent, 1 started, 2 skipped
	int started = 0;
	for (const std::string &l : said) {
		if (l.compare(0, 9, "Sending: ") == 0 &&
		    started < (int)files.size())
			state[started++] = 1;
		else if (l.compare(0, 9, "skipped: ") == 0 && started > 0)
			state[started - 1] = 2;
	}
	int sent = 0;
	for (size_t i = 0; i < files.size(); i++) {
		bool ok = state[i] == 1 && (whole || (int)i + 1 < started);
		sent += ok;
		logline(log,
		    "sendfiles: " + dd_quote(files[i].name, true) + " (" +
			bytes(files[i].size) + "): " +
			(ok                     ? "sent"
				: state[i] == 2 ? "skipped by the caller"
						: "not sent"));
	}
	return sent;
}

// Removes what is in directory fd (and the directories in it).
static void removeall(int fd)
{
	DIR *d = fdopendir(dup(fd));
	if (!d)
		return;
	while (dirent *e = readdir(d)) {
		if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, ".."))
			continue;
		if (unlinkat(fd, e->d_name, 0) == 0)
			continue;
		int sub = openat(fd, e->d_name,
		    O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
		if (sub >= 0) {
			removeall(sub);
			close(sub);
		}
		unlinkat(fd, e->d_name, AT_REMOVEDIR);
	}
	closedir(d);
}

// Puts file name of directory from into directory to under the same
// name, never over one that is there: 0, or an errno (EEXIST: a file of
// that name is there).
static int putinplace(int from, int to, const char *name)
{
	if (renameat2(from, name, to, name, RENAME_NOREPLACE) == 0)
		return 0;
	if (errno != EINVAL && errno != ENOSYS)
		return errno;
	// A file system without it: a link, which fails where a name is.
	if (linkat(from, name, to, name, 0) < 0)
		return errno;
	unlinkat(from, name, 0);
	return 0;
}

// A directory of ddhost's own in dir for rz to write in: its name in
// *name, open; -1 with errno when none can be made.
static int makeprivate(int dir, std::string *name)
{
	for (int tries = 0; tries < 100; tries++) {
		unsigned long long r = 0;
		if (getrandom(&r, sizeof r, 0) != sizeof r)
			r = (unsigned long long)dd_nowms() * 2654435761u +
			    tries;
		char n[64];
		snprintf(n, sizeof n, ".ddhost-receiving-%016llx", r);
		if (mkdirat(dir, n, 0700) < 0) {
			if (errno == EEXIST)
				continue;
			return -1;
		}
		int fd = openat(dir, n,
		    O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
		if (fd < 0) {
			unlinkat(dir, n, AT_REMOVEDIR);
			return -1;
		}
		*name = n;
		return fd;
	}
	errno = EEXIST;
	return -1;
}

int transferget(bridge *b, std::string_view dirname, long long most, emuwait *w,
    FILE *log)
{
	std::string dirs(dirname);
	size_t s = dirs.find_first_not_of(" \t"),
	       e = dirs.find_last_not_of(" \t");
	dirs = s == dirs.npos ? "" : dirs.substr(s, e + 1 - s);
	std::string named = "getfiles: " + dd_quote(dirs, true);
	if (dirs.empty()) {
		logline(log, "getfiles: no directory named: nothing received");
		return 0;
	}
	int dir = open(dirs.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	if (dir < 0) {
		logline(log,
		    named + ": " + strerror(errno) + ": nothing received");
		return 0;
	}
	std::string rz = findprogram("rz");
	if (rz.empty()) {
		logline(log,
		    "getfiles: rz is not installed (Debian's lrzsz): "
		    "nothing received");
		close(dir);
		return 0;
	}
	std::string privname;
	int priv = makeprivate(dir, &privname);
	if (priv < 0) {
		logline(log,
		    named + ": " + strerror(errno) + ": nothing received");
		close(dir);
		return 0;
	}
	// -R: no name outside its directory (the private one), -p: no file
	// overwritten, -u: names as the caller sent them, -v: a line for
	// each file as it starts ("Receiving: NAME").
	std::vector<std::string> args = {"-v", "-R", "-p", "-u"};
	child c;
	std::string why;
	int put = 0;
	flushuser(&b->user, w);
	if (!w->cut && startchild(rz, args, priv, &c, &why)) {
		std::vector<std::string> said;
		relayend end = relay(&b->user, &c, most, w, "rz", &said, log);
		int status = endchild(&c, end != relaydone);
		if (end == relayover)
			logline(log,
			    named + ": more than " + bytes(most) +
				" sent: the transfer ended");
		bool whole = end == relaydone && WIFEXITED(status) &&
		    WEXITSTATUS(status) == 0;
		if (!whole)
			cancel(&b->user, w);
		// Every file rz started is whole but the last, which is
		// only when rz ended well.
		std::vector<std::string> started;
		for (const std::string &l : said)
			if (l.compare(0, 11, "Receiving: ") == 0)
				started.push_back(l.substr(11));
		for (size_t i = 0; i < started.size(); i++) {
			const char *n = started[i].c_str();
			struct stat st;
			if (fstatat(priv, n, &st, AT_SYMLINK_NOFOLLOW) < 0 ||
			    !S_ISREG(st.st_mode))
				continue; // refused, skipped or not a file
			std::string what =
			    "getfiles: " + dd_quote(started[i], true) + " (" +
			    bytes((long long)st.st_size) + "): ";
			if (!whole && i + 1 == started.size()) {
				logline(log,
				    what + "not received whole: removed");
				continue;
			}
			int err = putinplace(priv, dir, n);
			if (err == 0) {
				put++;
				logline(log, what + "received");
			} else {
				logline(log,
				    what + "refused: " +
					(err == EEXIST
						? "a file of that name is there"
						: strerror(err)));
			}
		}
	} else if (!w->cut) {
		logline(log, "getfiles: rz cannot run: " + why);
	}
	// What is left (a file not whole, one refused) goes.
	removeall(priv);
	close(priv);
	unlinkat(dir, privname.c_str(), AT_REMOVEDIR);
	close(dir);
	return put;
}

emuside transferside(bridge *b, long long most, FILE *log)
{
	emuside s = userside(&b->user);
	auto serves = s.serves;
	auto answer = s.answer;
	s.serves = [serves](int command) {
		return command == DD_SENDFILES || command == DD_GETFILES ||
		    serves(command);
	};
	s.answer = [b, most, log, answer](const doormsg &req, doormsg *a,
		       int door, emuwait *w, bool ask) {
		std::string_view text(req.str, strnlen(req.str, DD_STRSIZE));
		if (req.command == DD_SENDFILES && ask)
			a->data1 = transfersend(b, text, w, log);
		else if (req.command == DD_GETFILES && ask)
			a->data1 = transferget(b, text, most, w, log);
		else if (req.command != DD_SENDFILES &&
		    req.command != DD_GETFILES)
			answer(req, a, door, w, ask);
	};
	return s;
}
