// ddhost: a stand-in for the host BBS on one node. It listens at the
// node's door socket, answers the door's requests and logs each one;
// given a command after "--", it starts that door itself and ends with
// the door's exit status. It can record the whole conversation and check
// a door's requests against a recorded one.

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "bridge.h"
#include "emu.h"
#include "io.h"
#include "options.h"
#include "record.h"

// A file of ddhost's (a log, a transcript, a record), made readable by
// its owner alone: what a caller typed may be in it.
static FILE *openfile(const char *path, bool append)
{
	int fd = open(path,
	    O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY |
		(append ? O_APPEND : O_TRUNC),
	    0600);
	FILE *f = fd < 0 ? nullptr : fdopen(fd, append ? "a" : "w");
	if (!f && fd >= 0)
		close(fd);
	return f;
}

static void writefile(const char *path, const std::string &text)
{
	FILE *f = openfile(path, false);
	if (!f)
		fatal(std::string(path) + ": " + strerror(errno));
	fwrite(text.data(), 1, text.size(), f);
	if (fclose(f) != 0)
		fatal(std::string(path) + ": " + strerror(errno));
}

// The transcript of a console session.
static void writelog(const char *path, const std::vector<emurequest> &seen)
{
	std::string t;
	for (const emurequest &r : seen)
		t += "host: " + emudescribe(r) + "\n";
	writefile(path, t);
	fprintf(stderr, "ddhost: transcript in %s\n", path);
}

// The user's screen: the text of every sendstring request, in order.
static void writeuser(const char *path, const std::vector<emurequest> &seen)
{
	if (!path)
		return;
	std::string t;
	for (const emurequest &r : seen)
		if (r.req.command == DD_SENDSTRING)
			t.append(r.req.str, strnlen(r.req.str, DD_STRSIZE));
	writefile(path, t);
}

// What --expect found: the first request that differs, said once.
struct expectation {
	const char *path;
	std::vector<recstep> steps;
	bool failed = false;

	void differs(int n, const std::string &got)
	{
		if (failed)
			return;
		failed = true;
		fprintf(stderr, "ddhost: the door's request %d differs from %s",
		    n, path);
		if (n > (int)steps.size()) {
			fprintf(stderr, ": it holds %zu requests\n",
			    steps.size());
		} else {
			fprintf(stderr, ", line %d:\n", steps[n - 1].line);
			for (int k = n - 3 < 1 ? 1 : n - 3; k < n; k++)
				fprintf(stderr, "  line %d: > %s\n",
				    steps[k - 1].line,
				    steps[k - 1].request.c_str());
			fprintf(stderr, "  expected: > %s\n",
			    steps[n - 1].request.c_str());
		}
		fprintf(stderr, "  got:      > %s\n", got.c_str());
	}

	// The answer to request n from the record, or 0 to close the link.
	int answer(int n, const doormsg &req, doormsg *a)
	{
		std::string got = emurequestline(req);
		if (failed)
			return 0;
		if (n > (int)steps.size() ||
		    !recmatch(steps[n - 1].request, got)) {
			differs(n, got);
			return 0;
		}
		return recanswer(steps[n - 1].answer, a);
	}

	// After the session: a door that stopped short of the record.
	void ended(size_t made)
	{
		if (failed || made >= steps.size())
			return;
		failed = true;
		fprintf(stderr,
		    "ddhost: the door made %zu requests; %s holds %zu, the "
		    "next at line %d:\n  expected: > %s\n",
		    made, path, steps.size(), steps[made].line,
		    steps[made].request.c_str());
	}
};

static expectation readexpect(const char *path)
{
	int fd = dd_openregular(path, O_RDONLY, 0);
	FILE *f = fd < 0 ? nullptr : fdopen(fd, "r");
	if (!f)
		fatal(
		    std::string("--expect: ") + path + ": " + strerror(errno));
	std::string text;
	char buf[4096];
	size_t n;
	while ((n = fread(buf, 1, sizeof buf, f)) > 0)
		text.append(buf, n);
	fclose(f);
	expectation e{path, {}};
	std::string err;
	if (!recread(text, &e.steps, &err))
		fatal(std::string("--expect: ") + path + ": " + err);
	return e;
}

