"""libdd for Python: a door's link to the host BBS, on the C library.

A door serves one node of the host. It opens one link over the node's
door socket and talks to the host in fixed 324-byte records, one
exchange per request, through the C library libdd.so.1 (libdd(3)); this
module only calls it, with ctypes, and needs nothing else.

    import sys
    import libdd

    with libdd.Link(sys.argv[1]) as door:
        door.changestatus("My door")
        name = door.getstrval(libdd.Value.USERNAME)
        door.sendstring("Hello, %s!\\r\\n" % name)

Leaving the `with` block sends the close request (request 1), unless the
door sent it itself with close(), and releases the link's socket and
handle, as dd_close and dd_free do.

Each method is one request and carries the library's name for it
(sendstring for dd_sendstring). Texts go in as str, encoded in the link's
encoding (CP437, the BBS character set, by default; a character it has
not goes as "?"), or as bytes, sent as they are; texts come back as str.
A text goes into the record as at most 299 bytes, cut as the library cuts
it (sendstring alone sends longer text, in pieces); a NUL byte in a text
is refused with ValueError, since the record would end the text there.

A request that the host does not answer whole raises LinkError, an
OSError whose errno tells what happened: ECONNRESET when the host closed
the link (it hung up, or never answered and gave up), EPROTO for a short
answer, and the system's own error otherwise. No request returns an
empty or stale result in place of an answer.

The library is the one the dynamic linker finds as libdd.so.1, or the
file that the environment variable LIBDD_PATH names (a build tree's
libdd.so.1, for the tests). It is loaded at the first use.

The host gives each request and its numbers their meaning; the docstrings
say in which field each argument travels, what comes back, and what
ddhost(1) does with it.
"""

from __future__ import annotations

import ctypes
import errno as _errno
import os
import threading
from typing import NamedTuple, Optional, Union

from . import _catalogue

__all__ = [
    "Link", "LinkError", "Request", "Value", "Pair", "Typed", "Text",
    "conference", "msgbase", "freecdatas", "fidounique", "library",
    "MSGSIZE", "STRMAX", "FINDMAX",
]

MSGSIZE: int = _catalogue.MSGSIZE
"""Bytes of one record on the wire: a whole answer's exchange result."""
STRMAX: int = _catalogue.STRMAX
"""Bytes of text that the record holds."""
FINDMAX: int = _catalogue.FINDMAX
"""Bytes of the first text of request 29, findfilestolist."""

Request = _catalogue.Request
Value = _catalogue.Value

Text = Union[str, bytes]
"""A text for the host: str, encoded in the link's encoding, or bytes."""


class Pair(NamedTuple):
    """The two unsigned 16-bit numbers of requests 16, 17, 22 and 23."""

    first: int
    second: int


class Typed(NamedTuple):
    """The answer to a prompt: the answer's data1 (ddhost: the length of
    the text typed) and the text typed."""

    data1: int
    text: str


class LinkError(OSError):
    """A link that failed: it could not be opened, or a request was not
    answered whole. An OSError: errno and strerror say what happened
    (ECONNRESET: the host closed the link; EPROTO: a short answer; any
    other: the system's error), request names the request ("open" for the
    opening) and exchange is the exchange's result as libdd(3) gives it
    (324 whole, fewer for a short answer, 0 closed, -1 an error; None for
    the opening)."""

    def __init__(self, err: int, request: str, exchange: Optional[int] = None,
                 detail: str = "") -> None:
        super().__init__(err, os.strerror(err))
        self.request = request
        self.exchange = exchange
        self.detail = detail

    def __str__(self) -> str:
        text = "%s: %s" % (self.request, self.strerror)
        return text + (" (%s)" % self.detail if self.detail else "")


def _failure(request: str, exchange: int, err: int) -> LinkError:
    if exchange == 0:
        return LinkError(_errno.ECONNRESET, request, 0, "the host closed the link")
    if exchange > 0:
        return LinkError(_errno.EPROTO, request, exchange,
                         "a short answer: %d of %d bytes" % (exchange, MSGSIZE))
    return LinkError(err or _errno.EIO, request, exchange)


_P = ctypes.c_void_p
_S = ctypes.c_char_p
_I = ctypes.c_int
_L = ctypes.c_int64


class _pair(ctypes.Structure):
    _fields_ = [("first", ctypes.c_uint16), ("second", ctypes.c_uint16)]


