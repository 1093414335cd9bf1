"""libdd for Python: a door's link to the host BBS, on the C library.

A door serves one node of the host. It opens one link over the node's
door socket and talks to the host in fixed 324-byte records, one
exchange per request, through the C library libdd.so.1 (libdd(3)); this
module only calls it, with ctypes, and needs nothing else. It runs on
Python 3.7 and later.

    import sys
    import libdd

    with libdd.Link(sys.argv[1]) as door:
        door.changestatus("My door")
        name = door.getstrval(libdd.Value.USERNAME)
        door.sendstring("Hello, %s!\\r\\n" % name)

Leaving the `with` block sends the close request (request 1), unless the
door sent it itself with close(), and releases the link's socket and
handle, as dd_close and dd_free do. A link that has failed (a LinkError
was raised, or a signal's exception ended a wait) is released without
the close request and without raising again, and an exception that ends
the block is never hidden by one from the close.

Each method is one request and carries the library's name for it
(sendstring for dd_sendstring); its arguments have names that say what
they are, and its docstring the field each travels in. Texts go in as
str, encoded in the link's encoding (CP437, the BBS character set, by
default; a character it has not goes as "?"), or as bytes, sent as they
are; texts come back as str. A text goes into the record as at most 299
bytes, cut as the library cuts it (sendstring alone sends longer text,
in pieces); a NUL byte in a text is refused with ValueError, since the
record would end the text there. hotkey() returns a Key: the key's code
as an int, as the host sent it, and the key's character as its char.

A request that the host does not answer whole raises LinkError, an
OSError whose errno tells what happened: a HangupError, which is also a
ConnectionResetError, when the host closed the link (it hung up, or
never answered and gave up; errno ECONNRESET), EPROTO for a short
answer, and the system's own error otherwise. No request returns an
empty or stale result in place of an answer.

Signals are handled as the standard library handles them: while a
request waits for the host, a signal lets Python run its handler. A
handler that raises ends the wait with its exception (Ctrl-C's
KeyboardInterrupt, a door's own exception from its SIGTERM handler); the
link then takes no other request, and the `with` block releases it. A
handler that returns lets the wait go on, and nothing of the request or
of its answer is lost or sent twice. Python runs handlers in the main
thread only: make the requests there, and give other work to threads.

A link is for one thread at a time: its requests go one after the other,
never two at once, and never one from a signal handler while another
waits.

The library is the one the dynamic linker finds as libdd.so.1, or the
file that the environment variable LIBDD_PATH names (a build tree's
libdd.so.1, for the tests). It is loaded at the first use.

The host gives each request and its numbers their meaning; the docstrings
say in which field each argument travels and what comes back; ddhost(1)
says what ddhost does with each.
"""

from __future__ import annotations

import ctypes
import errno as _errno
import os
import threading
from typing import Any, Dict, NamedTuple, Optional, Tuple, Union

from . import _catalogue

__all__ = [
    "Link", "LinkError", "HangupError", "Request", "Value", "Pair", "Typed",
    "Key", "Text", "conference", "msgbase", "freecdatas", "fidounique",
    "library", "MSGSIZE", "STRMAX", "FINDMAX", "__version__",
]

__version__: str = _catalogue.VERSION
"""The project's version, which the package's metadata carries too."""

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


class Key(int):
    """The key a hotkey got: an int, the code the host sent in data1 (Enter
    is 13, a letter its byte in the BBS character set), and char, the key
    as a character of the link's encoding: "\\r" for Enter, "\\0" for code
    0 (Ctrl-@, or no key when the caller's keys have ended), "" for a code
    beyond a byte, which is the host's own."""

    char: str

    def __new__(cls, code: int, char: str) -> "Key":
        key = super().__new__(cls, code)
        key.char = char
        return key


