# The library's request table, written by pycatalogue from
# libdd/catalogue.h: do not edit. Python.Catalogue fails when
# they differ; rewrite it with
#   build/pycatalogue >python/libdd/_catalogue.py

import enum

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
    (4, "hotkey", ("data1", ), "data1"),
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
