/*
 * Turns ddhost's command line into one options record, or ends the program with a message.
 * parseargs walks the options with getopt_long, storing values, scripted answers and faults in the
 * nested emucfg as they come, so a later setting for the same code replaces an earlier one,
 * whether it came from an option or a values file. Once the options are read it sorts out the
 * node, the door command and the combinations that cannot go together. The helpers do not return
 * errors: they call fatal, which exits with status 2, so code after them can rely on well-formed
 * input.
 */
#include "options.h"

#include <errno.h>
#include <fcntl.h>
#include <getopt.h>
#include <pwd.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "io.h"
#include "version.h"

static const char usagetext[] =
    "usage: ddhost [-s CODE=TEXT] [-i CODE=N] [-l CODE=N] [-a "
    "REQ.FIELD=VALUE]\n"
    "              [-f VALUES] [-o LOG] [-u FILE] [--console]\n"
    "              [--record FILE | --expect FILE]\n"
    "              [--close-at K] [--short-at K[:LEN]] [--noterm-at K]\n"
    "              [--split-at K] [--slow MS] [--user NAME] [--keep]\n"
    "              NODE [-- DOOR [ARG...]]\n"
    "       ddhost --dropfile PATH [--dropformat door32|doorsys] "
    "[--idle SECONDS]\n"
    "              [--echo server|client|negotiate] [--log-keys]\n"
    "              [-s CODE=TEXT] [-i CODE=N] [-l CODE=N] [-o LOG]\n"
    "              [--record FILE | --expect FILE] [NODE] -- DOOR "
    "[ARG...]\n";

[[noreturn]] static void usage()
{
	fputs(usagetext, stderr);
	exit(2);
}

[[noreturn]] void fatal(const std::string &what)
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
	// Splits at the first "=", so the text may hold more of them: "105=a=b" gives code 105 and
	// "a=b". *rest points into arg and lives only as long as arg does.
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
	// The "=" is looked for after the first dot, so the value may hold dots and "=" of its own:
	// "3.str=a.b=c" gives request 3, field str and value "a.b=c".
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
	// Creates the entry on first use and finds it again later, so several -a options for one
	// request add up field by field. The has flags tell a field scripted as 0 or empty from one
	// not scripted.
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
	int fd = dd_openregular(path, O_RDONLY, 0);
	FILE *f = fd < 0 ? nullptr : fdopen(fd, "r");
	if (!f)
		fatal(std::string("-f: ") + path + ": " + strerror(errno));
	char line[1024];
	int n = 0;
	while (fgets(line, sizeof line, f)) {
		n++;
		// Cuts the line end in either form, LF or CR LF, so that a CR does not become part of a
		// text value.
		line[strcspn(line, "\r\n")] = '\0';
		if (!line[0] || line[0] == '#')
			continue;
		// Passed on as the option's name, so that errors from codeof and number point to the file
		// and line.
		std::string where = std::string(path) + ":" + std::to_string(n);
		const char *rest;
		// The length test comes first, so there is at least one character after the blank for
		// codeof to read. "i 105=1" passes and stores 1 under code 105 in intvals.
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
	// Closes fd as well, since fdopen handed it to the stream.
	fclose(f);
}

