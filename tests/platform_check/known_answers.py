#!/usr/bin/env python3
"""platform-check run where the tests run, against the answers this
system is known to give: Linux on tmpfs, or the Windows programs under
wine 8 on this machine's file systems.  Every line the probe prints must
be known, and every known line printed, so that a call added to the host
without its line here, or an answer that changed, is seen.

usage: known_answers.py linux PLATFORM-CHECK
       known_answers.py wine WINE64 PLATFORM-CHECK.EXE
"""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

# Each line's known answer: "holds", "not on this system", "not a
# console", or the start of what the system says ("error 87").  A tuple
# gives the answers that may come, as the machine decides.
LINUX = {
    "open the folder for reading": "holds",
    "open the folder for its search alone": "holds",
    # A folder held for its path alone is no descriptor to sync: the
    # programs sync its file system instead.
    "fsync a folder held for its search": "error 9",
    "fsync the folder": "holds",
    "fcntl F_FULLFSYNC on the folder": "not on this system",
    "make a file under a temporary name": "holds",
    "write to it": "holds",
    "fcntl F_FULLFSYNC on the file": "not on this system",
    "fdatasync the file": "holds",
    "syncfs, the file system": "holds",
    "link the temporary to a name": "holds",
    "make a file without a name (O_TMPFILE)": "holds",
    "link it through /proc/self/fd": "holds",
    # Only with CAP_DAC_READ_SEARCH.
    "link it by AT_EMPTY_PATH": ("holds", "error 2"),
    "renameat2 RENAME_NOREPLACE": "holds",
    "... onto a name taken, refused with EEXIST": "holds",
    "the name holds the file (device and inode)": "holds",
    "remove the name": "holds",
}

WINE = {
    "open the folder, no access asked": "holds",
    "final path of the folder, with its drive": "holds",
    "final path of the folder, with its device": "holds",
    # Wine opens no \\?\GLOBALROOT path; a drive is found for the device.
    "open the folder as \\\\?\\GLOBALROOT and device": "error 2",
    "a drive for the folder's device": "holds",
    "make a hidden file by its \\\\?\\ path": "holds",
    "final path of the file, unmarked": "holds",
    "file ID, 128 bits (FileIdInfo)": "holds",
    "file index, 64 bits": "holds",
    "write to the file": "holds",
    "deletion mark set": "holds",
    # Wine takes every call on a marked file, and opens it by its name,
    # as Windows does not.
    "final path of a marked file": "holds",
    "flush a marked file": "holds",
    "open a marked file by its name": "holds",
    "rename a marked file by path": "holds",
    "deletion mark taken off": "holds",
    # Wine makes the name absolute before the file system sees it.
    "rename relative to the folder": "error 87",
    "rename by path, replacing nothing": "holds",
    "rename onto a name taken is refused": "holds",
    "take the hidden attribute off": "holds",
    "flush the file": "holds",
    "flush the folder": "holds",
    "deletion mark set again, to remove it": "holds",
    "the file gone with its handle": "holds",
    # Wine keeps no limit of 260 characters.
    "a path past 260 characters, plain form": "holds",
    "console WriteFile in UTF-8 counts bytes": "not a console",
}


class known_answers(unittest.TestCase):
    def test_every_call_gives_the_answer_known_here(self):
        system, *command = sys.argv[1:]
        known = LINUX if system == "linux" else WINE
        folder = tempfile.mkdtemp(prefix="eol-platform-check-", dir="/dev/shm" if system == "linux" else None)
        try:
            where = folder if system == "linux" else "Z:" + folder.replace("/", "\\")
            done = subprocess.run(command + [where], stdin=subprocess.DEVNULL, capture_output=True,
                                  timeout=120)
            left = os.listdir(folder)
        finally:
            shutil.rmtree(folder)
        text = done.stdout.decode(errors="replace").replace("\r\n", "\n")
        self.assertEqual(done.returncode, 0, text)
        lines = text.splitlines()
        self.assertTrue(lines and lines[0].startswith("platform-check"), text)
        said = {}
        for line in lines[1:]:
            what, _, answer = line.partition(":")
            said[what] = answer.strip()
        self.assertEqual(sorted(said), sorted(known), text)
        for what, answers in known.items():
            answers = answers if isinstance(answers, tuple) else (answers,)
            with self.subTest(what=what):
                self.assertTrue(any(said[what].startswith(a) for a in answers),
                                f"{what}: {said[what]}, known here: {' or '.join(answers)}")
        self.assertEqual(left, [], "the probe leaves nothing in the folder")


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
