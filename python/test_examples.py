"""hello.py and quiz.py do exactly what hello.c and quiz.c do: each C
door's conversation, recorded by ddhost, is replayed with --expect
against its Python twin, request for request, and the other way round."""

import os
import unittest

from hostutil import host, pydoor

HELLO = os.environ["HELLO"]
QUIZ = os.environ["QUIZ"]

# The answers each door is recorded with: the user's name, and for quiz
# the text typed at its prompt and the key pressed (by its code).
CASES = [
    ("hello.py", HELLO, ["-s", "103=Jane Doe"]),
    ("hello.py", HELLO, ["-s", b"103=\x82t\x82 \x9b"]),
    ("quiz.py", QUIZ, ["-s", "103=Jane Doe", "-a", "3.str=Bob", "-a", "4.data1=121"]),
    ("quiz.py", QUIZ, ["-s", "103=Jane Doe", "-a", "3.str=", "-a", "4.data1=13"]),
    ("quiz.py", QUIZ, ["-s", "103=", "-a", b"3.str=\x82t\x82", "-a", "4.data1=0x82"]),
    ("quiz.py", QUIZ, ["-s", "103=Jane Doe", "-a", "3.str=" + "b" * 299,
                       "-a", "4.data1=0x179"]),
]


def record(door, answers):
    """The record and log of door under ddhost with answers."""
    with host(answers + ["--record", "door.rec"], door=door) as h:
        status = h.wait()
        assert status == 0, h.err()
        with open(h.path("door.rec"), "rb") as f:
            return f.read(), h.log()


def replay(rec, door):
    """ddhost --expect rec against door: its status, standard error and
    log."""
    with host(["--expect", "door.rec"], door=door, files={"door.rec": rec}) as h:
        status = h.wait()
        return status, h.err(), h.log()


class Examples(unittest.TestCase):
    def test_each_python_door_replays_its_c_twins_record(self):
        for example, c, answers in CASES:
            with self.subTest(example=example, answers=answers):
                crec, clog = record([c, "NODE"], answers)
                prec, plog = record(pydoor(example), answers)
                # The same requests with the same answers, line for line.
                self.assertEqual(prec, crec)
                self.assertEqual(plog, clog)
                n = crec.count(b"\n> ")
                for rec, door in [(crec, pydoor(example)), (prec, [c, "NODE"])]:
                    status, err, _ = replay(rec, door)
                    self.assertEqual(status, 0, err)
                    self.assertIn("the door's %d requests match" % n, err)

    def test_a_record_of_the_other_door_does_not_match(self):
        crec, _ = record([QUIZ, "NODE"], ["-s", "103=Jane Doe"])
        status, err, _ = replay(crec, pydoor("hello.py"))
        self.assertEqual(status, 1, err)
        self.assertIn("the door's request 1 differs from", err)


if __name__ == "__main__":
    unittest.main()
