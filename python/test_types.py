"""The package and the example doors as mypy --strict checks them: a door
author's checker finds no fault in what they copy or call."""

import glob
import os
import subprocess
import sys
import unittest

from hostutil import SOURCE, WAIT


class Types(unittest.TestCase):
    def test_mypy_strict_finds_nothing(self):
        try:
            import mypy  # noqa: F401
        except ImportError:
            self.skipTest("mypy is not installed (Debian's python3-mypy)")
        files = [os.path.join(SOURCE, "python", "libdd")] + sorted(
            glob.glob(os.path.join(SOURCE, "examples", "*.py")))
        r = subprocess.run([sys.executable, "-m", "mypy", "--strict", "--cache-dir=/dev/null",
                            "--no-error-summary"] + files,
                           capture_output=True, text=True, timeout=4 * WAIT,
                           env=dict(os.environ, MYPYPATH=os.path.join(SOURCE, "python")))
        self.assertEqual((r.returncode, r.stdout + r.stderr), (0, ""))


if __name__ == "__main__":
    unittest.main()
