# The library's request table and the methods of its requests,
# written by pycatalogue from libdd/catalogue.h: do not edit.
# Python.Catalogue fails when they differ; rewrite it with
#   build/pycatalogue >python/libdd/_catalogue.py

from __future__ import annotations

import enum
from typing import TYPE_CHECKING, Tuple

if TYPE_CHECKING:
    from . import Key, Pair, Text, Typed

VERSION = "1.0.0"
MSGSIZE = 324
STRSIZE = 300
STRMAX = 299
FINDMAX = 48
STR2AT = 50

# code, name, the fields it fills besides command, what it returns
REQUESTS = (
    (1, "close", (), "exchange"),
    (2, "sendstring", ("str", ), "exchange"),
    (3, "prompt", ("str", "data1", "data2", ), "data1"),
    (4, "hotkey", ("data1", ), "key"),
    (5, "typefile", ("str", "data1", ), "data1"),
    (6, "flagsingle", ("str", "data1", ), "data1"),
    (7, "findusername", ("str", ), "data1"),
    (8, "system", ("str", "data1", ), "one"),
    (9, "docmd", ("str", ), "one"),
    (10, "writelog", ("str", ), "one"),
    (11, "changestatus", ("str", ), "one"),
    (12, "pause", (), "exchange"),
    (13, "joinconf", ("data1", "data2", ), "data1"),
    (14, "isfreedl", ("str", ), "data1"),
    (15, "flagfile", ("str", "data1", ), "data1"),
    (16, "getlprs", (), "pair"),
    (17, "setlprs", ("data1", "data2", ), "exchange"),
    (18, "isconfaccess", ("data1", ), "data1"),
    (19, "isanybasestagged", ("data1", ), "data1"),
    (20, "isconftagged", ("data1", ), "data1"),
    (21, "isbasetagged", ("data1", "data2", ), "data1"),
    (22, "getmprs", (), "pair"),
    (23, "setmprs", ("data1", "data2", ), "exchange"),
    (24, "changemsgbase", ("data1", "data2", ), "data1"),
    (25, "sendfiles", ("str", ), "exchange"),
    (26, "getfiles", ("str", ), "exchange"),
    (27, "fileattach", (), "one"),
    (28, "unflagfile", ("str", ), "data1"),
    (29, "findfilestolist", ("str", "str2", ), "data1"),
    (30, "isfiletagged", ("str", ), "data1"),
    (31, "dumpfilestofile", ("str", ), "data1"),
)

# code, name, what it is
VALUES = (
    (103, "username", "the user's name"),
    (104, "location", "the user's location"),
    (129, "uploaded", "the file just uploaded: its name or path"),
)

# Each request's function in dd.h: its result and its arguments after the
# link, as ctypes takes them (I an int, L a 64-bit int, S a text, P a
# pointer, R a pair; "" nothing).
SIGNATURES = {
    "dd_close": ("I", ""),
    "dd_sendstring": ("I", "S"),
    "dd_prompt": ("I", "SII"),
    "dd_hotkey": ("I", "I"),
    "dd_typefile": ("I", "SI"),
    "dd_flagsingle": ("I", "SI"),
    "dd_findusername": ("I", "S"),
    "dd_system": ("I", "SI"),
    "dd_docmd": ("I", "S"),
    "dd_writelog": ("I", "S"),
    "dd_changestatus": ("I", "S"),
    "dd_pause": ("I", ""),
    "dd_joinconf": ("I", "II"),
    "dd_isfreedl": ("I", "S"),
    "dd_flagfile": ("I", "SI"),
    "dd_getlprs": ("", "R"),
    "dd_setlprs": ("I", "R"),
    "dd_isconfaccess": ("I", "I"),
    "dd_isanybasestagged": ("I", "I"),
    "dd_isconftagged": ("I", "I"),
    "dd_isbasetagged": ("I", "II"),
    "dd_getmprs": ("", "R"),
    "dd_setmprs": ("I", "R"),
    "dd_changemsgbase": ("I", "II"),
    "dd_sendfiles": ("I", "S"),
    "dd_getfiles": ("I", "S"),
    "dd_fileattach": ("I", ""),
    "dd_unflagfile": ("I", "S"),
    "dd_findfilestolist": ("I", "SS"),
    "dd_isfiletagged": ("I", "S"),
    "dd_dumpfilestofile": ("I", "S"),
    "dd_getstrval": ("P", "SI"),
    "dd_setstrval": ("I", "SI"),
    "dd_getintval": ("I", "I"),
    "dd_setintval": ("I", "II"),
    "dd_getlintval": ("L", "I"),
    "dd_setlintval": ("I", "IL"),
}


