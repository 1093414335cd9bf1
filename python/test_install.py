"""The package as Python developers install it: the built wheel, by pip,
into fresh virtualenvs without the system's site packages, of the oldest
supported Python and of the newest on the machine (pyenv's too, where it
has them), each reporting the project's version and running a door under
ddhost; a Python older than the oldest supported refused by pip; and pip
install --no-build-isolation of the source with Debian's backend."""

import faulthandler
import glob
import os
import re
import shutil
import subprocess
import tempfile
import unittest

from hostutil import DDHOST, SOURCE, WAIT, newnode

WHEEL = os.environ["WHEEL"]
# Virtualenvs take their time on a busy machine: the run as a whole gets
# more than hostutil gives it, each command its own limit still.
faulthandler.dump_traceback_later(16 * WAIT, exit=True)
HELLO = os.environ["HELLO"]
# pip as a test runs it: nothing fetched, nothing cached, nothing asked.
PIP = ["-m", "pip", "--disable-pip-version-check", "--no-cache-dir", "install",
       "--no-index", "--quiet"]


def projectversion():
    """The one version number, as CMakeLists.txt's project() gives it."""
    with open(os.path.join(SOURCE, "CMakeLists.txt")) as f:
        return re.search(r"project\(nimbrel VERSION ([0-9.]+)", f.read()).group(1)


def pythons():
    """The Pythons on the machine, by their version: Debian's and
    pyenv's."""
    found = {}
    root = os.environ.get("PYENV_ROOT") or os.path.expanduser("~/.pyenv")
    for py in sorted(glob.glob("/usr/bin/python3.*[0-9]") +
                     glob.glob(os.path.join(root, "versions", "*", "bin", "python3"))):
        r = subprocess.run([py, "-c", "import sys; print(*sys.version_info[:2])"],
                           capture_output=True, text=True, timeout=WAIT)
        if r.returncode == 0:
            found.setdefault(tuple(int(n) for n in r.stdout.split()), py)
    return found


def run(cmd, **kw):
    r = subprocess.run(cmd, capture_output=True, text=True, timeout=4 * WAIT,
                       cwd=tempfile.gettempdir(), **kw)
    return r.returncode, r.stdout + r.stderr


class Install(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="libdd-py-install-")
        # The package of the tree is not on the path (nor in the working
        # directory): only what pip put in.
        self.env = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
        # What venv and pip leave of their own (a wheel ensurepip left in
        # the temporary directory) goes with the test's directory.
        self.env["TMPDIR"] = os.path.join(self.dir, "tmp")
        os.mkdir(self.env["TMPDIR"])

    def tearDown(self):
        shutil.rmtree(self.dir)

    def venv(self, python, name, *options):
        path = os.path.join(self.dir, name)
        status, out = run([python, "-m", "venv"] + list(options) + [path], env=self.env)
        self.assertEqual(status, 0, out)
        return os.path.join(path, "bin", "python")

    def transcript(self, door):
        """hello's transcript under ddhost, with the door command door."""
        node = newnode()
        r = subprocess.run([DDHOST, "-s", "103=Jane Doe", node, "--"] + door + [node],
                           env=self.env, capture_output=True, text=True,
                           timeout=WAIT, cwd=self.dir)
        self.assertEqual(r.returncode, 0, r.stderr)
        return r.stdout

    def assertInstalled(self, python, venv):
        status, out = run([python, "-c", "import libdd; print(libdd.__version__, libdd.__file__)"],
                          env=self.env)
        self.assertEqual(status, 0, out)
        version, where = out.split()
        self.assertEqual(version, projectversion())
        self.assertTrue(where.startswith(os.path.join(self.dir, venv) + "/"), where)
        # The metadata pip installed carries the same version.
        status, out = run([python, "-m", "pip", "show", "libdd"], env=self.env)
        self.assertIn("\nVersion: %s\n" % projectversion(), out)

    def test_the_wheel_into_fresh_virtualenvs(self):
        found = pythons()
        supported = sorted(v for v in found if v >= (3, 7))
        self.assertTrue(supported, "no Python 3.7 or later: %s" % found)
        # The oldest supported and the newest, each in a virtualenv of its
        # own, without the system's packages.
        c = self.transcript([HELLO])
        for version in sorted({supported[0], supported[-1]}):
            with self.subTest(python=found[version]):
                name = "venv%d.%d" % version
                py = self.venv(found[version], name)
                status, out = run([py] + PIP + [WHEEL], env=self.env)
                self.assertEqual(status, 0, out)
                self.assertInstalled(py, name)
                self.assertEqual(self.transcript(
                    [py, os.path.join(SOURCE, "examples", "hello.py")]), c)

    def test_an_older_python_is_refused(self):
        older = [v for v in pythons() if v < (3, 7)]
        if not older:
            self.skipTest("no Python older than 3.7 on this machine")
        py = self.venv(pythons()[max(older)], "old")
        status, out = run([py] + PIP + [WHEEL], env=self.env)
        self.assertNotEqual(status, 0, out)
        # pip names the versions the package states it runs on.
        self.assertIn("'>=3.7'", out)

    def test_the_source_with_debians_backend(self):
        # The tree's python/ as a checkout has it, built with the system's
        # setuptools and wheel: nothing is fetched.
        src = os.path.join(self.dir, "python")
        shutil.copytree(os.path.join(SOURCE, "python"), src,
                        ignore=shutil.ignore_patterns("__pycache__"))
        py = self.venv("/usr/bin/python3", "system", "--system-site-packages")
        status, out = run([py] + PIP + ["--no-build-isolation", src], env=self.env)
        self.assertEqual(status, 0, out)
        self.assertInstalled(py, "system")


if __name__ == "__main__":
    unittest.main()
