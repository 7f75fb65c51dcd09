#!/usr/bin/env python3
"""The DOS programs run under DOSBox, headless, against the Linux build.

    run.py GROUP --dos DIR --reference DIR [--keys KEYS.COM]

GROUP is one of the groups below.  --dos is the DOS build's folder (its
EOLWIDEN.COM and EOLNARRO.COM and the seam programs), --reference the
Linux build's (eolwiden/eolwiden, eolnarrow/eolnarrow).  Each group writes
its cases into one batch file, which DOSBox runs in a folder of the
group's own mounted as C: (and a FAT12 floppy image as A:, where the group
has one); IF ERRORLEVEL records each case's status.  DOSBox gets no
display, no sound and no standard input, and a timeout ends it: a hang
fails the test.  Exits 0 when every case holds, 1 with a line for each
that does not.
"""

import argparse
import os
import random
import shutil
import subprocess
import sys
import tempfile

TIMEOUT = 120  # seconds for one DOSBox run, every case of a group
HERE = os.path.dirname(os.path.abspath(__file__))

failures = []


def fail(case, what):
    failures.append(f"{case}: {what}")


# ------------------------------------------------------------ DOSBox --


class Batch:
    """The cases of one DOSBox run: each a command line, its standard
    input (a file name or NUL), its standard output to Onn.TXT, and its
    status to ST.TXT."""

    def __init__(self):
        self.lines = ["@ECHO OFF"]
        self.count = 0


    def run(self, command, stdin="NOKEYS.IN"):
        """Adds a case; gives its number.  The standard input is an empty
        file unless given: DOSBox's NUL device reads as endless zeros."""
        n = self.count
        self.count += 1
        redirect = f" < {stdin}" if stdin else ""
        self.lines.append(f"{command}{redirect} > O{n:02d}.TXT")
        # Each line is run; its redirection opens ST.TXT either way, so
        # only the true ones may add to it.
        self.lines.append(f"IF ERRORLEVEL 2 ECHO {n:02d} 2 >> ST.TXT")
        self.lines.append(f"IF ERRORLEVEL 1 ECHO {n:02d} 1 >> ST.TXT")
        self.lines.append(f"IF NOT ERRORLEVEL 1 ECHO {n:02d} 0 >> ST.TXT")
        return n


ENGINE = "dosbox"  # or dosbox-x: DOSBox-X through tests/dos/dosbox-x/run.js


SESSION_CASES = 8  # cases in one DOSBox-X session


def sessions_of(lines, most):
    """The batch's lines in runs of at most `most` cases each, split only
    where a case begins: a line that is no case (KEYS, which fills the
    keyboard for the case after it) goes with the case that follows."""
    sessions, session, cases, console = [], [], 0, False
    for line in lines:
        case = not line.startswith("IF ") and line.endswith(".TXT")
        # A new session only before a case, or the KEYS before one, and
        # not after a case that read the console: what it left there is
        # for the next.
        if (cases >= most and not console and session and session[-1].startswith("IF ") and
                not line.startswith("IF ")):
            sessions.append(session)
            session, cases = [], 0
        session.append(line)
        if case:
            cases += 1
            console = " < " not in line
    if session:
        sessions.append(session)
    return sessions


