"""A host that hangs up, answers short or never answers: each failed
exchange raises LinkError with the errno text the module documents, and
an answer that is whole but odd gives the library's result."""

import errno
import os
import unittest

import libdd
from hostutil import PYTHON, SOURCE, host, newnode
from test_requests import EVERY

CLOSED = "Connection reset by peer (the host closed the link)"


def door(d):
    """Two requests of a door: its status, then a line to the user."""
    d.changestatus("Failing door")
    d.sendstring("Hello\r\n")


class Failures(unittest.TestCase):
    def test_no_host_at_the_node(self):
        node = newnode()
        with self.assertRaises(libdd.LinkError) as e:
            libdd.Link(node)
        self.assertEqual(e.exception.errno, errno.ENOENT)
        self.assertEqual(str(e.exception), "open: No such file or directory "
                         "(no link to the host at /tmp/dd/dd_door%s)" % node)
        self.assertIsInstance(e.exception, OSError)
        with self.assertRaises(libdd.LinkError) as e:
            libdd.Link("n" * 65)
        self.assertEqual(str(e.exception).split(" (")[0], "open: File name too long")

    def test_the_host_misbehaving_at_the_second_request(self):
        # ddhost's option, the errno, the exception's text, the exchange.
        cases = [
            (["--close-at", "2"], errno.ECONNRESET, "sendstring: " + CLOSED, 0),
            (["--short-at", "2"], errno.EPROTO,
             "sendstring: Protocol error (a short answer: 10 of 324 bytes)", 10),
            (["--short-at", "2:50"], errno.EPROTO,
             "sendstring: Protocol error (a short answer: 50 of 324 bytes)", 50),
            # No answer at all: ddhost gives up after a second and closes.
            (["--short-at", "2:0"], errno.ECONNRESET, "sendstring: " + CLOSED, 0),
        ]
        for args, err, text, exchange in cases:
            with self.subTest(args=args), host(args) as h:
                with self.assertRaises(libdd.LinkError) as e:
                    with libdd.Link(h.node) as d:
                        door(d)
                self.assertEqual(e.exception.errno, err)
                self.assertEqual(str(e.exception), text)
                self.assertEqual(e.exception.exchange, exchange)
                self.assertEqual(e.exception.request, "sendstring")
                self.assertEqual(h.wait(), 0, h.err())

    def test_after_a_hang_up_every_request_raises_at_once(self):
        # Every request of the module, the ones that return nothing or a
        # pair included: none returns as if the host had answered.
        with host(["--close-at", "1"]) as h:
            d = libdd.Link(h.node)
            for call, line, _ in [(lambda d: d.hotkey(0), "hotkey", None)] + EVERY:
                with self.subTest(request=line):
                    with self.assertRaises(libdd.LinkError) as e:
                        call(d)
                    self.assertEqual(e.exception.errno, errno.ECONNRESET)
                    self.assertEqual(e.exception.exchange, 0)
            d.release()
            self.assertEqual(h.wait(), 0, h.err())

    def test_a_hang_up_handled_inside_the_with_block(self):
        # Caught as a ConnectionError, as a door's other connections are;
        # leaving the block then raises nothing more, and sends nothing.
        with host(["--close-at", "2"]) as h:
            with libdd.Link(h.node) as d:
                d.changestatus("Failing door")
                with self.assertRaises(ConnectionError) as e:
                    d.sendstring("Hello\r\n")
            self.assertIsInstance(e.exception, libdd.HangupError)
            self.assertIsInstance(e.exception, ConnectionResetError)
            self.assertIsInstance(e.exception, libdd.LinkError)
            self.assertEqual(e.exception.errno, errno.ECONNRESET)
            self.assertEqual(h.wait(), 0, h.err())
            self.assertEqual(h.log(), 'host: changestatus str="Failing door"\n'
                             'host: sendstring str="Hello\\r\\n" (link closed)\n')
        # A short answer met inside: the close goes out, answered.
        with host(["--short-at", "1"]) as h:
            with libdd.Link(h.node) as d:
                with self.assertRaises(libdd.LinkError):
                    d.changestatus("Failing door")
            self.assertEqual(h.wait(), 0, h.err())
            self.assertEqual(h.log(), 'host: changestatus str="Failing door" (short answer)\n'
                             "host: close\n")

    def test_the_doors_own_exception_is_not_hidden_by_the_close(self):
        with host(["--close-at", "1"]) as h:
            with self.assertRaisesRegex(ValueError, "the door's own"):
                with libdd.Link(h.node):
                    raise ValueError("the door's own")
            self.assertEqual(h.wait(), 0, h.err())
        # Unmet before, a close that fails is the door's to see.
        with host(["--close-at", "1"]) as h:
            with self.assertRaises(libdd.HangupError) as e:
                with libdd.Link(h.node):
                    pass
            self.assertEqual(e.exception.request, "close")
            self.assertEqual(h.wait(), 0, h.err())

    def test_whole_answers_that_are_odd(self):
        # A text area without a terminator is read as its 299 characters;
        # an answer in two parts is one answer.
        with host(["--noterm-at", "1", "--split-at", "2", "-s", "103=Jane"]) as h:
            with libdd.Link(h.node) as d:
                self.assertEqual(d.getstrval(103), "X" * 299)
                self.assertEqual(d.getstrval(103), "Jane")
            self.assertEqual(h.wait(), 0, h.err())

    def test_the_example_doors_end_with_1_when_the_host_hangs_up(self):
        # As their C twins do: 0 only for a close answered whole. quiz's
        # prompt is its fourth request.
        for example, at in [("hello.py", "2"), ("hello.py", "4"), ("quiz.py", "4")]:
            with self.subTest(example=example, at=at):
                with host(["--close-at", at, "-s", "103=Jane"],
                          door=[PYTHON, os.path.join(SOURCE, "examples", example),
                                "NODE"]) as h:
                    self.assertEqual(h.wait(), 1, h.err())
                    self.assertIn("door exited with status 1", h.err())
                    self.assertNotIn("Traceback", h.err())


if __name__ == "__main__":
    unittest.main()
