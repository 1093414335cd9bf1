// Test helpers: temporary directories, unique node names, a host peer in a
// thread, and running the built door as a child process.
#ifndef TESTS_TESTUTIL_H
#define TESTS_TESTUTIL_H

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>

#include "dd.h"
#include "emu.h"

// How long a test waits for anything (a child's end, a door's requests,
// a terminal's text) before it fails, in seconds: below the ctest timeout
// of its label, so that a hang fails in the wait that hung. A test named
// Large... (labelled long, with ten times the timeout) waits ten times as
// long.
#ifdef NIMBREL_SANITIZED
constexpr int testwait = 120;
#else
constexpr int testwait = 40;
#endif

// The moment by which a wait must end: the running test's wait from its
// making. Make it in the test's own thread, before a fork.
struct deadline {
	int seconds;  // testwait, or ten times that in a Large... test
	long long at; // dd_nowms() milliseconds
	deadline();
	// Milliseconds left, for poll: 0 once passed.
	int left() const;
};

// A fresh directory, removed with everything in it at the end of scope.
struct tmpdir {
	std::string path;
	tmpdir();
	~tmpdir();
	tmpdir(const tmpdir &) = delete;
	tmpdir &operator=(const tmpdir &) = delete;
	std::string operator/(const std::string &name) const
	{
		return path + "/" + name;
	}
};

// A node text no other test uses, running or run before.
std::string uniquenode();

// A host's side of one door's link, in a thread: the socket of c's node
// listened at (as c says), the door's connection accepted by the
// deadline, and serve run on it (fd is serve's to close; w's limit is
// the deadline). At the end of scope a thread that nobody came to is
// woken, and the socket goes.
struct peerthread {
	deadline limit;
	std::atomic<bool> accepted{false};
	int lfd = -1;     // the listening socket
	std::string path; // its name, removed at the end
	std::thread t;
	peerthread(const emucfg &c,
	    std::function<void(int fd, emuwait *w)> serve);
	~peerthread();
	peerthread(const peerthread &) = delete;
	peerthread &operator=(const peerthread &) = delete;
	// Waits for the thread once the door is done: a door that ended
	// without connecting never will, so the accept is woken.
	void join();
};

// A node number that no other test uses (drop files give numbers), and
// the next count after it too.
std::string numbernode();

// The lines of a bridge's log after their time (ISO 8601, UTC) and node;
// a line without them fails the test.
std::string logbody(const std::string &log);

// Whether process pid has ended: no such process, or one that only its
// reaper has yet to see.
bool ended(pid_t pid);

// The host emulator serving one door in a thread, until a deadline.
struct emuthread {
	emucfg cfg;
	std::vector<emurequest> seen;
	bool late = false; // the door still held its link at the limit
	peerthread thread; // last: it ends before what it fills goes
	explicit emuthread(emucfg c);
	// Waits until the door's link has ended (call once the door is done);
	// the test fails when the limit ended it.
	void join();
	std::vector<std::string> transcript(); // emudescribe of each request
};

// A door's open link, released at the end of scope: the socket closed and
// the handle freed (a dd_close made before leaves both to it).
struct linkhandle {
	doorlink *d;
	explicit linkhandle(const std::string &node)
	    : d(dd_initdoor(node.c_str()))
	{
	}
	~linkhandle();
	// Closes the socket now: the peer sees the link end.
	void hangup();
	linkhandle(const linkhandle &) = delete;
	linkhandle &operator=(const linkhandle &) = delete;
	operator doorlink *() const { return d; }
	doorlink *operator->() const { return d; }
};

// The emulator in a thread and a door's open link to it.
struct emulink {
	emuthread emu;
	linkhandle d;
	explicit emulink(emucfg c = emucfg());
	// Sends the close request and returns the host's transcript.
	std::vector<std::string> close();
};

// A raw peer at a node's socket: for each request, answer() gives the
// bytes to send back; an empty answer closes the link. At request resetat
// it reads only part of the record and closes, which resets the link. At
// request splitat it sends the answer's first 100 bytes, and the rest
// once the door has read them: the door's first read gets exactly 100.
// It waits for the door and for each request until a deadline.
struct rawpeer {
	std::vector<doormsg> got;
	peerthread thread; // last: it ends before what it fills goes
	rawpeer(const std::string &node,
	    std::function<std::string(const doormsg &, int n)> answer,
	    int resetat = 0, int splitat = 0);
	void join() { thread.join(); }
};

// A raw peer at a node of its own and a door's open link to it.
struct peerlink {
	std::string node = uniquenode();
	rawpeer peer;
	linkhandle d;
	explicit peerlink(std::function<std::string(const doormsg &, int n)>
			      answer,
	    int resetat = 0);
	// Ends the link from the door's side and waits for the peer, whose
	// got then holds every request.
	void finish();
};

