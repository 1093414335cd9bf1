/*
 * Gives tests their scratch directories, node names, host peers in threads, and child programs
 * with a bounded wait. A peer listens before its constructor returns, so a door can connect at
 * once; what its thread records is read after a join. A child's arguments and environment are
 * built before the fork, then the child sets itself up and execs, while the parent reads its
 * output to the end and reaps it. A wait that runs out fails the running test and kills a child it
 * was waiting for, so a hang becomes an ordinary failure.
 */
#include "testutil.h"

#include <signal.h>

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <ftw.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <linux/sockios.h>

#include <gtest/gtest.h>

#include "io.h"

#include <algorithm>
#include <atomic>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <tuple>

tmpdir::tmpdir()
{
	// mkdtemp writes the chosen name over the X's, so this must be a writable array.
	char tpl[] = "/tmp/nimbrel-test-XXXXXX";
	if (!mkdtemp(tpl))
		throw std::runtime_error("mkdtemp");
	path = tpl;
}

static int rmone(const char *p, const struct stat *, int, FTW *)
{
	return remove(p);
}

tmpdir::~tmpdir()
{
	// Gives the owner full rights on the top directory again, in case a test narrowed them; its
	// entries could not be removed otherwise.
	chmod(path.c_str(), 0700);
	// FTW_DEPTH visits a directory after its contents, as remove needs it empty. FTW_PHYS does not
	// follow symbolic links, so what they point to stays.
	nftw(path.c_str(), rmone, 16, FTW_DEPTH | FTW_PHYS);
}

std::string uniquenode()
{
	// The pid alone repeats: a killed run of an earlier process with the
	// same pid may have left its socket behind.
	static const std::string tag = std::to_string(std::random_device{}());
	// Atomic, as threads may ask for names at once. With pid 1234 and tag 77 the first names are
	// t1234r77_0 and t1234r77_1.
	static std::atomic<int> n{0};
	std::string node = "t";
	node += std::to_string(getpid());
	node += 'r';
	node += tag;
	node += '_';
	node += std::to_string(n++);
	return node;
}

std::string numbernode()
{
	static std::mt19937 r{std::random_device{}()};
	// The range is 100000000 to 899999999, so the number and the one after it both have nine
	// digits.
	return std::to_string(100000000 + r() % 800000000);
}

std::string logbody(const std::string &log)
{
	static const std::regex line(
	    "[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z node [^ ]+ "
	    "(.*)");
	std::string body;
	std::istringstream in(log);
	for (std::string l; std::getline(in, l);) {
		std::smatch m;
		// The whole line must match, and only the text after the node is kept: a line that ends in
		// "Z node 7 closed" adds "closed". A line that does not match is reported and left out of
		// the result.
		if (std::regex_match(l, m, line))
			body += m[1].str() + "\n";
		else
			ADD_FAILURE()
			    << "a line of the log without its time and "
			       "node: "
			    << dd_quote(l);
	}
	return body;
}

bool ended(pid_t pid)
{
	std::string st = readfile("/proc/" + std::to_string(pid) + "/stat");
	// The program's name stands in parentheses and may itself hold blanks or a ')', so the last
	// ')' is the one that ends it. The state letter is two places on: in "7 (a) b) Z 1" that is Z,
	// a zombie. An empty text means that the process's file could not be read.
	size_t end = st.rfind(')');
	return st.empty() || (end != std::string::npos && st[end + 2] == 'Z');
}

deadline::deadline()
{
	// This is null when no test is running; the plain wait then applies.
	const ::testing::TestInfo *t =
	    ::testing::UnitTest::GetInstance()->current_test_info();
	auto large = [](const char *name) {
		return std::string_view(name).rfind("Large", 0) == 0;
	};
	// Either name may ask for the long wait: a testwait of 40 becomes 400 seconds.
	seconds = t && (large(t->name()) || large(t->test_suite_name()))
	    ? 10 * testwait
	    : testwait;
	at = dd_nowms() + seconds * 1000LL;
}

int deadline::left() const
{
	long long l = at - dd_nowms();
	// Clamped at 0, since poll takes a negative timeout as no limit at all.
	return l <= 0 ? 0 : (int)l;
}

