#include "nimbrel.h"

#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "archive.h"
#include "io.h"
#include "config.h"
#include "linelist.h"
#include "random.h"
#include "upload.h"
#include "ziprun.h"

static const char usage1[] = "what? you need .help\n";
static const char usage2[] =
    "bnimbrel <node> <cfgfile> <- would be a good idea!\n";

void fatal(int status, doorlink *d)
{
	printf("%s\n", exitmessage(status));
	if (status == exitnocfg && d)
		dd_close(d);
	exit(status);
}

// Ends the process as the signal sig ends it, now that the door has left
// nothing of its own: the host's shell sees 128 + sig, not a success.
[[noreturn]] static void endbysignal(int sig)
{
	fflush(stdout);
	signal(sig, SIG_DFL);
	sigset_t set;
	sigemptyset(&set);
	sigaddset(&set, sig);
	sigprocmask(SIG_UNBLOCK, &set, nullptr);
	raise(sig);
	_exit(128 + sig);
}

// Why the link was refused: a socket the door may not connect to, or a
// host of another user, which the door does not talk to.
static std::string refusal(const std::string &path)
{
	if (access(path.c_str(), W_OK) == 0)
		return " (the host runs as another user: the door talks only "
		       "to "
		       "a host of its own user or root)";
	struct stat st;
	if (lstat(path.c_str(), &st) < 0)
		return "";
	char buf[256];
	int n = snprintf(buf, sizeof buf,
	    " (the socket belongs to uid %u, mode %04o; this door runs as uid "
	    "%u: the host must run as that user or as root, and let it "
	    "connect, as ddhost does with --user)",
	    (unsigned)st.st_uid, (unsigned)(st.st_mode & 07777),
	    (unsigned)geteuid());
	return n > 0 && (size_t)n < sizeof buf ? buf : "";
}

// The second line of a configuration the door stops on, on standard
// error for the sysop: the path, what is wrong, and where to look.
static void cfgwhy(const char *path, const std::string &what)
{
	std::string p = dd_escape(path, true);
	fprintf(stderr, "bnimbrel: %s: %s; bnimbrel-check %s shows more\n",
	    p.c_str(), what.c_str(), p.c_str());
}

static std::string unopened(const char *path, int err)
{
	return std::string("cannot be opened: ") +
	    (err == EINVAL ? "it is " : "") + dd_openwhy(err, path, true);
}

static std::string unclosed(const cfgend &end)
{
	if (end.slot < slotintro)
		return "the file ends at line " + std::to_string(end.slot + 1) +
		    " of its header (" + cfgslots[end.slot].name + ")";
	if (end.slot == slotcount - 1 && end.endline)
		return "the fifth end line has no line end";
	return "section " + std::to_string(end.slot - slotintro + 1) +
	    " is not closed: the file ends before a line beginning with "
	    "\"~\"";
}

int doorrun(int argc, char **argv)
{
	if (argc != 3) {
		fputs(usage1, stdout);
		fputs(usage2, stdout);
		return exitusage;
	}
	// The host's dispositions are not the door's: a file too large must
	// fail with EFBIG, so that the partial file is removed and the run
	// goes on to its close request; and zip's end must be waited for,
	// which an ignored SIGCHLD would hide.
	signal(SIGXFSZ, SIG_IGN);
	signal(SIGCHLD, SIG_DFL);
	const char *node = argv[1];
	doorlink *d = dd_initdoor(node);
	if (!d) {
		int err = errno;
		std::string path = std::string(DD_SOCKPREFIX) + node;
		printf("bnimbrel: cannot reach the host at %s: %s%s\n",
		    path.c_str(), strerror(err),
		    err == EACCES ? refusal(path).c_str() : "");
		return exitnohost;
	}
	initrand();
	dd_changestatus(d, "Nimbrel: Loading");
	macroblock *mb = getmacros(d, node);
	if (iszipname(mb->fn)) {
		doorconf dc;
		cfgend end;
		cfgresult r = readconfig(&dc, argv[2], mb, &end);
		if (r == cfgmissing) {
			cfgwhy(argv[2], unopened(argv[2], errno));
			fatal(exitnocfg, d);
		}
		if (r == cfgbroken) {
			cfgwhy(argv[2], unclosed(end));
			fatal(exitbadcfg, d);
		}
		showreverse(dc.intro, d);
		addresult a = parseconfig(&dc, d, mb);
		freeconf(&dc);
		if (a == addnochild)
			fatal(exitfork, d);
		if (a == addsignal)
			endbysignal(stopsignal);
	}
	delete mb;
	int r = dd_close(d);
	// The socket stays open until the process ends, as the host expects.
	free(d);
	return r;
}
