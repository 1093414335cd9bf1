"""The module's codes and methods are the library's: its table is the one
pycatalogue writes from libdd/catalogue.h, and every request has its
method."""

import inspect
import os
import subprocess
import unittest

import libdd
from libdd import _catalogue

HERE = os.path.dirname(os.path.abspath(__file__))


class Catalogue(unittest.TestCase):
    def test_the_table_is_the_librarys(self):
        made = subprocess.run([os.environ["PYCATALOGUE"]], capture_output=True,
                              text=True, timeout=20, check=True).stdout
        with open(os.path.join(HERE, "libdd", "_catalogue.py")) as f:
            self.assertEqual(f.read(), made,
                             "python/libdd/_catalogue.py differs from libdd/catalogue.h: "
                             "rewrite it with build/pycatalogue >python/libdd/_catalogue.py")

    def test_the_codes_as_dd_h_numbers_them(self):
        # The numbers of dd.h's enum dd_request and of libdd(3)'s values.
        for member, code in [(libdd.Request.CLOSE, 1), (libdd.Request.SENDSTRING, 2),
                             (libdd.Request.PROMPT, 3), (libdd.Request.HOTKEY, 4),
                             (libdd.Request.CHANGESTATUS, 11),
                             (libdd.Request.FINDFILESTOLIST, 29),
                             (libdd.Request.DUMPFILESTOFILE, 31),
                             (libdd.Value.USERNAME, 103), (libdd.Value.LOCATION, 104),
                             (libdd.Value.UPLOADED, 129)]:
            with self.subTest(member=member.name):
                self.assertEqual(int(member), code)
        # One member per row of the table, in code order from 1.
        codes = [code for code, _, _, _ in _catalogue.REQUESTS]
        self.assertEqual([int(r) for r in libdd.Request], codes)
        self.assertEqual(codes, list(range(1, len(codes) + 1)))
        self.assertEqual((libdd.MSGSIZE, libdd.STRMAX, libdd.FINDMAX), (324, 299, 48))

    def test_every_request_has_its_method_with_a_docstring(self):
        for code, name, _, _ in _catalogue.REQUESTS:
            with self.subTest(request=name):
                self.assertEqual(libdd.Request[name.upper()], code)
                method = getattr(libdd.Link, name, None)
                self.assertTrue(callable(method), "no method Link.%s" % name)
                doc = inspect.getdoc(method) or ""
                # Each says its number, as libdd(3) does.
                self.assertIn("Request %d" % code, doc)
        for name in ("getstrval", "setstrval", "getintval", "setintval",
                     "getlintval", "setlintval"):
            with self.subTest(value=name):
                self.assertTrue(inspect.getdoc(getattr(libdd.Link, name)))

    def test_every_method_is_a_request_of_the_table(self):
        names = {name for _, name, _, _ in _catalogue.REQUESTS}
        names |= {"getstrval", "setstrval", "getintval", "setintval",
                  "getlintval", "setlintval", "release"}
        public = {n for n, _ in inspect.getmembers(libdd.Link, inspect.isfunction)
                  if not n.startswith("_")}
        self.assertEqual(public, names)

    def test_pydoc_shows_the_package(self):
        out = subprocess.run([os.sys.executable, "-m", "pydoc", "libdd"],
                             capture_output=True, text=True, timeout=20,
                             env=dict(os.environ, PAGER="cat")).stdout
        for text in ("class Link", "class LinkError", "Request 29, find files",
                     "USERNAME = <Value.USERNAME: 103>"):
            self.assertIn(text, out)


if __name__ == "__main__":
    unittest.main()
