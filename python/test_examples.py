"""hello.py and quiz.py do exactly what hello.c and quiz.c do: each C
door's conversation, recorded by ddhost, is replayed with --expect
against its Python twin, request for request, and the other way round.
quiz.py ends normally on a key 0, and describe.py works while it
waits."""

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


    def assertKeyZeroEnds(self, door):
        # Ctrl-@, or the end of the console's keys; 256 has the same byte.
        for code in ("0", "256"):
            with self.subTest(door=door[-2], code=code), \
                    host(["-s", "103=Jane", "-a", "3.str=Bob", "-a", "4.data1=" + code],
                         door=door) as h:
                self.assertEqual(h.wait(), 0, h.err())
                self.assertNotIn("Traceback", h.err())
                self.assertIn('host: sendstring str="\\r\\nYou pressed no key. Bye!\\r\\n"\n'
                              'host: changestatus str="Quiz: done"\n'
                              "host: close\n", h.log())

    def test_quiz_py_takes_a_key_0(self):
        self.assertKeyZeroEnds(pydoor("quiz.py"))

    def test_both_quizzes_take_a_key_0(self):
        # The C door says what its Python twin says.
        self.assertKeyZeroEnds([QUIZ, "NODE"])

    def test_describe_py_checks_the_upload_while_the_user_types(self):
        # Its size and SHA-256, the description, the key that keeps it.
        sha = "5891b5b522d5df086d0ff0b110fbd9d21bb4fc7163af34d08286a2e846f6be03"
        cases = [
            ("121", {"up.zip": b"hello\n"},
             'writelog str="up.zip: 6 bytes, SHA-256 %s: A game"' % sha),
            ("89", {}, 'writelog str="up.zip: No such file or directory: A game"'),
            ("110", {"up.zip": b"hello\n"}, 'sendstring str="\\r\\nDropped.\\r\\n"'),
        ]
        for key, files, line in cases:
            with self.subTest(key=key, files=files), host(
                    ["-s", "129=up.zip", "-a", "3.str=A game", "-a", "4.data1=" + key],
                    door=pydoor("describe.py"), files=files) as h:
                self.assertEqual(h.wait(), 0, h.err())
                log = h.log()
                self.assertIn('host: prompt data1=60 data2=0 str="Describe up.zip: " -> '
                              '"A game"\n', log)
                self.assertIn("host: %s\n" % line, log)
                self.assertTrue(log.endswith('host: changestatus str="Describe: done"\n'
                                             "host: close\n"), log)

if __name__ == "__main__":
    unittest.main()
