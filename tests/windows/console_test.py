#!/usr/bin/env python3
"""The Windows programs on a console: wine64 started on a pseudo-terminal
makes one for them, so the key wait, typed names and Ctrl-C meet the console
calls themselves.  What the console shows is wine's rendering (cursor
escapes and all), so only the outcome is checked, not the bytes.

usage: console_test.py WINE64 EOLWIDEN.EXE EOLNARROW.EXE CONSOLE_DRIVER.EXE SEAM_WIDEN.EXE SEAM_NARROW.EXE
(SEAM_*: the test builds of the programs, whose calls are slowed or cut
short as the variable EOL_SEAM asks: tests/windows/calls_seam.cpp)
"""
import os
import pty
import re
import select
import shutil
import sys
import tempfile
import threading
import time
import unittest

WINE, WIDEN, NARROW, DRIVER, SEAM_WIDEN, SEAM_NARROW = (os.path.abspath(a) for a in sys.argv[1:7])
INTERRUPTED = 0xC000013A & 0xFF  # Ctrl-C's status, as a POSIX parent sees it


def run(args, cwd, keys=b"", after=0.0, limit=20.0, shown=None, ready=lambda _: True, seam=None):
    """Runs args on a new pseudo-terminal, types keys after `after` seconds;
    gives (exit status, seconds it ran, whether it ended before the keys).
    What the terminal showed goes to the list `shown`, when given; the
    keys wait for ready() too, which is given what was shown so far.  seam:
    what the test build's calls are to do (EOL_SEAM)."""
    if shown is None:
        shown = []
    pid, fd = pty.fork()
    if pid == 0:
        os.chdir(cwd)
        if seam is not None:
            os.environ["EOL_SEAM"] = seam
        os.execv(args[0], args)
    start = time.monotonic()
    typed = not keys
    ended_early = False
    while True:
        now = time.monotonic() - start
        if not typed and now >= after and ready(shown_text(shown)):
            os.write(fd, keys)
            typed = True
        if select.select([fd], [], [], 0.05)[0]:
            try:
                data = os.read(fd, 65536)
                if not data:
                    break
                shown.append(data)
            except OSError:  # the terminal's other side is gone
                break
        if now > limit:
            os.kill(pid, 9)
            break
    ended_early = not typed
    _, status = os.waitpid(pid, 0)
    os.close(fd)
    return os.waitstatus_to_exitcode(status), time.monotonic() - start, ended_early


def shown_text(shown):
    """What the terminal showed as text, without wine's cursor escapes and
    without blanks, which wine's console draws as cursor moves."""
    text = re.sub(rb"\x1b\[[0-9;?]*[A-Za-z]", b"", b"".join(shown)).decode(errors="replace")
    return re.sub(r"\s", "", text)


BANNER = "ThankyouforusingmyfiletransferingsystemaproductofKALVERONSOFTWARE"


