#!/usr/bin/python3
"""Helper for bench/run: makes the test files and prints the result tables.

  helper.py gen KIND SIZE PATH   write a test file of SIZE bytes
  helper.py times RESULTS.tsv MAX_TO_CAT MAX_TO_DD MIN_SPEEDUP MAX_TO_DURABLE MAX_TO_DURABLE_SMALL
                                 Markdown table of the timing runs
  helper.py memory MEMORY.tsv MAX_KIB
                                 Markdown table of the peak memory use
  helper.py splice FILE BEGIN END PART
                                 puts PART (which starts with the line BEGIN
                                 and ends with END) in FILE in place of what
                                 lies from BEGIN to END, or at its end
  helper.py compare ROUNDS SCRATCH NOSYNC_LIB BUILDS CASES
                                 builds side by side in rotated rounds: BUILDS
                                 is NAME=DIR,NAME=DIR (the first the one the
                                 others are held to), CASES is
                                 LABEL|widen-or-narrow|SOURCE;...  Prints a
                                 Markdown table of the medians of the
                                 per-round ratios

KIND is one of: mac (CR), dos (CR LF), unix (LF), no-eol (one endless line),
only-cr and only-crlf (nothing but line ends).  SIZE takes a K, M or G
suffix (powers of 1024).
"""

import json
import random
import statistics
import sys

EOLS = {"mac": b"\r", "dos": b"\r\n", "unix": b"\n"}
KINDS = (*EOLS, "no-eol", "only-cr", "only-crlf")

# Printable ASCII, weighted towards letters and spaces so lines look like text.
ALPHABET = (
    "abcdefghijklmnopqrstuvwxyz" * 4
    + "ABCDEFGHIJKLMNOPQRSTUVWXYZ"
    + "0123456789"
    + " " * 24
    + ".,;:!?'\"()[]{}<>-_+=*/\\|&%$#@~^`"
)
MAX_LINE = 120           # line lengths vary from 0 to MAX_LINE characters
BLOCK_SIZE = 1 << 20     # the pseudo-random block that is repeated


def parse_size(text):
    """'64M' -> 67108864; plain numbers are bytes."""
    units = {"K": 1 << 10, "M": 1 << 20, "G": 1 << 30}
    text = text.strip().upper().removesuffix("IB").removesuffix("B")
    if text and text[-1] in units:
        return int(text[:-1]) * units[text[-1]]
    return int(text)


