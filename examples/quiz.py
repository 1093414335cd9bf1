#!/usr/bin/env python3
"""quiz: a door that asks, in Python, as quiz.c does. It prompts for a
name, waits for a key and tells the user what it got; run it in the
console:

  ddhost --console -s 103="Jane Doe" 7 -- python3 quiz.py 7

or on another BBS, for the caller its drop file names:

  ddhost --dropfile /bbs/node7/DOOR32.SYS -o quiz.log 7 -- python3 quiz.py 7
"""
import sys
from typing import List

import libdd


def main(argv: List[str]) -> int:
    if len(argv) != 2:
        print("usage: quiz NODE", file=sys.stderr)
        return 2
    try:
        door = libdd.Link(argv[1])
    except libdd.LinkError:
        print("quiz: cannot reach the host on node %s" % argv[1], file=sys.stderr)
        return 1
    try:
        with door:
            door.changestatus("Quiz: asking")
            name = door.getstrval(libdd.Value.USERNAME)
            door.sendstring("Welcome, %s. " % name)
            answer = door.prompt("What shall I call you? ", length=30).text
            door.sendstring("\r\nHello, %s! Press any key: " % answer)
            key = door.hotkey()
            if key & 0xFF == 0:
                # Ctrl-@, or no key at all: the console's or the caller's
                # keys have ended. A text cannot hold a NUL.
                door.sendstring("\r\nYou pressed no key. Bye!\r\n")
            else:
                # The key's byte as it came, whatever character it is.
                door.sendstring(b"\r\nYou pressed '" + bytes([key & 0xFF]) + b"'. Bye!\r\n")
            door.changestatus("Quiz: done")
    except libdd.LinkError:
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