options parseargs(int argc, char **argv)
{
	enum {
		// Values from 256 up cannot collide with the letters of the short options, which
		// getopt_long returns in the same way.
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
		odropfile,
		odropformat,
		oidle,
		oecho,
		ologkeys,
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
	    {"dropfile", required_argument, nullptr, odropfile},
	    {"dropformat", required_argument, nullptr, odropformat},
	    {"idle", required_argument, nullptr, oidle},
	    {"echo", required_argument, nullptr, oecho},
	    {"log-keys", no_argument, nullptr, ologkeys},
	    {nullptr, 0, nullptr, 0},
	};
	options o;
	emucfg &c = o.c;
	const char *rest;
	const char *lastarg = nullptr; // the last option's argument
	int ch;
	// "+": the first word that is not an option, the node, ends them.
	while ((ch = getopt_long(argc, argv, "+s:i:l:a:f:o:u:h", longs,
		    nullptr)) != -1) {
		// Null after an option without an argument. Kept for the test below that tells a real "--"
		// from an option's argument spelled the same.
		lastarg = optarg;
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
			// emuserve counts requests from 1, so 1 stands for the first and 0 matches none; the
			// same holds for the other options that take a K.
			c.closeat = (int)number(optarg, "--close-at", optarg);
			break;
		case oshort: {
			std::string k = optarg;
			size_t colon = k.find(':');
			// "3:40" sets shortlen to 40 and cuts k down to "3" for shortat. LEN has to be read
			// before the cut, and without a colon shortlen keeps its default.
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
		case oconsole: o.console = true; break;
		case odropfile: o.dropfile = optarg; break;
		case odropformat:
			if (strcmp(optarg, "door32") == 0)
				o.dropfmt = dropdoor32;
			else if (strcmp(optarg, "doorsys") == 0)
				o.dropfmt = dropdoorsys;
			else
				fatal(std::string("--dropformat: door32 or "
						  "doorsys, not \"") +
				    optarg + "\"");
			break;
		case oidle: {
			long v = number(optarg, "--idle", optarg);
			// Checked while still a long, so a huge number cannot wrap into the range when it
			// becomes an int.
			if (v < 0 || v > 86400)
				fatal(std::string("--idle: seconds from 0 to "
						  "86400, not \"") +
				    optarg + "\"");
			o.idle = (int)v;
			break;
		}
		case oecho:
			if (strcmp(optarg, "server") == 0)
				o.echo = echoserver;
			else if (strcmp(optarg, "client") == 0)
				o.echo = echoclient;
			else if (strcmp(optarg, "negotiate") == 0)
				o.echo = echonegotiate;
			else
				fatal(std::string("--echo: server, client or "
						  "negotiate, not \"") +
				    optarg + "\"");
			break;
		case ologkeys: o.logkeys = true; break;
		case orecord: o.recordpath = optarg; break;
		case oexpect: o.expectpath = optarg; break;
		case 'f': readvalues(&c, optarg); break;
		case ouser: {
			passwd *pw = getpwnam(optarg);
			if (!pw)
				fatal(std::string("--user: no such user \"") +
				    optarg + "\"");
			// getpwnam's record may be overwritten by the next lookup, so what is needed is taken
			// from it at once.
			c.uid = (long)pw->pw_uid;
			c.gid = (long)pw->pw_gid;
			c.username = pw->pw_name;
			break;
		}
		case 'h':
			// Help that was asked for goes to standard output with status 0; usage, for a wrong
			// call, writes to standard error and exits with 2.
			fputs(usagetext, stdout);
			puts("See ddhost(1).");
			exit(0);
		case oversion:
			printf("ddhost (Nimbrel) %s\n", NIMBREL_VERSION);
			exit(0);
		default: usage();
		}
	}
	// getopt ends at "--" too: a bridge may leave the node to its drop
	// file.
	bool nonode = optind > 1 && strcmp(argv[optind - 1], "--") == 0 &&
	    argv[optind - 1] != lastarg;
	// Steps back onto the "--" so that the checks below find it where it would stand after a node.
	// With "ddhost --dropfile P -- DOOR", optind goes from 4 to 3 and the node keeps its default.
	if (o.dropfile && nonode)
		optind--;
	else if (optind >= argc)
		usage();
	else
		c.node = argv[optind++];
	// Combinations are checked only after the whole line is read, so the order of the options does
	// not matter.
	if (o.dropfile) {
		if (o.keep || o.console)
			fatal(std::string(o.keep ? "--keep" : "--console") +
			    " and --dropfile: a bridge serves its own door "
			    "for its caller");
		if (optind >= argc || strcmp(argv[optind], "--") != 0)
			fatal("--dropfile needs the door to start: ddhost "
			      "--dropfile PATH [NODE] -- DOOR ...");
	}
	// A recording or comparison covers the session of a single door, which --keep would go beyond.
	if ((o.recordpath || o.expectpath) && o.keep)
		fatal("--record and --expect take one door, not --keep");
	if (o.recordpath && o.expectpath)
		fatal("--record and --expect: one at a time");
	// The console keeps the terminal for the door's screen: the log is
	// written when the door is done.
	if (o.console && !o.logpath)
		o.logpath = "ddhost.log";
	if (optind < argc) {
		if (strcmp(argv[optind], "--") != 0)
			fatal(
			    std::string("the door command must follow \"--\": "
					"ddhost NODE -- ") +
			    argv[optind] + " ...");
		// Moves past the "--" and makes sure that a command follows it.
		if (++optind >= argc)
			fatal("no door command after \"--\"");
		// Points into argv, whose closing null pointer thus ends the door's argument list as well.
		o.door = argv + optind;
	}
	return o;
}
