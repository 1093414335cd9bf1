"""Every numbered request and value request of the module through the
built ddhost: the fields its log shows, and what each method returns
from the host's answer."""

import unittest

import libdd
from hostutil import host

# Each request as a door makes it (some with the arguments' names), the
# line ddhost logs for it (the fields it set, as libdd(3) places them)
# and what the method returns.
# ddhost answers a numbered request with the request's own record unless
# -a scripts a field: a prompt gets its own question back, a hotkey its
# own data1.
EVERY = [
    (lambda d: d.sendstring("one"), 'sendstring str="one"', None),
    (lambda d: d.prompt("one", length=11, flags=-22),
     'prompt data1=11 data2=-22 str="one" -> "one"', libdd.Typed(11, "one")),
    (lambda d: d.hotkey(11), "hotkey data1=11 -> 11", 11),
    (lambda d: d.typefile("one", 11), 'typefile data1=11 str="one"', 11),
    (lambda d: d.flagsingle("one", 11), 'flagsingle data1=11 str="one"', 11),
    (lambda d: d.findusername("one"), 'findusername str="one"', 42),
    (lambda d: d.system("one", 11), 'system data1=11 str="one"', None),
    (lambda d: d.docmd("one"), 'docmd str="one"', None),
    (lambda d: d.writelog("one"), 'writelog str="one"', None),
    (lambda d: d.changestatus("one"), 'changestatus str="one"', None),
    (lambda d: d.pause(), "pause", None),
    (lambda d: d.joinconf(conf=11, flags=-22), "joinconf data1=11 data2=-22", 11),
    (lambda d: d.isfreedl("one"), 'isfreedl str="one"', 11),
    (lambda d: d.flagfile("one", 11), 'flagfile data1=11 str="one"', 11),
    # -a 16.data1=0x12345: the pair takes the low 16 bits, 0x2345.
    (lambda d: d.getlprs(), "getlprs", libdd.Pair(0x2345, 7)),
    (lambda d: d.setlprs((11, 22)), "setlprs data1=11 data2=22", None),
    (lambda d: d.isconfaccess(11), "isconfaccess data1=11", 11),
    (lambda d: d.isanybasestagged(11), "isanybasestagged data1=11", 11),
    (lambda d: d.isconftagged(11), "isconftagged data1=11", 11),
    (lambda d: d.isbasetagged(11, base=-22), "isbasetagged data1=11 data2=-22", 11),
    # 22 the other way round: first from data2, second from data1.
    (lambda d: d.getmprs(), "getmprs", libdd.Pair(2, 1)),
    (lambda d: d.setmprs(libdd.Pair(11, 22)), "setmprs data1=22 data2=11", None),
    (lambda d: d.changemsgbase(11, -22), "changemsgbase data1=11 data2=-22", 11),
    (lambda d: d.sendfiles("one"), 'sendfiles str="one"', None),
    (lambda d: d.getfiles("one"), 'getfiles str="one"', None),
    (lambda d: d.fileattach(), "fileattach", None),
    (lambda d: d.unflagfile("one"), 'unflagfile str="one"', 11),
    (lambda d: d.findfilestolist(first="one", second="two"),
     'findfilestolist str="one" str2="two"', 11),
    (lambda d: d.isfiletagged("one"), 'isfiletagged str="one"', 11),
    (lambda d: d.dumpfilestofile("one"), 'dumpfilestofile str="one"', 11),
    (lambda d: d.getstrval(libdd.Value.USERNAME), 'value 103 get -> "Jane Doe"', "Jane Doe"),
    (lambda d: d.getstrval(104), 'value 104 get -> "\\x82t\\x82"', "été"),
    (lambda d: d.getstrval(999), 'value 999 get -> ""', ""),
    (lambda d: d.getintval(105), "value 105 get -> 3", 3),
    (lambda d: d.getlintval(106), "value 106 get -> 5000000000", 5000000000),
    (lambda d: d.setintval(105, -4), 'value 105 set data2=-4 ldata=5000000000 str=""', None),
    (lambda d: d.setlintval(106, 1 << 40),
     'value 106 set data2=-4 ldata=1099511627776 str=""', None),
    # Text in CP437 by default; bytes as they are.
    (lambda d: d.setstrval(120, "été"),
     'value 120 set data2=-4 ldata=1099511627776 str="\\x82t\\x82"', None),
    (lambda d: d.sendstring(b"\xe9t\xe9"), 'sendstring str="\\xe9t\\xe9"', None),
    # A character CP437 has not goes as "?".
    (lambda d: d.writelog("5 \u20ac"), 'writelog str="5 ?"', None),
    (lambda d: d.close(), "close", None),
]

