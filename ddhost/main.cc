// ddhost: the host of a libdd door on one node, in one of its modes
// (options.h): the emulator that door tests run against, which listens at
// the node's door socket, answers the door's requests and logs each one,
// records a conversation or checks a door against one; a local console;
// and the bridge that serves a door to another BBS's caller.

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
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
#include "listen.h"
#include "logfile.h"
#include "options.h"
#include "record.h"
#include "transfer.h"

// A file of ddhost's (a log, a transcript, a record), opened as logopen
// says: what a caller typed may be in it. Refused, it ends ddhost with
// the reason, after what (the option, if any).
static int openfd(const char *path, bool append, const char *what = "")
{
	std::string why;
	int fd = logopen(path, append, &why);
	if (fd < 0)
		fatal(std::string(what) + path + ": " + why);
	return fd;
}

static FILE *openfile(const char *path, bool append, const char *what = "")
{
	int fd = openfd(path, append, what);
	FILE *f = fdopen(fd, append ? "a" : "w");
	if (!f)
		fatal(std::string(what) + path + ": " + strerror(errno));
	return f;
}

// Writes text to f, opened by openfile, and closes it.
static void writefile(FILE *f, const char *path, const std::string &text)
{
	fwrite(text.data(), 1, text.size(), f);
	if (fclose(f) != 0)
		fatal(std::string(path) + ": " + strerror(errno), hostfailed);
}

// The transcript of a console session.
static std::string transcript(const std::vector<emurequest> &seen)
{
	std::string t;
	for (const emurequest &r : seen)
		t += "host: " + emudescribe(r) + "\n";
	return t;
}

// The user's screen: the text of every sendstring request, in order.
static std::string usertext(const std::vector<emurequest> &seen)
{
	std::string t;
	for (const emurequest &r : seen)
		if (r.req.command == DD_SENDSTRING)
			t.append(r.req.str, strnlen(r.req.str, DD_STRSIZE));
	return t;
}

// The door that ddhost started, and how it ended.
struct door {
	pid_t pid = 0; // 0: none
	bool gone = false;
	int status = 0; // its wait status, once gone
	// A bridge's caller, whose hang-up (SIGHUP) ends the caller's side
	// alone: the door goes on, as after a socket's end.
	emuuser *caller = nullptr;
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
		fatal(std::string("sigprocmask: ") + strerror(errno),
		    hostfailed);
	int fd = signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
	if (fd < 0)
		fatal(std::string("signalfd: ") + strerror(errno), hostfailed);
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
		} else if (sig == SIGHUP && d->caller) {
			userhangup(d->caller);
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
			next = dd_nowms() + bridgegracems;
		}
		long long left = next ? next - dd_nowms() : -1;
		errno = 0;
		if (emuawait(nullptr, 0, left < 0 && next ? 0 : (int)left, w) <
			0 &&
		    errno && !w->ended)
			fatal(std::string("poll: ") + strerror(errno),
			    hostfailed);
		if (next && !d->gone && dd_nowms() >= next) {
			int sig = sent++ ? SIGKILL : SIGTERM;
			kill(group ? -d->pid : d->pid, sig);
			if (log) {
				fprintf(log,
				    "bridge: the door still runs: %s\n",
				    sig == SIGKILL ? "SIGKILL" : "SIGTERM");
				fflush(log);
			}
			next = dd_nowms() + bridgegracems;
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
	exit(hostends[hostfailed].status);
}

// No door to start: serve whichever door connects (every one, with
// --keep). A connection that sends nothing, such as another ddhost's
// check for a running host, is not a door's session. The number of
// requests of the one door (0 with --keep) goes to *made.
static void serveonly(const options &o, emuuser *user, int lfd, int sigfd,
    FILE *log, std::vector<emurequest> *seen, int *made)
{
	std::string path = emupath(o.emu.node);
	door none;
	emuwait w = signalwait(sigfd, &none, path);
	if (user)
		userwatch(user, &w);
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
		int k = emusession(fd, o.emu, log, o.keep ? nullptr : seen, &w);
		if (k == 0) {
			n--;
			continue;
		}
		if (!o.keep) {
			*made = k;
			return;
		}
	}
}

