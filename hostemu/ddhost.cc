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
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include "emu.h"
#include "io.h"
#include "options.h"
#include "record.h"

static void writefile(const char *path, const std::string &text)
{
	FILE *f = fopen(path, "w");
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

// Waits for the door to end, passing signals on.
static void waitdoor(door *d, emuwait *w)
{
	while (!d->gone)
		if (emuawait(nullptr, 0, -1, w) < 0 && !w->ended)
			fatal(std::string("poll: ") + strerror(errno));
}

// The door's end as ddhost's own exit status.
static int doorstatus(int status)
{
	if (WIFSIGNALED(status)) {
		fprintf(stderr, "ddhost: door killed by signal %d\n",
		    WTERMSIG(status));
		return 128 + WTERMSIG(status);
	}
	fprintf(stderr, "ddhost: door exited with status %d\n",
	    WEXITSTATUS(status));
	return WEXITSTATUS(status);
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
		doorstatus(d->status);
	}
	exit(2);
}

// No door to start: serve whichever door connects (every one, with
// --keep). A connection that sends nothing, such as another ddhost's
// check for a running host, is not a door's session.
static void serveonly(const options &o, int lfd, int sigfd, FILE *log,
    std::vector<emurequest> *seen)
{
	std::string path = emupath(o.c.node);
	door none;
	emuwait w = signalwait(sigfd, &none, path);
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
		std::vector<emurequest> one;
		if (emusession(fd, o.c, log, &one, &w) == 0) {
			n--;
			continue;
		}
		if (!o.keep) {
			*seen = std::move(one);
			return;
		}
	}
}

// Starts the door on the node; returns its pid.
static pid_t startdoor(const options &o)
{
	pid_t pid = fork();
	if (pid < 0)
		fatal(std::string("fork: ") + strerror(errno));
	if (pid == 0) {
		sigprocmask(SIG_SETMASK, &doormask, nullptr);
		if (o.c.console) {
			// Keys are for the console to read, not the door.
			int null = open("/dev/null", O_RDONLY);
			if (null >= 0)
				dup2(null, 0);
		}
		execvp(o.door[0], o.door);
		fprintf(stderr, "ddhost: %s: %s\n", o.door[0], strerror(errno));
		_exit(127);
	}
	return pid;
}

// Starts the door, serves it if it connects (it may also end without
// doing so) and waits for its end; returns its wait status.
static int servedoor(const options &o, int lfd, int sigfd, FILE *log,
    std::vector<emurequest> *seen)
{
	std::string path = emupath(o.c.node);
	door d;
	d.pid = startdoor(o);
	emuwait w = signalwait(sigfd, &d, path);
	for (;;) {
		int fd = emuaccept(lfd, &w);
		if (fd == emunone)
			break;
		if (fd < 0)
			acceptfailed(lfd, &d, &w, path);
		if (emusession(fd, o.c, log, seen, &w) > 0)
			break;
	}
	waitdoor(&d, &w);
	return d.status;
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
	int sigfd = catchsignals();
	FILE *log = stdout;
	if (o.c.console)
		log = nullptr;
	else if (o.logpath && !(log = fopen(o.logpath, "w")))
		fatal(std::string("-o: ") + o.logpath + ": " + strerror(errno));

	std::string err;
	int lfd = emulisten(o.c, &err);
	if (lfd < 0)
		fatal(err);
	fprintf(stderr, "ddhost: listening at %s\n", emupath(o.c.node).c_str());

	std::vector<emurequest> seen;
	int status = 0;
	if (o.door)
		status = servedoor(o, lfd, sigfd, log, &seen);
	else
		serveonly(o, lfd, sigfd, log, &seen);
	unlink(emupath(o.c.node).c_str());
	writeuser(o.userpath, seen);
	if (o.c.console)
		writelog(o.logpath, seen);
	if (o.recordpath)
		writefile(o.recordpath, recwrite(seen));
	if (log && log != stdout)
		fclose(log);
	int r = o.door ? doorstatus(status) : 0;
	if (o.expectpath) {
		e.ended(seen.size());
		if (e.failed)
			return 1;
		fprintf(stderr, "ddhost: the door's %zu requests match %s\n",
		    seen.size(), o.expectpath);
	}
	return r;
}
