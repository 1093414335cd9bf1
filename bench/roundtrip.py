"""roundtrip.py: roundtrip.c's door in Python, on the same library
through the libdd package: COUNT requests of one kind, and the
nanoseconds each took.

    python3 roundtrip.py NODE changestatus|getstrval COUNT
"""
import sys
import time

import libdd


def main(node, kind, count):
    with libdd.Link(node) as door:
        n = int(count)
        t0 = time.perf_counter_ns()
        if kind == "changestatus":
            for _ in range(n):
                door.changestatus("Nimbrel: Loading")
        else:
            for _ in range(n):
                door.getstrval(libdd.Value.USERNAME)
        print("%.1f" % ((time.perf_counter_ns() - t0) / n))


if __name__ == "__main__":
    main(*sys.argv[1:])