// Closes every descriptor from lowest up: whatever the BBS or a shell
// left open (a listening socket, a user database, other callers'
// connections) is not the door's. close_range where the kernel has it,
// else one close per descriptor up to the limit.
static void closeabove(int lowest)
{
	if (close_range((unsigned)lowest, ~0U, 0) == 0)
		return;
	long most = sysconf(_SC_OPEN_MAX);
	for (long fd = lowest; fd < (most > 0 ? most : 65536); fd++)
		close((int)fd);
}

// The keeper of a bridge's door session, a process of that session and
// process group, which keeps their number the session's while it lives,
// with ddhost as its parent (its subreaper): it holds the read end of a
// pipe (keep) whose write end only ddhost holds. ddhost ends it with the
// rest of the session; should ddhost go first (killed, by SIGKILL too),
// the pipe ends, and the keeper ends the session. No signal to ddhost's
// process group reaches it, nor a hang-up. Started by the door's process
// (pid door) once it leads its session; drain, if not -1, is the read
// end of the door's output, which the keeper holds.
static void startkeeper(pid_t door, int keep, int drain)
{
	// Through a child that ends at once: the door gets no child of its
	// own to wait for.
	pid_t mid = fork();
	if (mid == 0) {
		if (fork() == 0) {
			// No signal the door's group gets, its own SIGTERM
			// included, ends the keeper: only SIGKILL does.
			sigset_t all;
			sigfillset(&all);
			sigprocmask(SIG_BLOCK, &all, nullptr);
			int out = drain >= 0 && dup2(drain, 1) == 1 ? 1 : -1;
			if (dup2(keep, 0) == 0)
				closeabove(out == 1 ? 2 : 1);
			char word;
			ssize_t n;
			while ((n = read(0, &word, 1)) < 0 && errno == EINTR)
				;
			if (n <= 0)
				bridgekillsession(door, bridgekeepgracems, out);
			_exit(0); // nothing of ddhost's atexit is the keeper's
		}
		_exit(0);
	}
	if (mid > 0)
		while (waitpid(mid, nullptr, 0) < 0 && errno == EINTR)
			;
}

// Starts the door on the node; returns its pid, or -1 when it could not
// be run: the reason on standard error (and in log, if any) and its wait
// status in *status, 127 for a door that is not there and 126 for one
// that cannot be run, as a shell gives. With a user's side the door
// reads no keys; a bridge's door writes to out (-1: nowhere), in a
// session of its own: the caller's connection and its terminal, should it
// be one, are the bridge's alone. The door gets descriptors 0, 1 and 2
// and no other, and ends when ddhost does (SIGTERM; a bridge's whole
// session, through its keeper, if keep is not -1: the read end of its
// pipe, drain that of the door's output).
static pid_t startdoor(const options &o, int out, FILE *log, int *status,
    int keep = -1, int drain = -1)
{
	// Carries exec's errno back; it closes, empty, when exec succeeds.
	// Without descriptors for it, the door's own standard error says
	// why it could not run.
	int report[2] = {-1, -1};
	if (pipe2(report, O_CLOEXEC) < 0)
		report[0] = report[1] = -1;
	pid_t host = getpid();
	pid_t pid = fork();
	if (pid < 0)
		fatal(std::string("fork: ") + strerror(errno), hostfailed);
	if (pid == 0) {
		// After every change of credentials (emulisten's), which
		// would clear it; a host gone before it was set is seen.
		prctl(PR_SET_PDEATHSIG, SIGTERM);
		if (getppid() != host)
			_exit(128 + SIGTERM);
		sigprocmask(SIG_SETMASK, &doormask, nullptr);
		signal(SIGPIPE, SIG_DFL);
		// A telnet door server's session is a bridge's.
		bool bridged = o.mode == modebridge || o.mode == modelisten;
		int null = o.mode == modeconsole || bridged
		    ? open("/dev/null", O_RDWR)
		    : -1;
		if (null >= 0)
			dup2(null, 0);
		if (bridged) {
			dup2(out >= 0 ? out : null, 1);
			dup2(out >= 0 ? out : null, 2);
			setsid();
			if (keep >= 0)
				startkeeper(getpid(), keep, drain);
		}
		int kept = report[1] >= 0 && dup2(report[1], 3) == 3 &&
			fcntl(3, F_SETFD, FD_CLOEXEC) == 0
		    ? 3
		    : -1;
		closeabove(kept + 1 > 3 ? kept + 1 : 3);
		execvp(o.door[0], o.door);
		int e = errno;
		if (kept < 0 || write(3, &e, sizeof e) != (ssize_t)sizeof e)
			fprintf(stderr, "ddhost: %s: %s\n", o.door[0],
			    strerror(e));
		_exit(e == ENOENT ? 127 : 126);
	}
	if (report[0] < 0)
		return pid;
	close(report[1]);
	int e = 0;
	ssize_t got;
	while ((got = read(report[0], &e, sizeof e)) < 0 && errno == EINTR)
		;
	close(report[0]);
	if (got != (ssize_t)sizeof e)
		return pid;
	while (waitpid(pid, status, 0) < 0 && errno == EINTR)
		;
	std::string why = std::string(o.door[0]) + ": " + strerror(e);
	fprintf(stderr, "ddhost: %s\n", why.c_str());
	if (log && log != stdout) {
		fprintf(log, "ddhost: the door cannot be run: %s\n",
		    why.c_str());
		fflush(log);
	}
	return -1;
}