peerthread::peerthread(const emucfg &c,
    std::function<void(int fd, emuwait *w)> serve)
    : path(emupath(c.node))
{
	std::string err;
	// Listening starts here and not in the thread, so a door may connect as soon as the
	// constructor returns, and a failure is thrown to the test.
	lfd = emulisten(c, &err);
	if (lfd < 0)
		throw std::runtime_error(err);
	t = std::thread([this, serve = std::move(serve)] {
		emuwait w;
		w.until = limit.at;
		int fd = emuaccept(lfd, &w);
		if (fd < 0)
			return;
		accepted = true;
		serve(fd, &w);
	});
}

void peerthread::join()
{
	if (!t.joinable())
		return;
	// A door may have connected and gone before the thread took it from the queue. poll sees such
	// a connection, and it is left for the accept; only an empty queue leads to the shutdown.
	pollfd pf = {lfd, POLLIN, 0};
	if (!accepted && poll(&pf, 1, 0) == 0)
		shutdown(lfd, SHUT_RDWR);
	t.join();
}

peerthread::~peerthread()
{
	if (t.joinable()) {
		// Nobody came: wake the accept.
		shutdown(lfd, SHUT_RDWR);
		t.join();
	}
	// Closed after the join, because the thread uses lfd until then.
	close(lfd);
	unlink(path.c_str());
}

emuthread::emuthread(emucfg c)
    : cfg(std::move(c)), thread(cfg, [this](int fd, emuwait *w) {
	      emusession(fd, cfg, nullptr, &seen, w);
	      // Written in the thread and read by join() once the thread is over, so it needs no lock.
	      late = w->ended;
      })
{
}

void emuthread::join()
{
	thread.join();
	if (late)
		ADD_FAILURE()
		    << "the door still held its link to the host " << cfg.node
		    << " after " << thread.limit.seconds << " s";
}

std::vector<std::string> emuthread::transcript()
{
	// The thread fills seen until it ends, so the list may be read only after this.
	join();
	std::vector<std::string> v;
	for (const emurequest &r : seen)
		v.push_back(emudescribe(r));
	return v;
}

linkhandle::~linkhandle()
{
	dd_free(d);
}

void linkhandle::hangup()
{
	if (d && d->sock >= 0) {
		close(d->sock);
		// Marks the socket as closed, so that a second hangup does nothing.
		d->sock = -1;
	}
}

peerlink::peerlink(std::function<std::string(const doormsg &, int n)> answer,
    int resetat)
    : peer(node, std::move(answer), resetat), d(node)
{
	if (!d.d)
		throw std::runtime_error("no link to the peer");
}

void peerlink::finish()
{
	// The hangup must come first: it ends the peer's read, and without it the join would last
	// until that read timed out.
	d.hangup();
	peer.join();
}

static emucfg withnode(emucfg c)
{
	if (c.node.empty())
		c.node = uniquenode();
	return c;
}

// The node is filled in before emu is made, and d then takes it from emu's own copy, so both use
// the same name.
emulink::emulink(emucfg c) : emu(withnode(std::move(c))), d(emu.cfg.node)
{
	if (!d.d)
		throw std::runtime_error("no link to the emulator");
}

std::vector<std::string> emulink::close()
{
	// Ends the link first, since transcript waits for the emulator's session to be over.
	dd_close(d);
	return emu.transcript();
}

// Sends a, its first 100 bytes alone at first: the rest once the door has
// read them, when nothing of fd's is left unread.
static bool sendsplit(int fd, const std::string &a, const deadline &limit)
{
	// An answer of 250 bytes goes as 100 and then 150; one of 60 goes whole at first, with nothing
	// left for the second write.
	size_t first = a.size() < 100 ? a.size() : 100;
	if (dd_writeall(fd, a.data(), first) < 0)
		return false;
	// SIOCOUTQ tells how many sent bytes the other side has not yet read. The loop looks every
	// millisecond and also stops at the limit or when the ioctl fails.
	int unread = 1;
	while (
	    ioctl(fd, SIOCOUTQ, &unread) == 0 && unread > 0 && limit.left() > 0)
		poll(nullptr, 0, 1);
	return dd_writeall(fd, a.data() + first, a.size() - first) == 0;
}

