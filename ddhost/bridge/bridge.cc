#include "bridge.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

#include "io.h"
#include "rows.h"

constexpr bridgeend bridgeends[] = {
    {userstays, 0, "", ""},
    {userdropped, 96, "the caller's connection ended", ""},
    {useridle, 97,
	"the caller was idle (no key came, or the door's text was not "
	"taken) for the idle time",
	"\r\n\r\nNo key for %d seconds: the door has closed.\r\n"},
    {usertime, 98, "the caller's time is up",
	"\r\n\r\nYour time is up: the door has closed.\r\n"},
    {userflooded, 99,
	"the caller sent a prompt too many keys without an "
	"Enter and is dropped",
	"\r\n\r\nToo many keys without an Enter: the door has closed.\r\n"},
};
// Other files see the table only as an array of unknown size, where sizeof does not work, so the
// count is exported with it.
const int nbridgeends = sizeof bridgeends / sizeof bridgeends[0];

static_assert(rowsbyid(bridgeends, &bridgeend::cause, usercauses),
    "every cause has its row in bridgeends, in the order of usercause");

constexpr echorow echoes[echocount] = {
    {echoserver, "server", tnkeep, true,
	"the BBS's server, as it set the session up: ddhost echoes at a "
	"prompt and negotiates nothing (the default)."},
    {echoclient, "client", tnkeep, false,
	"the caller's client: ddhost echoes nothing."},
    {echonegotiate, "negotiate", tnnegotiate, true,
	"ddhost itself, which negotiates its echo and takes it back at the "
	"end."},
};

constexpr stdiorow stdios[stdiocount] = {
    {stdioauto, "auto",
	"a TCP socket there is read as a telnet session, as a telnet socket "
	"the drop file names, and anything else as raw bytes (the "
	"default)."},
    {stdiotelnet, "telnet", "as a telnet session, whatever they are."},
    {stdioraw, "raw", "as raw bytes, whatever they are."},
};

static_assert(rowsbyid(echoes, &echorow::echo, echocount) &&
	everyrow(echoes, [](const echorow &r) { return *r.word; }) &&
	rowsbyid(stdios, &stdiorow::stdio, stdiocount) &&
	everyrow(stdios, [](const stdiorow &r) { return *r.word; }),
    "one row with a word for each way of --echo and of --stdio, in the "
    "order of bridgeecho and bridgestdio");

const bridgeend &bridgeendof(usercause c)
{
	return bridgeends[c];
}

// Whether descriptor fd is open and what it is; "line: what" when it is
// not the socket a telnet caller needs.
static bool telnetsocket(int fd, std::string *why)
{
	// The tests go from open to socket to stream, so *why names the first one that fails; it is
	// left alone on success.
	struct stat st;
	int type = 0;
	socklen_t len = sizeof type;
	if (fstat(fd, &st) < 0)
		*why = "descriptor " + std::to_string(fd) +
		    " is not open: the BBS must pass its socket to the door";
	else if (!S_ISSOCK(st.st_mode))
		*why = "descriptor " + std::to_string(fd) + " is not a socket";
	else if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len) < 0 ||
	    type != SOCK_STREAM)
		*why = "descriptor " + std::to_string(fd) +
		    " is not a stream socket";
	else
		return true;
	return false;
}

// Whether fd is a TCP socket (a stream of the internet's families): a
// BBS that hands its caller's telnet connection on as standard input
// and output.
static bool tcpsocket(int fd)
{
	int domain = 0, type = 0;
	socklen_t len = sizeof domain, tlen = sizeof type;
	return getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &len) == 0 &&
	    getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &tlen) == 0 &&
	    type == SOCK_STREAM && (domain == AF_INET || domain == AF_INET6);
}

// Sets up a telnet caller on in and out, a socket: urgent data in line,
// each write sent at once. False with *err.
static bool telnetcaller(emuuser *u, int in, int out, bridgeecho echo,
    const std::string &path, std::string *err)
{
	// A client's synch sends its IAC as urgent data: kept in line, it
	// goes through the decoder instead of 0xF2 alone as a key. The
	// door's text, its prompt and the echo are written in pieces: none
	// waits for the caller's acknowledgement.
	if (!useroobinline(in) || !usernodelay(in)) {
		*err = path + ": descriptor " + std::to_string(in) + ": " +
		    strerror(errno);
		return false;
	}
	userstart(u, in, out, echoes[echo].mode);
	userpeek(u);
	u->echo = echoes[echo].echoes;
	struct stat a, b;
	u->socket = in == out ||
	    (fstat(in, &a) == 0 && fstat(out, &b) == 0 &&
		a.st_dev == b.st_dev && a.st_ino == b.st_ino);
	return true;
}