class LinkError(OSError):
    """A link that failed: it could not be opened, or a request was not
    answered whole. An OSError: errno and strerror say what happened
    (ECONNRESET, as a HangupError: the host closed the link; EPROTO: a short
    answer; EALREADY: a request that a signal's exception left waiting
    for its answer; any other: the system's error), request names the
    request ("open" for the opening) and exchange is the exchange's result
    as libdd(3) gives it (324 whole, fewer for a short answer, 0 closed, -1
    an error; None for the opening)."""

    def __init__(self, err: int, request: str, exchange: Optional[int] = None,
                 detail: str = "") -> None:
        super().__init__(err, os.strerror(err))
        self.request = request
        self.exchange = exchange
        self.detail = detail

    def __str__(self) -> str:
        text = "%s: %s" % (self.request, self.strerror)
        return text + (" (%s)" % self.detail if self.detail else "")


class HangupError(LinkError, ConnectionResetError):
    """The host closed the link: it hung up, or it never answered and gave
    up. A LinkError with errno ECONNRESET, and a ConnectionResetError, so
    that `except ConnectionError` catches it too; every later request on
    the link raises it at once."""


def _failure(request: str, exchange: int, err: int) -> LinkError:
    if exchange == 0:
        return HangupError(_errno.ECONNRESET, request, 0, "the host closed the link")
    if exchange > 0:
        return LinkError(_errno.EPROTO, request, exchange,
                         "a short answer: %d of %d bytes" % (exchange, MSGSIZE))
    if err == _errno.EALREADY:
        return LinkError(err, request, exchange,
                         "an interrupted request waits for its answer")
    return LinkError(err or _errno.EIO, request, exchange)


class _cpair(ctypes.Structure):
    _fields_ = [("first", ctypes.c_uint16), ("second", ctypes.c_uint16)]


# The ctypes types of the letters of the table's signatures.
_TYPES: Dict[str, Any] = {"": None, "I": ctypes.c_int, "U": ctypes.c_uint,
                          "L": ctypes.c_int64, "S": ctypes.c_char_p,
                          "P": ctypes.c_void_p, "R": ctypes.POINTER(_cpair)}