// Starts the door, serves it if it connects (it may also end without
// doing so) and waits for its end; returns its wait status, and the
// number of its requests in *made. Once the door has its link, any other
// connection is refused, logged (without a log, on standard error). A
// bridge (b) serves only its door's session and refuses any other
// connection; its session cut on the caller's side ends at once, and so
// does the socket: a door that comes later finds none. The door's
// session ends with it. A telnet door server's caller is asked their
// name first (value 103 of o); one who gives none gets no door
// (b->nodoor).
static int servedoor(options &o, emuuser *user, bridge *b, int lfd, int sigfd,
    FILE *log, std::vector<emurequest> *seen, int *made)
{
	std::string path = emupath(o.emu.node);
	door d;
	if (b)
		d.caller = &b->user;
	if (log)
		fflush(log); // nothing of the log twice, in the door's copy
	if (b) {
		// Before the door starts: a signal ends ddhost as without one,
		// but for the caller's hang-up, after which the door runs.
		door none;
		none.caller = &b->user;
		emuwait pw = signalwait(sigfd, &none, path);
		userwatch(user, &pw);
		bridgecharset(b, o.cs, &pw, log);
		bool named = bridgeaskname(b, &o.emu, &pw, log);
		user->watching = nullptr;
		if (!named)
			return 0;
		bridgeadopt();
	}
	int out = b && log ? bridgedoorpipe(b) : -1;
	// The keeper's pipe: ddhost's end goes only with ddhost.
	int keep[2] = {-1, -1};
	if (b && pipe2(keep, O_CLOEXEC) < 0)
		keep[0] = keep[1] = -1; // the door has PR_SET_PDEATHSIG
	d.pid = startdoor(o, out, log, &d.status, keep[0], b ? b->doorout : -1);
	if (out >= 0)
		close(out);
	if (keep[0] >= 0)
		close(keep[0]);
	if (d.pid < 0) {
		d.pid = 0;
		if (b)
			bridgedoordrain(b, log);
		return d.status;
	}
	emuwait w = signalwait(sigfd, &d, path);
	if (user)
		userwatch(user, &w);
	if (b)
		bridgedoorreading(b, &w, log);
	for (;;) {
		int fd = emuaccept(lfd, &w);
		if (fd == emunone)
			break;
		if (fd < 0)
			acceptfailed(lfd, &d, &w, path);
		if (b && !bridgeadmitted(fd, d.pid, log))
			continue;
		// The door has one link: another, now or once this one has
		// ended, is closed at once rather than left unanswered.
		if (b)
			bridgerefusing(&w, lfd, log);
		else
			emurefusing(&w, lfd, log ? log : stderr,
			    log ? "host" : "ddhost",
			    "ddhost serves a door one link");
		int n = emusession(fd, o.emu, log, seen, &w);
		if (n > 0) {
			*made = n;
			break;
		}
		w.other.fd = -1;
	}
	std::function<void()> oncut;
	if (b)
		oncut = [&] {
			close(lfd);
			w.other.fd = -1;
			bridgecut(b, &w, log);
		};
	waitdoor(&d, &w, oncut, log, b != nullptr);
	if (b) {
		bridgeendsession(d.pid);
		bridgedoordrain(b, log);
	}
	if (user)
		user->watching = nullptr;
	return d.status;
}

