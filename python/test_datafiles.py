"""The host's data files through the module: the conference file's
records and the shared counter, as plain Python values."""

import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

import libdd
from hostutil import WAIT


def record(first, second=0, count=0):
    """A 300-byte record: its first two bytes and, at 83, a count of
    message bases."""
    r = bytearray(300)
    r[0], r[1], r[83] = first, second, count
    return bytes(r)


class DataFiles(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="libdd-py-data-")
        os.mkdir(os.path.join(self.dir, "data"))
        self.saved = os.environ.get("DAYDREAM")
        os.environ["DAYDREAM"] = self.dir
        libdd.freecdatas()

    def tearDown(self):
        libdd.freecdatas()
        if self.saved is None:
            del os.environ["DAYDREAM"]
        else:
            os.environ["DAYDREAM"] = self.saved
        shutil.rmtree(self.dir)

    def write(self, name, data):
        with open(os.path.join(self.dir, "data", name), "wb") as f:
            f.write(data)

    def test_conference_and_message_base_records(self):
        # Conference 1 with bases 1 and 7, conference 3 with none, the end.
        self.write("conferences.dat", record(1, count=2) + record(0, 1) + record(0, 7)
                   + record(3) + b"\xff")
        cases = [
            (lambda: libdd.conference(1), record(1, count=2)),
            (lambda: libdd.conference(3), record(3)),
            (lambda: libdd.conference(2), None),
            (lambda: libdd.msgbase(1, 7), record(0, 7)),
            (lambda: libdd.msgbase(1, 1), record(0, 1)),
            (lambda: libdd.msgbase(1, 2), None),
            (lambda: libdd.msgbase(3, 1), None),
            (lambda: libdd.msgbase(4, 1), None),
        ]
        for i, (call, want) in enumerate(cases):
            with self.subTest(case=i):
                self.assertEqual(call(), want)
        # Kept until released: a changed file is read again only then.
        self.write("conferences.dat", record(2) + b"\xff")
        self.assertIsNone(libdd.conference(2))
        libdd.freecdatas()
        self.assertEqual(libdd.conference(2), record(2))

    def test_no_conference_file(self):
        self.assertIsNone(libdd.conference(1))
        self.assertIsNone(libdd.msgbase(1, 1))

    def test_the_counter_draws_the_next_number(self):
        cases = [
            (None, 1),  # no file yet: it starts from 0
            (struct.pack("<I", 41), 42),
            (struct.pack("<I", 0xFFFFFFF0), 4294967281),
            (struct.pack("<I", 0xFFFFFFFF), 0),  # wraps
        ]
        for stored, want in cases:
            with self.subTest(stored=stored):
                path = os.path.join(self.dir, "data", "fidocnt.dat")
                if stored is None:
                    if os.path.exists(path):
                        os.unlink(path)
                else:
                    self.write("fidocnt.dat", stored)
                self.assertEqual(libdd.fidounique(), want)
                with open(path, "rb") as f:
                    self.assertEqual(struct.unpack("<I", f.read()), (want,))

    def test_the_counter_without_its_directory(self):
        os.environ["DAYDREAM"] = os.path.join(self.dir, "nothere")
        self.assertEqual(libdd.fidounique(), 0)

    def test_doors_drawing_at_once_never_draw_the_same_number(self):
        draw = "import libdd\nfor _ in range(100): print(libdd.fidounique())\n"
        ps = [subprocess.Popen([sys.executable, "-c", draw], stdout=subprocess.PIPE,
                               text=True) for _ in range(4)]
        got = []
        for p in ps:
            out, _ = p.communicate(timeout=WAIT)
            got += [int(n) for n in out.split()]
        self.assertEqual(sorted(got), list(range(1, 401)))


if __name__ == "__main__":
    unittest.main()
