#!/usr/bin/env python3
"""hello: the smallest useful door, in Python. It sets the node's status
text, greets the user by name and hands the node back to the host, as
hello.c does.

  ddhost -s 103="Jane Doe" 7 -- python3 hello.py 7
"""
import sys
from typing import List

import libdd


def main(argv: List[str]) -> int:
    if len(argv) != 2:
        print("usage: hello NODE", file=sys.stderr)
        return 2
    try:
        door = libdd.Link(argv[1])
    except libdd.LinkError:
        print("hello: cannot reach the host on node %s" % argv[1], file=sys.stderr)
        return 1
    try:
        # Leaving the block sends the close request and releases the link.
        with door:
            door.changestatus("Hello door")
            name = door.getstrval(libdd.Value.USERNAME)
            door.sendstring("Hello, %s!\r\n" % name)
    except libdd.LinkError:
        # The host hung up, or did not answer whole: the close request was
        # not answered, and the door ends with 1, as hello.c does.
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
