/*
 * Parses the address and node range options, opens the TCP listening socket, and keeps track of
 * which node each session holds. A node goes through three calls in order: listentake reserves it
 * and opens its socket, listenhold records the session's process, and listenfree gives it back
 * when that process is gone. Callers turned away take another path: listenturnaway sends them the
 * busy line, and listenlinger must then be called repeatedly to drain and close them.
 */
#include "listen.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "io.h"
#include "wait.h"

// A number of digits alone, from lo to hi; -1 for anything else.
static long digits(const std::string &s, long lo, long hi)
{
	// Ten digits at most keep strtoll far from overflow; the range check then sees the true value.
	if (s.empty() || s.size() > 10 ||
	    s.find_first_not_of("0123456789") != std::string::npos)
		return -1;
	long long v = strtoll(s.c_str(), nullptr, 10);
	return v < lo || v > hi ? -1 : (long)v;
}

bool listenparse(const std::string &text, listenaddr *a, std::string *err)
{
	std::string host = "127.0.0.1", port = text;
	bool v6 = false; // in brackets, as an IPv6 address must be
	// The last colon splits off the port, so "[::1]:2323" gives "[::1]" and 2323. A bare "::1"
	// splits into ":" and 1 and is refused.
	size_t colon = text.rfind(':');
	if (colon != std::string::npos) {
		host = text.substr(0, colon);
		port = text.substr(colon + 1);
		v6 = host.size() >= 2 && host.front() == '[' &&
		    host.back() == ']';
		if (v6)
			host = host.substr(1, host.size() - 2);
	}
	long p = digits(port, 0, 65535);
	*a = listenaddr();
	auto *in4 = (sockaddr_in *)&a->sa;
	auto *in6 = (sockaddr_in6 *)&a->sa;
	if (p >= 0 && !v6 &&
	    inet_pton(AF_INET, host.c_str(), &in4->sin_addr) == 1) {
		in4->sin_family = AF_INET;
		in4->sin_port = htons((uint16_t)p);
		a->len = sizeof *in4;
		return true;
	}
	if (p >= 0 && v6 &&
	    inet_pton(AF_INET6, host.c_str(), &in6->sin6_addr) == 1) {
		in6->sin6_family = AF_INET6;
		in6->sin6_port = htons((uint16_t)p);
		a->len = sizeof *in6;
		return true;
	}
	*err = "--listen: expected [ADDR:]PORT, a port from 0 to 65535 and "
	       "a numeric address (IPv6 in brackets), not \"" +
	    text + "\"";
	return false;
}

std::string listenname(const sockaddr *sa, socklen_t len)
{
	char host[INET6_ADDRSTRLEN] = "?";
	if (sa->sa_family == AF_INET && len >= sizeof(sockaddr_in)) {
		auto *v4 = (const sockaddr_in *)sa;
		inet_ntop(AF_INET, &v4->sin_addr, host, sizeof host);
		return std::string(host) + ":" +
		    std::to_string(ntohs(v4->sin_port));
	}
	if (sa->sa_family == AF_INET6 && len >= sizeof(sockaddr_in6)) {
		auto *v6 = (const sockaddr_in6 *)sa;
		inet_ntop(AF_INET6, &v6->sin6_addr, host, sizeof host);
		return "[" + std::string(host) +
		    "]:" + std::to_string(ntohs(v6->sin6_port));
	}
	return "?";
}

int listenopen(const listenaddr &a, std::string *at, std::string *err)
{
	const sockaddr *sa = (const sockaddr *)&a.sa;
	std::string name = listenname(sa, a.len);
	int fd = socket(sa->sa_family,
	    SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
	int on = 1;
	// With port 0 the system picks one, so the address reported comes from the bound socket and
	// not from the request.
	sockaddr_storage got;
	socklen_t len = sizeof got;
	if (fd < 0 ||
	    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) < 0 ||
	    bind(fd, sa, a.len) < 0 || listen(fd, 64) < 0 ||
	    getsockname(fd, (sockaddr *)&got, &len) < 0) {
		*err = name + ": " + strerror(errno);
		if (fd >= 0)
			close(fd);
		return -1;
	}
	*at = listenname((const sockaddr *)&got, len);
	return fd;
}