ANSWERS = ["-s", "103=Jane Doe", "-s", b"104=\x82t\x82", "-i", "105=3",
           "-l", "106=5000000000", "-a", "7.data1=42", "-a", "16.data1=0x12345",
           "-a", "16.data2=7", "-a", "22.data1=1", "-a", "22.data2=2"]


class Requests(unittest.TestCase):
    def test_every_request_logs_its_fields_and_returns_the_answer(self):
        # Every request of the table is in the list above.
        logged = {line.split()[0] for _, line, _ in EVERY}
        self.assertEqual(logged - {"value"}, {r.name.lower() for r in libdd.Request})
        with host(ANSWERS + ["--record", "every.rec"]) as h:
            door = libdd.Link(h.node)
            got = []
            for call, line, want in EVERY:
                got.append(call(door))
            door.release()
            self.assertEqual(h.wait(), 0, h.err())
            self.assertEqual(h.log(), "".join("host: %s\n" % line for _, line, _ in EVERY))
            for (_, line, want), result in zip(EVERY, got):
                with self.subTest(request=line):
                    self.assertEqual(result, want)
            # The record holds the same requests, each with its answer.
            with open(h.path("every.rec")) as f:
                rec = f.read()
            self.assertIn('> prompt data1=11 data2=-22 str="one"\n<\n', rec)
            self.assertIn('> value 103 get\n< str="Jane Doe"\n', rec)
            self.assertIn("> getlprs\n< data1=74565 data2=7\n", rec)

    def test_texts_are_cut_to_the_record_and_nul_refused(self):
        with host() as h:
            with libdd.Link(h.node) as door:
                door.changestatus("x" * 400)
                door.sendstring("y" * 300)
                with self.assertRaisesRegex(ValueError, "NUL"):
                    door.writelog("a\0b")
                # FINDMAX bytes go out, one more is refused.
                door.findfilestolist("f" * 48, "two")
                with self.assertRaisesRegex(ValueError, "more than 48"):
                    door.findfilestolist("f" * 49, "two")
            self.assertEqual(h.wait(), 0, h.err())
            # The status cut to 299 characters; sendstring's text in two
            # pieces; a first text of 48 bytes whole; nothing of the
            # refused ones.
            self.assertEqual(h.log(), 'host: changestatus str="%s"\n'
                             'host: sendstring str="%s"\n'
                             'host: sendstring str="y"\n'
                             'host: findfilestolist str="%s" str2="two"\n'
                             "host: close\n" % ("x" * 299, "y" * 299, "f" * 48))

    def test_the_hotkeys_key_is_an_int_and_a_character(self):
        # The code as the host sent it, and the character of the link's
        # encoding; a code beyond a byte has none.
        for code, char in [(121, "y"), (13, "\r"), (0x82, "é"), (0, "\0"), (0x179, "")]:
            with self.subTest(code=code), host(["-a", "4.data1=%d" % code]) as h:
                with libdd.Link(h.node) as door:
                    key = door.hotkey()
                self.assertEqual(h.wait(), 0, h.err())
                self.assertIsInstance(key, int)
                self.assertEqual((key, key.char), (code, char))
                self.assertEqual(key & 0xFF, code & 0xFF)

    def test_the_with_block_closes_once(self):
        with host() as h:
            with libdd.Link(h.node) as door:
                door.hotkey(1)
                door.close()
            self.assertEqual(h.wait(), 0, h.err())
            self.assertEqual(h.log(), "host: hotkey data1=1 -> 1\nhost: close\n")
            with self.assertRaises(libdd.LinkError) as e:
                door.hotkey(1)
            self.assertEqual(str(e.exception),
                             "hotkey: Bad file descriptor (the link is released)")


if __name__ == "__main__":
    unittest.main()
