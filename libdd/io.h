// Checked I/O shared by the library, the door, the emulator, the checker
// and the tests: whole reads and writes that survive EINTR and partial
// transfers, the clock of their time limits, opening a regular file, and
// bytes quoted for display. Not installed: doors see only dd.h.
#ifndef LIBDD_IO_H
#define LIBDD_IO_H

#include <stddef.h>
#include <sys/types.h>

#ifdef __cplusplus
#include <errno.h>
#include <string.h>
#include <sys/stat.h>

#include <string>
#include <string_view>
extern "C" {
#endif

#define DD_HIDDEN __attribute__((visibility("hidden")))

// Where a host listens for a node's door: DD_SOCKPREFIX and the node.
#define DD_SOCKDIR "/tmp/dd"
#define DD_SOCKPREFIX DD_SOCKDIR "/dd_door"

// Writes all n bytes of p to fd; 0 when done, -1 (errno set) when a write
// failed. A socket is written with send(MSG_NOSIGNAL): a peer that closes
// its end must not kill the writer with SIGPIPE.
DD_HIDDEN int dd_writeall(int fd, const void *p, size_t n);

// Reads until n bytes are in, the end of the file or an error. Returns
// the count read (less than n at the end), or -1 (errno set) on an error.
DD_HIDDEN ssize_t dd_readall(int fd, void *p, size_t n);

// The same with time limits: the first bytes are waited for at most
// firstms, the rest at most restms in all after them (-1: no limit). The
// count read (less than n at the end, or when the rest did not come in
// time), 0 at the end before any, or -1 (errno set) on an error or when
// nothing came within firstms (ETIMEDOUT).
DD_HIDDEN ssize_t dd_readtimed(int fd, void *p, size_t n, int firstms,
    int restms);

// How far a transfer that a signal may cut short has gone, for the call
// that goes on with it: start from {0, 0}.
struct dd_progress {
	size_t done;     // the bytes moved so far
	long long until; // when the rest of a read is due (from its first)
};

// dd_writeall and dd_readtimed for a caller that runs its signal handlers'
// work itself: an EINTR ends the call at once, -1 with errno EINTR, with
// pr->done saying how far it went, and a call with the same pr (and the
// same bytes before pr->done) goes on from there. dd_writeon gives 0 when
// all n went; dd_readon what dd_readtimed gives, its time limits running
// on across the calls.
DD_HIDDEN int dd_writeon(int fd, const void *p, size_t n,
    struct dd_progress *pr);
DD_HIDDEN ssize_t dd_readon(int fd, void *p, size_t n, int firstms, int restms,
    struct dd_progress *pr);

// Writes what fd takes of n bytes without waiting: a socket with
// send(MSG_DONTWAIT | MSG_NOSIGNAL), anything else as write(2) does on a
// descriptor whose file does not block (O_NONBLOCK). Returns the count
// written, 0 when nothing would go without waiting, or -1 (errno set)
// when a write failed before any byte went: a failure after some is
// the count of those, and the next call meets it.
DD_HIDDEN ssize_t dd_writesome(int fd, const void *p, size_t n);

// Reads what fd has, at most n bytes, without waiting where it is a
// socket (recv(MSG_DONTWAIT)); anything else as read(2) does. Returns
// the count, 0 at the end, or -1 (errno set; EAGAIN: nothing yet).
DD_HIDDEN ssize_t dd_readsome(int fd, void *p, size_t n);

// Milliseconds on the monotonic clock, for time limits and deadlines:
// a change of the system's time moves neither.
DD_HIDDEN long long dd_nowms(void);

// Opens path (open(2) flags; mode for O_CREAT) close-on-exec, and only
// as a regular file: anything else (a directory, a FIFO, a device) is
// closed again and gives -1 with EINVAL. A FIFO never blocks the open,
// and a terminal does not become the controlling one.
// Add O_NOFOLLOW to refuse a link in the last component.
DD_HIDDEN int dd_openregular(const char *path, int flags, mode_t mode);

#ifdef __cplusplus
}

// Why dd_openregular(path) failed with err, in words: what stands there
// instead of a regular file (err EINVAL: "not a regular file", or "a
// directory" when dirs; ELOOP: "a symbolic link" that O_NOFOLLOW
// refused), else strerror's words (a loop of links among them).
inline std::string dd_openwhy(int err, const char *path, bool dirs = false)
{
	struct stat st;
	if (err == EINVAL)
		return dirs && stat(path, &st) == 0 && S_ISDIR(st.st_mode)
		    ? "a directory"
		    : "not a regular file";
	// A link refused leads somewhere, or nowhere; a loop does not end.
	if (err == ELOOP && (stat(path, &st) == 0 || errno != ELOOP))
		return "a symbolic link";
	return strerror(err);
}

// Bytes as a reader wants to see them: line ends, tabs, quotes,
// backslashes and other controls escaped ("\n", "\x01"). Bytes from 128
// up are escaped too when high is false.
inline std::string dd_escape(std::string_view s, bool high = false)
{
	static const char hex[] = "0123456789abcdef";
	std::string q;
	for (unsigned char c : s) {
		if (c == '\n')
			q += "\\n";
		else if (c == '\r')
			q += "\\r";
		else if (c == '\t')
			q += "\\t";
		else if (c == '"' || c == '\\')
			q += {'\\', (char)c};
		else if (c < 32 || c == 127 || (c >= 128 && !high))
			q += {'\\', 'x', hex[c >> 4], hex[c & 15]};
		else
			q += (char)c;
	}
	return q;
}

// The same in double quotes.
inline std::string dd_quote(std::string_view s, bool high = false)
{
	std::string q = "\"";
	q += dd_escape(s, high);
	q += '"';
	return q;
}

// The bytes that dd_quote wrote as q (its double quotes included).
inline std::string dd_unquote(std::string_view q)
{
	auto hexval = [](char c) {
		return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
	};
	std::string s;
	for (size_t i = 1; i + 1 < q.size(); i++) {
		char c = q[i];
		if (c != '\\' || i + 2 >= q.size()) {
			s += c;
			continue;
		}
		c = q[++i];
		if (c == 'n')
			s += '\n';
		else if (c == 'r')
			s += '\r';
		else if (c == 't')
			s += '\t';
		else if (c == 'x' && i + 3 < q.size()) {
			s += (char)(hexval(q[i + 1]) << 4 | hexval(q[i + 2]));
			i += 2;
		} else
			s += c;
	}
	return s;
}
#endif

#endif