// A remote caller's limits: the time left from now, idle seconds for a
// key (0: no limit).
static void callerlimits(bridge *b, int idle)
{
	emuuser &u = b->user;
	const dropfile &d = b->drop;
	u.notes = -1; // the status texts are the sysop's, in the log
	u.remote = true;
	u.names = {d.realname, d.alias};
	u.pagelines = (int)d.screenlines;
	u.endat = dropunlimited(d) ? 0 : dd_nowms() + d.seconds * 1000;
	u.idlems = idle * 1000LL;
	b->idle = idle;
}

void bridgenamed(bridge *b, const std::string &name)
{
	b->drop.realname = name;
	b->user.names = {name, b->drop.alias};
}

bool bridgeopen(const std::string &path, dropformat f, int idle,
    bridgeecho echo, bridgestdio stdio, bridge *b, std::string *err)
{
	b->path = path;
	if (!dropread(path, f, &b->drop, err))
		return false;
	const dropfile &d = b->drop;
	auto where = [&](int line) {
		return path + ":" + std::to_string(line) + ": ";
	};
	emuuser &u = b->user;
	std::string why;
	int commline = droplineof(d.format, &dropfile::comm);
	if (d.comm == dropserial) {
		*err = where(commline) +
		    "a serial caller, which the bridge cannot serve (comm "
		    "type 1, or a port past COM4:)";
		return false;
	}
	if (d.comm == droptelnet) {
		int fd = (int)d.handle;
		if (!telnetsocket(fd, &why)) {
			*err = where(droplineof(d.format, &dropfile::handle)) +
			    why;
			return false;
		}
		// The door must not inherit the caller's socket.
		fcntl(fd, F_SETFD, FD_CLOEXEC);
		if (!telnetcaller(&u, fd, fd, echo, path, err))
			return false;
	} else if (stdio != stdioraw && tcpsocket(0)) {
		// The caller's telnet connection as standard input and output,
		// as inetd hands one on.
		if (!telnetcaller(&u, 0, 1, echo, path, err))
			return false;
	} else {
		for (int fd : {0, 1}) {
			struct stat st;
			if (fstat(fd, &st) < 0) {
				*err = where(commline) +
				    "a local caller, but " +
				    (fd ? "standard output"
					: "standard input") +
				    " is not open";
				return false;
			}
		}
		// Keys are the caller's: none makes a signal, none is echoed
		// but by the prompt.
		if (isatty(0) && !userraw(0, false)) {
			*err =
			    std::string("standard input: ") + strerror(errno);
			return false;
		}
		int in = usernonblocking(0), out = usernonblocking(1);
		if (in < 0 || out < 0) {
			*err = std::string("standard input and output: ") +
			    strerror(errno);
			userrestore();
			return false;
		}
		// A telnet session on a stream that is no TCP socket only
		// when the sysop says so.
		userstart(&u, in, out,
		    stdio != stdiotelnet ? tnplain : echoes[echo].mode);
		// A socket there (--stdio raw, or not TCP) keeps what the
		// door does not take, as a telnet caller's does.
		struct stat st;
		if (fstat(in, &st) == 0 && S_ISSOCK(st.st_mode))
			userpeek(&u);
		u.echo = stdio != stdiotelnet || echoes[echo].echoes;
	}
	callerlimits(b, idle);
	return true;
}

bool bridgetelnet(const std::string &server, int fd, const std::string &peer,
    int minutes, int idle, bridge *b, std::string *err)
{
	b->path = server;
	b->peer = peer;
	dropfile &d = b->drop;
	d.comm = droptelnet;
	d.handle = fd;
	d.minutes = minutes ? minutes : dropnolimit;
	d.seconds = d.minutes * 60;
	if (!telnetcaller(&b->user, fd, fd, echonegotiate,
		"telnet from " + peer, err))
		return false;
	callerlimits(b, idle);
	return true;
}

void bridgeclose(bridge *b)
{
	usertakeback(&b->user, dd_nowms() + bridgeclosems);
}