def make_block(kind, rng):
    """About BLOCK_SIZE bytes of the given kind, made of whole lines."""
    if kind == "only-cr":
        return b"\r" * BLOCK_SIZE
    if kind == "only-crlf":
        return b"\r\n" * (BLOCK_SIZE // 2)
    if kind == "no-eol":
        return "".join(rng.choices(ALPHABET, k=BLOCK_SIZE)).encode("ascii")
    eol = EOLS[kind]
    lines, size = [], 0
    while size < BLOCK_SIZE:
        line = "".join(rng.choices(ALPHABET, k=rng.randint(0, MAX_LINE)))
        lines.append(line.encode("ascii") + eol)
        size += len(lines[-1])
    return b"".join(lines)


def tail(block, kind, n):
    """The last n bytes of a file: a prefix of the block that still ends
    with a whole line end (where the kind has lines)."""
    if kind not in EOLS:
        return block[:n]
    eol = EOLS[kind]
    if n < len(eol):
        return b"x" * n
    head = bytearray(block[: n - len(eol)])
    if head.endswith(b"\r"):          # don't leave half a CR LF behind
        head[-1:] = b"x"
    return bytes(head) + eol


def gen(kind, size_text, path):
    if kind not in KINDS:
        sys.exit(f"helper.py gen: unknown kind {kind!r} (one of {', '.join(KINDS)})")
    size = parse_size(size_text)
    rng = random.Random(f"eolbench-{kind}")   # same files on every run
    block = make_block(kind, rng)
    with open(path, "wb") as out:
        left = size
        while left >= len(block):
            out.write(block)
            left -= len(block)
        out.write(tail(block, kind, left))


def format_time(seconds):
    if seconds is None:
        return "—"
    if seconds < 0.01:
        return f"{seconds * 1e3:.2f} ms"
    if seconds < 1:
        return f"{seconds * 1e3:.1f} ms"
    return f"{seconds:.2f} s"


def ratio(a, b):
    return a / b if a is not None and b else None


def format_ratio(value, ok):
    """The ratio as shown, marked (!) when ok judges it a miss; ok None:
    no target applies to the row."""
    if value is None:
        return "—"
    shown = round(value, 2)               # judge the value as shown
    return f"{shown:.2f}×" + ("" if ok is None or ok(shown) else " (!)")


JUDGED_FROM = 256 << 20   # the throughput targets hold from this size on
START_UP_TO = 4 << 10     # up to this size a run is start-up: no slower than cat


def size_of_label(label):
    """'Mac (CR), 64 MiB' -> 67108864."""
    number, unit = label.rsplit(", ", 1)[1].split()
    return parse_size(number + unit[0])


# The columns, in order: ours as it runs, ours with its syncs made no-ops
# (its own speed, beside copies that do not sync), and the durable dd.
COMMANDS = ("ours", "nosync", "cat", "dd", "dd-fsync", "peer")


def medians(json_files):
    """For each command, by name: the median wall time of all runs, and the
    median user and system time.  Hyperfine gives user and system only as
    a mean per round, so each round's mean counts once per run."""
    walls, users, systems = ([[] for _ in COMMANDS] for _ in range(3))
    for name in json_files:
        with open(name) as f:
            for result in json.load(f)["results"]:
                # The rounds vary the order; ours is named after the program.
                name = result["command"]
                i = COMMANDS.index(name) if name in COMMANDS else COMMANDS.index("ours")
                runs = len(result["times"])
                walls[i].extend(result["times"])
                users[i].extend([result["user"]] * runs)
                systems[i].extend([result["system"]] * runs)
    median = lambda t: statistics.median(t) if t else None
    return {
        command: (median(walls[i]), median(users[i]), median(systems[i]))
        for i, command in enumerate(COMMANDS)
    }


def format_cell(wall, user, system):
    """Wall time, then user and system time in ms."""
    if wall is None:
        return "—"
    return f"{format_time(wall)} ({user * 1e3:.0f} u, {system * 1e3:.0f} s)"


def times_table(results_tsv, max_to_cat, max_to_dd, min_speedup, max_to_durable,
                max_to_durable_small):
    print(
        "| file | program | ours | ours, no sync | cat | dd | dd fsync | peer"
        " | no sync/cat | no sync/dd | ours/dd fsync | peer/no sync | note |"
    )
    print("| --- | --- | ---: | ---: | ---: | ---: | ---: | ---: | ---: | ---: | ---: | ---: | --- |")
    with open(results_tsv) as f:
        for row in f:
            label, program, note, files = row.rstrip("\n").split("\t")
            if files:
                m = medians(files.split())
            else:
                m = {command: (None, None, None) for command in COMMANDS}
            ours, nosync, cat, dd, durable, peer = (m[command][0] for command in COMMANDS)
            cells = " | ".join(format_cell(*m[command]) for command in COMMANDS)
            size = size_of_label(label)
            big = size >= JUDGED_FROM
            to_cat = (lambda r: r <= max_to_cat) if big else (
                (lambda r: r <= 1.0) if size <= START_UP_TO else None)
            to_durable = (lambda r: r <= max_to_durable) if big else (
                (lambda r: r <= max_to_durable_small) if size <= START_UP_TO else None)
            print(
                f"| {label} | {program} | {cells}"
                f" | {format_ratio(ratio(nosync, cat), to_cat)}"
                f" | {format_ratio(ratio(nosync, dd), (lambda r: r <= max_to_dd) if big else None)}"
                f" | {format_ratio(ratio(ours, durable), to_durable)}"
                f" | {format_ratio(ratio(peer, nosync), (lambda r: r >= min_speedup) if big else None)}"
                f" | {note} |"
            )


def memory_table(memory_tsv, max_kib):
    print("| program | input | peak RSS |")
    print("| --- | ---: | ---: |")
    with open(memory_tsv) as f:
        for row in f:
            program, size, kib = row.rstrip("\n").split("\t")
            if kib.isdigit():
                value = int(kib)
                shown = f"{value} KiB" if value < 10240 else f"{value / 1024:.1f} MiB"
                if program != "cat" and value > max_kib:
                    shown += " (!)"
            else:
                shown = kib
            print(f"| {program} | {size} | {shown} |")


def run_once(argv, stdout, env=None):
    """Wall, user and system seconds of one run; the output file is removed
    and the disk synced first, so no run pays for the one before."""
    import os
    import signal
    import time
    if stdout != "/dev/null" and os.path.exists(stdout):
        os.unlink(stdout)
    os.sync()
    actions = [
        (os.POSIX_SPAWN_OPEN, 0, "/dev/null", os.O_RDONLY, 0),
        (os.POSIX_SPAWN_OPEN, 1, stdout, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644),
    ]
    start = time.perf_counter()
    # Python ignores SIGPIPE and may have been started with SIGXFSZ ignored:
    # the programs start with both at their defaults.
    pid = os.posix_spawnp(argv[0], argv, env or os.environ, file_actions=actions,
                          setsigdef=(signal.SIGPIPE, signal.SIGXFSZ))
    _, status, usage = os.wait4(pid, 0)
    wall = time.perf_counter() - start
    if status != 0:
        sys.exit(f"helper.py compare: {' '.join(argv)} failed (status {status})")
    return wall, usage.ru_utime, usage.ru_stime


def compare(rounds, scratch, nosync_lib, builds_text, cases_text):
    """Each build durable and with its syncs made no-ops, dd bs=64K
    conv=fsync and cat, in rounds that each run every command once (a
    small file several times, its median counting), each round starting
    with the next command.  The figures are medians over the rounds of
    the ratio within each round, which load that moves from round to round
    leaves nearly alone."""
    import os
    builds = [b.split("=", 1) for b in builds_text.split(",")]
    cases = [c.split("|") for c in cases_text.split(";") if c]
    dst = os.path.join(scratch, "compare-out.txt")
    nosync_env = dict(os.environ, LD_PRELOAD=nosync_lib)
    print("| file | build | durable | ÷ dd fsync | ÷ " + builds[0][0]
          + " | no sync | ÷ cat | ÷ " + builds[0][0] + ", no sync |")
    print("| --- | --- | ---: | ---: | ---: | ---: | ---: | ---: |")
    for label, direction, src in cases:
        program = "eolwiden" if direction == "widen" else "eolnarrow"
        commands = {}
        for name, folder in builds:
            argv = [os.path.join(folder, program, program), src, dst]
            commands[name] = (argv, "/dev/null", None)
            commands[name + " (no sync)"] = (argv, "/dev/null", nosync_env)
        commands["dd fsync"] = (["dd", f"if={src}", f"of={dst}", "bs=64K", "conv=fsync",
                                 "status=none"], "/dev/null", None)
        commands["cat"] = (["cat", src], dst, None)
        names = list(commands)
        repeats = 21 if os.path.getsize(src) <= 64 << 10 else 1
        times = {n: [] for n in names}
        for r in range(rounds + 1):  # the first round only warms up
            order = names[r % len(names):] + names[: r % len(names)]
            for n in order:
                argv, out, env = commands[n]
                walls = []
                for _ in range(repeats):
                    walls.append(run_once(argv, out, env)[0])
                    if os.path.exists(dst):
                        os.unlink(dst)
                if r > 0:
                    times[n].append(statistics.median(walls))
        per_round = lambda a, b: statistics.median(x / y for x, y in zip(times[a], times[b]))
        base = builds[0][0]
        for name, _ in builds:
            durable = statistics.median(times[name])
            engine = statistics.median(times[name + " (no sync)"])
            print(f"| {label} | {name} | {format_time(durable)} | {per_round(name, 'dd fsync'):.2f}"
                  f" | {per_round(name, base):.2f} | {format_time(engine)}"
                  f" | {per_round(name + ' (no sync)', 'cat'):.2f}"
                  f" | {per_round(name + ' (no sync)', base + ' (no sync)'):.2f} |")
        print(f"| {label} | dd fsync / cat | {format_time(statistics.median(times['dd fsync']))}"
              f" | | | {format_time(statistics.median(times['cat']))} | | |", flush=True)


def splice(path, begin, end, part_path):
    with open(path) as f:
        text = f.read()
    with open(part_path) as f:
        part = f.read()
    start = text.find(begin)
    stop = text.find(end, start) if start >= 0 else -1
    if start >= 0 and stop >= 0:
        text = text[:start] + part.rstrip("\n") + text[stop + len(end):]
    else:
        text = text.rstrip("\n") + "\n\n" + part
    with open(path, "w") as f:
        f.write(text.rstrip("\n") + "\n")


def main(argv):
    if len(argv) >= 4 and argv[0] == "gen":
        gen(*argv[1:4])
    elif len(argv) >= 7 and argv[0] == "times":
        times_table(argv[1], *(float(a) for a in argv[2:7]))
    elif len(argv) >= 5 and argv[0] == "splice":
        splice(*argv[1:5])
    elif len(argv) >= 6 and argv[0] == "compare":
        compare(int(argv[1]), *argv[2:6])
    elif len(argv) >= 3 and argv[0] == "memory":
        memory_table(argv[1], int(argv[2]))
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main(sys.argv[1:])
