// The telnet door server's parts (ddhost --listen): the address it
// listens at, the range of nodes its callers' sessions take, and the
// callers it turns away when every node is in use. The server itself,
// which serves each caller as a bridge's in a process of its own, is
// ddhost's run (main.cc); it holds no door's state, only which session
// holds which node.
#ifndef DDHOST_LISTEN_H
#define DDHOST_LISTEN_H

#include <sys/socket.h>
#include <sys/types.h>

#include <string>
#include <vector>

#include "emu.h"

// Where the server listens.
struct listenaddr {
	sockaddr_storage sa = {};
	socklen_t len = 0; // 0: not given
};

// Reads "[ADDR:]PORT": PORT a number from 0 (the system chooses one) to
// 65535, ADDR a numeric IPv4 address, or an IPv6 one in brackets
// ("[::1]:2323"); 127.0.0.1 when none is given. False with *err, which
// says what is expected.
bool listenparse(const std::string &text, listenaddr *a, std::string *err);

// An address as ddhost writes it: "127.0.0.1:2323", "[::1]:2323".
std::string listenname(const sockaddr *sa, socklen_t len);

// Listens at a (close-on-exec, non-blocking, its address reusable at
// once after a server that ended), the address it has (with the port
// the system chose) in *at; -1 with *err, the address and the reason.
int listenopen(const listenaddr &a, std::string *at, std::string *err);

// The nodes of the sessions, first to last, at most listennodemax.
struct noderange {
	long first = 1, last = 4;
};
constexpr long listennodemax = 1000;

// Reads "A-B" or "A", numbers from 1 to 2147483647, A not past B;
// false with *err.
bool nodesparse(const std::string &text, noderange *r, std::string *err);

// The range as the command line writes it: "1-4", or "3" for one node.
std::string nodesname(const noderange &r);

// Which session holds each node of the range, and the socket made for
// it (which the server removes, should the session not have).
struct listennode {
	pid_t pid = 0; // 0: free; -1: taken, its session not yet started
	dev_t dev = 0;
	ino_t ino = 0;
};
struct listennodes {
	noderange range;
	std::vector<listennode> held; // one per node of the range
	int busy = 0;                 // nodes not free
	explicit listennodes(const noderange &r);
};

// Takes the first free node of the range and listens at its socket as c
// says (emulisten: one that another host holds, or that cannot be
// replaced, is skipped, its reason in *skipped as "node N: why").
// Returns the listening descriptor, the node in *node; -1 when every
// node is in use.
int listentake(listennodes *n, emucfg c, long *node,
    std::vector<std::string> *skipped);

// The session of process pid serves node, taken by listentake.
void listenhold(listennodes *n, long node, pid_t pid);

// The session of process pid has ended (pid -1: the node taken last,
// whose session could not start): its node is free, its socket removed
// if it is still the one made for it. Returns the node, or 0 when pid
// holds none.
long listenfree(listennodes *n, pid_t pid);

// The processes of the sessions that hold a node.
std::vector<pid_t> listensessions(const listennodes &n);

// A caller turned away, told so in one line, whose connection is closed
// once the caller has closed theirs or after listenlingerms: closed at
// once, it could be reset with the line unread.
struct listenaway {
	int fd;
	long long until; // dd_nowms() milliseconds
};
constexpr char listenbusy[] = "Every node is in use: please call again "
			      "later.\r\n";
enum { listenlingerms = 2000, listenawaymax = 64 };

// How long the sessions have to end once the server has passed its end
// on to them, before they are killed.
enum { listenendms = 5000 };

// Tells the caller on fd, and keeps the connection in *v until it can be
// closed (at once when listenawaymax wait already).
void listenturnaway(std::vector<listenaway> *v, int fd);

// Takes what the callers turned away have sent, and closes each
// connection that has ended or waited long enough; returns the moment the
// next wait must end by (0: none waits).
long long listenlinger(std::vector<listenaway> *v);

#endif