bool bridgevalues(const bridge &b, emucfg *c, std::string *err)
{
	const dropfile &d = b.drop;
	// emplace leaves a key that is already there, which is how a value from the command line wins
	// over the drop file's.
	c->strvals.emplace(103, d.realname.empty() ? d.alias : d.realname);
	c->strvals.emplace(104, d.location);
	// Node 0 counts as none: a DORINFO name without a number and a CHAIN.TXT both end up with it.
	if (c->node.empty() && d.node == 0) {
		const dropkind &k = dropkindof(d.format);
		int line = droplineof(d.format, &dropfile::node);
		// Without a line of it, only a format's name can give it.
		std::string where = " names none";
		if (line)
			where = " line " + std::to_string(line);
		else if (k.finish)
			where = ": its name";
		*err = b.path + ": no node in it (" + k.name + where +
		    "): give NODE before \"--\"";
		return false;
	}
	if (c->node.empty())
		c->node = std::to_string(d.node);
	return true;
}

// What /proc says of a process: its state, its parent and its session.
struct procstat {
	char state = 0; // 0: no such process
	pid_t ppid = 0;
	pid_t sid = 0;
};

static procstat procstatof(pid_t pid)
{
	procstat p;
	std::string path = "/proc/" + std::to_string(pid) + "/stat";
	int fd = dd_openregular(path.c_str(), O_RDONLY, 0);
	if (fd < 0)
		return p;
	char buf[512];
	ssize_t n = dd_readall(fd, buf, sizeof buf - 1);
	close(fd);
	if (n <= 0)
		return p;
	// "pid (name) state ppid pgrp session ...": the name may hold
	// anything.
	buf[n] = '\0';
	char *end = strrchr(buf, ')');
	int pgrp = 0;
	if (end &&
	    sscanf(end + 1, " %c %d %d %d", &p.state, &p.ppid, &pgrp, &p.sid) !=
		4)
		p = procstat();
	return p;
}

// The parent of process pid, or 0.
static pid_t parentof(pid_t pid)
{
	return procstatof(pid).ppid;
}

// Tests pid itself first, so a process counts as its own descendant, then climbs through parentof
// until from is met. A 0, for a process that is gone or has no parent, ends the climb; the 64
// tests reach 63 levels above pid.
bool bridgedescends(pid_t pid, pid_t from)
{
	// A chain of processes longer than this is not the door's.
	for (int i = 0; i < 64 && pid > 0; i++, pid = parentof(pid))
		if (pid == from)
			return true;
	return false;
}

bool bridgeadmit(int fd, pid_t door, std::string *why)
{
	// The kernel noted these ids when the connection was made; the peer sends nothing for it.
	ucred cr;
	socklen_t len = sizeof cr;
	if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cr, &len) < 0) {
		*why = std::string("no peer credentials: ") + strerror(errno);
		return false;
	}
	std::string who =
	    "pid " + std::to_string(cr.pid) + " uid " + std::to_string(cr.uid);
	if (cr.uid != geteuid())
		*why = who + ": not the bridge's own user";
	else if (!bridgedescends(cr.pid, door))
		*why = who + ": not the door nor a process it started";
	else
		return true;
	return false;
}

// Tells the caller (unless gone) why the session was cut.
static void tellcut(bridge *b, emuwait *w)
{
	const bridgeend &e = bridgeendof(b->user.cause);
	if (*e.tell && !b->user.gone) {
		std::string line = e.tell;
		size_t at = line.find("%d");
		if (at != std::string::npos)
			line.replace(at, 2, std::to_string(b->idle));
		// One try, without a wait: the session is over.
		usersend(&b->user, line, w);
	}
}

void bridgecut(bridge *b, emuwait *w, FILE *log)
{
	tellcut(b, w);
	if (log) {
		fprintf(log, "bridge: %s: link closed\n",
		    bridgeendof(b->user.cause).why);
		fflush(log);
	}
}

bool bridgeaskname(bridge *b, emucfg *c, emuwait *w, FILE *log)
{
	if (!b->askname)
		return true;
	std::string name =
	    userask(&b->user, bridgenameprompt, bridgenamemax, w);
	size_t from = name.find_first_not_of(' ');
	name = from == std::string::npos
	    ? ""
	    : name.substr(from, name.find_last_not_of(' ') + 1 - from);
	std::string why;
	if (w->cut) {
		tellcut(b, w);
		why = bridgeendof(b->user.cause).why;
	} else if (name.empty()) {
		usersend(&b->user, "No name, no door: goodbye.\r\n", w);
		why = "the caller gave no name";
	} else {
		b->askname = false;
		bridgenamed(b, name);
		c->strvals[103] = name;
		if (log)
			fprintf(log, "bridge: the caller is %s\n",
			    dd_quote(name).c_str());
		return true;
	}
	b->nodoor = true;
	if (log)
		fprintf(log, "bridge: %s: no door\n", why.c_str());
	return false;
}

