/* libdd: a door's link to the host BBS.
 *
 * A door serves one node of the host. It opens one link over the node's
 * door socket, "/tmp/dd/dd_door" followed by the node text, and from then
 * on talks to the host only in fixed 324-byte records (struct doormsg):
 * each request fills the link's record, sends it whole and reads the
 * host's answer back into the same record.
 *
 * The functions print nothing and report only through their results.
 * Requests go one at a time; a link is not shared between threads.
 *
 * Texts that do not fit the record are cut, never written past it: a text
 * goes into the 300-byte area `str` as at most 299 characters and a
 * terminator (dd_sendstring alone sends longer text, in pieces).  Every
 * text read back from an answer is at most 299 characters and always
 * terminated, even when the host sent none.
 *
 * Usable from C and C++.
 */
#ifndef LIBDD_DD_H
#define LIBDD_DD_H

#include <stddef.h>
#include <stdint.h>

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "libdd speaks the host's little-endian record layout natively"
#endif

#if defined(__GNUC__)
#define DD_API __attribute__((visibility("default")))
#else
#define DD_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

#define DD_MSGSIZE 324 /* bytes of one record on the wire */
#define DD_STRSIZE 300 /* bytes of the text area, terminator included */
#define DD_STRMAX 299  /* characters that the text area holds */

/* The record as it goes over the socket, in both directions. */
#pragma pack(push, 4)
struct doormsg {
	uint16_t command; /* request code 1..31, or a host value code */
	uint16_t spare1;  /* never written or read */
	int32_t data1;    /* first parameter; main result of most answers */
	int32_t data2;    /* second parameter */
	int32_t spare2;   /* never written or read */
	int64_t ldata;    /* 64-bit value: low word at 16, high word at 20 */
	char str[DD_STRSIZE]; /* NUL-terminated text */
};
#pragma pack(pop)

/* The handle of an open link: the one record every request uses. */
struct doorlink {
	struct doormsg msg;
	int sock;
};

#ifdef __cplusplus
#define DD_ASSERT(c, m) static_assert(c, m)
#else
#define DD_ASSERT(c, m) _Static_assert(c, m)
#endif
DD_ASSERT(sizeof(struct doormsg) == DD_MSGSIZE, "doormsg is 324 bytes");
DD_ASSERT(offsetof(struct doormsg, command) == 0, "command at 0");
DD_ASSERT(offsetof(struct doormsg, data1) == 4, "data1 at 4");
DD_ASSERT(offsetof(struct doormsg, data2) == 8, "data2 at 8");
DD_ASSERT(offsetof(struct doormsg, ldata) == 16, "ldata at 16");
DD_ASSERT(offsetof(struct doormsg, str) == 24, "str at 24");
#undef DD_ASSERT

/* Opens the link for a node: connects to "/tmp/dd/dd_door" + node and
 * checks that the peer runs as this process's user or as root. Returns a
 * new handle, or NULL (errno set) when the node text is too long (more
 * than 64 characters), the socket cannot be made or connected, or the peer
 * is someone else. From a successful open on, SIGHUP is ignored. */
DD_API struct doorlink *dd_initdoor(const char *node);

/* One exchange: sends the record whole and reads the answer into it.
 * Waits as long as the host needs for the first byte, then at most about
 * 100 ms for the rest. Returns 324 for a whole answer, the count that
 * arrived for a short one, 0 when the host closed the link first, -1 on
 * an error. A short answer leaves the request's bytes behind it. */
DD_API int writedm(struct doorlink *d);

/* Request 1: releases the conference cache and tells the host the door is
 * done. Returns the exchange's result. The handle and socket stay open
 * until the process ends. */
DD_API int dd_close(struct doorlink *d);

/* Request 2: text to the user, of any length, in pieces of 299 characters.
 * Returns the result of the last exchange. */
DD_API int dd_sendstring(struct doorlink *d, const char *text);

/* Request 11: the node's status text. Always returns 1. */
DD_API int dd_changestatus(struct doorlink *d, const char *text);

/* Value request, get: copies the host's string value `code` into dest,
 * which needs room for 300 bytes, and returns dest. When the host does not
 * answer, dest receives what the record's text held before. */
DD_API char *dd_getstrval(struct doorlink *d, char *dest, int code);

/* The cached image of the host's conference file; NULL while empty. */
DD_API extern unsigned char *__confdatas;

/* Releases the cached conference image, if any. */
DD_API void freecdatas(void);

#ifdef __cplusplus
}
#endif

#endif