# Each function of dd.h that the module calls: its result and arguments.
_signatures = {
    "dd_initdoor": (_P, [_S]),
    "dd_lastexchange": (_I, []),
    "dd_close": (_I, [_P]),
    "dd_free": (None, [_P]),
    "dd_sendstring": (_I, [_P, _S]),
    "dd_changestatus": (_I, [_P, _S]),
    "dd_getstrval": (_P, [_P, ctypes.c_char_p, _I]),
    "dd_prompt": (_I, [_P, ctypes.c_char_p, _I, _I]),
    "dd_hotkey": (_I, [_P, _I]),
    "dd_typefile": (_I, [_P, _S, _I]),
    "dd_flagsingle": (_I, [_P, _S, _I]),
    "dd_findusername": (_I, [_P, _S]),
    "dd_system": (_I, [_P, _S, _I]),
    "dd_docmd": (_I, [_P, _S]),
    "dd_writelog": (_I, [_P, _S]),
    "dd_pause": (_I, [_P]),
    "dd_joinconf": (_I, [_P, _I, _I]),
    "dd_isfreedl": (_I, [_P, _S]),
    "dd_flagfile": (_I, [_P, _S, _I]),
    "dd_getlprs": (None, [_P, ctypes.POINTER(_pair)]),
    "dd_setlprs": (_I, [_P, ctypes.POINTER(_pair)]),
    "dd_isconfaccess": (_I, [_P, _I]),
    "dd_isanybasestagged": (_I, [_P, _I]),
    "dd_isconftagged": (_I, [_P, _I]),
    "dd_isbasetagged": (_I, [_P, _I, _I]),
    "dd_getmprs": (None, [_P, ctypes.POINTER(_pair)]),
    "dd_setmprs": (_I, [_P, ctypes.POINTER(_pair)]),
    "dd_changemsgbase": (_I, [_P, _I, _I]),
    "dd_sendfiles": (_I, [_P, _S]),
    "dd_getfiles": (_I, [_P, _S]),
    "dd_fileattach": (_I, [_P]),
    "dd_unflagfile": (_I, [_P, _S]),
    "dd_findfilestolist": (_I, [_P, _S, _S]),
    "dd_isfiletagged": (_I, [_P, _S]),
    "dd_dumpfilestofile": (_I, [_P, _S]),
    "dd_setstrval": (_I, [_P, _S, _I]),
    "dd_getintval": (_I, [_P, _I]),
    "dd_setintval": (_I, [_P, _I, _I]),
    "dd_getlintval": (_L, [_P, _I]),
    "dd_setlintval": (_I, [_P, _I, _L]),
    "dd_getconf": (_P, [_I]),
    "dd_getbase": (_P, [_I, _I]),
    "dd_getfidounique": (ctypes.c_uint, []),
    "freecdatas": (None, []),
}

_lib: Optional[ctypes.CDLL] = None
_loading = threading.Lock()


def library() -> ctypes.CDLL:
    """The C library, loaded at the first call: the file LIBDD_PATH names,
    else libdd.so.1 as the dynamic linker finds it. OSError when there is
    none."""
    global _lib
    with _loading:
        if _lib is None:
            lib = ctypes.CDLL(os.environ.get("LIBDD_PATH") or "libdd.so.1",
                              use_errno=True)
            for name, (res, args) in _signatures.items():
                f = getattr(lib, name)
                f.restype = res
                f.argtypes = args
            _lib = lib
        return _lib