std::string bytes(const doormsg &m);

// A host emulator in a child process that listens as another user
// (nobody); it exits with the number of requests it saw (255 when no
// door came by the deadline).
pid_t foreignhost(const std::string &node);
// Its exit status, once the door is done.
int foreignrequests(pid_t pid);

struct runresult {
	int status;      // exit status, or 128 + signal
	std::string out; // standard output
};

// How to run a child: its working directory (if not empty), its user (if
// not -1), a limit on its address space and on the size of the files it
// writes, in bytes (if not 0; a write past the file limit raises SIGXFSZ,
// whose default ends the writer, as under a host's ulimit -f).
struct runopts {
	std::string dir;
	long uid = -1;
	long long aslimit = 0;
	long long fsizelimit = 0;
	std::vector<std::string> env;   // NAME=VALUE, added to the environment
	std::vector<int> ignored;       // signals it starts with ignored, as a
					// host may leave them
	std::vector<std::string> under; // rundoor: the door runs under this
					// program and its arguments (strace)
	std::string errpath;            // its standard error goes to this file
					// (shared when it is outpath)
	// process: its standard input from inpath ("": as the test's), its
	// standard output to outpath ("": as the test's), a socket passed
	// at descriptor 7 (-1: none), or a terminal of its own for all
	// three (pty).
	std::string inpath, outpath;
	int sock = -1;
	bool pty = false;
};

// A program the test starts and goes on beside, ddhost above all: every
// test starts a host this way (or runs one to its end with runcmd, whose
// child is made the same way). Killed, if still running, at the end of
// scope.
struct process {
	pid_t pid = -1;
	int master = -1;        // with pty, the terminal's other end
	std::string screen;     // what the terminal has shown so far
	bool signalled = false; // it ended by a signal, not an exit
	process() = default;
	process(const std::vector<std::string> &argv, const runopts &o);
	~process();
	process(const process &) = delete;
	process &operator=(const process &) = delete;
	// Starts argv as o says (the one before, if any, killed first).
	void start(const std::vector<std::string> &argv, const runopts &o);
	// Its exit status, as a number (128 + the signal, and signalled
	// set, when a signal ended it), once it has ended, with the rest
	// of its terminal read; killed, and the test failed, when it has
	// not by d.
	int wait(const deadline &d = deadline());
	// The terminal: reads until want has shown, and types.
	void see(const std::string &want, const deadline &d = deadline());
	void type(const std::string &keys);
	// Kills it, if still running, and reaps it: a test whose files the
	// program writes calls this before they go.
	void stop();
};

// A copy of a built program that every user can run: the build may lie
// under a directory of mode 0700, such as root's home.
std::string publiccopy(const std::string &prog);

// Runs the built door with args. As another user it runs a copy of the
// door in a directory that user can reach, wherever the build lies.
runresult rundoor(const std::vector<std::string> &args, const runopts &o = {});
runresult rundoor(const std::vector<std::string> &args, const std::string &dir);

// Runs a program and waits, until a deadline at most (then it is killed
// and the test fails); returns its exit status and output.
runresult runcmd(const std::vector<std::string> &argv, const runopts &o = {});

// Runs fn in a child process of this one (no other thread there) as a
// program's main, with o.dir as its working directory, while this process
// serves its link as the host c; returns fn's exit status and output and
// the host's transcript in *log.
runresult runinchild(const std::function<int()> &fn, const emucfg &c,
    const runopts &o, std::vector<std::string> *log);

// How a process runs on a new terminal of its own, in dir.
runopts onterminal(const std::string &dir);

// Reads from fd into all until want has appeared in it, fd has ended or d
// has passed (the test then fails); returns all.
std::string readuntil(int fd, std::string &all, const std::string &want,
    const deadline &d = deadline());

// Reads fd into all until its end (or an error, as on a terminal whose
// other side has closed); false, and the test fails, when d passes first.
bool readtoend(int fd, std::string &all, const deadline &d = deadline());

// Waits for the child pid to end; one still running at d is killed and
// the test fails. Returns its wait status (-1 when it cannot be had).
int waitchild(pid_t pid, const deadline &d = deadline());

// The entry names of a zip archive, in order, and one entry's bytes.
std::vector<std::string> zipnames(const std::string &zip);
std::string zipentry(const std::string &zip, const std::string &name);

// The names in a directory, sorted, without "." and "..".
std::vector<std::string> listdir(const std::string &dir);

std::string readfile(const std::string &path);
void writefile(const std::string &path, const std::string &data);

// Expects the part of the file at path between begin and the next end
// after it to be body: a manual's list written from a table. With
// NIMBREL_WRITE_DOCS=1 in the environment it rewrites that part instead.
void expectdocpart(const std::string &path, const std::string &begin,
    const std::string &end, const std::string &body);

#endif
