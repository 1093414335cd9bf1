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
#define DD_FINDMAX 48  /* characters of the first text of request 29 */

/* The numbered requests: the codes that go in a record's command. Any
 * other code is a value request (see dd_getstrval). */
enum dd_request {
	DD_CLOSE = 1,
	DD_SENDSTRING = 2,
	DD_PROMPT = 3,
	DD_HOTKEY = 4,
	DD_TYPEFILE = 5,
	DD_FLAGSINGLE = 6,
	DD_FINDUSERNAME = 7,
	DD_SYSTEM = 8,
	DD_DOCMD = 9,
	DD_WRITELOG = 10,
	DD_CHANGESTATUS = 11,
	DD_PAUSE = 12,
	DD_JOINCONF = 13,
	DD_ISFREEDL = 14,
	DD_FLAGFILE = 15,
	DD_GETLPRS = 16,
	DD_SETLPRS = 17,
	DD_ISCONFACCESS = 18,
	DD_ISANYBASESTAGGED = 19,
	DD_ISCONFTAGGED = 20,
	DD_ISBASETAGGED = 21,
	DD_GETMPRS = 22,
	DD_SETMPRS = 23,
	DD_CHANGEMSGBASE = 24,
	DD_SENDFILES = 25,
	DD_GETFILES = 26,
	DD_FILEATTACH = 27,
	DD_UNFLAGFILE = 28,
	DD_FINDFILESTOLIST = 29,
	DD_ISFILETAGGED = 30,
	DD_DUMPFILESTOFILE = 31,
	DD_LASTREQUEST = DD_DUMPFILESTOFILE
};