// The door that ddhost started, and how it ended.
struct door {
	pid_t pid = 0; // 0: none
	bool gone = false;
	int status = 0; // its wait status, once gone
};

// The signal mask the door starts with: ddhost's own before it blocked
// the signals it reads.
static sigset_t doormask;

// The signals that end ddhost or go on to the door, and the door's end
// (SIGCHLD), as one descriptor that every wait looks at. They are blocked
// before the socket exists, so that one that comes at any moment waits
// there for the next look: none is lost, and none ends ddhost without
// its removing the socket.
static int catchsignals()
{
	// Dispositions as they are by default, whatever ddhost inherited: an
	// ignored SIGCHLD would reap the door unseen, and the door starts
	// with none of them ignored.
	sigset_t set;
	sigemptyset(&set);
	for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGCHLD}) {
		signal(sig, SIG_DFL);
		sigaddset(&set, sig);
	}
	if (sigprocmask(SIG_BLOCK, &set, &doormask) < 0)
		fatal(std::string("sigprocmask: ") + strerror(errno));
	int fd = signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
	if (fd < 0)
		fatal(std::string("signalfd: ") + strerror(errno));
	return fd;
}

// Reads the signals that have come. Without a door of its own ddhost ends
// at once with the signal, removing the socket; with one, the signal goes
// on to the door (a Ctrl-C from the terminal has reached it already) and
// ddhost ends as the door does, with the log, the transcript and the
// record written. Returns false once the door has ended.
static bool onsignals(int sigfd, door *d, const std::string &sockpath)
{
	signalfd_siginfo si;
	while (read(sigfd, &si, sizeof si) == (ssize_t)sizeof si) {
		int sig = (int)si.ssi_signo;
		if (sig == SIGCHLD) {
			if (d->pid > 0 && !d->gone &&
			    waitpid(d->pid, &d->status, WNOHANG) == d->pid)
				d->gone = true;
		} else if (d->pid <= 0) {
			unlink(sockpath.c_str());
			exit(128 + sig);
		} else if (!d->gone && (sig != SIGINT || si.ssi_code <= 0)) {
			kill(d->pid, sig);
		}
	}
	return !d->gone;
}

// The signals that came, for a wait of the session.
static emuwait signalwait(int sigfd, door *d, const std::string &sockpath)
{
	emuwait w;
	w.wake = sigfd;
	w.woken = [sigfd, d, sockpath] {
		return onsignals(sigfd, d, sockpath);
	};
	return w;
}

// Waits for the door to end, passing signals on. Once the session has
// been cut on the user's side (oncut is then called, once), the user's
// side is no longer looked at, and a door that does not end as after a
// host's hangup gets SIGTERM, then SIGKILL, each after bridgegracems: a
// bridge's door with every process of its session (group).
static void waitdoor(door *d, emuwait *w,
    const std::function<void()> &oncut = nullptr, FILE *log = nullptr,
    bool group = false)
{
	long long next = 0; // when the next signal goes
	int sent = 0;
	while (!d->gone) {
		if (w->cut) {
			if (oncut)
				oncut();
			w->cut = false;
			w->side.fd = -1;
			w->sideat = 0;
			next = emunow() + bridgegracems;
		}
		long long left = next ? next - emunow() : -1;
		errno = 0;
		if (emuawait(nullptr, 0, left < 0 && next ? 0 : (int)left, w) <
			0 &&
		    errno && !w->ended)
			fatal(std::string("poll: ") + strerror(errno));
		if (next && !d->gone && emunow() >= next) {
			int sig = sent++ ? SIGKILL : SIGTERM;
			kill(group ? -d->pid : d->pid, sig);
			if (log) {
				fprintf(log,
				    "bridge: the door still runs: %s\n",
				    sig == SIGKILL ? "SIGKILL" : "SIGTERM");
				fflush(log);
			}
			next = emunow() + bridgegracems;
		}
	}
}