// A raw peer's side of the link on fd, as rawpeer says.
static void serveraw(int fd, const deadline &limit,
    const std::function<std::string(const doormsg &, int n)> &answer,
    int resetat, int splitat, std::vector<doormsg> *got)
{
	// Bounds each read, so that a door that keeps its link open and sends nothing cannot hold the
	// thread for ever.
	timeval tv = {limit.seconds, 0};
	setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
	// Requests count from 1, so a resetat or splitat of 0 matches none.
	for (int n = 1;; n++) {
		doormsg m;
		// Unread bytes at the close reset the link.
		size_t want = n == resetat ? 10 : sizeof m;
		if (dd_readall(fd, &m, want) != (ssize_t)sizeof m)
			break;
		got->push_back(m);
		std::string a = answer(m, n);
		if (a.empty())
			break;
		// MSG_NOSIGNAL turns a write to a closed link into an error; SIGPIPE would by default end
		// the whole test program.
		if (n == splitat
			? !sendsplit(fd, a, limit)
			: send(fd, a.data(), a.size(), MSG_NOSIGNAL) < 0)
			break;
	}
	close(fd);
}

static emucfg atnode(const std::string &node)
{
	emucfg c;
	c.node = node;
	return c;
}

rawpeer::rawpeer(const std::string &node,
    std::function<std::string(const doormsg &, int n)> answer, int resetat,
    int splitat)
    : thread(atnode(node), [=, this](int fd, emuwait *) {
	      // answer and the numbers are captured by value, because the thread goes on after the
	      // constructor's arguments are gone.
	      serveraw(fd, thread.limit, answer, resetat, splitat, &got);
      })
{
}

pid_t foreignhost(const std::string &node)
{
	int ready[2];
	if (pipe(ready) < 0)
		throw std::runtime_error("pipe");
	// Made before the fork, so that the child, which serves until d.at, gets the limit of the
	// running test.
	deadline d;
	pid_t pid = fork();
	if (pid == 0) {
		emucfg c;
		c.node = node;
		c.uid = 65534;
		c.gid = 65534;
		std::string err;
		int lfd = emulisten(c, &err);
		char ok = lfd >= 0 ? 'y' : 'n';
		// Sent only after the listen has been tried, so the parent returns once a door can
		// connect.
		if (write(ready[1], &ok, 1) != 1 || lfd < 0)
			_exit(255);
		emuwait w;
		w.until = d.at;
		int n = emuserve(lfd, c, nullptr, nullptr, &w);
		_exit(n < 0 ? 255 : n);
	}
	char ok = 0;
	bool up = read(ready[0], &ok, 1) == 1 && ok == 'y';
	close(ready[0]);
	close(ready[1]);
	if (!up)
		throw std::runtime_error("foreign host did not start");
	return pid;
}

int foreignrequests(pid_t pid)
{
	int st = waitchild(pid);
	return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

std::string bytes(const doormsg &m)
{
	return std::string((const char *)&m, sizeof m);
}

// What a child is to become, made before the fork: a child of a test
// with threads (a host's, a killer's) must not allocate, for another
// thread may have held the allocator at the fork, and the child would
// wait for it for ever.
struct program {
	std::vector<char *> argv, envp;
};

// Whether the NAME=VALUE texts a and b set the same name.
static bool samename(const char *a, const char *b)
{
	// n is the length of a's name, and comparing the byte after it makes b's name end there too:
	// PATH=x and PATHS=y agree on four letters, then differ in '=' and 'S'.
	size_t n = strcspn(a, "=");
	return strncmp(a, b, n) == 0 && b[n] == a[n];
}

// argv, run with the environment as it is and o.env's texts set in it
// (a later one of a name over an earlier).
static program programof(const std::vector<std::string> &argv, const runopts &o)
{
	program p;
	// Only pointers are kept: the strings of argv and o.env must live until the exec.
	for (const std::string &a : argv)
		p.argv.push_back(const_cast<char *>(a.c_str()));
	p.argv.push_back(nullptr);
	// Whether an entry of o.env at from or later sets the same name as e.
	auto set = [&](const char *e, size_t from) {
		for (size_t i = from; i < o.env.size(); i++)
			if (samename(e, o.env[i].c_str()))
				return true;
		return false;
	};
	for (char **e = environ; *e; e++)
		if (!set(*e, 0))
			p.envp.push_back(*e);
	// Each entry is checked against those after it: of A=1 and A=2 only A=2 is passed on.
	for (size_t i = 0; i < o.env.size(); i++)
		if (!set(o.env[i].c_str(), i + 1))
			p.envp.push_back(const_cast<char *>(o.env[i].c_str()));
	p.envp.push_back(nullptr);
	return p;
}

// In a child: becomes p, or ends with 127.
[[noreturn]] static void execprogram(const program &p)
{
	// execve does not search PATH, so argv[0] has to be a path.
	execve(p.argv[0], p.argv.data(), p.envp.data());
	_exit(127);
}

int waitchild(pid_t pid, const deadline &d)
{
	int st = 0;
	pid_t r;
	// waitpid has no timeout of its own, so the child is asked after every 5 ms until the
	// deadline.
	while ((r = waitpid(pid, &st, WNOHANG)) == 0 && d.left() > 0)
		poll(nullptr, 0, 5);
	if (r == 0) {
		ADD_FAILURE() << "child " << pid << " still running after "
			      << d.seconds << " s: killed";
		kill(pid, SIGKILL);
		// May block, as SIGKILL cannot be caught; it also reaps the child, so no zombie stays.
		r = waitpid(pid, &st, 0);
	}
	return r == pid ? st : -1;
}

bool readtoend(int fd, std::string &all, const deadline &d)
{
	for (;;) {
		pollfd pf = {fd, POLLIN, 0};
		int pr = poll(&pf, 1, d.left());
		if (pr < 0 && errno == EINTR)
			continue;
		if (pr == 0) {
			ADD_FAILURE() << "no end of the output after "
				      << d.seconds << " s; so far: " << all;
			return false;
		}
		char buf[4096];
		ssize_t n = read(fd, buf, sizeof buf);
		if (n < 0 && errno == EINTR)
			continue;
		// An error counts as the end, since a terminal whose other side has closed gives one.
		if (n <= 0)
			return true;
		all.append(buf, (size_t)n);
	}
}

// The output that a child writes to fd until it ends, and its status;
// a child that is not done by d is killed.
static runresult finish(pid_t pid, int fd, const deadline &d = deadline())
{
	std::string out;
	bool ended = readtoend(fd, out, d);
	close(fd);
	if (!ended)
		kill(pid, SIGKILL); // its end is then a moment away
	// After a kill d has already passed, and waiting with it could report a second failure at
	// once; a new deadline gives the child time to go.
	int st = waitchild(pid, ended ? d : deadline());
	// A child ended by signal 9 gives 137.
	return {WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st), out};
}