class console(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="eol-console-")
        with open(os.path.join(self.dir, "in"), "wb") as f:
            f.write(b"a\r\nb\r")

    def tearDown(self):
        shutil.rmtree(self.dir)

    def names(self):
        return sorted(os.listdir(self.dir))

    def test_eolwiden_waits_for_a_key_on_the_console(self):
        status, seconds, early = run([WINE, WIDEN, "in", "out"], self.dir, b"k", after=2.0)
        self.assertFalse(early, "it must wait for a key")
        self.assertEqual(status, 0)
        self.assertGreaterEqual(seconds, 2.0)
        self.assertEqual(self.names(), ["in", "out"])

    def test_eolnarrow_does_not_wait(self):
        status, _, early = run([WINE, NARROW, "in", "out"], self.dir, b"k", after=8.0)
        self.assertTrue(early, "it must not wait for a key")
        self.assertEqual(status, 0)

    def test_names_typed_at_the_console_outside_the_ansi_code_page(self):
        source, destination = "\u00fcber \u03b1.txt", "\u20ac \U0001F600.txt"
        with open(os.path.join(self.dir, source), "wb") as f:
            f.write(b"x\ry")
        for program, made in ((NARROW, b"x\ry"), (WIDEN, b"x\r\ny")):
            with self.subTest(program=program):
                typed = (source + "\r" + destination + "\r").encode() + b"k"
                status, _, _ = run([WINE, program], self.dir, typed, after=1.0)
                self.assertEqual(status, 0)
                with open(os.path.join(self.dir, destination), "rb") as f:
                    self.assertEqual(f.read(), made)
                os.unlink(os.path.join(self.dir, destination))

    def test_ctrl_c_during_a_slow_copy_leaves_nothing(self):
        fifo = os.path.join(self.dir, "fifo")
        for program in (WIDEN, NARROW):
            with self.subTest(program=program):
                os.mkfifo(fifo)
                stop = threading.Event()
                fed = threading.Event()

                def feed():
                    # Opened once the program has it open: wine reads a FIFO
                    # without a writer as ended.
                    w = os.open(fifo, os.O_WRONLY)
                    os.write(w, b"line\r\n" * 1000)
                    fed.set()
                    stop.wait(20)
                    os.close(w)

                feeder = threading.Thread(target=feed)
                feeder.start()
                # Ctrl-C once the copy runs: its file is being made.
                def copying(_):
                    return fed.is_set() and any(n.startswith(".out.") for n in self.names())

                status, _, early = run([WINE, program, "fifo", "out"], self.dir, b"\x03", 0.5,
                                       ready=copying)
                stop.set()
                # A feeder still waiting for a reader gets one.
                r = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)
                feeder.join()
                os.close(r)
                os.unlink(fifo)
                self.assertFalse(early)
                self.assertNotEqual(status, 0)
                self.assertEqual(status, INTERRUPTED)
                self.assertEqual(self.names(), ["in"])

    def test_ctrl_c_once_the_copy_is_named_waits_for_the_banner(self):
        # Ctrl-C while the name is flushed: the copy has its name, so the
        # run ends only once it has said so, and then as Ctrl-C ends it.
        # The console writes slowly, so that an interrupt that did not wait
        # for the whole banner would cut it short; eolnarrow, which has no
        # key wait after it, twice, as it would otherwise end with 0.
        out = os.path.join(self.dir, "out")
        for program, made in ((SEAM_NARROW, b"a\rb\r"), (SEAM_NARROW, b"a\rb\r"),
                              (SEAM_WIDEN, b"a\r\n\r\nb\r\n")):
            with self.subTest(program=os.path.basename(program)):
                shown = []
                status, _, early = run([WINE, program, "in", "out"], self.dir, b"\x03", 0.0,
                                       shown=shown, ready=lambda _: os.path.exists(out),
                                       seam="slow_name_flush=3000,slow_console_ms=20")
                self.assertFalse(early)
                self.assertIn(BANNER, shown_text(shown))
                self.assertEqual(status, INTERRUPTED)
                with open(out, "rb") as f:
                    self.assertEqual(f.read(), made)
                self.assertEqual(self.names(), ["in", "out"])
                os.unlink(out)

    def test_ctrl_c_at_the_prompt_ends_the_run_as_ctrl_c_does(self):
        # The console's read ends with nothing read: not the end of the
        # input, which would say so and give status 1.
        for program in (WIDEN, NARROW):
            with self.subTest(program=os.path.basename(program)):
                shown = []
                status, _, early = run([WINE, program], self.dir, b"\x03", 0.5, shown=shown,
                                       ready=lambda text: "wishtocopy" in text)
                self.assertFalse(early)
                self.assertNotIn("theinputended", shown_text(shown))
                self.assertEqual(status, INTERRUPTED)
                self.assertEqual(self.names(), ["in"])

    def test_a_console_read_cut_short_is_read_again(self):
        # Each read that ends with nothing read, as Ctrl-C ends it, is made
        # again: the names typed still come.
        for program, made in ((SEAM_NARROW, b"a\rb\r"), (SEAM_WIDEN, b"a\r\n\r\nb\r\n")):
            with self.subTest(program=os.path.basename(program)):
                status, _, _ = run([WINE, program], self.dir, b"in\rout\rk", 1.0,
                                   seam="console_read_aborted=3")
                self.assertEqual(status, 0)
                with open(os.path.join(self.dir, "out"), "rb") as f:
                    self.assertEqual(f.read(), made)
                os.unlink(os.path.join(self.dir, "out"))

    def test_a_name_outside_ascii_is_written_once(self):
        # The console counts characters, not bytes: each message comes
        # once, whole, however many bytes its name takes.
        taken = "\u20ac \u03b1 \u00fc.txt"
        with open(os.path.join(self.dir, taken), "wb") as f:
            f.write(b"kept")
        shown = []
        status, _, _ = run([WINE, NARROW, "in", taken], self.dir, shown=shown)
        text = shown_text(shown)
        self.assertEqual(status, 1)
        self.assertEqual(text.count(taken.replace(" ", "") + "alreadyexists"), 1, text)
        self.assertEqual(text.count("terminatingprogram"), 1, text)
        self.assertTrue(text.endswith("alreadyexiststerminatingprogram"), text)

    def test_the_console_queue_and_mode_around_the_key_wait(self):
        # The driver shares its console with eolwiden and puts events into
        # the console's queue itself; it reports each check.
        shown = []
        folder = "Z:" + self.dir.replace("/", "\\")
        status, _, _ = run([WINE, DRIVER, WIDEN, folder], self.dir, shown=shown)
        report = shown_text(shown)
        self.assertEqual(status, 0, report)
        self.assertIn("ok:Ctrl-Cendsit", report, report)
        self.assertIn("ok:thecodepagesputbackafterCtrl-C", report, report)
        self.assertNotIn("FAILED", report)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1] + sys.argv[7:], verbosity=2)