class Request(enum.IntEnum):
    """The numbered requests' codes, from the library's table: Link has
    one method of each one's name, lower-case."""

    CLOSE = 1
    SENDSTRING = 2
    PROMPT = 3
    HOTKEY = 4
    TYPEFILE = 5
    FLAGSINGLE = 6
    FINDUSERNAME = 7
    SYSTEM = 8
    DOCMD = 9
    WRITELOG = 10
    CHANGESTATUS = 11
    PAUSE = 12
    JOINCONF = 13
    ISFREEDL = 14
    FLAGFILE = 15
    GETLPRS = 16
    SETLPRS = 17
    ISCONFACCESS = 18
    ISANYBASESTAGGED = 19
    ISCONFTAGGED = 20
    ISBASETAGGED = 21
    GETMPRS = 22
    SETMPRS = 23
    CHANGEMSGBASE = 24
    SENDFILES = 25
    GETFILES = 26
    FILEATTACH = 27
    UNFLAGFILE = 28
    FINDFILESTOLIST = 29
    ISFILETAGGED = 30
    DUMPFILESTOFILE = 31


class Value(enum.IntEnum):
    """The host's value codes that doors commonly read; any other code
    may be given as a plain int."""

    USERNAME = 103  # the user's name
    LOCATION = 104  # the user's location
    UPLOADED = 129  # the file just uploaded: its name or path


