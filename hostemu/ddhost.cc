// ddhost: a stand-in for the host BBS on one node. It listens at the
// node's door socket, answers the door's requests and logs each one;
// given a command after "--", it starts that door itself and ends with
// the door's exit status. It can record the whole conversation and check
// a door's requests against a recorded one.

#include <errno.h>
#include <fcntl.h>
#include <getopt.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include "emu.h"
#include "record.h"
#include "version.h"

static const char usagetext[] =
    "usage: ddhost [-s CODE=TEXT] [-i CODE=N] [-l CODE=N] [-a "
    "REQ.FIELD=VALUE]\n"
    "              [-f VALUES] [-o LOG] [-u FILE] [--console]\n"
    "              [--record FILE | --expect FILE]\n"
    "              [--close-at K] [--short-at K[:LEN]] [--noterm-at K]\n"
    "              [--split-at K] [--slow MS] [--user NAME] [--keep]\n"
    "              NODE [-- DOOR [ARG...]]\n";

[[noreturn]] static void usage()
{
	fputs(usagetext, stderr);
	exit(2);
}

[[noreturn]] static void fatal(const std::string &what)
{
	fprintf(stderr, "ddhost: %s\n", what.c_str());
	exit(2);
}

// A number given to option opt (in its argument arg).
static long number(const char *s, const char *opt, const char *arg)
{
	char *end;
	errno = 0;
	long long v = strtoll(s, &end, 0);
	if (errno || end == s || *end)
		fatal(std::string(opt) + ": bad number \"" + s + "\" in \"" +
		    arg + "\"");
	return (long)v;
}

// "CODE=VALUE": the code, and the value's text in *rest.
static int codeof(const char *arg, const char *opt, const char **rest)
{
	const char *eq = strchr(arg, '=');
	if (!eq)
		fatal(std::string(opt) + ": expected CODE=VALUE, not \"" + arg +
		    "\"");
	std::string code(arg, eq);
	*rest = eq + 1;
	return (int)number(code.c_str(), opt, arg);
}

// "REQ.FIELD=VALUE": what the answer to numbered request REQ carries in
// FIELD, one of data1, data2, ldata and str.
static void scriptanswer(emucfg *c, const char *arg)
{
	const char *opt = "-a";
	const char *dot = strchr(arg, '.');
	const char *eq = dot ? strchr(dot, '=') : nullptr;
	if (!eq)
		fatal(std::string(opt) + ": expected REQ.FIELD=VALUE, not \"" +
		    arg + "\"");
	int req = (int)number(std::string(arg, dot).c_str(), opt, arg);
	if (!emunumbered(req))
		fatal(std::string(opt) +
		    ": answers are scripted for requests " +
		    std::to_string(DD_CLOSE) + " to " +
		    std::to_string(DD_LASTREQUEST) + ", not \"" + arg + "\"");
	std::string field(dot + 1, eq);
	const char *v = eq + 1;
	emuanswer &a = c->answers[req];
	if (field == "data1") {
		a.hasdata1 = true;
		a.data1 = (int32_t)number(v, opt, arg);
	} else if (field == "data2") {
		a.hasdata2 = true;
		a.data2 = (int32_t)number(v, opt, arg);
	} else if (field == "ldata") {
		a.hasldata = true;
		a.ldata = number(v, opt, arg);
	} else if (field == "str") {
		a.hasstr = true;
		a.str = v;
	} else {
		fatal(std::string(opt) +
		    ": fields are data1, data2, ldata and "
		    "str, not \"" +
		    field + "\"");
	}
}