// The door's end as ddhost's own exit status, said on out (if any).
static int doorstatus(int status, FILE *out, const char *who)
{
	bool killed = WIFSIGNALED(status);
	int n = killed ? WTERMSIG(status) : WEXITSTATUS(status);
	if (out)
		fprintf(out, "%s: door %s %d\n", who,
		    killed ? "killed by signal" : "exited with status", n);
	return killed ? 128 + n : n;
}

// A door that cannot be accepted (no descriptor left, say) would be
// tried again at once, for ever: ddhost says why and ends with status 2,
// once its own door, whose connection goes with the socket, has ended.
[[noreturn]] static void acceptfailed(int lfd, door *d, emuwait *w,
    const std::string &sockpath)
{
	std::string why = strerror(errno);
	close(lfd);
	unlink(sockpath.c_str());
	fprintf(stderr, "ddhost: cannot accept a door: %s\n", why.c_str());
	if (d->pid > 0) {
		waitdoor(d, w);
		doorstatus(d->status, stderr, "ddhost");
	}
	exit(2);
}

// No door to start: serve whichever door connects (every one, with
// --keep). A connection that sends nothing, such as another ddhost's
// check for a running host, is not a door's session.
static void serveonly(const options &o, int lfd, int sigfd, FILE *log,
    std::vector<emurequest> *seen, int *made)
{
	std::string path = emupath(o.c.node);
	door none;
	emuwait w = signalwait(sigfd, &none, path);
	if (o.c.user)
		userwatch(o.c.user, &w);
	int shown = 0; // the door whose heading the log has
	for (int n = 1;; n++) {
		if (o.keep && log && shown != n) {
			fprintf(log, "host: --- door %d ---\n", n);
			fflush(log);
			shown = n;
		}
		int fd = emuaccept(lfd, &w);
		if (fd < 0)
			acceptfailed(lfd, &none, &w, path);
		// Kept only where a file or a check of one door needs them: a
		// long session must not make ddhost grow.
		std::vector<emurequest> one;
		int k = emusession(fd, o.c, log, seen && !o.keep ? &one : nullptr,
		    &w);
		if (k == 0) {
			n--;
			continue;
		}
		if (!o.keep) {
			if (seen)
				*seen = std::move(one);
			*made = k;
			return;
		}
	}
}

// Starts the door on the node; returns its pid. A bridge's door writes
// its output to the log (out; -1: nowhere).
static pid_t startdoor(const options &o, int out)
{
	pid_t pid = fork();
	if (pid < 0)
		fatal(std::string("fork: ") + strerror(errno));
	if (pid == 0) {
		sigprocmask(SIG_SETMASK, &doormask, nullptr);
		signal(SIGPIPE, SIG_DFL);
		if (o.c.user) {
			// Keys are for the user's side to read, not the door.
			int null = open("/dev/null", O_RDWR);
			if (null >= 0)
				dup2(null, 0);
			// The caller's connection is the bridge's alone, and so
			// is its terminal, should it be one.
			if (o.dropfile) {
				dup2(out >= 0 ? out : null, 1);
				dup2(out >= 0 ? out : null, 2);
				setsid();
			}
			if (null > 2)
				close(null);
		}
		execvp(o.door[0], o.door);
		fprintf(stderr, "ddhost: %s: %s\n", o.door[0], strerror(errno));
		_exit(127);
	}
	return pid;
}

// The children of this process, as /proc tells.
static std::vector<pid_t> children()
{
	std::string path = "/proc/self/task/" + std::to_string(getpid()) +
	    "/children";
	std::vector<pid_t> v;
	int fd = dd_openregular(path.c_str(), O_RDONLY, 0);
	if (fd < 0)
		return v;
	char buf[4096];
	ssize_t n = dd_readall(fd, buf, sizeof buf - 1);
	close(fd);
	buf[n > 0 ? n : 0] = '\0';
	for (char *p = buf; *p;) {
		char *end;
		long pid = strtol(p, &end, 10);
		if (end == p)
			break;
		v.push_back((pid_t)pid);
		p = end;
	}
	return v;
}