void bridgehangup(bridge *b)
{
	emuuser &u = b->user;
	long long until = dd_nowms() + bridgeclosems;
	if (!u.gone) {
		// The session is over: none of the caller's limits holds now.
		u.endat = u.idlems = 0;
		emuwait w;
		w.until = until;
		usersend(&u, "", &w);
	}
	// The end follows the text; a close with the caller's bytes unread
	// would reset the connection, and the text could be lost with it.
	shutdown(u.in, SHUT_WR);
	for (;;) {
		long long left = until - dd_nowms();
		pollfd pf = {u.in, POLLIN, 0};
		if (left <= 0 || poll(&pf, 1, (int)left) == 0)
			break;
		char buf[4096];
		ssize_t n = recv(u.in, buf, sizeof buf, MSG_DONTWAIT);
		if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR))
			break;
	}
	close(u.in);
}

void bridgedoorargs(char **door, const std::string &node)
{
	// Static because the door's argument array keeps pointing into it after the return; a second
	// call would change the text under arguments set by the first. Only an argument that is
	// exactly {node} is replaced, not one that contains it.
	static std::string given;
	given = node;
	for (char **a = door; *a; a++)
		if (strcmp(*a, "{node}") == 0)
			*a = given.data();
}

void bridgelogstart(const bridge &b, const std::string &node, const char *door,
    FILE *log)
{
	if (!log)
		return;
	const dropfile &d = b.drop;
	std::string conn = !b.peer.empty() ? "telnet from " + b.peer
	    : d.comm == droptelnet
	    ? "telnet on descriptor " + std::to_string(d.handle)
	    : "standard input and output";
	std::string who = b.askname
	    ? "a caller to be asked their name"
	    : "caller " + dd_quote(d.realname.empty() ? d.alias : d.realname);
	std::string left = dropunlimited(d)
	    ? "no time limit"
	    : std::to_string(d.seconds) + " seconds left";
	fprintf(log, "bridge: %s: %s, %s, %s, node %s, door %s\n",
	    b.path.c_str(), who.c_str(), conn.c_str(), left.c_str(),
	    node.c_str(), dd_quote(door).c_str());
	fflush(log);
}

void bridgenotes(bridge *b, FILE *log)
{
	if (log)
		b->user.note = [log](const std::string &line) {
			fprintf(log, "bridge: %s\n", line.c_str());
			fflush(log);
		};
}

void bridgecharset(bridge *b, charset cs, emuwait *w, FILE *log)
{
	std::string why;
	cs = userchoose(&b->user, cs, bridgeprobems, w, &why);
	if (!why.empty())
		why = " (" + why + ")";
	if (log && *charsets[cs].logged)
		fprintf(log, "bridge: the caller's terminal is %s%s\n",
		    charsets[cs].logged, why.c_str());
}

void bridgelogkeys(const bridge &b, FILE *log, bool keys)
{
	long c = b.user.lost;
	if (!log || !c)
		return;
	char what[64];
	if (c < 0)
		snprintf(what, sizeof what, "bytes of no UTF-8 character");
	else if (keys)
		snprintf(what, sizeof what,
		    "characters CP437 has not (the first U+%04lX)", c);
	else
		snprintf(what, sizeof what, "characters CP437 has not");
	fprintf(log, "bridge: the caller typed %s; the door got \"?\"\n", what);
}

int bridgedoorpipe(bridge *b)
{
	int p[2];
	if (pipe2(p, O_CLOEXEC) < 0)
		return -1;
	fcntl(p[0], F_SETFL, O_NONBLOCK);
	b->doorout = p[0];
	return p[1];
}

// One line of the door's, as the log shows it.
static void doorline(FILE *log, std::string_view line)
{
	fprintf(log, "door: %s\n", dd_escape(line, true).c_str());
}

// Reads what the door has written; at its end (or, with all, once
// nothing more is there) the line it did not end too, and the pipe is
// closed.
static void doorread(bridge *b, FILE *log, bool all)
{
	char buf[4096];
	for (;;) {
		ssize_t n = read(b->doorout, buf, sizeof buf);
		if (n < 0 && errno == EINTR)
			continue;
		if (n > 0) {
			std::string &l = b->doorline;
			for (ssize_t i = 0; i < n; i++) {
				if (buf[i] == '\n') {
					doorline(log, l);
					l.clear();
					continue;
				}
				l += buf[i];
				if (l.size() >= bridgedoorlinemax) {
					doorline(log, l);
					l.clear();
				}
			}
			continue;
		}
		if (n < 0 && !all && (errno == EAGAIN || errno == EWOULDBLOCK))
			break;
		if (!b->doorline.empty())
			doorline(log, b->doorline);
		b->doorline.clear();
		close(b->doorout);
		b->doorout = -1;
		break;
	}
	fflush(log);
}