bool nodesparse(const std::string &text, noderange *r, std::string *err)
{
	size_t dash = text.find('-');
	long first = digits(text.substr(0, dash), 1, 2147483647);
	long last = dash == std::string::npos
	    ? first
	    : digits(text.substr(dash + 1), 1, 2147483647);
	// A bad second number is -1 and so below any first, which lets one comparison catch both it
	// and a reversed range such as 7-3.
	if (first < 0 || last < first) {
		*err = "--nodes: expected A-B or A, nodes from 1 to 2147483647 "
		       "and A not past B, not \"" +
		    text + "\"";
		return false;
	}
	if (last - first >= listennodemax) {
		*err = "--nodes: at most " + std::to_string(listennodemax) +
		    " nodes, not \"" + text + "\"";
		return false;
	}
	r->first = first;
	r->last = last;
	return true;
}

std::string nodesname(const noderange &r)
{
	std::string s = std::to_string(r.first);
	return r.last == r.first ? s : s + "-" + std::to_string(r.last);
}

listennodes::listennodes(const noderange &r)
    : range(r), held((size_t)(r.last - r.first + 1))
{
}

// Takes the lowest free node whose socket can be opened. Nodes that fail are noted in skipped and
// passed over; -1 means none was left.
int listentake(listennodes *n, emucfg c, long *node,
    std::vector<std::string> *skipped)
{
	for (size_t i = 0; i < n->held.size(); i++) {
		listennode &h = n->held[i];
		if (h.pid)
			continue;
		long k = n->range.first + (long)i;
		c.node = std::to_string(k);
		std::string err;
		int fd = emulisten(c, &err);
		struct stat st;
		// The socket file's device and inode are needed later by listenfree, so a node without
		// them is not handed out.
		if (fd >= 0 && stat(emupath(c.node).c_str(), &st) < 0) {
			err = emupath(c.node) + ": " + strerror(errno);
			close(fd);
			fd = -1;
		}
		if (fd < 0) {
			skipped->push_back("node " + c.node + ": " + err);
			continue;
		}
		// -1 marks the node taken until listenhold has a process number for it.
		h = {-1, st.st_dev, st.st_ino};
		n->busy++;
		*node = k;
		return fd;
	}
	return -1;
}

void listenhold(listennodes *n, long node, pid_t pid)
{
	n->held[(size_t)(node - n->range.first)].pid = pid;
}

// Returns the node freed, or 0 if the process held none; nodes start at 1, so 0 is unambiguous.
long listenfree(listennodes *n, pid_t pid)
{
	for (size_t i = 0; i < n->held.size(); i++) {
		listennode &h = n->held[i];
		if (h.pid != pid)
			continue;
		long k = n->range.first + (long)i;
		// A session killed before it removed its socket leaves it; one
		// another host has made there since is that host's.
		std::string path = emupath(std::to_string(k));
		struct stat st;
		if (lstat(path.c_str(), &st) == 0 && st.st_dev == h.dev &&
		    st.st_ino == h.ino)
			unlink(path.c_str());
		h = listennode();
		n->busy--;
		return k;
	}
	return 0;
}

std::vector<pid_t> listensessions(const listennodes &n)
{
	std::vector<pid_t> v;
	// Leaves out nodes still marked -1, a number that kill() takes to mean every process it may
	// signal.
	for (const listennode &h : n.held)
		if (h.pid > 0)
			v.push_back(h.pid);
	return v;
}

void listenturnaway(std::vector<listenaway> *v, int fd)
{
	// A new connection's buffer takes the line whole.
	send(fd, listenbusy, sizeof listenbusy - 1,
	    MSG_DONTWAIT | MSG_NOSIGNAL);
	// Only the sending side is shut. Closing with unread input can reset the connection and lose
	// the line before the caller sees it.
	if (v->size() >= listenawaymax || shutdown(fd, SHUT_WR) < 0) {
		close(fd);
		return;
	}
	v->push_back({fd, dd_nowms() + listenlingerms});
}

long long listenlinger(std::vector<listenaway> *v)
{
	long long next = 0, now = dd_nowms();
	for (size_t i = 0; i < v->size();) {
		listenaway &a = (*v)[i];
		char buf[4096];
		ssize_t r;
		// Reads and discards until nothing is waiting. An end of file or a real error closes the
		// connection at once, otherwise its deadline does.
		while ((r = recv(a.fd, buf, sizeof buf, MSG_DONTWAIT)) > 0)
			;
		bool waits = r < 0 &&
		    (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR);
		if (!waits || now >= a.until) {
			close(a.fd);
			// The next entry moves into this place, so the index stays.
			v->erase(v->begin() + (long)i);
			continue;
		}
		next = emusooner(next, a.until);
		i++;
	}
	return next;
}