// The console's keys are read as a bridge reads a local caller's; Ctrl-C
// still signals, as at any terminal.
static void openconsole(emuuser *u)
{
	int in = usernonblocking(0), out = usernonblocking(1);
	if (in < 0 || out < 0)
		fatal(
		    std::string("the console's terminal: ") + strerror(errno));
	userstart(u, in, out, tnplain);
	// Status texts for the same terminal go with the door's text, never
	// blocking either.
	struct stat so, se;
	if (fstat(1, &so) == 0 && fstat(2, &se) == 0 && S_ISCHR(so.st_mode) &&
	    so.st_rdev == se.st_rdev)
		u->notes = out;
	if (isatty(0))
		userraw(0, true);
}

// The console's last lines go to a terminal the user may have stopped:
// lost then rather than waited for.
static void closeconsole()
{
	if (!isatty(2))
		return;
	int own = usernonblocking(2);
	if (own > 2 && dup2(own, 2) == 2)
		close(own);
}

// One run of ddhost, whatever its mode: what main sets up, serves and
// ends. Each mode's own setup and end are the functions below.
struct hostrun {
	options o;
	bridge b;
	emuuser console;
	emuuser *user = nullptr;        // the user's side, if any
	bridge *bridged = nullptr;      // the bridge, in its mode
	FILE *log = stdout;             // the log, if any
	FILE *transcriptfile = nullptr; // the console's
	bool announce = true;           // "listening at" on standard error
	// A telnet door server's session, once its process has started: the
	// server's address, the caller's connection and address, the log's
	// descriptor (-1: none), the node's socket and the signals, which the
	// server set up.
	std::string server, peer;
	int caller = -1, logfd = -1, lfd = -1, sigfd = -1;
};

// What every bridge sets up once its caller is known: the door's
// arguments, the log of many sessions (each line with its time and node,
// to logfd, a file, or the system log) and its first line.
static void startbridged(hostrun *r, int logfd)
{
	options &o = r->o;
	bridgedoorargs(o.door, o.emu.node);
	r->user = &r->b.user;
	r->bridged = &r->b;
	o.emu.ownonly = true;
	o.emu.hidekeys = !o.logkeys;
	o.emu.hidetext = !o.logtext;
	// Standard error may be the caller's terminal.
	r->announce = false;
	r->log = nullptr;
	if (logfd >= 0 || o.syslog) {
		if (!(r->log = logstream(logfd, o.syslog, o.emu.node)))
			fatal(std::string("the log: ") + strerror(errno),
			    hostfailed);
		setvbuf(r->log, nullptr, _IOLBF, 0);
	}
	bridgelogstart(r->b, o.emu.node, o.door[0], r->log);
	bridgenotes(&r->b, r->log);
}

// The bridge: the drop file, the caller's connection and the values it
// gives.
static void startbridge(hostrun *r)
{
	options &o = r->o;
	std::string err;
	if (!bridgeopen(o.dropfile, o.dropfmt, o.idle, o.echo, o.stdio, &r->b,
		&err) ||
	    !bridgevalues(r->b, &o.emu, &err))
		fatal(err);
	startbridged(r, o.logpath ? openfd(o.logpath, true, "-o: ") : -1);
}

// A caller of the telnet door server, in the process of its own that the
// server started: from here on a bridge's, whose name is asked unless
// -s gives it.
static void startsession(hostrun *r)
{
	options &o = r->o;
	std::string err;
	if (!bridgetelnet(r->server, r->caller, r->peer, o.minutes, o.idle,
		&r->b, &err))
		fatal(err, hostfailed);
	auto name = o.emu.strvals.find(103);
	r->b.askname = name == o.emu.strvals.end();
	if (!r->b.askname)
		bridgenamed(&r->b, name->second);
	startbridged(r, r->logfd);
}