// Ends what is left of a bridge's door once the door has: every process
// of its session, and those that left it (a daemon's double fork), which
// come to ddhost as the subreaper of its door. They are all gone when
// ddhost exits.
static void endsession(pid_t door)
{
	kill(-door, SIGKILL);
	long long until = emunow() + 2000;
	for (;;) {
		int st;
		while (waitpid(-1, &st, WNOHANG) > 0)
			;
		std::vector<pid_t> left = children();
		if (left.empty() || emunow() >= until)
			break;
		for (pid_t p : left)
			kill(p, SIGKILL);
		usleep(1000);
	}
}

// A connection that comes while the door's session runs is closed at once,
// with a line in the log.
static void refuse(int lfd, FILE *log)
{
	int fd = accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC);
	if (fd < 0)
		return;
	ucred cr = {};
	socklen_t len = sizeof cr;
	getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cr, &len);
	if (log) {
		fprintf(log,
		    "bridge: refused a connection from pid %d uid %u: the "
		    "door's session runs\n",
		    (int)cr.pid, (unsigned)cr.uid);
		fflush(log);
	}
	close(fd);
}

// Whether a bridge serves connection fd: only the door's own; another is
// refused with a log line.
static bool admitted(int fd, pid_t door, FILE *log)
{
	std::string why;
	if (bridgeadmit(fd, door, &why))
		return true;
	if (log) {
		fprintf(log, "bridge: refused a connection from %s\n",
		    why.c_str());
		fflush(log);
	}
	close(fd);
	return false;
}

// Starts the door, serves it if it connects (it may also end without
// doing so) and waits for its end; returns its wait status. A bridge's
// session cut on the caller's side ends at once, and so does the socket:
// a door that comes later finds none.
static int servedoor(const options &o, bridge *b, int lfd, int sigfd, FILE *log,
    std::vector<emurequest> *seen, int *made)
{
	std::string path = emupath(o.c.node);
	door d;
	if (log)
		fflush(log); // nothing of the log twice, in the door's copy
	// What the door's processes leave behind comes to ddhost, which
	// ends it with the door.
	if (o.dropfile)
		prctl(PR_SET_CHILD_SUBREAPER, 1);
	d.pid = startdoor(o, o.dropfile && log ? fileno(log) : -1);
	emuwait w = signalwait(sigfd, &d, path);
	if (o.c.user)
		userwatch(o.c.user, &w);
	for (;;) {
		int fd = emuaccept(lfd, &w);
		if (fd == emunone)
			break;
		if (fd < 0)
			acceptfailed(lfd, &d, &w, path);
		if (o.dropfile && !admitted(fd, d.pid, log))
			continue;
		// One session at a time: a bridge refuses a second at once.
		if (o.dropfile) {
			w.other = {lfd, POLLIN, 0};
			w.onother = [lfd, log] { refuse(lfd, log); };
		}
		int n = emusession(fd, o.c, log, seen, &w);
		w.other.fd = -1;
		if (n > 0) {
			*made = n;
			break;
		}
	}
	waitdoor(
	    &d, &w,
	    [&] {
		    if (!o.dropfile)
			    return;
		    close(lfd);
		    bridgecut(b, &w, log);
	    },
	    log, o.dropfile != nullptr);
	if (o.dropfile)
		endsession(d.pid);
	return d.status;
}

// A bridge's door arguments "{node}" become the node, which the drop
// file may have given.
static void putnode(options *o)
{
	static std::string node;
	node = o->c.node;
	for (char **a = o->door; *a; a++)
		if (strcmp(*a, "{node}") == 0)
			*a = node.data();
}

// The sysop's log of a bridge, added to run after run, or none; never
// the caller's connection.
static FILE *bridgelog(const options &o, const bridge &b)
{
	if (!o.logpath)
		return nullptr;
	FILE *log = openfile(o.logpath, true);
	if (!log)
		fatal(std::string("-o: ") + o.logpath + ": " + strerror(errno));
	const dropfile &d = b.drop;
	fprintf(log,
	    "bridge: %s: caller %s, %s, %lld seconds left, node %s, door "
	    "%s\n",
	    b.path.c_str(),
	    dd_quote(d.realname.empty() ? d.alias : d.realname).c_str(),
	    d.comm == droptelnet
		? ("telnet on descriptor " + std::to_string(d.handle)).c_str()
		: "standard input and output",
	    d.seconds, o.c.node.c_str(), dd_quote(o.door[0]).c_str());
	fflush(log);
	return log;
}