class Requests:
    """A method for each request of the library's table: its arguments
    travel in the fields its docstring names, and every one raises
    LinkError when the host does not answer whole. Link gives what the
    methods need (below)."""

    def _text(self, text: Text) -> bytes:
        raise NotImplementedError

    def _first(self, text: Text) -> bytes:
        raise NotImplementedError

    def _question(self, text: Text) -> object:
        raise NotImplementedError

    def _sendpair(self, pair: Tuple[int, int]) -> object:
        raise NotImplementedError

    def _none(self, function: str, *args: object) -> None:
        raise NotImplementedError

    def _int(self, function: str, *args: object) -> int:
        raise NotImplementedError

    def _key(self, function: str, *args: object) -> Key:
        raise NotImplementedError

    def _typed(self, function: str, *args: object) -> Typed:
        raise NotImplementedError

    def _pair(self, function: str) -> Pair:
        raise NotImplementedError

    def _strval(self, function: str, code: int) -> str:
        raise NotImplementedError

    def close(self) -> None:
        """Request 1, tell the host that the door is done.

        Returns None once the host has answered."""
        self._none("dd_close")

    def sendstring(self, text: Text) -> None:
        """Request 2, text for the user's screen.

        text -- in str: the text, of any length: longer than 299 characters, it
            goes in pieces of 299

        Returns None once the host has answered."""
        self._none("dd_sendstring", self._text(text))

    def prompt(self, question: Text, length: int, flags: int = 0) -> Typed:
        """Request 3, a prompt: the user types a line.

        question -- in str: the question, shown before the user types; the
            answer's text comes back in its place
        length -- in data1: the longest answer, in characters
        flags -- in data2: flags that the host defines (0 when left out)

        Returns Typed: the answer's data1 and the text typed."""
        return self._typed("dd_prompt",
                           self._question(question), length, flags)

    def hotkey(self, flags: int = 0) -> Key:
        """Request 4, a hotkey: the host waits for one key.

        flags -- in data1: flags that the host defines (0 when left out)

        Returns the key, a Key: the answer's data1 as an int, the key's code
        (Enter is 13), and its char."""
        return self._key("dd_hotkey", flags)

    def typefile(self, file: Text, flags: int = 0) -> int:
        """Request 5, type a file to the user.

        file -- in str: the file's name
        flags -- in data1: flags that the host defines (0 when left out)

        Returns the answer's data1."""
        return self._int("dd_typefile", self._text(file), flags)

    def flagsingle(self, file: Text, flags: int = 0) -> int:
        """Request 6, flag a single file for download.

        file -- in str: the file's name
        flags -- in data1: flags that the host defines (0 when left out)

        Returns the answer's data1."""
        return self._int("dd_flagsingle", self._text(file), flags)

    def findusername(self, name: Text) -> int:
        """Request 7, find a user by name.

        name -- in str: the user's name

        Returns the answer's data1."""
        return self._int("dd_findusername", self._text(name))

    def system(self, command: Text, flags: int = 0) -> None:
        """Request 8, have the host run a system command.

        command -- in str: the command
        flags -- in data1: flags that the host defines (0 when left out)

        Returns None once the host has answered."""
        self._none("dd_system", self._text(command), flags)

    def docmd(self, command: Text) -> None:
        """Request 9, run one of the host's own commands.

        command -- in str: the host's command

        Returns None once the host has answered."""
        self._none("dd_docmd", self._text(command))

    def writelog(self, line: Text) -> None:
        """Request 10, a line for the host's log.

        line -- in str: the line

        Returns None once the host has answered."""
        self._none("dd_writelog", self._text(line))

    def changestatus(self, text: Text) -> None:
        """Request 11, the node's status text.

        text -- in str: the status text

        Returns None once the host has answered."""
        self._none("dd_changestatus", self._text(text))

    def pause(self) -> None:
        """Request 12, pause: the host waits for the user.

        Returns None once the host has answered."""
        self._none("dd_pause")

    def joinconf(self, conf: int, flags: int = 0) -> int:
        """Request 13, join a conference.

        conf -- in data1: the conference's number
        flags -- in data2: flags that the host defines (0 when left out)

        Returns the answer's data1."""
        return self._int("dd_joinconf", conf, flags)

    def isfreedl(self, file: Text) -> int:
        """Request 14, is a download free.

        file -- in str: the file's name

        Returns the answer's data1."""
        return self._int("dd_isfreedl", self._text(file))

    def flagfile(self, file: Text, flags: int = 0) -> int:
        """Request 15, flag a file.

        file -- in str: the file's name
        flags -- in data1: flags that the host defines (0 when left out)

        Returns the answer's data1."""
        return self._int("dd_flagfile", self._text(file), flags)

    def getlprs(self) -> Pair:
        """Request 16, read the lprs pair: first from data1, second from data2.

        Returns the Pair, each number the low 16 bits of its field."""
        return self._pair("dd_getlprs")

    def setlprs(self, pair: Tuple[int, int]) -> None:
        """Request 17, write the lprs pair: first in data1, second in data2.

        pair -- in data1 and data2: the pair

        Returns None once the host has answered."""
        self._none("dd_setlprs", self._sendpair(pair))

    def isconfaccess(self, conf: int) -> int:
        """Request 18, may the user enter a conference.

        conf -- in data1: the conference's number

        Returns the answer's data1."""
        return self._int("dd_isconfaccess", conf)

    def isanybasestagged(self, conf: int) -> int:
        """Request 19, are any message bases of a conference tagged.

        conf -- in data1: the conference's number

        Returns the answer's data1."""
        return self._int("dd_isanybasestagged", conf)

    def isconftagged(self, conf: int) -> int:
        """Request 20, is a conference tagged.

        conf -- in data1: the conference's number

        Returns the answer's data1."""
        return self._int("dd_isconftagged", conf)

    def isbasetagged(self, conf: int, base: int) -> int:
        """Request 21, is a message base tagged.

        conf -- in data1: the conference's number
        base -- in data2: the message base's number

        Returns the answer's data1."""
        return self._int("dd_isbasetagged", conf, base)

    def getmprs(self) -> Pair:
        """Request 22, read the mprs pair: first from data2, second from data1.

        Returns the Pair, each number the low 16 bits of its field."""
        return self._pair("dd_getmprs")

    def setmprs(self, pair: Tuple[int, int]) -> None:
        """Request 23, write the mprs pair: second in data1, first in data2.

        pair -- in data1 and data2: the pair

        Returns None once the host has answered."""
        self._none("dd_setmprs", self._sendpair(pair))

    def changemsgbase(self, conf: int, base: int) -> int:
        """Request 24, change the message base.

        conf -- in data1: the conference's number
        base -- in data2: the message base's number

        Returns the answer's data1."""
        return self._int("dd_changemsgbase", conf, base)

    def sendfiles(self, files: Text) -> None:
        """Request 25, send files to the user.

        files -- in str: the files

        Returns None once the host has answered."""
        self._none("dd_sendfiles", self._text(files))

    def getfiles(self, files: Text) -> None:
        """Request 26, receive files from the user.

        files -- in str: the files

        Returns None once the host has answered."""
        self._none("dd_getfiles", self._text(files))

    def fileattach(self) -> None:
        """Request 27, file attach.

        Returns None once the host has answered."""
        self._none("dd_fileattach")

    def unflagfile(self, file: Text) -> int:
        """Request 28, unflag a file.

        file -- in str: the file's name

        Returns the answer's data1."""
        return self._int("dd_unflagfile", self._text(file))

    def findfilestolist(self, first: Text, second: Text) -> int:
        """Request 29, find files to a list.

        first -- in str: the first text, at most 48 characters (a longer one is
            refused)
        second -- in offset 74: the second text, at offset 74, cut to 249
            characters

        Returns the answer's data1."""
        return self._int("dd_findfilestolist",
                         self._first(first), self._text(second))

    def isfiletagged(self, file: Text) -> int:
        """Request 30, is a file tagged.

        file -- in str: the file's name

        Returns the answer's data1."""
        return self._int("dd_isfiletagged", self._text(file))

    def dumpfilestofile(self, file: Text) -> int:
        """Request 31, dump the tagged files to a file.

        file -- in str: the file's name

        Returns the answer's data1."""
        return self._int("dd_dumpfilestofile", self._text(file))

    def getstrval(self, code: int) -> str:
        """The host's string value code (Value.USERNAME and the others): code
        in command, 0 in data1.

        Returns the answer's text."""
        return self._strval("dd_getstrval", code)

    def setstrval(self, code: int, text: Text) -> None:
        """Sets the host's string value code: code in command, 1 in data1, text
        in str."""
        self._none("dd_setstrval", self._text(text), code)

    def getintval(self, code: int) -> int:
        """The host's int value code: code in command, 0 in data1.

        Returns the answer's data1."""
        return self._int("dd_getintval", code)

    def setintval(self, code: int, value: int) -> None:
        """Sets the host's int value code: code in command, 1 in data1, value
        in data2."""
        self._none("dd_setintval", code, value)

    def getlintval(self, code: int) -> int:
        """The host's 64-bit value code: code in command, 0 in data1.

        Returns the answer's ldata."""
        return self._int("dd_getlintval", code)

    def setlintval(self, code: int, value: int) -> None:
        """Sets the host's 64-bit value code: code in command, 1 in data1,
        value in ldata."""
        self._none("dd_setlintval", code, value)
