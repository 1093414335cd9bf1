"""Signals while a Python door waits for the host, as the standard library
handles them: Ctrl-C at ddhost's console and a SIGTERM handler that
raises end the wait at once with their exception; a SIGALRM handler that
returns lets it go on, every answer whole and in order; a signal at every
call of an exchange, answers in two parts included, loses nothing."""

import os
import platform
import pty
import select
import shutil
import signal
import subprocess
import tempfile
import textwrap
import time
import unittest

from hostutil import DDHOST, PYTHON, WAIT, host, newnode

# The number of read(2), as /proc/PID/syscall shows it.
READ = {"x86_64": 0, "aarch64": 63}.get(platform.machine())

# A door that asks a name, then waits for a key, under a console or an
# emulator that delays its answers. It writes its pid to "pid", the
# request it is about to make to "at", the count of SIGALRMs it has taken
# to "ticks" (those during the prompt's wait to "during"), and what it
# got, or what ended its wait, to "said". Its mode:
# "int" leaves SIGINT as Python has it; "term" has a SIGTERM handler that
# raises; "alarm" a SIGALRM handler that returns, every 20 ms; "winch" a
# SIGWINCH handler that returns.
DOOR = textwrap.dedent("""\
    import os, signal, sys
    import libdd

    class Stop(Exception):
        pass

    def stop(sig, frame):
        raise Stop("signal %d" % sig)

    ticks = [0]
    # Written in place, whole, so that a handler that runs inside another
    # (a signal during its write) leaves a count all the same.
    tickfile = os.open("ticks", os.O_WRONLY | os.O_CREAT, 0o600)

    def tick(sig, frame):
        ticks[0] += 1
        os.pwrite(tickfile, b"%08d" % ticks[0], 0)

    def write(name, text):
        with open(name + ".new", "w") as f:
            f.write(text)
        os.rename(name + ".new", name)

    mode = sys.argv[2]
    if mode == "term":
        signal.signal(signal.SIGTERM, stop)
    if mode == "alarm":
        signal.signal(signal.SIGALRM, tick)
        signal.setitimer(signal.ITIMER_REAL, 0.02, 0.02)
    if mode == "winch":
        signal.signal(signal.SIGWINCH, tick)
    write("pid", str(os.getpid()))
    status = 0
    with libdd.Link(sys.argv[1]) as door:
        try:
            write("at", "prompt")
            before = ticks[0]
            name = door.prompt("Your name? ", 20).text
            write("during", str(ticks[0] - before))
            write("at", "hotkey")
            key = door.hotkey()
            write("said", "%s %r" % (name, key.char))
        except KeyboardInterrupt:
            write("said", "KeyboardInterrupt")
            status = 3
        except Stop as e:
            write("said", "Stop: %s" % e)
            status = 4
    # A timer still running would kill the door once Python, ending,
    # gives SIGALRM back its default.
    signal.setitimer(signal.ITIMER_REAL, 0)
    sys.exit(status)
    """)


