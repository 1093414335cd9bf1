// ddhost: a stand-in for the host BBS on one node. It listens at the
// node's door socket, answers the door's requests and logs each one;
// given a command after "--", it starts that door itself and ends with
// the door's exit status.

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

static void usage()
{
	fputs("usage: ddhost [-s CODE=TEXT] [-i CODE=N] [-l CODE=N] [-a "
	      "REQ.FIELD=VALUE]\n"
	      "              [-f VALUES] [-o LOG] [-u FILE] [--console]\n"
	      "              [--close-at K] [--short-at K[:LEN]] [--noterm-at "
	      "K]\n"
	      "              [--split-at K] [--slow MS] [--user NAME] "
	      "[--keep]\n"
	      "              NODE [-- DOOR [ARG...]]\n",
	    stderr);
	exit(2);
}

static void fatal(const char *what)
{
	fprintf(stderr, "ddhost: %s\n", what);
	exit(2);
}

static long number(const char *s)
{
	char *end;
	errno = 0;
	long long v = strtoll(s, &end, 0);
	if (errno || end == s || *end)
		fatal("bad number");
	return (long)v;
}

// "CODE=VALUE": the code, and the value's text in *rest.
static int codeof(const char *arg, const char **rest)
{
	const char *eq = strchr(arg, '=');
	if (!eq)
		usage();
	std::string code(arg, eq);
	*rest = eq + 1;
	return (int)number(code.c_str());
}

// "REQ.FIELD=VALUE": what the answer to numbered request REQ carries in
// FIELD, one of data1, data2, ldata and str.
static void scriptanswer(emucfg *c, const char *arg)
{
	const char *dot = strchr(arg, '.');
	const char *eq = dot ? strchr(dot, '=') : nullptr;
	if (!eq)
		usage();
	int req = (int)number(std::string(arg, dot).c_str());
	if (!emunumbered(req))
		fatal(("answers are scripted for requests " +
		    std::to_string(DD_CLOSE) + " to " +
		    std::to_string(DD_LASTREQUEST))
			  .c_str());
	std::string field(dot + 1, eq);
	const char *v = eq + 1;
	emuanswer &a = c->answers[req];
	if (field == "data1") {
		a.hasdata1 = true;
		a.data1 = (int32_t)number(v);
	} else if (field == "data2") {
		a.hasdata2 = true;
		a.data2 = (int32_t)number(v);
	} else if (field == "ldata") {
		a.hasldata = true;
		a.ldata = strtoll(v, nullptr, 0);
	} else if (field == "str") {
		a.hasstr = true;
		a.str = v;
	} else {
		fatal("fields are data1, data2, ldata and str");
	}
}

// "s CODE=TEXT", "i CODE=N" or "l CODE=N" on each line: string, int and
// 64-bit values; blank lines and lines beginning with "#" are skipped.
static void readvalues(emucfg *c, const char *path)
{
	FILE *f = fopen(path, "r");
	if (!f)
		fatal((std::string(path) + ": " + strerror(errno)).c_str());
	char line[1024];
	int n = 0;
	while (fgets(line, sizeof line, f)) {
		n++;
		line[strcspn(line, "\r\n")] = '\0';
		if (!line[0] || line[0] == '#')
			continue;
		const char *rest;
		if (strlen(line) < 3 || line[1] != ' ')
			fatal((std::string(path) + ":" + std::to_string(n) +
			    ": expected s, i or l, a blank and CODE=VALUE")
				  .c_str());
		int code = codeof(line + 2, &rest);
		if (line[0] == 's')
			c->strvals[code] = rest;
		else if (line[0] == 'i')
			c->intvals[code] = (int32_t)number(rest);
		else if (line[0] == 'l')
			c->lintvals[code] = strtoll(rest, nullptr, 0);
		else
			fatal((std::string(path) + ":" + std::to_string(n) +
			    ": expected s, i or l")
				  .c_str());
	}
	fclose(f);
}

// The transcript of a console session.
static void writelog(const char *path, const std::vector<emurequest> &seen)
{
	FILE *f = fopen(path, "w");
	if (!f)
		fatal(strerror(errno));
	for (const emurequest &r : seen)
		fprintf(f, "host: %s\n", emudescribe(r).c_str());
	if (fclose(f) != 0)
		fatal(strerror(errno));
	fprintf(stderr, "ddhost: transcript in %s\n", path);
}