// "s CODE=TEXT", "i CODE=N" or "l CODE=N" on each line: string, int and
// 64-bit values; blank lines and lines beginning with "#" are skipped.
static void readvalues(emucfg *c, const char *path)
{
	FILE *f = fopen(path, "r");
	if (!f)
		fatal(std::string("-f: ") + path + ": " + strerror(errno));
	char line[1024];
	int n = 0;
	while (fgets(line, sizeof line, f)) {
		n++;
		line[strcspn(line, "\r\n")] = '\0';
		if (!line[0] || line[0] == '#')
			continue;
		std::string where = std::string(path) + ":" + std::to_string(n);
		const char *rest;
		if (strlen(line) < 3 || line[1] != ' ' ||
		    !strchr("sil", line[0]))
			fatal(where +
			    ": expected s, i or l, a blank and "
			    "CODE=VALUE, not \"" +
			    line + "\"");
		int code = codeof(line + 2, where.c_str(), &rest);
		if (line[0] == 's')
			c->strvals[code] = rest;
		else if (line[0] == 'i')
			c->intvals[code] =
			    (int32_t)number(rest, where.c_str(), line);
		else
			c->lintvals[code] = number(rest, where.c_str(), line);
	}
	fclose(f);
}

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

// Everything the command line says.
struct options {
	emucfg c;
	const char *logpath = nullptr;    // the log, when not standard output
	const char *userpath = nullptr;   // the text the user was sent
	const char *recordpath = nullptr; // the conversation to write
	const char *expectpath = nullptr; // the conversation to check
	bool keep = false;                // serve door after door
	char **door = nullptr;            // the door to start, if any
};