def dosbox(folder, batch, floppy=None, version=None):
    """Runs the batch in folder (C:), with the floppy image (A:): gives
    the statuses by case number, and each case's output, as bytes."""
    header = batch.lines[:1] + ([f"VER SET {version[0]} {version[1]}"] if version else [])
    with open(os.path.join(folder, "NOKEYS.IN"), "wb"):
        pass
    conf = os.path.join(os.path.dirname(folder), "dosbox.conf")
    mounts = f"mount c {folder}\n"
    if floppy:
        mounts += f"imgmount a {floppy} -t floppy\n"
    with open(conf, "w") as f:
        f.write(
            "[sdl]\noutput=surface\n"
            "[cpu]\ncore=normal\ncputype=386\ncycles=max\n"
            "[mixer]\nnosound=true\n[speaker]\npcspeaker=false\n"
            "[autoexec]\n" + mounts + "c:\ncall RUN.BAT\nexit\n")
    env = dict(os.environ, SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy")
    command = ["dosbox", "-conf", conf, "-noconsole"]
    sessions = [batch.lines[1:]]
    tries = 1
    if ENGINE == "dosbox-x":
        command = ["node", os.path.join(HERE, "dosbox-x", "run.js"), folder] + ([floppy] if floppy else [])
        # DOSBox-X in WebAssembly stops on an error of its own now and then
        # when a program's output goes to a file (about one such run in a
        # hundred, whatever the program): the cases go a few to a session,
        # and a session that stopped (run.js then leaves the folder as it
        # was) is run again.  What a session leaves, the next one finds.
        sessions = sessions_of(batch.lines[1:], SESSION_CASES)
        tries = 6
    log = open(os.path.join(os.path.dirname(folder), "dosbox.log"), "ab")
    try:
        for lines in sessions:
            with open(os.path.join(folder, "RUN.BAT"), "wb") as f:
                f.write(("\r\n".join(header + lines) + "\r\n").encode())
            for _ in range(tries):
                done = subprocess.run(command, env=env, cwd=folder, stdin=subprocess.DEVNULL,
                                      stdout=log, stderr=log, timeout=TIMEOUT, check=False)
                if done.returncode == 0:
                    break
    except subprocess.TimeoutExpired:
        fail("dosbox", f"did not end within {TIMEOUT} s (a program waited or hung)")
        return {}, {}
    finally:
        log.close()
    statuses = {}
    try:
        with open(os.path.join(folder, "ST.TXT"), "rb") as f:
            for line in f.read().decode().splitlines():
                n, level = line.split()
                statuses.setdefault(int(n), set()).add(int(level))
    except FileNotFoundError:
        pass
    outputs = {}
    for n in range(batch.count):
        path = os.path.join(folder, f"O{n:02d}.TXT")
        if os.path.exists(path):
            with open(path, "rb") as f:
                outputs[n] = f.read()
            os.remove(path)
    # What the run itself made goes, so that what is left is the programs'.
    for name in ("ST.TXT", "RUN.BAT", "NOKEYS.IN"):
        if os.path.exists(os.path.join(folder, name)):
            os.remove(os.path.join(folder, name))
    return {n: status_of(levels) for n, levels in statuses.items()}, outputs


def status_of(levels):
    """The status IF ERRORLEVEL saw: 0, 1, or 2 for 2 and above."""
    return max(levels)


# ------------------------------------------------------- the reference --


class Reference:
    """The Linux programs, run on the same files with the same names."""

    def __init__(self, build):
        self.programs = {
            "EOLWIDEN": os.path.join(build, "eolwiden", "eolwiden"),
            "EOLNARRO": os.path.join(build, "eolnarrow", "eolnarrow"),
        }
        for p in self.programs.values():
            if not os.access(p, os.X_OK):
                sys.exit(f"no Linux program {p}: build the default preset first")

    def run(self, folder, program, args, stdin=None):
        """The status and standard output of the Linux program in folder."""
        stdin_file = open(os.path.join(folder, stdin), "rb") if stdin else subprocess.DEVNULL
        try:
            done = subprocess.run([self.programs[program], *args], cwd=folder, stdin=stdin_file,
                                  stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=60,
                                  check=False)
        finally:
            if stdin:
                stdin_file.close()
        return min(done.returncode, 2) if done.returncode >= 0 else 2, done.stdout


def files_of(folder):
    """Every file below the folder, by its name there, as bytes."""
    found = {}
    for root, _, names in os.walk(folder):
        for name in names:
            path = os.path.join(root, name)
            with open(path, "rb") as f:
                found[os.path.relpath(path, folder)] = f.read()
    return found


def mirrored(scratch, inputs, folders=()):
    """Two folders holding the same inputs: one for DOS, one for Linux."""
    dos = os.path.join(scratch, "dos")
    linux = os.path.join(scratch, "linux")
    for top in (dos, linux):
        os.mkdir(top)
        for sub in folders:
            os.mkdir(os.path.join(top, sub))
        for name, data in inputs.items():
            with open(os.path.join(top, name), "wb") as f:
                f.write(data)
    return dos, linux


def split_args(command):
    """The words a command line of these cases gives: blanks between
    them, double quotes around an empty one."""
    return ["" if w == '""' else w for w in command.split()]


def against_linux(args, scratch, inputs, cases, folders=(), version=None):
    """Runs each case (program, arguments, standard input) under DOSBox
    and on Linux, and compares statuses, outputs and the files left."""
    dos, linux = mirrored(scratch, inputs, folders)
    copy_programs(args.dos, dos)
    reference = Reference(args.reference)
    batch = Batch()
    numbers = []
    for program, command, stdin in cases:
        numbers.append(batch.run(f"{program} {command}".strip(), stdin or "NOKEYS.IN"))
    statuses, outputs = dosbox(dos, batch, version=version)
    for n, (program, command, stdin) in zip(numbers, cases):
        status, out = reference.run(linux, program, split_args(command), stdin)
        case = f"{program} {command}" + (f" < {stdin}" if stdin else "")
        if statuses.get(n) != status:
            fail(case, f"status {statuses.get(n)} under DOSBox, {status} on Linux")
        if outputs.get(n) != out:
            fail(case, f"printed {outputs.get(n)!r} under DOSBox, {out!r} on Linux")
    compare_folders(dos, linux)


def copy_programs(build, folder):
    for name in ("EOLWIDEN.COM", "EOLNARRO.COM"):
        shutil.copy(os.path.join(build, name), os.path.join(folder, name))


def compare_folders(dos, linux):
    """The files left are the same, name for name and byte for byte (the
    programs themselves aside)."""
    made = {k: v for k, v in files_of(dos).items() if not k.endswith(".COM")}
    wanted = files_of(linux)
    for name in sorted(set(made) | set(wanted)):
        if name not in made:
            fail(name, "made on Linux, not under DOSBox")
        elif name not in wanted:
            fail(name, "left under DOSBox, not on Linux")
        elif made[name] != wanted[name]:
            fail(name, f"differs: {len(made[name])} bytes under DOSBox, {len(wanted[name])} on Linux")


# ---------------------------------------------------------- the inputs --


def conversion_inputs():
    """Inputs that cross the 512-byte blocks and the DOS build's gathers of
    4 KiB, every byte value, a Ctrl-Z anywhere, a CR at the end of a
    block."""
    rng = random.Random(32)
    inputs = {
        "EMPTY.IN": b"",
        "BYTES.IN": bytes(range(256)) * 3 + bytes(reversed(range(256))) * 2,
        "MAC.IN": b"line one\rline two\r\rlast, no line end",
        "DOS.IN": b"line one\r\nline two\r\n\r\nend\r\n\x1a",
        "ENDCR.IN": b"x" * 100 + b"\r",
        "CRCRLF.IN": b"a\r\r\nb\r\r\r\n",
        "Z1ST.IN": b"\x1a" + b"after\r\n" * 10,
        "ZMID.IN": b"before\r\n" * 70 + b"\x1aafter\r\n" * 70,
        "ZEND.IN": b"text\r\n" * 200 + b"\x1a",
    }
    # A CR as the last byte of a 512-byte block and of a gather, then an LF,
    # another byte, or the end.
    for edge, tag in ((511, "B"), (4095, "G"), (8191, "H")):
        for after, kind in ((b"\n", "L"), (b"y", "Y"), (b"", "E")):
            inputs[f"CR{tag}{kind}.IN"] = b"x" * edge + b"\r" + after + (b"z" * 600 if after else b"")
        inputs[f"LF{tag}.IN"] = b"x" * edge + b"\n" + b"z" * 30
    # Much text, line ends of every kind and Ctrl-Z, dense and sparse.
    weights = [b"\r"] * 8 + [b"\n"] * 8 + [b"\r\n"] * 8 + [b"\x1a"] + [bytes([i]) for i in range(256)]
    for name, size in (("MIXED1.IN", 20000), ("MIXED2.IN", 70000)):
        data = b"".join(rng.choice(weights) for _ in range(size))
        inputs[name] = data
    inputs["NOZ.IN"] = bytes(b for b in inputs["MIXED2.IN"] if b != 26)
    return inputs


# ----------------------------------------------------------- the groups --


def group_conversion(args, scratch):
    """Every input widened and narrowed, as on Linux, on files in a
    mounted folder; and eolnarrow found as EOLNARRO.COM."""
    inputs = conversion_inputs()
    cases = []
    for i, name in enumerate(sorted(inputs)):
        cases.append(("EOLWIDEN", f"{name} W{i:02d}.OUT", None))
        cases.append(("EOLNARRO", f"{name} N{i:02d}.OUT", None))
    against_linux(args, scratch, inputs, cases)
    # Typed at the prompt, the nine letters find the eight.
    dos = setup(scratch, args, {"DOS.IN": inputs["DOS.IN"]})
    batch = Batch()
    n = batch.run("eolnarrow DOS.IN TYPED.OUT")
    statuses, _ = dosbox(dos, batch)
    if statuses.get(n) != 0 or not os.path.exists(os.path.join(dos, "TYPED.OUT")):
        fail("eolnarrow at the prompt", f"status {statuses.get(n)}, EOLNARRO.COM not run")


def group_refusals(args, scratch):
    """Refusals and failures give the messages and statuses of Linux, and
    leave what Linux leaves."""
    inputs = {"NOTES.MAC": b"one\rtwo\r", "EXIST.TXT": b"there\r\n", "NOTES.DOS": b"one\r\n"}
    long_name = "L" * 80
    cases = [
        ("EOLWIDEN", "NOTES.MAC EXIST.TXT", None),      # the destination exists
        ("EOLWIDEN", "NOTES.MAC NOTES.MAC", None),      # the same name twice
        ("EOLWIDEN", "MISSING.MAC NEW1.TXT", None),     # no source
        ("EOLNARRO", "MISSING.DOS NEW2.MAC", None),
        ("EOLWIDEN", "NOTES.MAC NODIR\\NEW3.TXT", None),  # no such folder
        ("EOLWIDEN", "NOTES.MAC SUB", None),            # a folder
        ("EOLWIDEN", "SUB NEW4.TXT", None),             # a folder as the source
        ("EOLWIDEN", '"" NEW5.TXT', None),              # an empty name
        ("EOLWIDEN", f"NOTES.MAC {long_name}", None),   # 80 characters
        ("EOLWIDEN", "NOTES.MAC", None),                # one name: asked for, input ends
        ("EOLNARRO", "A B C", None),                    # three
        ("EOLWIDEN", "*.MAC NEW6.TXT", None),           # a pattern is no file
    ]
    # On Linux a backslash is no separator: the folder is made a file
    # name there, so that case is compared by hand below.
    against_linux(args, scratch, inputs, cases[:4] + cases[5:], folders=("SUB",))
    # DOS's own: a pattern, a device, a missing folder as the destination.
    dos = setup(scratch, args, {"NOTES.MAC": inputs["NOTES.MAC"]})
    batch = Batch()
    own = [
        (batch.run("EOLWIDEN NOTES.MAC NEW?.TXT"), b"cannot create NEW?.TXT for operation"),
        (batch.run("EOLWIDEN NOTES.MAC W*.TXT"), b"cannot create W*.TXT for operation"),
        (batch.run("EOLWIDEN NOTES.MAC NUL"), b"NUL already exists\r\nterminating program"),
        (batch.run("EOLWIDEN NOTES.MAC CON"), b"CON already exists\r\nterminating program"),
        (batch.run("EOLWIDEN NOTES.MAC NODIR\\NEW3.TXT"),
         b"cannot create NODIR\\NEW3.TXT for operation"),
        (batch.run("EOLWIDEN NOTES.MAC C:\\NODIR\\"), b"cannot create C:\\NODIR\\ for operation"),
        # Standard input a device that is not the console: no wait.
        (batch.run("EOLWIDEN NOTES.MAC KEPT.TXT", stdin="NUL"), None),
    ]
    statuses, outputs = dosbox(dos, batch)
    for n, message in own:
        if message is None:
            expect(f"case {n}", statuses, outputs, n, 0)
        elif statuses.get(n) != 1 or outputs.get(n) != message:
            fail(f"case {n}", f"status {statuses.get(n)}, printed {outputs.get(n)!r}, not {message!r}")
    left = sorted(k for k in files_of(dos) if not k.endswith(".COM"))
    if left != ["KEPT.TXT", "NOTES.MAC"]:
        fail("DOS's own refusals", f"left {left}")


def group_dialogue(args, scratch):
    """The names read from a redirected standard input, as on Linux."""
    inputs = {
        "NOTES.MAC": b"one\rtwo\r",
        "NOTES.DOS": b"one\r\ntwo\r\n\x1a",
        "NAMES1.TXT": b"NOTES.MAC\r\nASKED1.TXT\r\n",
        "NAMES2.TXT": b"NOTES.DOS\r\nASKED2.MAC",   # no line end after the last
        "NAMES3.TXT": b"NOTES.MAC\r\n",             # the input ends first
        "NAMES4.TXT": b"\r\nASKED4.TXT\r\n",        # an empty source name
        "NAMES5.TXT": b"NOTES.MAC\r\nNOTES.DOS\r\n",  # an existing destination
    }
    cases = [
        ("EOLWIDEN", "", "NAMES1.TXT"),
        ("EOLNARRO", "", "NAMES2.TXT"),
        ("EOLWIDEN", "", "NAMES3.TXT"),
        ("EOLWIDEN", "ONE", "NAMES4.TXT"),
        ("EOLNARRO", "A B C", "NAMES5.TXT"),
    ]
    against_linux(args, scratch, inputs, cases)


def linux_conversion(args, program, data):
    """What the Linux program makes of data, and its status."""
    reference = Reference(args.reference)
    with tempfile.TemporaryDirectory() as work:
        with open(os.path.join(work, "IN"), "wb") as f:
            f.write(data)
        status, _ = reference.run(work, program, ["IN", "OUT"])
        with open(os.path.join(work, "OUT"), "rb") as f:
            return f.read() if status == 0 else None


def read(folder, name):
    path = os.path.join(folder, name)
    if not os.path.exists(path):
        return None
    with open(path, "rb") as f:
        return f.read()


def setup(scratch, args, inputs, extra=()):
    """A folder for DOS with the programs, the inputs and the extra programs."""
    dos = os.path.join(scratch, "c")
    os.mkdir(dos)
    copy_programs(args.dos, dos)
    for name in extra:
        shutil.copy(os.path.join(args.dos, name), os.path.join(dos, name))
    for name, data in inputs.items():
        with open(os.path.join(dos, name), "wb") as f:
            f.write(data)
    return dos


def expect(case, statuses, outputs, n, status, output=None):
    if statuses.get(n) != status:
        fail(case, f"status {statuses.get(n)}, not {status}")
    if output is not None and outputs.get(n) != output:
        fail(case, f"printed {outputs.get(n)!r}, not {output!r}")


def expect_left(case, folder, names):
    """The folder holds these files and no other (the programs aside)."""
    left = sorted(k for k in files_of(folder) if not k.endswith(".COM"))
    if left != sorted(names):
        fail(case, f"left {left}, not {sorted(names)}")


def group_console(args, scratch):
    """Names typed at the console, edited as lines, and the key that ends
    eolwiden's wait left for whatever reads the console next."""
    mac = b"one\rtwo\r"
    dos = setup(scratch, args, {"A": mac}, extra=("KEYS.COM",))
    batch = Batch()
    # Both names, Enter after each; x ends the wait; then x, Enter and
    # Ctrl-Z, Enter for eolnarrow reading the console.
    batch.lines.append("KEYS A#B#x#^#")
    widen = batch.run("EOLWIDEN", stdin=None)
    narrow = batch.run("EOLNARRO CON K", stdin=None)
    statuses, outputs = dosbox(dos, batch)
    reference = Reference(args.reference)
    linux = os.path.join(scratch, "linux")
    os.mkdir(linux)
    with open(os.path.join(linux, "A"), "wb") as f:
        f.write(mac)
    with open(os.path.join(linux, "NAMES"), "wb") as f:
        f.write(b"A\nB\n")
    status, out = reference.run(linux, "EOLWIDEN", [], "NAMES")
    expect("EOLWIDEN typed at the console", statuses, outputs, widen, status, out)
    if read(dos, "B") != read(linux, "B"):
        fail("EOLWIDEN typed at the console", f"made {read(dos, 'B')!r}, not {read(linux, 'B')!r}")
    expect("EOLNARRO CON K", statuses, outputs, narrow, 0)
    if read(dos, "K") != b"x\r":
        fail("the key that ended the wait", f"eolnarrow read {read(dos, 'K')!r} from the console, "
             "not the x left pending, Enter and Ctrl-Z")


def mtools(image, *command):
    subprocess.run([command[0], "-i", image, *command[1:]], check=True,
                   stdout=subprocess.PIPE, stderr=subprocess.PIPE)


def make_floppy(path, files, read_only=()):
    """A 1.44 MB FAT12 floppy image holding the files."""
    subprocess.run(["mkfs.fat", "-C", "-i", "12345678", path, "1440"], check=True,
                   stdout=subprocess.DEVNULL)
    for name, data in files.items():
        local = path + ".file"
        with open(local, "wb") as f:
            f.write(data)
        mtools(path, "mcopy", local, "::" + name)
        os.remove(local)
    for name in read_only:
        mtools(path, "mattrib", "+r", "::" + name)


def floppy_files(path):
    """The files of the floppy image, by name, as bytes; and whether its
    file system is sound (no lost clusters, no bad chain)."""
    out = os.path.join(os.path.dirname(path), "floppy.out")
    if os.path.isdir(out):
        shutil.rmtree(out)
    os.mkdir(out)
    subprocess.run(["mcopy", "-i", path, "-s", "-n", "::*", out], check=False,
                   stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    found = files_of(out)
    sound = subprocess.run(["fsck.fat", "-n", path], stdout=subprocess.PIPE,
                           stderr=subprocess.STDOUT, check=False)
    return found, sound.returncode == 0, sound.stdout.decode(errors="replace")


def floppy_run(args, scratch, version=None):
    """Conversions to and from a FAT12 floppy, its read-only files, and a
    full floppy: status 1, "cannot write", and nothing left on it."""
    mac = bytes(range(256)) * 4 + b"end\r"
    text = b"one\r\ntwo\r\n" * 300 + b"\x1a"
    big = b"\r" * 60000  # doubles: more than the floppy has left
    image = os.path.join(scratch, "FLOPPY.IMG")
    on_floppy = {"SRC.MAC": mac, "SRC.DOS": text, "RO.MAC": mac, "RO.TXT": b"kept\r\n",
                 "FILLER.BIN": b"\0" * (1457664 - 45 * 1024)}
    make_floppy(image, on_floppy, read_only=("RO.MAC", "RO.TXT"))
    dos = setup(scratch, args, {"BIG.MAC": big, "SRC.DOS": text})
    batch = Batch()
    cases = [
        (batch.run("EOLWIDEN A:SRC.MAC A:W.TXT"), 0, None),
        (batch.run("EOLNARRO SRC.DOS A:N.MAC"), 0, None),
        (batch.run("EOLWIDEN A:RO.MAC A:\\R.TXT"), 0, None),
        (batch.run("EOLWIDEN A:SRC.MAC A:RO.TXT"), 1, b"A:RO.TXT already exists\r\nterminating program"),
        (batch.run("EOLWIDEN A:MISSING.MAC A:M.TXT"), 1, b"cannot open A:MISSING.MAC for operation"),
        (batch.run("EOLWIDEN BIG.MAC A:BIG.TXT"), 1, b"cannot write A:BIG.TXT\r\nterminating program"),
    ]
    statuses, outputs = dosbox(dos, batch, floppy=image, version=version)
    tag = f" (DOS {version[0]}.{version[1]})" if version else ""
    for n, status, output in cases:
        expect(f"case {n}{tag}", statuses, outputs, n, status, output)
    found, sound, report = floppy_files(image)
    wanted = dict(on_floppy, **{"W.TXT": linux_conversion(args, "EOLWIDEN", mac),
                                "N.MAC": linux_conversion(args, "EOLNARRO", text),
                                "R.TXT": linux_conversion(args, "EOLWIDEN", mac)})
    if sorted(found) != sorted(wanted):
        fail("the floppy" + tag, f"holds {sorted(found)}, not {sorted(wanted)}")
    for name in wanted:
        if name in found and found[name] != wanted[name]:
            fail(name + tag, "differs from the Linux build's")
    if not sound:
        fail("the floppy's file system" + tag, report.strip().replace("\n", "; "))


def group_floppy(args, scratch):
    floppy_run(args, scratch)


def group_versions(args, scratch):
    """DOS 2 (no create new, create unique or commit: names of the
    program's own, checked first) and DOS 3.0 (commit by a duplicate's
    close) give the same results; a file of the program's own temporary
    name is never touched."""
    for version in ((2, 11), (3, 0), (3, 30)):
        sub = os.path.join(scratch, f"{version[0]}{version[1]}")
        os.mkdir(sub)
        os.mkdir(os.path.join(sub, "floppy"))
        floppy_run(args, os.path.join(sub, "floppy"), version)
        mac = b"one\rtwo\r" * 2000
        dos = setup(sub, args, {"SRC.MAC": mac, "EOL00000.TMP": b"another's\r\n"})
        batch = Batch()
        n = batch.run("EOLWIDEN SRC.MAC OUT.TXT")
        statuses, outputs = dosbox(dos, batch, version=version)
        expect(f"DOS {version}", statuses, outputs, n, 0)
        if read(dos, "OUT.TXT") != linux_conversion(args, "EOLWIDEN", mac):
            fail(f"DOS {version}", "OUT.TXT differs from the Linux build's")
        if read(dos, "EOL00000.TMP") != b"another's\r\n":
            fail(f"DOS {version}", "EOL00000.TMP, another's file, was changed")
        expect_left(f"DOS {version}", dos, ["SRC.MAC", "EOL00000.TMP", "OUT.TXT"])


def group_interrupts(args, scratch):
    """Ctrl-C before the naming leaves nothing and status 1; after it, the
    copy stays and the banner shows, then status 1.  A critical error
    fails the write: status 1, "cannot write", nothing left; the
    handler never aborts or ignores, on DOS 2 either.  Another's file
    under the name before the rename or at the last check is refused and
    left as it is."""
    mac = b"line\r" * 4000
    seams = ("BRKWRITE.COM", "BRKNAME.COM", "BRKNAMED.COM", "CRITFAIL.COM", "CRITNONE.COM",
             "CRITKEEP.COM", "SWAPNAME.COM", "TAKENAME.COM")
    wide = linux_conversion(args, "EOLWIDEN", mac)
    reference = Reference(args.reference)
    with tempfile.TemporaryDirectory() as work:
        with open(os.path.join(work, "SRC.MAC"), "wb") as f:
            f.write(mac)
        _, banner = reference.run(work, "EOLWIDEN", ["SRC.MAC", "OUT.TXT"])
    banner = banner[:-len(b"press any key to exit")]
    cannot_write = b"cannot write OUT.TXT\r\nterminating program"
    runs = [
        ("BRKWRITE", None, 1, b"", False),
        ("BRKNAME", None, 1, b"", False),
        ("BRKNAMED", None, 1, banner, True),
        ("CRITFAIL", None, 1, cannot_write, False),
        ("CRITNONE", None, 1, cannot_write, False),
        ("CRITFAIL", (2, 11), 1, cannot_write, False),
        ("CRITKEEP", None, 1, None, False),
        # Another's file under the name by the last check: refused, and left.
        ("SWAPNAME", None, 1, b"OUT.TXT already exists\r\nterminating program", True),
        # ... and before the rename: never replaced, the copy removed.
        ("TAKENAME", None, 1, b"OUT.TXT already exists\r\nterminating program", True),
    ]
    for i, (program, version, status, output, named) in enumerate(runs):
        sub = os.path.join(scratch, str(i))
        os.mkdir(sub)
        dos = setup(sub, args, {"SRC.MAC": mac}, extra=seams)
        batch = Batch()
        n = batch.run(f"{program} SRC.MAC OUT.TXT")
        statuses, outputs = dosbox(dos, batch, version=version)
        case = program + (f" (DOS {version[0]}.{version[1]})" if version else "")
        expect(case, statuses, outputs, n, status, output)
        if program == "CRITKEEP":
            # The temporary that could not be removed is said last, and left.
            left = [k for k in files_of(dos) if not k.endswith(".COM") and k != "SRC.MAC"]
            said = cannot_write + f"\r\nthe temporary file {left[0] if left else '?'} could not be removed".encode()
            if len(left) != 1 or outputs.get(n) != said:
                fail(case, f"left {left}, printed {outputs.get(n)!r}")
            continue
        expect_left(case, dos, ["SRC.MAC", "OUT.TXT"] if named else ["SRC.MAC"])
        if program in ("SWAPNAME", "TAKENAME"):
            if read(dos, "OUT.TXT") != b"another's\r\n":
                fail(case, "another's file under the name was touched")
        elif named and read(dos, "OUT.TXT") != wide:
            fail(case, "the named copy differs from the Linux build's")


def group_breaks(args, scratch):
    """A real Ctrl-C typed at the console, where the DOS passes it to INT
    23h (DOSBox-X does; DOSBox 0.74 takes it for a key): before the copy
    is named it leaves nothing; in the key wait, after the banner, the
    copy stays.  (DOSBox-X ends a program that ends itself in its Ctrl-C
    handler with status 0 whatever it asks, so the status is not held
    here; the seams of the interrupts group hold it.)"""
    if ENGINE != "dosbox-x":
        print("skipped: DOSBox 0.74 passes no Ctrl-C to INT 23h (the interrupts group's seams do)")
        raise SystemExit(77)
    mac = b"one\rtwo\r"
    dos = setup(scratch, args, {"A": mac}, extra=("KEYS.COM",))
    batch = Batch()
    batch.lines.append("KEYS X~")
    during = batch.run("EOLWIDEN CON COPIED", stdin=None)   # the source is the console
    batch.lines.append("KEYS A#B#~")
    waiting = batch.run("EOLWIDEN", stdin=None)              # Ctrl-C ends the key wait
    _, outputs = dosbox(dos, batch)
    if b"Thank you" in outputs.get(during, b""):
        fail("Ctrl-C in the copy", f"the run went on: {outputs.get(during)!r}")
    said = outputs.get(waiting, b"")
    if b"press any key to exit" not in said:
        fail("Ctrl-C in the key wait", f"no banner before it: {said!r}")
    if read(dos, "B") != linux_conversion(args, "EOLWIDEN", mac):
        fail("Ctrl-C in the key wait", "the named copy B is not the complete copy")
    expect_left("Ctrl-C", dos, ["A", "B"])


def group_oracle(args, scratch):
    """The oracle's table (tests/oracle/cases.h), written by the Linux
    build's eol_oracle_files: each source widened to ID.OW and narrowed
    to ID.ON under DOS, a few cases to a run, and the copies checked by
    it against what they must hold."""
    files = os.path.join(args.reference, "tests", "oracle", "eol_oracle_files")
    if not os.access(files, os.X_OK):
        sys.exit(f"no {files}: build the default preset first")
    cases = os.path.join(scratch, "cases")
    os.mkdir(cases)
    subprocess.run([files, "write", cases], check=True)
    ids = sorted(name[:-4] for name in os.listdir(cases) if name.endswith(".src"))
    # A run's cases at most ten, their files (the sources and what the
    # copies come to) at most a megabyte: DOSBox-X in WebAssembly fails on
    # more.
    def size(case):
        return sum(os.path.getsize(os.path.join(cases, case + ext)) for ext in (".src", ".wid", ".nar"))
    parts, part, held = [], [], 0
    for case in ids:
        if part and (len(part) == 20 or held + size(case) > 4 << 20):
            parts.append(part)
            part, held = [], 0
        part.append(case)
        held += size(case)
    parts.append(part)
    for number, part in enumerate(parts):
        dos = os.path.join(scratch, f"part{number:03d}")
        os.mkdir(dos)
        copy_programs(args.dos, dos)
        batch = Batch()
        runs = []
        for case in part:
            shutil.copy(os.path.join(cases, case + ".src"), os.path.join(dos, case + ".src"))
            runs.append((batch.run(f"EOLWIDEN {case}.SRC {case}.OW"), case, "eolwiden"))
            runs.append((batch.run(f"EOLNARRO {case}.SRC {case}.ON"), case, "eolnarrow"))
        statuses, outputs = dosbox(dos, batch)
        for n, case, program in runs:
            if statuses.get(n) != 0:
                fail(f"{program} {case}.src", f"status {statuses.get(n)}: {outputs.get(n, b'')[-200:]!r}")
        # DOS names the copies in capitals.
        for name in os.listdir(dos):
            if name.lower().endswith((".ow", ".on")):
                os.rename(os.path.join(dos, name), os.path.join(cases, name.lower()))
        if not failures:
            shutil.rmtree(dos)
    checked = subprocess.run([files, "check", cases], stdout=subprocess.PIPE, text=True, check=False)
    for line in checked.stdout.splitlines()[:-1]:
        fail("oracle", line)
    if checked.returncode != 0 and not failures:
        fail("oracle", checked.stdout.strip())


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("group", choices=sorted(k[6:] for k in globals() if k.startswith("group_")))
    parser.add_argument("--dos", required=True)
    parser.add_argument("--reference", required=True)
    parser.add_argument("--engine", choices=("dosbox", "dosbox-x"), default="dosbox")
    args = parser.parse_args()
    global ENGINE
    ENGINE = args.engine
    args.dos = os.path.abspath(args.dos)
    args.reference = os.path.abspath(args.reference)
    if ENGINE == "dosbox" and shutil.which("dosbox") is None:
        sys.exit("no dosbox (install dosbox)")
    if ENGINE == "dosbox-x" and not os.path.isdir(os.path.join(HERE, "dosbox-x", "node_modules")):
        print("skipped: no DOSBox-X (npm ci in tests/dos/dosbox-x)")
        return 77
    scratch = tempfile.mkdtemp(prefix=f"eoldos-{args.group}.")
    try:
        globals()["group_" + args.group](args, scratch)
    finally:
        if not failures:
            shutil.rmtree(scratch, ignore_errors=True)
    for line in failures:
        print("FAILED", line)
    if failures:
        print(f"(the folders are left in {scratch})")
        return 1
    print(f"{args.group}: every case as expected")
    return 0


if __name__ == "__main__":
    sys.exit(main())