// The user's screen: the text of every sendstring request, in order.
static void writeuser(const char *path, const std::vector<emurequest> &seen)
{
	if (!path)
		return;
	FILE *f = fopen(path, "w");
	if (!f)
		fatal(strerror(errno));
	for (const emurequest &r : seen)
		if (r.req.command == DD_SENDSTRING)
			fwrite(r.req.str, 1, strnlen(r.req.str, DD_STRSIZE), f);
	if (fclose(f) != 0)
		fatal(strerror(errno));
}

// Everything the command line says.
struct options {
	emucfg c;
	const char *logpath = nullptr;  // the log, when not standard output
	const char *userpath = nullptr; // the text the user was sent
	bool keep = false;              // serve door after door
	char **door = nullptr;          // the door to start, if any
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
		oconsole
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
	    {"help", no_argument, nullptr, 'h'},
	    {nullptr, 0, nullptr, 0},
	};
	options o;
	emucfg &c = o.c;
	const char *rest;
	int ch;
	while ((ch = getopt_long(argc, argv, "+s:i:l:a:f:o:u:h", longs,
		    nullptr)) != -1) {
		switch (ch) {
		case 's': {
			int code = codeof(optarg, &rest);
			c.strvals[code] = rest;
			break;
		}
		case 'i': {
			int code = codeof(optarg, &rest);
			c.intvals[code] = (int32_t)number(rest);
			break;
		}
		case 'l': {
			int code = codeof(optarg, &rest);
			c.lintvals[code] = strtoll(rest, nullptr, 0);
			break;
		}
		case 'o': o.logpath = optarg; break;
		case 'a': scriptanswer(&c, optarg); break;
		case 'u': o.userpath = optarg; break;
		case oclose: c.closeat = (int)number(optarg); break;
		case oshort: {
			std::string k = optarg;
			size_t colon = k.find(':');
			if (colon != std::string::npos) {
				c.shortlen = (int)number(k.c_str() + colon + 1);
				k.resize(colon);
			}
			c.shortat = (int)number(k.c_str());
			break;
		}
		case onoterm: c.notermat = (int)number(optarg); break;
		case osplit: c.splitat = (int)number(optarg); break;
		case oslow: c.slowms = (int)number(optarg); break;
		case okeep: o.keep = true; break;
		case oconsole: c.console = true; break;
		case 'f': readvalues(&c, optarg); break;
		case ouser: {
			passwd *pw = getpwnam(optarg);
			if (!pw)
				fatal("no such user");
			c.uid = (long)pw->pw_uid;
			break;
		}
		default: usage();
		}
	}
	if (optind >= argc)
		usage();
	c.node = argv[optind++];
	// The console keeps the terminal for the door's screen: the log is
	// written when the door is done.
	if (c.console && !o.logpath)
		o.logpath = "ddhost.log";
	if (optind < argc) {
		if (strcmp(argv[optind], "--") == 0)
			optind++;
		if (optind >= argc)
			usage();
		o.door = argv + optind;
	}
	return o;
}

// No door to start: serve whichever door connects (every one, with
// --keep).
static int serveonly(const options &o, int lfd, FILE *log)
{
	std::vector<emurequest> seen;
	while (o.keep)
		emuserve(lfd, o.c, log, nullptr);
	emuserve(lfd, o.c, log, &seen);
	unlink(emupath(o.c.node).c_str());
	writeuser(o.userpath, seen);
	return 0;
}

// Starts the door on the node; returns its pid.
static pid_t startdoor(const options &o)
{
	pid_t pid = fork();
	if (pid < 0)
		fatal(strerror(errno));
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
		if (pr > 0) {
			emuserve(lfd, o.c, log, seen);
			break;
		}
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
	FILE *log = stdout;
	if (o.c.console)
		log = nullptr;
	else if (o.logpath && !(log = fopen(o.logpath, "w")))
		fatal(strerror(errno));

	std::string err;
	int lfd = emulisten(o.c, &err);
	if (lfd < 0)
		fatal(err.c_str());
	fprintf(stderr, "ddhost: listening at %s\n", emupath(o.c.node).c_str());
	if (!o.door)
		return serveonly(o, lfd, log);

	std::vector<emurequest> seen;
	int status = servedoor(o, lfd, log, startdoor(o), &seen);
	unlink(emupath(o.c.node).c_str());
	writeuser(o.userpath, seen);
	if (o.c.console)
		writelog(o.logpath, seen);
	if (log && log != stdout)
		fclose(log);
	return doorstatus(status);
}