void bridgedoorreading(bridge *b, emuwait *w, FILE *log)
{
	if (b->doorout < 0 || !log)
		return;
	w->out = {b->doorout, POLLIN, 0};
	w->onout = [b, w, log] {
		doorread(b, log, false);
		if (b->doorout < 0)
			w->out.fd = -1;
	};
}

void bridgedoordrain(bridge *b, FILE *log)
{
	if (b->doorout >= 0 && log)
		doorread(b, log, true);
	if (b->doorout >= 0)
		close(b->doorout);
	b->doorout = -1;
}

void bridgeadopt()
{
	// Without this, orphans would go to init or another subreaper above, and children() would not
	// list them.
	prctl(PR_SET_CHILD_SUBREAPER, 1);
}

// On true the caller still owns fd; on false it has been closed here and must not be used again.
bool bridgeadmitted(int fd, pid_t door, FILE *log)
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

void bridgerefusing(emuwait *w, int lfd, FILE *log)
{
	emurefusing(w, lfd, log, "bridge", "the door's session runs");
}

// The children of this process, as /proc tells: the whole list, however
// long, so that no number is cut short.
static std::vector<pid_t> children()
{
	std::string path =
	    "/proc/self/task/" + std::to_string(getpid()) + "/children";
	std::vector<pid_t> v;
	int fd = dd_openregular(path.c_str(), O_RDONLY, 0);
	if (fd < 0)
		return v;
	std::string list;
	char buf[4096];
	ssize_t n;
	while ((n = dd_readall(fd, buf, sizeof buf)) > 0)
		list.append(buf, (size_t)n);
	close(fd);
	for (const char *p = list.c_str(); *p;) {
		char *end;
		long pid = strtol(p, &end, 10);
		if (end == p)
			break;
		v.push_back((pid_t)pid);
		p = end;
	}
	return v;
}

void bridgeendsession(pid_t door)
{
	kill(-door, SIGKILL);
	long long until = dd_nowms() + 2000;
	for (;;) {
		int st;
		while (waitpid(-1, &st, WNOHANG) > 0)
			;
		std::vector<pid_t> left = children();
		if (left.empty() || dd_nowms() >= until)
			break;
		for (pid_t p : left)
			kill(p, SIGKILL);
		usleep(1000);
	}
}

// The processes of the door's session that have not ended, but the
// caller, the session's keeper: while it lives, the number is the
// session's and no other process's.
static std::vector<pid_t> sessionleft(pid_t door)
{
	std::vector<pid_t> v;
	DIR *d = opendir("/proc");
	if (!d)
		return v;
	while (dirent *e = readdir(d)) {
		char *end;
		long pid = strtol(e->d_name, &end, 10);
		if (end == e->d_name || *end || pid <= 0)
			continue;
		procstat p = procstatof((pid_t)pid);
		if (p.state && p.state != 'Z' && p.sid == door &&
		    pid != getpid())
			v.push_back((pid_t)pid);
	}
	closedir(d);
	return v;
}

// Signals every process of the door's session but the caller: false
// once none is left.
static bool signalsession(pid_t door, int sig)
{
	std::vector<pid_t> left = sessionleft(door);
	for (pid_t p : left)
		kill(p, sig);
	return !left.empty();
}

void bridgekillsession(pid_t door, int gracems, int output)
{
	// Its process group first: all of it at once, the shell and what it
	// started alike (the caller blocks SIGTERM).
	kill(-door, SIGTERM);
	signalsession(door, SIGTERM);
	long long until = dd_nowms() + gracems;
	while (!sessionleft(door).empty() && dd_nowms() < until) {
		char buf[4096];
		while (output >= 0 && read(output, buf, sizeof buf) > 0)
			;
		usleep(10000);
	}
	// Each by its number, again while any is left: one may have started
	// another meanwhile.
	for (int i = 0; i < 100 && signalsession(door, SIGKILL); i++)
		usleep(1000);
}

int bridgestatus(const bridge &b, int doorexit)
{
	// A door that ended by itself passes its own status on; an idle caller gives 97 whatever the
	// door returned.
	return b.user.cause == userstays ? doorexit
					 : bridgeendof(b.user.cause).status;
}
