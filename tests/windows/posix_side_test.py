#!/usr/bin/env python3
"""The Windows programs under wine, met from the POSIX side: a POSIX pipe as
standard input, which wine cannot peek at, and a neighbour that renames
files with POSIX calls during the copy, as wine's by-path renames let it.

usage: posix_side_test.py WINE64 EOLWIDEN.EXE EOLNARROW.EXE SEAM_WIDEN.EXE SEAM_NARROW.EXE
(SEAM_*: the test builds of the programs, whose flush of the new file's
name is made to take seconds)
"""
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import unittest

WINE, WIDEN, NARROW, SEAM_WIDEN, SEAM_NARROW = (os.path.abspath(a) for a in sys.argv[1:6])
LIMIT = 30  # seconds any run may take
SLOW_NAME_FLUSH = dict(os.environ, EOL_SEAM="slow_name_flush=3000")


def started(args, cwd, stdin, env=None):
    """Starts args; what it writes goes to files, not pipes: wine's
    background services, when this is the first program of their server,
    inherit its output and would hold a pipe open."""
    out, err = tempfile.TemporaryFile(), tempfile.TemporaryFile()
    return subprocess.Popen(args, cwd=cwd, stdin=stdin, stdout=out, stderr=err, env=env), out, err


def ended(child, out, err):
    """Waits for the program: its status, and what it wrote to each output."""
    try:
        child.wait(timeout=LIMIT)
    finally:
        child.kill()
        child.wait()
    said = []
    for f in (out, err):
        f.seek(0)
        said.append(f.read())
        f.close()
    return child.returncode, said[0], said[1]


def temporaries(folder, name):
    return [n for n in os.listdir(folder) if n.startswith("." + name + ".")]


class posix_side(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="eol-posix-side-")

    def tearDown(self):
        shutil.rmtree(self.dir)

    def folder(self):
        """A folder of its own for each case: a failed one leaves its files."""
        return tempfile.mkdtemp(dir=self.dir)

    def test_a_file_moved_in_during_the_copy_is_never_signed_off(self):
        # (where the neighbour's file goes, what the run says, where the
        # neighbour's file is found at the end)
        cases = (
            ("onto_the_temporary", "cannot write out\r\nterminating program", "temporary"),
            ("onto_the_name", "out already exists\r\nterminating program", "out"),
        )
        for program in (WIDEN, NARROW):
            for case, said, found in cases:
                with self.subTest(program=os.path.basename(program), case=case):
                    self.moved_in_during_the_copy(program, case, said, found)

    def moved_in_during_the_copy(self, program, case, said, found):
        folder = self.folder()
        at = lambda name: os.path.join(folder, name)
        fifo = at("src")
        os.mkfifo(fifo)
        with open(at("neighbour"), "wb") as f:
            f.write(b"another's\r\n")
        child = started([WINE, program, "src", "out"], folder, subprocess.DEVNULL)
        # Opened once the program has it open: wine reads a FIFO without a
        # writer as ended.
        w = os.open(fifo, os.O_WRONLY)
        try:
            os.write(w, b"first\r\n")
            deadline = time.monotonic() + LIMIT
            while not temporaries(folder, "out") and time.monotonic() < deadline:
                time.sleep(0.02)
            temporary = temporaries(folder, "out")
            self.assertEqual(len(temporary), 1, os.listdir(folder))
            target = temporary[0] if case == "onto_the_temporary" else "out"
            os.rename(at("neighbour"), at(target))
            os.write(w, b"second\r\n")
        finally:
            os.close(w)
            status, out, err = ended(*child)
        self.assertEqual(status, 1)
        self.assertTrue(out.endswith(said.encode()), out)
        self.assertEqual(err, b"")
        # The neighbour's file, with its bytes, where the neighbour put it,
        # and nothing else but the source.
        where = target if found == "temporary" else "out"
        self.assertEqual(sorted(os.listdir(folder)), sorted(["src", where]))
        with open(at(where), "rb") as f:
            self.assertEqual(f.read(), b"another's\r\n")

    def test_a_file_moved_onto_the_copy_once_named_is_never_signed_off(self):
        # While the name is flushed the copy has its name; a neighbour's
        # file moved over it then is left as it is, and nothing of the
        # copy stays.
        for program in (SEAM_WIDEN, SEAM_NARROW):
            with self.subTest(program=os.path.basename(program)):
                folder = self.folder()
                at = lambda name: os.path.join(folder, name)
                with open(at("in"), "wb") as f:
                    f.write(b"a\rb\r\n")
                with open(at("neighbour"), "wb") as f:
                    f.write(b"another's\r\n")
                child = started([WINE, program, "in", "out"], folder, subprocess.DEVNULL,
                                SLOW_NAME_FLUSH)
                try:
                    deadline = time.monotonic() + LIMIT
                    while not os.path.exists(at("out")) and time.monotonic() < deadline:
                        time.sleep(0.01)
                    os.rename(at("neighbour"), at("out"))
                finally:
                    status, out, err = ended(*child)
                self.assertEqual(status, 1)
                self.assertTrue(out.endswith(b"out already exists\r\nterminating program"), out)
                self.assertEqual(err, b"")
                self.assertEqual(sorted(os.listdir(folder)), ["in", "out"])
                with open(at("out"), "rb") as f:
                    self.assertEqual(f.read(), b"another's\r\n")

    def test_the_key_wait_on_a_posix_pipe(self):
        # (what the pipe holds when the program starts, whether its writer
        # closes at once, what is left in the pipe for the next reader)
        cases = (
            ("bytes_waiting_stay_for_the_next_reader", b"XY", False, b"XY"),
            ("the_end_of_the_pipe_ends_the_wait", b"", True, b""),
        )
        for case, held, closed, left in cases:
            with self.subTest(case=case):
                folder = self.folder()
                with open(os.path.join(folder, "in"), "wb") as f:
                    f.write(b"a\rb")
                r, w = os.pipe()
                os.write(w, held)
                if closed:
                    os.close(w)
                # The writer stays open for a second, as (printf XY; sleep 1)
                # keeps it: the wait must end on the byte, not on the end.
                closer = None if closed else threading.Timer(1.0, os.close, (w,))
                if closer:
                    closer.start()
                try:
                    status, _, err = ended(*started([WINE, WIDEN, "in", "out"], folder, r))
                finally:
                    if closer:
                        closer.join()
                left_over = b""
                while chunk := os.read(r, 64):
                    left_over += chunk
                os.close(r)
                self.assertEqual(status, 0)
                self.assertEqual(err, b"")
                self.assertEqual(left_over, left)
                with open(os.path.join(folder, "out"), "rb") as f:
                    self.assertEqual(f.read(), b"a\r\nb")


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1] + sys.argv[6:], verbosity=2)