class console:
    """ddhost --console on a terminal of its own, serving DOOR in mode in a
    directory of its own; what the terminal shows is read as it comes."""

    def __init__(self, mode):
        self.dir = tempfile.mkdtemp(prefix="libdd-py-sig-")
        with open(os.path.join(self.dir, "door.py"), "w") as f:
            f.write(DOOR)
        node = newnode()
        self.pid, self.master = pty.fork()
        if self.pid == 0:
            os.chdir(self.dir)
            os.execv(DDHOST, [DDHOST, "--console", node, "--", PYTHON, "door.py",
                              node, mode])
        self.screen = b""
        self.deadline = time.monotonic() + WAIT

    def see(self, text):
        while text.encode() not in self.screen:
            left = self.deadline - time.monotonic()
            if left <= 0 or not select.select([self.master], [], [], left)[0]:
                raise AssertionError("no %r on the screen: %r" % (text, self.screen))
            try:
                got = os.read(self.master, 4096)
            except OSError:
                got = b""
            if not got:
                raise AssertionError("the terminal ended: %r" % self.screen)
            self.screen += got

    def file(self, name):
        try:
            with open(os.path.join(self.dir, name)) as f:
                return f.read()
        except OSError:
            return ""

    def until(self, what, test):
        while not test():
            if time.monotonic() > self.deadline:
                raise AssertionError("never %s: %r" % (what, self.screen))
            time.sleep(0.005)

    def waiting(self, request):
        """Once the door waits for the answer to request, in its read of
        the link."""
        def blocked():
            try:
                pid = int(self.file("pid"))
                with open("/proc/%d/stat" % pid) as f:
                    state = f.read().rsplit(")", 1)[1].split()[0]
                with open("/proc/%d/syscall" % pid) as f:
                    call = f.read().split()[0]
            except (OSError, ValueError, IndexError):
                return False
            return self.file("at") == request and state == "S" and (
                READ is None or call == str(READ))
        self.until("waiting at " + request, blocked)

    def ticks(self):
        return int(self.file("ticks") or "0")

    def type(self, keys):
        os.write(self.master, keys)

    def wait(self):
        """ddhost's exit status, and what the door said."""
        def ended():
            pid, status = os.waitpid(self.pid, os.WNOHANG)
            if pid:
                self.pid = 0
                self.status = os.waitstatus_to_exitcode(status)
            return not self.pid
        self.until("ended", ended)
        return self.status, self.file("said")

    def close(self):
        if self.pid:
            os.kill(self.pid, signal.SIGKILL)
            os.waitpid(self.pid, 0)
        os.close(self.master)
        shutil.rmtree(self.dir, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


class Signals(unittest.TestCase):
    def test_ctrl_c_at_the_console_ends_the_wait_at_once(self):
        # No key comes: the wait ends with the KeyboardInterrupt alone,
        # and the door with its own status.
        with console("int") as c:
            c.see("Your name? ")
            c.waiting("prompt")
            c.type(b"\x03")
            self.assertEqual(c.wait(), (3, "KeyboardInterrupt"))

    def test_sigterm_with_a_handler_that_raises_ends_the_wait(self):
        # Sent to ddhost, which passes it on to the door at its hotkey.
        with console("term") as c:
            c.see("Your name? ")
            c.type(b"Sam\r")
            c.waiting("hotkey")
            os.kill(c.pid, signal.SIGTERM)
            self.assertEqual(c.wait(), (4, "Stop: signal 15"))

    def test_keys_typed_while_a_handler_runs_again_and_again_are_kept(self):
        # The handler returns each time; each key is typed once it has
        # run twice more in the same wait.
        with console("alarm") as c:
            c.see("Your name? ")
            for request, keys in [("prompt", b"Bob\r"), ("hotkey", b"k")]:
                c.waiting(request)
                for k in keys:
                    now = c.ticks()
                    c.until("ticked", lambda: c.ticks() >= now + 2)
                    c.type(bytes([k]))
            self.assertEqual(c.wait(), (0, "Bob 'k'"))

    def test_a_host_that_answers_late_gives_every_answer_whole(self):
        # Every answer waits 500 ms, while SIGALRM comes every 20 ms and
        # its handler returns.
        with host(["--slow", "500", "-a", "3.str=Bob", "-a", "4.data1=121"],
                  door=[PYTHON, "door.py", "NODE", "alarm"],
                  files={"door.py": DOOR.encode()}) as h:
            self.assertEqual(h.wait(), 0, h.err())
            self.assertEqual(h.log(), 'host: prompt data1=20 data2=0 str="Your name? " -> "Bob"\n'
                             "host: hotkey data1=0 -> 121\n"
                             "host: close\n")
            with open(h.path("said")) as f:
                self.assertEqual(f.read(), "Bob 'y'")
            # The handler ran while the prompt waited, not once after.
            with open(h.path("during")) as f:
                self.assertGreater(int(f.read()), 2)


    def test_a_signal_between_the_parts_of_an_answer_loses_nothing(self):
        # The prompt's answer comes in two parts; strace cuts the wait for
        # the second with EINTR and a SIGWINCH, whose handler returns.
        if subprocess.run(["strace", "-o", "/dev/null", "true"]).returncode:
            self.skipTest("strace cannot run here")
        with host(["--split-at", "1", "-a", "3.str=" + "B" * 250, "-a", "4.data1=13"],
                  door=["strace", "-qq", "-o", "/dev/null", "-e", "trace=poll", "-e",
                        "inject=poll:error=EINTR:signal=SIGWINCH:when=1",
                        PYTHON, "door.py", "NODE", "winch"],
                  files={"door.py": DOOR.encode()}) as h:
            self.assertEqual(h.wait(), 0, h.err())
            self.assertEqual(h.log(), 'host: prompt data1=20 data2=0 str="Your name? " -> "%s"\n'
                             "host: hotkey data1=0 -> 13\n"
                             "host: close\n" % ("B" * 250))
            with open(h.path("said")) as f:
                self.assertEqual(f.read(), "%s '\\r'" % ("B" * 250))
            with open(h.path("ticks")) as f:
                self.assertEqual(int(f.read()), 1)


if __name__ == "__main__":
    unittest.main()