static options parseargs(int argc, char **argv)
{
	enum {
		oclose = 256,
		oshort,
		onoterm,
		osplit,
		oslow,
		ouser,
		okeep,
		oconsole,
		orecord,
		oexpect,
		oversion,
	};
	static const option longs[] = {
	    {"close-at", required_argument, nullptr, oclose},
	    {"short-at", required_argument, nullptr, oshort},
	    {"noterm-at", required_argument, nullptr, onoterm},
	    {"split-at", required_argument, nullptr, osplit},
	    {"slow", required_argument, nullptr, oslow},
	    {"user", required_argument, nullptr, ouser},
	    {"keep", no_argument, nullptr, okeep},
	    {"console", no_argument, nullptr, oconsole},
	    {"record", required_argument, nullptr, orecord},
	    {"expect", required_argument, nullptr, oexpect},
	    {"help", no_argument, nullptr, 'h'},
	    {"version", no_argument, nullptr, oversion},
	    {nullptr, 0, nullptr, 0},
	};
	options o;
	emucfg &c = o.c;
	const char *rest;
	int ch;
	// "+": the first word that is not an option, the node, ends them.
	while ((ch = getopt_long(argc, argv, "+s:i:l:a:f:o:u:h", longs,
		    nullptr)) != -1) {
		switch (ch) {
		case 's': {
			int code = codeof(optarg, "-s", &rest);
			c.strvals[code] = rest;
			break;
		}
		case 'i': {
			int code = codeof(optarg, "-i", &rest);
			c.intvals[code] = (int32_t)number(rest, "-i", optarg);
			break;
		}
		case 'l': {
			int code = codeof(optarg, "-l", &rest);
			c.lintvals[code] = number(rest, "-l", optarg);
			break;
		}
		case 'o': o.logpath = optarg; break;
		case 'a': scriptanswer(&c, optarg); break;
		case 'u': o.userpath = optarg; break;
		case oclose:
			c.closeat = (int)number(optarg, "--close-at", optarg);
			break;
		case oshort: {
			std::string k = optarg;
			size_t colon = k.find(':');
			if (colon != std::string::npos) {
				c.shortlen = (int)number(k.c_str() + colon + 1,
				    "--short-at", optarg);
				k.resize(colon);
			}
			c.shortat =
			    (int)number(k.c_str(), "--short-at", optarg);
			break;
		}
		case onoterm:
			c.notermat = (int)number(optarg, "--noterm-at", optarg);
			break;
		case osplit:
			c.splitat = (int)number(optarg, "--split-at", optarg);
			break;
		case oslow:
			c.slowms = (int)number(optarg, "--slow", optarg);
			break;
		case okeep: o.keep = true; break;
		case oconsole: c.console = true; break;
		case orecord: o.recordpath = optarg; break;
		case oexpect: o.expectpath = optarg; break;
		case 'f': readvalues(&c, optarg); break;
		case ouser: {
			passwd *pw = getpwnam(optarg);
			if (!pw)
				fatal(std::string("--user: no such user \"") +
				    optarg + "\"");
			c.uid = (long)pw->pw_uid;
			break;
		}
		case 'h':
			fputs(usagetext, stdout);
			puts("See ddhost(1).");
			exit(0);
		case oversion:
			printf("ddhost (Nimbrel) %s\n", NIMBREL_VERSION);
			exit(0);
		default: usage();
		}
	}
	if (optind >= argc)
		usage();
	c.node = argv[optind++];
	if ((o.recordpath || o.expectpath) && o.keep)
		fatal("--record and --expect take one door, not --keep");
	if (o.recordpath && o.expectpath)
		fatal("--record and --expect: one at a time");
	// The console keeps the terminal for the door's screen: the log is
	// written when the door is done.
	if (c.console && !o.logpath)
		o.logpath = "ddhost.log";
	if (optind < argc) {
		if (strcmp(argv[optind], "--") != 0)
			fatal(
			    std::string("the door command must follow \"--\": "
					"ddhost NODE -- ") +
			    argv[optind] + " ...");
		if (++optind >= argc)
			fatal("no door command after \"--\"");
		o.door = argv + optind;
	}
	return o;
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
	FILE *f = fopen(path, "r");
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

// What a signal must undo: the socket, and the door to pass it on to.
static char sockpath[128];
static volatile pid_t doorpid;

static void onsignal(int sig, siginfo_t *si, void *)
{
	emustop = 1;
	if (doorpid > 0) {
		// The door's end ends the session and the transcript is written
		// as usual. A Ctrl-C from the terminal reaches the door itself.
		if (sig != SIGINT || si->si_code == SI_USER)
			kill(doorpid, sig);
		return;
	}
	unlink(sockpath);
	_exit(128 + sig);
}

static void catchsignals(const options &o)
{
	snprintf(sockpath, sizeof sockpath, "%s", emupath(o.c.node).c_str());
	struct sigaction sa;
	memset(&sa, 0, sizeof sa);
	sa.sa_sigaction = onsignal;
	sa.sa_flags = SA_SIGINFO; // no SA_RESTART: a waiting read returns
	sigemptyset(&sa.sa_mask);
	for (int sig : {SIGINT, SIGTERM, SIGHUP})
		sigaction(sig, &sa, nullptr);
}

// No door to start: serve whichever door connects (every one, with
// --keep). A connection that sends nothing, such as another ddhost's
// check for a running host, is not a door's session.
static int serveonly(const options &o, int lfd, FILE *log,
    std::vector<emurequest> *seen)
{
	for (int door = 1;; door++) {
		if (o.keep && log) {
			fprintf(log, "host: --- door %d ---\n", door);
			fflush(log);
		}
		std::vector<emurequest> one;
		int n = emuserve(lfd, o.c, log, &one);
		if (n == 0) {
			door--;
			continue;
		}
		if (!o.keep) {
			*seen = std::move(one);
			return 0;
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

// Serves the door if it connects (it may also end without doing so) and
// waits for it; returns its wait status.
static int servedoor(const options &o, int lfd, FILE *log, pid_t pid,
    std::vector<emurequest> *seen)
{
	int status = 0;
	for (;;) {
		pollfd pf = {lfd, POLLIN, 0};
		int pr = poll(&pf, 1, 50);
		if (pr > 0 && emuserve(lfd, o.c, log, seen) > 0)
			break;
		if (waitpid(pid, &status, WNOHANG) == pid)
			return status;
	}
	while (waitpid(pid, &status, 0) < 0 && errno == EINTR)
		;
	return status;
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
	FILE *log = stdout;
	if (o.c.console)
		log = nullptr;
	else if (o.logpath && !(log = fopen(o.logpath, "w")))
		fatal(std::string("-o: ") + o.logpath + ": " + strerror(errno));

	std::string err;
	int lfd = emulisten(o.c, &err);
	if (lfd < 0)
		fatal(err);
	catchsignals(o);
	fprintf(stderr, "ddhost: listening at %s\n", emupath(o.c.node).c_str());

	std::vector<emurequest> seen;
	int status = 0;
	if (o.door) {
		pid_t pid = startdoor(o);
		doorpid = pid;
		status = servedoor(o, lfd, log, pid, &seen);
		doorpid = 0;
	} else {
		serveonly(o, lfd, log, &seen);
	}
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