# The library's functions besides the requests, whose signatures the
# table gives: their results and all their arguments.
_OTHERS = {
    "dd_initdoor": ("P", "S"),
    "dd_lastexchange": ("I", ""),
    "dd_interruptible": ("I", "I"),
    "dd_free": ("", "P"),
    "dd_getconf": ("P", "I"),
    "dd_getbase": ("P", "II"),
    "dd_getfidounique": ("U", ""),
    "freecdatas": ("", ""),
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
            for name, (res, args) in _catalogue.SIGNATURES.items():
                f = getattr(lib, name)
                f.restype = _TYPES[res]
                f.argtypes = [ctypes.c_void_p] + [_TYPES[a] for a in args]
            for name, (res, args) in _OTHERS.items():
                f = getattr(lib, name)
                f.restype = _TYPES[res]
                f.argtypes = [_TYPES[a] for a in args]
            _lib = lib
        return _lib


# Python's own check for signals: it runs the handlers of those that came
# (in the main thread) and raises what one of them raised.
_checksignals = ctypes.pythonapi.PyErr_CheckSignals
_checksignals.restype = ctypes.c_int
_checksignals.argtypes = []

# The threads whose exchanges a signal cuts short (dd_interruptible is
# each thread's own).
_threads = threading.local()


class Link(_catalogue.Requests):
    """The open link of one node: Link(node) connects to the node's door
    socket, "/tmp/dd/dd_door" followed by node, and checks that the host
    runs as this process's user or as root; LinkError (errno ENOENT when
    no host listens there, EACCES for a host of another user,
    ENAMETOOLONG for a node of more than 64 characters) otherwise.

    Use it in a `with` block, which sends the close request on leaving
    (unless close() was sent, or the link has failed) and releases the
    link; or call close() and release() yourself. A link is for one
    thread at a time. encoding and errors say how str texts become bytes
    and answers become str."""

    def __init__(self, node: Union[str, int], encoding: str = "cp437",
                 errors: str = "replace") -> None:
        self.node = str(node)
        self.encoding = encoding
        self.errors = errors
        self._lib = library()
        self._closed = False
        # Whether a request has raised LinkError.
        self._failed = False
        d = self._lib.dd_initdoor(self.node.encode())
        if not d:
            raise LinkError(ctypes.get_errno() or _errno.EIO, "open", None,
                            "no link to the host at /tmp/dd/dd_door" + self.node)
        self._d: Optional[int] = d
        self._buf = ctypes.create_string_buffer(_catalogue.STRSIZE)
        self._got = _cpair()

    def __enter__(self) -> "Link":
        return self

    def __exit__(self, et: object, ev: object, tb: object) -> None:
        try:
            if self._d is not None and not self._closed:
                failed = self._failed
                try:
                    self.close()
                except LinkError as e:
                    # The door has met the failure already, or leaves the
                    # block with an exception of its own, which says more;
                    # or a request that a signal's exception cut short
                    # waits for its answer, before which the close request
                    # cannot go (EALREADY, nothing sent).
                    if et is None and not failed and e.errno != _errno.EALREADY:
                        raise
        finally:
            self.release()

    def __del__(self) -> None:
        if getattr(self, "_d", None) is not None:
            self._lib.dd_free(self._d)

    def close(self) -> None:
        """Request 1: tells the host the door is done, and releases the
        library's conference cache. The socket stays open until release()
        or the end of the `with` block. ddhost ends after it."""
        self._h("close")
        self._closed = True
        super().close()

    def release(self) -> None:
        """Closes the link's socket and releases the handle, sending
        nothing (dd_free); the link takes no request after it. Released
        twice is let be."""
        if self._d is not None:
            self._lib.dd_free(self._d)
            self._d = None

    # What the requests' methods need: their arguments' conversions, and
    # the exchange with each form of its result.

    def _h(self, request: str) -> int:
        if self._d is None:
            raise LinkError(_errno.EBADF, request, None, "the link is released")
        return self._d

    def _text(self, text: Text) -> bytes:
        b = text if isinstance(text, bytes) else text.encode(self.encoding, self.errors)
        if b"\0" in b:
            raise ValueError("a text holds a NUL byte, where the record would end it")
        return b

    def _first(self, text: Text) -> bytes:
        b = self._text(text)
        if len(b) > FINDMAX:
            raise ValueError("findfilestolist: the first text has %d bytes, "
                             "more than %d" % (len(b), FINDMAX))
        return b

    def _question(self, text: Text) -> object:
        q = self._text(text)[:STRMAX]
        ctypes.memmove(self._buf, q + b"\0", len(q) + 1)
        return self._buf

    def _sendpair(self, pair: Tuple[int, int]) -> object:
        return ctypes.byref(_cpair(*pair))

    def _call(self, function: str, args: Tuple[object, ...]) -> Any:
        """The request of function, made again while a signal cuts it short
        and its handlers return; LinkError unless the host answered whole."""
        request = function[3:]
        d = self._h(request)
        f = getattr(self._lib, function)
        if not getattr(_threads, "on", False):
            self._lib.dd_interruptible(1)
            _threads.on = True
        while True:
            r = f(d, *args)
            exchange = self._lib.dd_lastexchange()
            if exchange == MSGSIZE:
                return r
            err = ctypes.get_errno()
            if exchange != -1 or err != _errno.EINTR:
                self._failed = True
                raise _failure(request, exchange, err)
            # The handlers run here, if not before; one that raises leaves
            # the request waiting for its answer, which only the same call
            # takes.
            _checksignals()

    def _none(self, function: str, *args: object) -> None:
        self._call(function, args)

    def _int(self, function: str, *args: object) -> int:
        return int(self._call(function, args))

    def _key(self, function: str, *args: object) -> Key:
        code = int(self._call(function, args))
        char = bytes([code]).decode(self.encoding, self.errors) if 0 <= code < 256 else ""
        return Key(code, char)

    def _typed(self, function: str, *args: object) -> Typed:
        r = int(self._call(function, args))
        return Typed(r, self._answer())

    def _pair(self, function: str) -> Pair:
        self._call(function, (ctypes.byref(self._got),))
        return Pair(self._got.first, self._got.second)

    def _strval(self, function: str, code: int) -> str:
        self._call(function, (self._buf, code))
        return self._answer()

    def _answer(self) -> str:
        return self._buf.value.decode(self.encoding, self.errors)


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