// Its end: what the caller typed in all (logged by size unless asked),
// the caller's connection as the BBS left it (a telnet door server's
// caller's closed), and the status that says how the door and the
// caller's side ended.
static int endbridge(hostrun *r, int status)
{
	bridgelogkeys(r->b, r->log, r->o.logkeys);
	if (r->o.mode == modelisten)
		bridgehangup(&r->b);
	else
		bridgeclose(&r->b);
	userrestore();
	if (r->b.nodoor)
		return bridgestatus(r->b, 0);
	return bridgestatus(r->b, doorstatus(status, r->log, "bridge"));
}

// The console: the terminal is the user's side, and the transcript,
// written when the door is done, is opened now so that one ddhost
// refuses is said before the door runs.
static void startconsole(hostrun *r)
{
	openconsole(&r->console);
	r->user = &r->console;
	r->log = nullptr;
	r->transcriptfile = openfile(r->o.logpath, false);
}

// The console's character set, set before any door's text: under auto
// the terminal is asked, as a bridge's caller's is, and a signal then
// ends ddhost as without a door. Standard error says which it is.
static void consolecharset(hostrun *r, int sigfd)
{
	if (r->o.cs == charbytes)
		return;
	door none;
	emuwait w = signalwait(sigfd, &none, emupath(r->o.emu.node));
	userwatch(r->user, &w);
	std::string why;
	charset cs = userchoose(r->user, r->o.cs, bridgeprobems, &w, &why);
	r->user->watching = nullptr;
	fprintf(stderr, "ddhost: the terminal is %s%s%s%s\n",
	    charsets[cs].logged, why.empty() ? "" : " (", why.c_str(),
	    why.empty() ? "" : ")");
}

static int endconsole(hostrun *r, int status,
    const std::vector<emurequest> &seen)
{
	closeconsole();
	userrestore();
	writefile(r->transcriptfile, r->o.logpath, transcript(seen));
	fprintf(stderr, "ddhost: transcript in %s\n", r->o.logpath);
	return r->o.door ? doorstatus(status, stderr, "ddhost") : 0;
}

// The emulator: its log on standard output or in the file -o names.
static void startemulator(hostrun *r)
{
	if (r->o.logpath)
		r->log = openfile(r->o.logpath, false, "-o: ");
}

static int endemulator(hostrun *r, int status)
{
	return r->o.door ? doorstatus(status, stderr, "ddhost") : 0;
}

// Reads the signals that came to the telnet door server: the node of
// each session that has ended is free again. Returns the signal to end
// on (SIGTERM, SIGINT or SIGHUP), 0 for none.
static int listensignals(int sigfd, listennodes *n, FILE *log)
{
	int end = 0;
	signalfd_siginfo si;
	while (read(sigfd, &si, sizeof si) == (ssize_t)sizeof si)
		if (si.ssi_signo != SIGCHLD)
			end = (int)si.ssi_signo;
	int st;
	pid_t pid;
	while ((pid = waitpid(-1, &st, WNOHANG)) > 0) {
		long node = listenfree(n, pid);
		if (log && node)
			fprintf(log,
			    "listen: node %ld is free: its session %s %d\n",
			    node,
			    WIFSIGNALED(st) ? "was killed by signal"
					    : "ended with status",
			    WIFSIGNALED(st) ? WTERMSIG(st) : WEXITSTATUS(st));
	}
	return end;
}

// Ends the telnet door server on signal sig: it listens no more, and
// every session gets SIGTERM, which it passes on to its door as a bridge
// does; one still running after listenendms is killed, and its door's
// keeper ends the door. Exits with 128 and the signal's number once all
// have ended.
[[noreturn]] static void listenend(int sig, int sigfd, listennodes *n,
    FILE *log)
{
	std::vector<pid_t> left = listensessions(*n);
	if (log)
		fprintf(log, "listen: SIG%s: ending %zu session%s\n",
		    sigabbrev_np(sig), left.size(),
		    left.size() == 1 ? "" : "s");
	for (pid_t p : left)
		kill(p, SIGTERM);
	long long until = dd_nowms() + listenendms;
	bool killed = false;
	while (n->busy > 0) {
		long long wait = until - dd_nowms();
		pollfd pf = {sigfd, POLLIN, 0};
		if (wait > 0)
			poll(&pf, 1, killed ? -1 : (int)wait);
		listensignals(sigfd, n, log);
		if (!killed && n->busy > 0 && dd_nowms() >= until) {
			left = listensessions(*n);
			if (log)
				fprintf(log,
				    "listen: %zu session%s still running: "
				    "SIGKILL\n",
				    left.size(), left.size() == 1 ? "" : "s");
			for (pid_t p : left)
				kill(p, SIGKILL);
			killed = true;
		}
	}
	if (log) {
		fprintf(log, "listen: ended\n");
		fclose(log);
	}
	exit(128 + sig);
}

