#!/usr/bin/env python3
"""describe: a door that works while it waits, in Python. While the user
types a description of their upload, a thread reads the uploaded file
(the host's value 129) for its size and SHA-256; the door then asks
whether to keep the description and writes it, with both, to the host's
log. Run it in the console on a file of yours:

  ddhost --console -s 103="Jane Doe" -s 129=upload.zip 7 -- python3 describe.py 7

A link is for one thread at a time. Here its requests stay in the main
thread, which is also where Python runs signal handlers, so that Ctrl-C
ends a wait at once; the other thread does the work that needs no link.
With asyncio the same goes: await asyncio.to_thread(work) for the work,
and the link's requests from the coroutine that owns the link.
"""
import concurrent.futures
import hashlib
import sys
from typing import List, Tuple

import libdd


def digest(path: str) -> Tuple[int, str]:
    """The file's size and SHA-256, read a piece at a time."""
    h = hashlib.sha256()
    size = 0
    with open(path, "rb") as f:
        for piece in iter(lambda: f.read(1 << 16), b""):
            h.update(piece)
            size += len(piece)
    return size, h.hexdigest()


def main(argv: List[str]) -> int:
    if len(argv) != 2:
        print("usage: describe NODE", file=sys.stderr)
        return 2
    try:
        door = libdd.Link(argv[1])
    except libdd.LinkError:
        print("describe: cannot reach the host on node %s" % argv[1], file=sys.stderr)
        return 1
    try:
        with door, concurrent.futures.ThreadPoolExecutor(1) as pool:
            door.changestatus("Describe: asking")
            upload = door.getstrval(libdd.Value.UPLOADED)
            work = pool.submit(digest, upload)  # while the user types
            text = door.prompt("Describe %s: " % upload, length=60).text
            door.sendstring("\r\nKeep it (y/n)? ")
            key = door.hotkey()
            if key.char.lower() != "y":
                door.sendstring("\r\nDropped.\r\n")
            else:
                try:
                    size, sha = work.result()
                    door.writelog("%s: %d bytes, SHA-256 %s: %s" % (upload, size, sha, text))
                    door.sendstring("\r\nKept, with its %d bytes checked.\r\n" % size)
                except OSError as e:
                    door.writelog("%s: %s: %s" % (upload, e.strerror, text))
                    door.sendstring("\r\nKept.\r\n")
            door.changestatus("Describe: done")
    except libdd.LinkError:
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