class Link:
    """The open link of one node: Link(node) connects to the node's door
    socket, "/tmp/dd/dd_door" followed by node, and checks that the host
    runs as this process's user or as root; LinkError (errno ENOENT when
    no host listens there, EACCES for a host of another user,
    ENAMETOOLONG for a node of more than 64 characters) otherwise.

    Use it in a `with` block, which sends the close request on leaving
    (unless close() was sent) and releases the link; or call close() and
    release() yourself. Requests go one at a time; a link is not shared
    between threads. encoding and errors say how str texts become bytes
    and answers become str."""

    def __init__(self, node: Union[str, int], encoding: str = "cp437",
                 errors: str = "replace") -> None:
        self.node = str(node)
        self.encoding = encoding
        self.errors = errors
        self._lib = library()
        self._closed = False
        d = self._lib.dd_initdoor(self.node.encode())
        if not d:
            raise LinkError(ctypes.get_errno() or _errno.EIO, "open", None,
                            "no link to the host at /tmp/dd/dd_door" + self.node)
        self._d: Optional[int] = d
        self._buf = ctypes.create_string_buffer(_catalogue.STRSIZE)
        self._pair = _pair()

    def __enter__(self) -> "Link":
        return self

    def __exit__(self, et: object, ev: object, tb: object) -> None:
        try:
            if self._d is not None and not self._closed:
                try:
                    self.close()
                except LinkError:
                    # The error the block raised says more than the close
                    # after it.
                    if et is None:
                        raise
        finally:
            self.release()

    def __del__(self) -> None:
        if getattr(self, "_d", None) is not None:
            self._lib.dd_free(self._d)

    # The handle, and the text and answer conversions of every request.

    def _h(self, request: str) -> int:
        if self._d is None:
            raise LinkError(_errno.EBADF, request, None, "the link is released")
        return self._d

    def _text(self, text: Text) -> bytes:
        b = text if isinstance(text, bytes) else text.encode(self.encoding, self.errors)
        if b"\0" in b:
            raise ValueError("a text holds a NUL byte, where the record would end it")
        return b

    def _answered(self, request: str, exchange: int) -> None:
        if exchange != MSGSIZE:
            raise _failure(request, exchange, ctypes.get_errno())

    def _last(self, request: str) -> None:
        self._answered(request, self._lib.dd_lastexchange())

    def _data1(self, request: str, result: int) -> int:
        self._last(request)
        return result

    def _answer(self) -> str:
        return self._buf.value.decode(self.encoding, self.errors)

    # The link.

    def close(self) -> None:
        """Request 1: tells the host the door is done, and releases the
        library's conference cache. The socket stays open until release()
        or the end of the `with` block. ddhost ends after it."""
        d = self._h("close")
        self._closed = True
        self._answered("close", self._lib.dd_close(d))

    def release(self) -> None:
        """Closes the link's socket and releases the handle, sending
        nothing (dd_free); the link takes no request after it. Released
        twice is let be."""
        if self._d is not None:
            self._lib.dd_free(self._d)
            self._d = None

    def sendstring(self, text: Text) -> None:
        """Request 2: text of any length for the user's screen, in str, in
        pieces of 299 bytes. ddhost logs it, shows it on its console and
        sends it to a bridge's caller."""
        self._answered("sendstring",
                       self._lib.dd_sendstring(self._h("sendstring"), self._text(text)))

    def prompt(self, question: Text, a: int, b: int = 0) -> Typed:
        """Request 3, a prompt: question in str (it is shown before the
        user types), a in data1 (the longest answer in characters), b in
        data2 (flags that the host defines). Returns the answer's data1
        and text. ddhost on its console and as a bridge shows the question
        and reads a line of at most a characters (0, negative or over 299:
        299), with echo and backspace; data1 is then the text's length."""
        q = self._text(question)[:STRMAX]
        ctypes.memmove(self._buf, q + b"\0", len(q) + 1)
        r = self._lib.dd_prompt(self._h("prompt"), self._buf, a, b)
        self._last("prompt")
        return Typed(r, self._answer())

    def hotkey(self, n: int = 0) -> int:
        """Request 4, a hotkey: n in data1. Returns the answer's data1, the
        key's code (Enter is 13). ddhost waits for one key, without echo."""
        return self._data1("hotkey", self._lib.dd_hotkey(self._h("hotkey"), n))

    def typefile(self, file: Text, n: int = 0) -> int:
        """Request 5, type a file to the user: file in str, n in data1.
        Returns the answer's data1."""
        return self._data1("typefile", self._lib.dd_typefile(
            self._h("typefile"), self._text(file), n))

    def flagsingle(self, file: Text, n: int = 0) -> int:
        """Request 6, flag a single file for download: file in str, n in
        data1. Returns the answer's data1."""
        return self._data1("flagsingle", self._lib.dd_flagsingle(
            self._h("flagsingle"), self._text(file), n))

    def findusername(self, name: Text) -> int:
        """Request 7, find a user by name: name in str. Returns the
        answer's data1."""
        return self._data1("findusername", self._lib.dd_findusername(
            self._h("findusername"), self._text(name)))

    def system(self, command: Text, n: int = 0) -> None:
        """Request 8, have the host run a system command: command in str, n
        in data1. Nothing comes back but the answer."""
        self._lib.dd_system(self._h("system"), self._text(command), n)
        self._last("system")

    def docmd(self, command: Text) -> None:
        """Request 9, run one of the host's own commands: command in str."""
        self._lib.dd_docmd(self._h("docmd"), self._text(command))
        self._last("docmd")

    def writelog(self, line: Text) -> None:
        """Request 10, a line for the host's log: line in str. A bridge
        writes it to its log, never to the caller's screen."""
        self._lib.dd_writelog(self._h("writelog"), self._text(line))
        self._last("writelog")

    def changestatus(self, text: Text) -> None:
        """Request 11, the node's status text: text in str. ddhost's
        console shows it in brackets; a bridge logs it."""
        self._lib.dd_changestatus(self._h("changestatus"), self._text(text))
        self._last("changestatus")

    def pause(self) -> None:
        """Request 12, pause: no fields; the host waits for the user."""
        self._answered("pause", self._lib.dd_pause(self._h("pause")))

    def joinconf(self, conf: int, b: int = 0) -> int:
        """Request 13, join a conference: conf in data1, b in data2.
        Returns the answer's data1."""
        return self._data1("joinconf", self._lib.dd_joinconf(self._h("joinconf"), conf, b))

    def isfreedl(self, file: Text) -> int:
        """Request 14, is a download free: file in str. Returns the
        answer's data1."""
        return self._data1("isfreedl", self._lib.dd_isfreedl(
            self._h("isfreedl"), self._text(file)))

    def flagfile(self, file: Text, n: int = 0) -> int:
        """Request 15, flag a file: file in str, n in data1. Returns the
        answer's data1."""
        return self._data1("flagfile", self._lib.dd_flagfile(
            self._h("flagfile"), self._text(file), n))

    def getlprs(self) -> Pair:
        """Request 16, read the lprs pair: no fields. Returns the low 16
        bits of the answer's data1 (first) and data2 (second)."""
        self._lib.dd_getlprs(self._h("getlprs"), ctypes.byref(self._pair))
        self._last("getlprs")
        return Pair(self._pair.first, self._pair.second)

    def setlprs(self, pair: "tuple[int, int]") -> None:
        """Request 17, write the lprs pair: first in data1, second in
        data2, each an unsigned 16-bit number."""
        p = _pair(*pair)
        self._answered("setlprs", self._lib.dd_setlprs(self._h("setlprs"), ctypes.byref(p)))

    def isconfaccess(self, conf: int) -> int:
        """Request 18, may the user enter a conference: conf in data1.
        Returns the answer's data1."""
        return self._data1("isconfaccess", self._lib.dd_isconfaccess(
            self._h("isconfaccess"), conf))

    def isanybasestagged(self, conf: int) -> int:
        """Request 19, are any message bases of a conference tagged: conf
        in data1. Returns the answer's data1."""
        return self._data1("isanybasestagged", self._lib.dd_isanybasestagged(
            self._h("isanybasestagged"), conf))

    def isconftagged(self, conf: int) -> int:
        """Request 20, is a conference tagged: conf in data1. Returns the
        answer's data1."""
        return self._data1("isconftagged", self._lib.dd_isconftagged(
            self._h("isconftagged"), conf))

    def isbasetagged(self, conf: int, base: int) -> int:
        """Request 21, is a message base tagged: conf in data1, base in
        data2. Returns the answer's data1."""
        return self._data1("isbasetagged", self._lib.dd_isbasetagged(
            self._h("isbasetagged"), conf, base))

    def getmprs(self) -> Pair:
        """Request 22, read the mprs pair: as getlprs the other way round,
        first from data2 and second from data1."""
        self._lib.dd_getmprs(self._h("getmprs"), ctypes.byref(self._pair))
        self._last("getmprs")
        return Pair(self._pair.first, self._pair.second)

    def setmprs(self, pair: "tuple[int, int]") -> None:
        """Request 23, write the mprs pair: second in data1, first in
        data2."""
        p = _pair(*pair)
        self._answered("setmprs", self._lib.dd_setmprs(self._h("setmprs"), ctypes.byref(p)))

    def changemsgbase(self, conf: int, base: int) -> int:
        """Request 24, change the message base: conf in data1, base in
        data2. Returns the answer's data1."""
        return self._data1("changemsgbase", self._lib.dd_changemsgbase(
            self._h("changemsgbase"), conf, base))

    def sendfiles(self, files: Text) -> None:
        """Request 25, send files to the user: files in str."""
        self._answered("sendfiles", self._lib.dd_sendfiles(
            self._h("sendfiles"), self._text(files)))

    def getfiles(self, files: Text) -> None:
        """Request 26, receive files from the user: files in str."""
        self._answered("getfiles", self._lib.dd_getfiles(
            self._h("getfiles"), self._text(files)))

    def fileattach(self) -> None:
        """Request 27, file attach: no fields."""
        self._lib.dd_fileattach(self._h("fileattach"))
        self._last("fileattach")

    def unflagfile(self, file: Text) -> int:
        """Request 28, unflag a file: file in str. Returns the answer's
        data1."""
        return self._data1("unflagfile", self._lib.dd_unflagfile(
            self._h("unflagfile"), self._text(file)))

    def findfilestolist(self, first: Text, second: Text) -> int:
        """Request 29, find files to a list: first (at most 48 bytes,
        FINDMAX) at offset 24 of the record, second (cut to 249 bytes) at
        offset 74. A longer first text is refused with ValueError and
        nothing is sent. Returns the answer's data1."""
        a = self._text(first)
        if len(a) > FINDMAX:
            raise ValueError("findfilestolist: the first text has %d bytes, "
                             "more than %d" % (len(a), FINDMAX))
        return self._data1("findfilestolist", self._lib.dd_findfilestolist(
            self._h("findfilestolist"), a, self._text(second)))

    def isfiletagged(self, file: Text) -> int:
        """Request 30, is a file tagged: file in str. Returns the answer's
        data1."""
        return self._data1("isfiletagged", self._lib.dd_isfiletagged(
            self._h("isfiletagged"), self._text(file)))

    def dumpfilestofile(self, file: Text) -> int:
        """Request 31, dump the tagged files to a file: file in str.
        Returns the answer's data1."""
        return self._data1("dumpfilestofile", self._lib.dd_dumpfilestofile(
            self._h("dumpfilestofile"), self._text(file)))

    # Value requests: code in command (its low 16 bits), 0 (get) or 1 (set)
    # in data1. ddhost answers them from -s, -i, -l and -f, a bridge from
    # its drop file too, and "" or 0 for a code it has no value of.

    def getstrval(self, code: int) -> str:
        """The host's string value code (Value.USERNAME and the others):
        the answer's text."""
        self._lib.dd_getstrval(self._h("getstrval"), self._buf, code)
        self._last("getstrval")
        return self._answer()

    def setstrval(self, code: int, text: Text) -> None:
        """Sets the string value code from text, in str."""
        self._answered("setstrval", self._lib.dd_setstrval(
            self._h("setstrval"), self._text(text), code))

    def getintval(self, code: int) -> int:
        """The host's int value code: the answer's data1."""
        return self._data1("getintval", self._lib.dd_getintval(self._h("getintval"), code))

    def setintval(self, code: int, value: int) -> None:
        """Sets the int value code from value, in data2."""
        self._answered("setintval", self._lib.dd_setintval(
            self._h("setintval"), code, value))

    def getlintval(self, code: int) -> int:
        """The host's 64-bit value code: the answer's ldata."""
        return self._data1("getlintval", self._lib.dd_getlintval(self._h("getlintval"), code))

    def setlintval(self, code: int, value: int) -> None:
        """Sets the 64-bit value code from value, in ldata."""
        self._answered("setlintval", self._lib.dd_setlintval(
            self._h("setlintval"), code, value))


# The host's data files, under the directory that the environment variable
# DAYDREAM names. They need no link.

_RECSIZE = 300


def conference(conf: int) -> Optional[bytes]:
    """The 300-byte record of conference conf in
    $DAYDREAM/data/conferences.dat (byte 0 its number, byte 83 the count of
    its message bases), or None when the file has none or cannot be read.
    The file is read once and kept until freecdatas()."""
    p = library().dd_getconf(conf)
    return ctypes.string_at(p, _RECSIZE) if p else None


def msgbase(conf: int, base: int) -> Optional[bytes]:
    """The 300-byte record of message base base of conference conf (byte 1
    its number), or None."""
    p = library().dd_getbase(conf, base)
    return ctypes.string_at(p, _RECSIZE) if p else None


def freecdatas() -> None:
    """Releases the kept image of the conference file; close() does too."""
    library().freecdatas()


def fidounique() -> int:
    """The next number of the counter $DAYDREAM/data/fidocnt.dat, shared by
    the doors of all nodes under an exclusive lock, so that no two draws
    give the same number; 0 when the file cannot be opened, read or
    written (and after 4294967295, when the counter wraps)."""
    return int(library().dd_getfidounique())