// The telnet door server (--listen): every caller is served by a process
// of the server's own on a node of its own, which returns from here into
// ddhost's run, to be served as a bridge's caller. The server holds no
// door's state: only which session holds which node, and the callers it
// turns away, told so, when every node is in use. Its log's lines carry
// the range of nodes where a session's carry its node. Returns only in a
// session's process.
static void listenserve(hostrun *r)
{
	options &o = r->o;
	std::string at, err;
	int tfd = listenopen(o.listen, &at, &err);
	if (tfd < 0)
		fatal("--listen " + err);
	std::string range = nodesname(o.nodes);
	int logfd = o.logpath ? openfd(o.logpath, true, "-o: ") : -1;
	FILE *log = nullptr;
	if (logfd >= 0 || o.syslog) {
		if (!(log = logstream(logfd, o.syslog, range)))
			fatal(std::string("the log: ") + strerror(errno),
			    hostfailed);
		setvbuf(log, nullptr, _IOLBF, 0);
	}
	// Before the first caller: the sessions, their sockets and their
	// doors are that user's, and no caller's byte is read as root.
	if (o.emu.uid >= 0 && !emubecome(o.emu))
		fatal(std::string("cannot become user: ") + strerror(errno),
		    hostfailed);
	o.emu.uid = -1;
	o.emu.ownonly = true;
	signal(SIGPIPE, SIG_IGN);
	int sigfd = catchsignals();
	fprintf(stderr, "ddhost: listening at %s\n", at.c_str());
	if (log)
		fprintf(log, "listen: listening at %s for nodes %s, door %s\n",
		    at.c_str(), range.c_str(), dd_quote(o.door[0]).c_str());
	pid_t server = getpid();
	listennodes nodes(o.nodes);
	std::vector<listenaway> away;
	long long paused = 0; // no connection taken until then
	for (;;) {
		long long next = emusooner(listenlinger(&away), paused);
		std::vector<pollfd> pf = {{sigfd, POLLIN, 0},
		    {paused ? -1 : tfd, POLLIN, 0}};
		for (const listenaway &a : away)
			pf.push_back({a.fd, POLLIN, 0});
		long long wait = next ? next - dd_nowms() : -1;
		if (poll(pf.data(), pf.size(),
			next ? (wait > 0 ? (int)wait : 0) : -1) < 0 &&
		    errno != EINTR)
			fatal(std::string("poll: ") + strerror(errno),
			    hostfailed);
		if (int sig = listensignals(sigfd, &nodes, log)) {
			close(tfd);
			for (const listenaway &a : away)
				close(a.fd);
			listenend(sig, sigfd, &nodes, log);
		}
		if (paused && dd_nowms() >= paused)
			paused = 0;
		if (!(pf[1].revents & POLLIN))
			continue;
		sockaddr_storage peer;
		socklen_t len = sizeof peer;
		int fd = accept4(tfd, (sockaddr *)&peer, &len, SOCK_CLOEXEC);
		if (fd < 0) {
			// Out of descriptors, say: the caller waits in the
			// backlog a moment rather than the server spin.
			if (errno != EAGAIN && errno != EINTR &&
			    errno != ECONNABORTED) {
				if (log)
					fprintf(log,
					    "listen: cannot accept a caller: "
					    "%s\n",
					    strerror(errno));
				paused = dd_nowms() + 100;
			}
			continue;
		}
		std::string from = listenname((sockaddr *)&peer, len);
		long node = 0;
		std::vector<std::string> skipped;
		int nfd = listentake(&nodes, o.emu, &node, &skipped);
		for (const std::string &why : skipped)
			if (log)
				fprintf(log, "listen: skipped %s\n",
				    why.c_str());
		if (nfd < 0) {
			if (log)
				fprintf(log,
				    "listen: a caller from %s turned away: "
				    "every "
				    "node of %s is in use\n",
				    from.c_str(), range.c_str());
			listenturnaway(&away, fd);
			continue;
		}
		pid_t pid = fork();
		if (pid == 0) {
			// A process group of its own: a signal from the
			// server's terminal reaches the server alone, which
			// passes the end on; should the server go first, the
			// session ends as at its SIGTERM.
			setpgid(0, 0);
			prctl(PR_SET_PDEATHSIG, SIGTERM);
			if (getppid() != server)
				_exit(128 + SIGTERM);
			close(tfd);
			for (const listenaway &a : away)
				close(a.fd);
			r->logfd =
			    logfd >= 0 ? fcntl(logfd, F_DUPFD_CLOEXEC, 3) : -1;
			if (log)
				fclose(log);
			r->server = at;
			r->peer = from;
			r->caller = fd;
			r->lfd = nfd;
			r->sigfd = sigfd;
			o.emu.node = std::to_string(node);
			return;
		}
		close(fd);
		close(nfd);
		if (pid > 0) {
			listenhold(&nodes, node, pid);
			continue;
		}
		if (log)
			fprintf(log,
			    "listen: a caller from %s turned away: fork: %s\n",
			    from.c_str(), strerror(errno));
		listenfree(&nodes, -1);
	}
}