/* The record as it goes over the socket, in both directions. */
#pragma pack(push, 4)
struct doormsg {
	uint16_t command; /* a numbered request, or a host value code */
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

#if defined(__cplusplus)
#define DD_ASSERT(c, m) static_assert(c, m)
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define DD_ASSERT(c, m) _Static_assert(c, m)
#else
#define DD_CAT2(a, b) a##b
#define DD_CAT(a, b) DD_CAT2(a, b)
#define DD_ASSERT(c, m) typedef char DD_CAT(dd_layout_, __LINE__)[(c) ? 1 : -1]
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

/* The result of this thread's latest exchange, as writedm returned it:
 * 324 when the host answered the last request whole. For the requests
 * whose result is a field of the answer, this tells an answer from none. */
DD_API int dd_lastexchange(void);

/* Exchanges that a signal cuts short, for a door that runs its signal
 * handlers' work after a call returns, as a language's runtime does. With
 * on nonzero, a request of this thread whose wait a signal handler
 * interrupts returns at once as one that the host did not answer (the
 * record as it went out), with dd_lastexchange() -1 and errno EINTR. The
 * same call again, with the same arguments, goes on with that exchange
 * where it stopped: nothing of the request is sent twice, nothing of the
 * answer lost or read twice. Until then any other request on the link is
 * refused (-1, errno EALREADY, nothing sent); dd_free gives it up. One
 * exchange per thread waits so: while it does, the thread's requests on
 * other links wait on after a handler. With on 0, the default, every wait
 * goes on after a handler has run. Returns the previous setting. */
DD_API int dd_interruptible(int on);

/* Request 1: releases the conference cache and tells the host the door is
 * done. Returns the exchange's result. The socket stays open until the
 * process ends; the handle too, unless the door releases both with
 * dd_free. */
DD_API int dd_close(struct doorlink *d);

/* Closes the link's socket and releases the handle, which is not used
 * again. Sends nothing: the close request is dd_close's. NULL is let be. */
DD_API void dd_free(struct doorlink *d);

/* Request 2: text to the user, of any length, in pieces of 299 characters.
 * Returns the result of the last exchange. */
DD_API int dd_sendstring(struct doorlink *d, const char *text);

/* Request 11: the node's status text. Always returns 1. */
DD_API int dd_changestatus(struct doorlink *d, const char *text);

/* Value request, get: copies the host's string value `code` into dest,
 * which needs room for 300 bytes, and returns dest. When the host does not
 * answer, dest receives what the record's text held before. */
DD_API char *dd_getstrval(struct doorlink *d, char *dest, int code);

/* The pair that requests 16, 17, 22 and 23 read and write: two unsigned
 * 16-bit numbers. Each goes out widened to 32 bits and comes back as the
 * low 16 bits of its field. */
struct dd_pair {
	uint16_t first;
	uint16_t second;
};

/* The request catalogue. Every request is one exchange. Unless said
 * otherwise, a request returns the answer's data1; when the host does not
 * answer, that is what data1 held as the request went out (its own
 * argument where the request sets data1, else the previous answer's). */

/* 3: prompt. Sends buf's text with a and b; the answer's text replaces
 * buf's, which needs room for 300 bytes. */
DD_API int dd_prompt(struct doorlink *d, char *buf, int a, int b);
DD_API int dd_hotkey(struct doorlink *d, int n);                       /* 4 */
DD_API int dd_typefile(struct doorlink *d, const char *text, int n);   /* 5 */
DD_API int dd_flagsingle(struct doorlink *d, const char *text, int n); /* 6 */
DD_API int dd_findusername(struct doorlink *d, const char *text);      /* 7 */
/* 8, 9, 10: always return 1. */
DD_API int dd_system(struct doorlink *d, const char *text, int n);
DD_API int dd_docmd(struct doorlink *d, const char *text);
DD_API int dd_writelog(struct doorlink *d, const char *text);
/* 12: returns the exchange's result. */
DD_API int dd_pause(struct doorlink *d);
DD_API int dd_joinconf(struct doorlink *d, int a, int b);            /* 13 */
DD_API int dd_isfreedl(struct doorlink *d, const char *text);        /* 14 */
DD_API int dd_flagfile(struct doorlink *d, const char *text, int n); /* 15 */
/* 16, 22: fill the pair from the answer (16: data1 then data2; 22: data2
 * then data1). 17, 23: send the pair the same ways round and return the
 * exchange's result. */
DD_API void dd_getlprs(struct doorlink *d, struct dd_pair *p);
DD_API int dd_setlprs(struct doorlink *d, const struct dd_pair *p);
DD_API int dd_isconfaccess(struct doorlink *d, int a);        /* 18 */
DD_API int dd_isanybasestagged(struct doorlink *d, int a);    /* 19 */
DD_API int dd_isconftagged(struct doorlink *d, int a);        /* 20 */
DD_API int dd_isbasetagged(struct doorlink *d, int a, int b); /* 21 */
DD_API void dd_getmprs(struct doorlink *d, struct dd_pair *p);
DD_API int dd_setmprs(struct doorlink *d, const struct dd_pair *p);
DD_API int dd_changemsgbase(struct doorlink *d, int a, int b); /* 24 */
/* 25, 26: return the exchange's result. */
DD_API int dd_sendfiles(struct doorlink *d, const char *text);
DD_API int dd_getfiles(struct doorlink *d, const char *text);
/* 27: always returns 1. */
DD_API int dd_fileattach(struct doorlink *d);
DD_API int dd_unflagfile(struct doorlink *d, const char *text); /* 28 */
/* 29: text1 (at most DD_FINDMAX characters; a longer one is refused: 0 is
 * returned and nothing is sent) at offset 24, text2 (cut to 249) at 74. */
DD_API int dd_findfilestolist(struct doorlink *d, const char *text1,
    const char *text2);
DD_API int dd_isfiletagged(struct doorlink *d, const char *text);    /* 30 */
DD_API int dd_dumpfilestofile(struct doorlink *d, const char *text); /* 31 */

/* Value requests: the value code's low 16 bits go in command, data1 says
 * get (0) or set (1). The sets return the exchange's result. */
DD_API int dd_setstrval(struct doorlink *d, const char *text, int code);
DD_API int dd_getintval(struct doorlink *d,
    int code); /* answer's data1; 0 unanswered */
DD_API int dd_setintval(struct doorlink *d, int code,
    int value);                                             /* value in data2 */
DD_API int64_t dd_getlintval(struct doorlink *d, int code); /* answer's ldata */
DD_API int dd_setlintval(struct doorlink *d, int code, int64_t value);

/* The host's data files, under the directory that the environment
 * variable DAYDREAM names. They need no link. */

/* The image of "$DAYDREAM/data/conferences.dat", read once and kept: a
 * pointer to its first byte, or NULL when the file cannot be read (a later
 * call tries again) or DAYDREAM is unset or too long. */
DD_API unsigned char *dd_getconfdata(void);

/* The 300-byte record of conference conf, or of message base base of
 * conference conf, inside the image; NULL when there is none. Only whole
 * records inside the file are returned. */
DD_API unsigned char *dd_getconf(int conf);
DD_API unsigned char *dd_getbase(int conf, int base);

/* The next number of the counter "$DAYDREAM/data/fidocnt.dat", shared by
 * the doors of all nodes under an exclusive lock, so that no two draws
 * return the same number. 0 when the file cannot be opened, read or
 * written (and after 4294967295, when the counter wraps). */
DD_API int dd_getfidounique(void);

/* The cached image of the host's conference file; NULL while empty. */
DD_API extern unsigned char *__confdatas;

/* Releases the cached conference image, if any. */
DD_API void freecdatas(void);

#ifdef __cplusplus
}
#endif

#endif
