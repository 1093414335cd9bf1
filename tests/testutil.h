// Test helpers: temporary directories, unique node names, a host peer in a
// thread, and running the built door as a child process.
#ifndef TESTS_TESTUTIL_H
#define TESTS_TESTUTIL_H

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "dd.h"
#include "emu.h"

// A fresh directory, removed with everything in it at the end of scope.
struct tmpdir {
	std::string path;
	tmpdir();
	~tmpdir();
	std::string operator/(const std::string &name) const { return path + "/" + name; }
};

// A node text no other running test uses.
std::string uniquenode();

// The host emulator serving one door in a thread.
struct emuthread {
	emuconf conf;
	std::vector<emurequest> seen;
	std::thread t;
	int lfd = -1;
	std::atomic<bool> accepted{false};
	explicit emuthread(emuconf c);
	~emuthread();
	void join(); // waits until the door's link has ended (call once the door is done)
	std::vector<std::string> transcript(); // emudescribe of each request
};

// A raw peer at a node's socket: for each request, answer() gives the
// bytes to send back; an empty answer closes the link.
struct rawpeer {
	std::vector<doormsg> got;
	std::thread t;
	int lfd = -1;
	std::string unlinkpath;
	std::atomic<bool> accepted{false};
	rawpeer(const std::string &node,
	    std::function<std::string(const doormsg &, int n)> answer);
	~rawpeer();
	void join();
};

std::string bytes(const doormsg &m);

// A host emulator in a child process that listens as another user
// (nobody); it exits with the number of requests it saw.
pid_t foreignhost(const std::string &node);
// Its exit status, once the door is done.
int foreignrequests(pid_t pid);

struct runresult {
	int status;      // exit status, or 128 + signal
	std::string out; // standard output
};

// How to run a child: its working directory (if not empty), its user (if
// not -1), a limit on its address space in bytes (if not 0), and no
// further processes for it.
struct runopts {
	std::string dir;
	long uid = -1;
	long long aslimit = 0;
	bool nofork = false;
};

// Runs the built door with args.
runresult rundoor(const std::vector<std::string> &args, const runopts &o = {});
runresult rundoor(const std::vector<std::string> &args, const std::string &dir);

// Runs a program and waits; returns its exit status and output.
runresult runcmd(const std::vector<std::string> &argv, const runopts &o = {});

// The entry names of a zip archive, in order, and one entry's bytes.
std::vector<std::string> zipnames(const std::string &zip);
std::string zipentry(const std::string &zip, const std::string &name);

// The names in a directory, sorted, without "." and "..".
std::vector<std::string> listdir(const std::string &dir);

std::string readfile(const std::string &path);
void writefile(const std::string &path, const std::string &data);

#endif