int main(int argc, char **argv)
{
	hostrun r;
	options &o = r.o;
	o = parseargs(argc, argv);
	if (o.mode == modelisten)
		listenserve(&r); // returns in each caller's own process
	expectation e;
	std::string err;
	if (o.expectpath) {
		if (!readexpect(o.expectpath, &e, &err))
			fatal("--expect: " + err);
		o.emu.script = [&e](int n, const doormsg &req, doormsg *a) {
			return e.answer(n, req, a);
		};
	}
	switch (o.mode) {
	case modebridge: startbridge(&r); break;
	case modelisten: startsession(&r); break;
	case modeconsole: startconsole(&r); break;
	case modeserve:
	case modedoor:
	case ddmodes: startemulator(&r); break;
	}
	emuside side;
	if (r.user) {
		side = r.bridged ? transferside(r.bridged, o.receivemax, r.log)
				 : userside(r.user);
		o.emu.side = &side;
		// A user who goes must not end ddhost with SIGPIPE.
		signal(SIGPIPE, SIG_IGN);
	}
	int sigfd = r.sigfd >= 0 ? r.sigfd : catchsignals();

	// The files written at the end are opened now: one that ddhost
	// refuses is said before any door runs.
	FILE *userfile = o.userpath ? openfile(o.userpath, false) : nullptr;
	FILE *recordfile =
	    o.recordpath ? openfile(o.recordpath, false) : nullptr;

	int lfd = r.lfd >= 0 ? r.lfd : emulisten(o.emu, &err);
	if (lfd < 0)
		fatal(err);
	if (r.announce)
		fprintf(stderr, "ddhost: listening at %s\n",
		    emupath(o.emu.node).c_str());
	if (o.mode == modeconsole)
		consolecharset(&r, sigfd);

	// Every request is kept only where a file needs them all.
	std::vector<emurequest> seen;
	bool keep = userfile || recordfile || r.transcriptfile;
	int made = 0, status = 0;
	if (!o.door)
		serveonly(o, r.user, lfd, sigfd, r.log, keep ? &seen : nullptr,
		    &made);
	else
		status = servedoor(o, r.user, r.bridged, lfd, sigfd, r.log,
		    keep ? &seen : nullptr, &made);
	unlink(emupath(o.emu.node).c_str());
	int code = 0;
	switch (o.mode) {
	case modebridge:
	case modelisten: code = endbridge(&r, status); break;
	case modeconsole: code = endconsole(&r, status, seen); break;
	case modeserve:
	case modedoor:
	case ddmodes: code = endemulator(&r, status); break;
	}
	if (userfile)
		writefile(userfile, o.userpath, usertext(seen));
	if (recordfile)
		writefile(recordfile, o.recordpath, recwrite(seen));
	if (r.log && r.log != stdout)
		fclose(r.log);
	if (o.expectpath) {
		e.ended((size_t)made);
		if (e.failed)
			return 1;
		fprintf(stderr, "ddhost: the door's %d requests match %s\n",
		    made, o.expectpath);
	}
	return code;
}