int main(int argc, char **argv)
{
	options o = parseargs(argc, argv);
	expectation e{nullptr, {}};
	if (o.expectpath) {
		e = readexpect(o.expectpath);
		o.c.script = [&e](int n, const doormsg &req, doormsg *a) {
			return e.answer(n, req, a);
		};
	}
	std::string err;
	bridge b;
	if (o.dropfile) {
		if (!bridgeopen(o.dropfile, o.dropfmt, o.idle, o.echo, &b,
			&err) ||
		    !bridgevalues(b, &o.c, &err))
			fatal(err);
		putnode(&o);
		o.c.user = &b.user;
		o.c.ownonly = true;
		o.c.hidekeys = !o.logkeys;
	}
	emuuser console;
	if (o.console) {
		// The console's keys are read as a bridge reads a local
		// caller's; Ctrl-C still signals, as at any terminal.
		int in = usernonblocking(0), out = usernonblocking(1);
		if (in < 0 || out < 0)
			fatal(std::string("the console's terminal: ") +
			    strerror(errno));
		userstart(&console, in, out, tnplain);
		// Status texts for the same terminal go with the door's text,
		// never blocking either.
		struct stat so, se;
		if (fstat(1, &so) == 0 && fstat(2, &se) == 0 &&
		    S_ISCHR(so.st_mode) && so.st_rdev == se.st_rdev)
			console.notes = out;
		if (isatty(0))
			userraw(0, true);
		o.c.user = &console;
	}
	// A user who goes must not end ddhost with SIGPIPE.
	if (o.c.user)
		signal(SIGPIPE, SIG_IGN);
	int sigfd = catchsignals();
	FILE *log = stdout;
	if (o.dropfile)
		log = bridgelog(o, b);
	else if (o.console)
		log = nullptr;
	else if (o.logpath && !(log = openfile(o.logpath, false)))
		fatal(std::string("-o: ") + o.logpath + ": " + strerror(errno));

	int lfd = emulisten(o.c, &err);
	if (lfd < 0)
		fatal(err);
	if (!o.dropfile)
		fprintf(stderr, "ddhost: listening at %s\n",
		    emupath(o.c.node).c_str());

	// Every request is kept only where a file needs them all.
	std::vector<emurequest> seen;
	bool keep = o.userpath || o.recordpath || o.console;
	int made = 0, status = 0;
	if (o.door)
		status = servedoor(o, &b, lfd, sigfd, log,
		    keep ? &seen : nullptr, &made);
	else
		serveonly(o, lfd, sigfd, log, keep ? &seen : nullptr, &made);
	unlink(emupath(o.c.node).c_str());
	if (o.dropfile)
		bridgeclose(&b);
	// The console's last lines go to a terminal the user may have
	// stopped: lost then rather than waited for.
	if (o.console && isatty(2)) {
		int own = usernonblocking(2);
		if (own > 2 && dup2(own, 2) == 2)
			close(own);
	}
	userrestore();
	writeuser(o.userpath, seen);
	if (o.console)
		writelog(o.logpath, seen);
	if (o.recordpath)
		writefile(o.recordpath, recwrite(seen));
	int r = 0;
	if (o.dropfile) {
		r = doorstatus(status, log, "bridge");
		if (b.user.cause != userstays)
			r = bridgeendof(b.user.cause).status;
	} else if (o.door) {
		r = doorstatus(status, stderr, "ddhost");
	}
	if (log && log != stdout)
		fclose(log);
	if (o.expectpath) {
		e.ended((size_t)made);
		if (e.failed)
			return 1;
		fprintf(stderr, "ddhost: the door's %d requests match %s\n",
		    made, o.expectpath);
	}
	return r;
}