// In a child that is to become a program as o says: its descriptors,
// directory, limits, signals and user; ends the child (126 and up) when
// one cannot be had. System calls alone: nothing here allocates.
static void preparechild(const runopts &o)
{
	// A test stopped midway leaves no program of its running.
	prctl(PR_SET_PDEATHSIG, SIGKILL);
	// (dup2 onto itself would leave it close-on-exec.)
	if (o.sock >= 0 &&
	    (o.sock == 7 ? fcntl(7, F_SETFD, 0) : dup2(o.sock, 7)) < 0)
		_exit(126);
	// These are opened before the chdir, so a relative inpath or outpath starts from the test's
	// own directory, while a relative errpath below starts from o.dir.
	for (const auto &[path, fd, flags] :
	    {std::tuple<const std::string &, int, int>{o.inpath, 0, O_RDONLY},
		{o.outpath, 1, O_WRONLY | O_CREAT | O_TRUNC}}) {
		if (path.empty())
			continue;
		int f = open(path.c_str(), flags, 0600);
		if (f < 0 || dup2(f, fd) < 0)
			_exit(126);
		close(f);
	}
	if (!o.dir.empty() && chdir(o.dir.c_str()) < 0)
		_exit(126);
	if (o.aslimit) {
		rlimit rl = {(rlim_t)o.aslimit, (rlim_t)o.aslimit};
		setrlimit(RLIMIT_AS, &rl);
	}
	if (o.fsizelimit) {
		rlimit rl = {(rlim_t)o.fsizelimit, (rlim_t)o.fsizelimit};
		setrlimit(RLIMIT_FSIZE, &rl);
	}
	// Ignored signals stay ignored across an exec, whereas handlers do not.
	for (int sig : o.ignored)
		signal(sig, SIG_IGN);
	// One open file is shared here, and so is its offset. Two separate opens would each write from
	// their own position, over the other's text.
	if (!o.errpath.empty() && o.errpath == o.outpath) {
		if (dup2(1, 2) < 0)
			_exit(124);
	} else if (!o.errpath.empty()) {
		int fd =
		    open(o.errpath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
		if (fd < 0 || dup2(fd, 2) < 0)
			_exit(124);
		close(fd);
	}
	// That user alone, in its own group: none of root's groups go
	// with it.
	gid_t own = (gid_t)o.uid;
	// The order matters: once setuid has given up root, the groups can no longer be changed. It
	// comes last of all, so the files above are opened with the test's own rights.
	if (o.uid >= 0 &&
	    (setgroups(1, &own) < 0 || setgid(own) < 0 ||
		setuid((uid_t)o.uid) < 0))
		_exit(125);
}

runresult runcmd(const std::vector<std::string> &argv, const runopts &o)
{
	program prog = programof(argv, o);
	int p[2];
	if (pipe(p) < 0)
		throw std::runtime_error("pipe");
	pid_t pid = fork();
	if (pid == 0) {
		// Done before preparechild, so that an outpath replaces the pipe; the result's out is then
		// empty.
		dup2(p[1], 1);
		close(p[0]);
		close(p[1]);
		preparechild(o);
		execprogram(prog);
	}
	// The output ends only when every write end is closed, this one included.
	close(p[1]);
	return finish(pid, p[0]);
}

process::process(const std::vector<std::string> &argv, const runopts &o)
{
	start(argv, o);
}

void process::start(const std::vector<std::string> &argv, const runopts &o)
{
	// A program still held here is given until a new deadline to end, and is killed after that.
	if (pid > 0)
		wait(deadline());
	screen.clear();
	signalled = false;
	if (master >= 0)
		close(master);
	master = -1;
	program prog = programof(argv, o);
	pid = o.pty ? forkpty(&master, nullptr, nullptr, nullptr) : fork();
	if (pid == 0) {
		preparechild(o);
		execprogram(prog);
	}
	if (pid < 0)
		throw std::runtime_error("fork");
}

int process::wait(const deadline &d)
{
	if (pid <= 0)
		return -1;
	// The terminal is read before the wait, because a program blocked on a full terminal could not
	// end.
	if (master >= 0)
		readtoend(master, screen, d);
	int st = waitchild(pid, d);
	// The child has been reaped and its number may be used again, so stop must not signal it
	// later.
	pid = -1;
	signalled = WIFSIGNALED(st);
	return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

void process::see(const std::string &want, const deadline &d)
{
	readuntil(master, screen, want, d);
}

void process::type(const std::string &keys)
{
	ASSERT_EQ(dd_writeall(master, keys.data(), keys.size()), 0);
}

void process::stop()
{
	if (pid > 0) {
		kill(pid, SIGKILL);
		waitchild(pid);
	}
	pid = -1;
}

process::~process()
{
	stop();
	if (master >= 0)
		close(master);
}

runresult runinchild(const std::function<int()> &fn, const emucfg &c,
    const runopts &o, std::vector<std::string> *log)
{
	std::string err;
	int lfd = emulisten(c, &err);
	if (lfd < 0)
		throw std::runtime_error(err);
	int p[2];
	if (pipe(p) < 0)
		throw std::runtime_error("pipe");
	// Text still in the buffer would be copied by the fork and written a second time, into the
	// child's pipe.
	fflush(stdout);
	pid_t pid = fork();
	if (pid == 0) {
		close(lfd);
		dup2(p[1], 1);
		close(p[0]);
		close(p[1]);
		if (!o.dir.empty() && chdir(o.dir.c_str()) < 0)
			_exit(126);
		int status = fn();
		// _exit does not flush stdio, so without this the buffered output of fn would be lost.
		fflush(stdout);
		_exit(status);
	}
	close(p[1]);
	deadline d;
	std::vector<emurequest> seen;
	// A child that ends without connecting leaves the pipe's end closed.
	pollfd both[2] = {{lfd, POLLIN, 0}, {p[0], POLLHUP, 0}};
	emuwait w;
	w.until = d.at;
	if (emuawait(both, 2, -1, &w) == 0)
		emuserve(lfd, c, nullptr, &seen, &w);
	close(lfd);
	unlink(emupath(c.node).c_str());
	log->clear();
	for (const emurequest &r : seen)
		log->push_back(emudescribe(r));
	return finish(pid, p[0], d);
}

std::string publiccopy(const std::string &prog)
{
	// Removed when the test program ends.
	static tmpdir dir;
	static std::mutex m;
	static std::map<std::string, std::string> made;
	// Held through the copying, so that another thread cannot be given a path whose file is not
	// finished.
	std::lock_guard<std::mutex> hold(m);
	auto [it, fresh] = made.try_emplace(prog);
	if (fresh) {
		// The new entry already counts, so the first copy is named 1.
		std::string p = dir / std::to_string(made.size());
		writefile(p, readfile(prog));
		// mkdtemp makes its directory with mode 0700, so it must be opened to others as well as
		// the copy itself.
		if (chmod(dir.path.c_str(), 0755) < 0 ||
		    chmod(p.c_str(), 0755) < 0)
			throw std::runtime_error("chmod");
		it->second = p;
	}
	return it->second;
}

runresult rundoor(const std::vector<std::string> &args, const runopts &o)
{
	// What stands in under comes first, so that program is the one executed and the door's path is
	// its argument.
	std::vector<std::string> argv = o.under;
	argv.push_back(o.uid >= 0 ? publiccopy(NIMBREL_DOOR) : NIMBREL_DOOR);
	argv.insert(argv.end(), args.begin(), args.end());
	return runcmd(argv, o);
}

runresult rundoor(const std::vector<std::string> &args, const std::string &dir)
{
	runopts o;
	o.dir = dir;
	return rundoor(args, o);
}

runopts onterminal(const std::string &dir)
{
	runopts o;
	o.dir = dir;
	o.pty = true;
	return o;
}

std::string readuntil(int fd, std::string &all, const std::string &want,
    const deadline &d)
{
	// Looks before it reads: text already in all returns at once, even if it was shown long ago.
	// When fd ends first the loop stops without a failure, so the caller has to check the result.
	while (all.find(want) == std::string::npos) {
		pollfd pf = {fd, POLLIN, 0};
		int pr = poll(&pf, 1, d.left());
		if (pr < 0 && errno == EINTR)
			continue;
		if (pr == 0) {
			ADD_FAILURE() << "no \"" << want << "\" after "
				      << d.seconds << " s; so far: " << all;
			break;
		}
		char buf[512];
		ssize_t n = read(fd, buf, sizeof buf);
		if (n < 0 && errno == EINTR)
			continue;
		if (n <= 0)
			break;
		all.append(buf, (size_t)n);
	}
	return all;
}

std::vector<std::string> zipnames(const std::string &zip)
{
	runresult r = runcmd({"/usr/bin/unzip", "-Z1", zip});
	std::vector<std::string> v;
	std::stringstream ss(r.out);
	std::string line;
	while (std::getline(ss, line))
		v.push_back(line);
	return v;
}

std::string zipentry(const std::string &zip, const std::string &name)
{
	return runcmd({"/usr/bin/unzip", "-p", zip, name}).out;
}

std::vector<std::string> listdir(const std::string &dir)
{
	std::vector<std::string> v;
	DIR *d = opendir(dir.c_str());
	// A directory that cannot be opened gives an empty list, just as an empty one does.
	if (!d)
		return v;
	while (dirent *e = readdir(d)) {
		std::string n = e->d_name;
		if (n != "." && n != "..")
			v.push_back(n);
	}
	closedir(d);
	// readdir promises no order, and tests compare whole lists.
	std::sort(v.begin(), v.end());
	return v;
}

std::string readfile(const std::string &path)
{
	// A file that cannot be opened gives an empty string and no error; ended() relies on this.
	std::ifstream f(path, std::ios::binary);
	std::stringstream ss;
	ss << f.rdbuf();
	return ss.str();
}

void writefile(const std::string &path, const std::string &data)
{
	std::ofstream f(path, std::ios::binary | std::ios::trunc);
	f << data;
	// Closed before the check, so that an error in writing the last buffered bytes is seen too.
	f.close();
	// A fixture that is not there must fail the test that needs it.
	if (!f)
		throw std::runtime_error("writefile: cannot write " + path);
}

void expectdocpart(const std::string &path, const std::string &begin,
    const std::string &end, const std::string &body)
{
	std::string page = readfile(path);
	size_t b = page.find(begin);
	// b moves past begin within the call. With "((" and "))" in the page "x((old))", b goes from 1
	// to 3 and e is 6, so the part is "old". When begin is missing, e becomes npos as well, and
	// one check covers both.
	size_t e =
	    b == std::string::npos ? b : page.find(end, b += begin.size());
	ASSERT_NE(e, std::string::npos)
	    << path << " has no part between " << dd_quote(begin) << " and "
	    << dd_quote(end);
	if (getenv("NIMBREL_WRITE_DOCS")) {
		writefile(path, page.replace(b, e - b, body));
		return;
	}
	EXPECT_EQ(page.substr(b, e - b), body)
	    << "run the test with NIMBREL_WRITE_DOCS=1 to rewrite " << path;
}
