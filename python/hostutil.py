"""What the Python package's tests share: the built ddhost on a node of
its own, its log and standard error in files, and every wait with a
deadline, so that no test waits for ever."""

from __future__ import annotations

import faulthandler
import itertools
import os
import shutil
import subprocess
import sys
import tempfile
import time
from typing import Dict, List, Optional, Sequence

DDHOST = os.environ["DDHOST"]
SOURCE = os.environ["NIMBREL_SOURCE"]
# How long any wait of a test may take; a busy machine gets this much.
WAIT = 20.0
PYTHON = sys.executable

# A request of the test's own process that never gets its answer would
# wait in the library for ever: the whole run is ended instead, with the
# stacks of its threads.
faulthandler.dump_traceback_later(4 * WAIT, exit=True)

_count = itertools.count(1)


def newnode() -> str:
    """A node name no other test, run or user on this machine has."""
    return "py%d_%d_%d" % (os.getpid(), next(_count), time.monotonic_ns() % 100000)


class host:
    """ddhost serving one door on a node of its own: started with args
    and, when door is given, the door command (its node argument NODE
    replaced by the node). The log goes to a file, unless args give -o;
    files (name: bytes) are written to its directory before it starts."""

    def __init__(self, args: Sequence[str] = (), door: Optional[List[str]] = None,
                 logfile: bool = True, files: Optional[Dict[str, bytes]] = None) -> None:
        self.dir = tempfile.mkdtemp(prefix="libdd-py-")
        for name, data in (files or {}).items():
            with open(os.path.join(self.dir, name), "wb") as f:
                f.write(data)
        self.node = newnode()
        self.logpath = os.path.join(self.dir, "log")
        self.errpath = os.path.join(self.dir, "err")
        cmd = [DDHOST] + (["-o", self.logpath] if logfile else []) + list(args) + [self.node]
        if door is not None:
            cmd += ["--"] + [self.node if a == "NODE" else a for a in door]
        self._err = open(self.errpath, "w")
        try:
            self.p = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=self._err,
                                      stderr=self._err, cwd=self.dir)
            if door is None:
                self._listening()
        except BaseException:
            # No test's with block will close it: nothing is left behind.
            self.close()
            raise

    def _listening(self) -> None:
        deadline = time.monotonic() + WAIT
        while "listening at" not in self.err():
            if self.p.poll() is not None:
                raise AssertionError("ddhost ended before it listened: " + self.err())
            if time.monotonic() > deadline:
                self.kill()
                raise AssertionError("ddhost did not listen within %gs" % WAIT)
            time.sleep(0.01)

    def wait(self) -> int:
        """ddhost's exit status; it is killed, and the test fails, past the
        deadline."""
        try:
            return self.p.wait(WAIT)
        except subprocess.TimeoutExpired:
            self.kill()
            raise AssertionError("ddhost did not end within %gs: %s" % (WAIT, self.err()))

    def kill(self) -> None:
        if self.p.poll() is None:
            self.p.kill()
            self.p.wait()

    def log(self) -> str:
        with open(self.logpath) as f:
            return f.read()

    def err(self) -> str:
        with open(self.errpath) as f:
            return f.read()

    def path(self, name: str) -> str:
        return os.path.join(self.dir, name)

    def close(self) -> None:
        if hasattr(self, "p"):
            self.kill()
        self._err.close()
        shutil.rmtree(self.dir, ignore_errors=True)
        try:
            os.unlink("/tmp/dd/dd_door" + self.node)
        except OSError:
            pass

    def __enter__(self) -> "host":
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()


def pydoor(example: str) -> List[str]:
    """The command of a Python example door of examples/, with its node."""
    return [PYTHON, os.path.join(SOURCE, "examples", example), "NODE"]
