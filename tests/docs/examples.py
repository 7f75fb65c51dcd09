#!/usr/bin/env python3
"""examples.py SOURCE BUILD VERSION: every example command that the README
and the manual pages give is run here, as a user would type it, on
files like a user's, and what it does is checked; an example that cannot
run on this machine is named with the reason.  An example that the
documents give and this table does not know fails the test, and so does
an entry that no document gives any more: the two cannot drift apart.

The examples are the lines of the README's code blocks (in a transcript,
the lines after a "$ " prompt), its inline code that starts with one of
the commands below, and the lines of the manual pages' example blocks
(in EXAMPLES, every line; elsewhere those after a "$ " prompt).  Each
runs in a scratch folder of its own, with this build's programs first on
the PATH; those of one scenario run one after the other in one folder.
An install's "sudo" is left out and its /usr/local is a folder of the
scratch folder's own."""

import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile

SOURCE, BUILD, VERSION = sys.argv[1:4]
SAMPLES = os.path.join(SOURCE, "samples")

# Inline code in the README that is an example command.
INLINE = re.compile(r"`((?:eolwiden|eolnarrow|iconv|tr|strings|dpkg|man) [^`]*)`")

# Commands shown that are no command to run, or cannot run here.
NOT_RUN = {
    "sudo apt install ./eolconvert_VERSION_amd64.deb":
        "installs on this machine (tests/package/check.sh unpacks the package and runs its programs)",
    "sudo apt remove eolconvert": "removes from this machine",
    "dpkg -s eolconvert | grep '^Version'": "the package is not installed here",
    "dpkg -s eolconvert": "the package is not installed here",
    "xattr -r -d com.apple.quarantine eolconvert-VERSION-macos-universal": "macOS only",
    "eolwiden  SOURCE DESTINATION": "the synopsis, not a command",
    "eolnarrow SOURCE DESTINATION": "the synopsis, not a command",
    "eolwiden SRC DST < /dev/null": "the synopsis, not a command",
    "scripts/sample": "builds in the clone itself",
    "scripts/test": "the whole test run itself",
}
WINDOWS = "Windows only (the zip is unpacked and put on the Path under wine by tests/package/check-release.sh)"

PREFIX_SETUP = 'export PREFIX=$PWD/usr-local'


def install_tree(name):
    """Setup that packs this build's install tree as the tarball NAME."""
    return ('mkdir -p tree && DESTDIR=$PWD/tree/%s cmake --install "$BUILD" --prefix / >/dev/null '
            '&& tar -C tree -czf %s.tar.gz %s && rm -rf tree && %s' % (name, name, name, PREFIX_SETUP))


INSTALLED_CHECK = '''
"$PREFIX/bin/eolwiden" "$SAMPLES/notes.mac" widened < /dev/null > /dev/null || fail "the installed eolwiden failed"
cmp -s widened "$SAMPLES/notes.dos" || fail "the installed eolwiden converted wrongly"
"$PREFIX/bin/eolnarrow" "$SAMPLES/notes.dos" narrowed < /dev/null > /dev/null || fail "the installed eolnarrow failed"
cmp -s narrowed "$SAMPLES/notes.mac" || fail "the installed eolnarrow converted wrongly"
[ -f "$PREFIX/share/man/man1/eolwiden.1.gz" ] && [ -f "$PREFIX/share/man/man1/eolnarrow.1.gz" ] || fail "no manual pages"
'''
REMOVED_CHECK = '''
[ -z "$(find "$PREFIX" -type f)" ] || fail "left: $(find "$PREFIX" -type f)"
'''

def tarball_scenario(what, machine, probe=False):
    """The README's steps for a tarball: unpacked, copied in, removed
    again.  The macOS one also holds the probe, platform-check (here a
    stand-in), and first removes what an earlier install left."""
    name = "eolconvert-VERSION-" + machine
    setup = install_tree(name)
    if probe:
        setup = setup.replace(" && tar ", " && touch tree/%s/bin/platform-check && tar " % name, 1)
    probe_path = " /usr/local/bin/platform-check" if probe else ""
    steps = [
        ("tar -xzf %s.tar.gz" % name, "", ""),
        ("sudo mkdir -p /usr/local/bin /usr/local/share/man/man1", "", ""),
    ]
    if probe:
        steps.append(("sudo rm -f /usr/local/bin/eolwiden /usr/local/bin/eolnarrow" + probe_path, "", ""))
    steps += [
        ("sudo cp %s/bin/* /usr/local/bin/" % name, "", ""),
        ("sudo cp %s/share/man/man1/* /usr/local/share/man/man1/" % name, "", INSTALLED_CHECK),
        ("sudo rm /usr/local/bin/eolwiden /usr/local/bin/eolnarrow" + probe_path, "", ""),
        ("sudo rm /usr/local/share/man/man1/eolwiden.1.gz /usr/local/share/man/man1/eolnarrow.1.gz", "",
         REMOVED_CHECK),
    ]
    return ("%s, installed and removed" % what, setup, steps)


# Scenarios: each a list of steps (COMMAND, STDIN, CHECK), run in order in
# one scratch folder after its setup, with $out the command's output and
# $status its exit status.  Commands are as the documents give them, with
# the version as VERSION; one that begins with "! " is the test's own,
# between them.
SCENARIOS = [
    ("the quick start", "cp \"$SAMPLES/notes.mac\" .", [
        ("eolwiden notes.mac notes.txt", "", 'cmp -s notes.txt "$SAMPLES/notes.dos" || fail "notes.txt"'),
        ("eolnarrow notes.txt notes-again.mac", "",
         'cmp -s notes-again.mac "$SAMPLES/notes.mac" || fail "notes-again.mac"'),
    ]),
    ("the dialogue of eolwiden", "cp \"$SAMPLES/notes.mac\" NOTES", [
        ("eolwiden", "NOTES\nNOTES.TXT\n", '''
[[ $out == "you didn't name the binary file to open on the command line"* ]] || fail "$out"
cmp -s NOTES.TXT "$SAMPLES/notes.dos" || fail "NOTES.TXT"'''),
    ]),
    ("the dialogue of eolnarrow", "cp \"$SAMPLES/notes.dos\" REPORT.TXT", [
        ("eolnarrow", "REPORT.TXT\nREPORT\n", '''
[[ $out == "you didn't name the text file to open on the command line"* ]] || fail "$out"
cmp -s REPORT "$SAMPLES/notes.mac" || fail "REPORT"'''),
    ]),
    ("the manual pages' first examples", 'cp "$SAMPLES/notes.mac" NOTES; cp "$SAMPLES/notes.dos" REPORT.TXT; '
     'some-program() { cat "$SAMPLES/notes.dos"; }', [
        ("eolwiden NOTES NOTES.TXT < /dev/null", "", 'cmp -s NOTES.TXT "$SAMPLES/notes.dos" || fail "NOTES.TXT"'),
        ("eolnarrow REPORT.TXT REPORT", "", 'cmp -s REPORT "$SAMPLES/notes.mac" || fail "REPORT"'),
        ("! rm REPORT", "", ""),
        ("some-program | eolnarrow /dev/stdin REPORT", "", 'cmp -s REPORT "$SAMPLES/notes.mac" || fail "REPORT"'),
    ]),
    ("no options", 'cp "$SAMPLES/notes.mac" in.mac; cp "$SAMPLES/notes.dos" in.dos', [
        ("eolwiden in.mac --help", "", '[ "$status" = 0 ] && cmp -s -- --help "$SAMPLES/notes.dos" || fail "--help"'),
        ("! rm -- --help", "", ""),
        ("! eolnarrow in.dos --help", "", '[ "$status" = 0 ] && cmp -s -- --help "$SAMPLES/notes.mac" || fail "--help"'),
        ("! eolwiden --help", "", '[[ $out == "you didn\'t name the binary file"* ]] || fail "$out"'),
        ("! eolnarrow --help", "", '[[ $out == "you didn\'t name the text file"* ]] || fail "$out"'),
    ]),
    tarball_scenario("the Linux tarball", "linux-x86_64-static"),
    tarball_scenario("the macOS tarball's layout", "macos-universal", probe=True),
    ("checking a download", '''
for f in eolconvert-VERSION-linux-x86_64-static.tar.gz eolconvert-VERSION-macos-universal.tar.gz; do
  echo "$f" > "$f"
done
sha256sum eolconvert-VERSION-* > SHA256SUMS
echo "0000  eolconvert-VERSION-windows-x86_64.zip" >> SHA256SUMS''', [
        ("sha256sum -c --ignore-missing SHA256SUMS", "", '[ "$status" = 0 ] || fail "$out"'),
        ("grep macos SHA256SUMS | shasum -a 256 -c", "", '[ "$status" = 0 ] || fail "$out"'),
    ]),
    ("which version, and the manual pages", 'mkdir -p man/man1 && cp "$BUILD"/doc/*.1.gz man/man1/ && export MANPATH=$PWD/man', [
        # A build with debugging information holds the text twice.
        ("strings \"$(command -v eolwiden)\" | grep '^eolwiden '", "",
         '[ "$(sort -u <<<"$out")" = "eolwiden VERSION" ] || fail "$out"'),
        ("man eolwiden | tail -n 1", "", '[[ $out == *"eolconvert VERSION"* ]] || fail "$out"'),
        ("man eolwiden", "", '[[ $out == *"What it does not look at"* ]] || fail "$out"'),
        ("man eolnarrow", "", '[[ $out == *"What it does not look at"* ]] || fail "$out"'),
    ]),
    ("UTF-16 text, converted to UTF-8 first", """
printf 'one\\rtwo\\r' | iconv -f UTF-8 -t UTF-16 > notes.txt
cp notes.txt notes
printf 'one\\r\\ntwo\\r\\n' | iconv -f UTF-8 -t UTF-16 > report.txt""", [
        ("iconv -f UTF-16 -t UTF-8 notes.txt > notes.utf8", "",
         'cmp -s notes.utf8 <(printf \'one\\rtwo\\r\') || fail "notes.utf8"'),
        ("! rm notes.utf8", "", ""),
        ("iconv -f UTF-16 -t UTF-8 notes > notes.utf8 && eolwiden notes.utf8 notes.new < /dev/null", "",
         'cmp -s notes.new <(printf \'one\\r\\ntwo\\r\\n\') || fail "notes.new"'),
        ("iconv -f UTF-16 -t UTF-8 report.txt > report.txt.utf8 && eolnarrow report.txt.utf8 report.new < /dev/null", "",
         'cmp -s report.new <(printf \'one\\rtwo\\r\') || fail "report.new"'),
    ]),
    ("a Ctrl-Z counted, and a failure not hidden", "printf 'one\\r\\ntwo\\x1a\\r\\nthree\\x1a' > notes.txt", [
        ("tr -cd '\\032' < notes.txt | wc -c", "", '[ "$out" = 2 ] || fail "$out"'),
        ("eolwiden a b < /dev/null > /dev/null || echo failed", "", '[ "$out" = failed ] || fail "$out"'),
    ]),
    ("a conversion in place", 'cp "$SAMPLES/notes.mac" notes', [
        ("eolwiden notes notes.new < /dev/null && mv notes.new notes", "",
         'cmp -s notes "$SAMPLES/notes.dos" && [ ! -e notes.new ] || fail "notes"'),
    ]),
    ("a conversion in place, keeping the mode and the date",
     'cp "$SAMPLES/notes.mac" notes && chmod 751 notes && touch -d "2001-02-03 04:05:06" notes; '
     'cp "$SAMPLES/notes.dos" report.txt && chmod 750 report.txt && touch -d "2001-02-03 04:05:06" report.txt', [
        ("eolwiden notes notes.new < /dev/null && chmod --reference=notes notes.new && touch -r notes notes.new && mv notes.new notes", "", '''
cmp -s notes "$SAMPLES/notes.dos" || fail "notes"
[ "$(stat -c '%a %Y' notes)" = "751 $(date -d '2001-02-03 04:05:06' +%s)" ] || fail "$(stat -c '%a %y' notes)"'''),
        ("eolnarrow report.txt report.new < /dev/null && mv report.new report.txt", "",
         'cmp -s report.txt "$SAMPLES/notes.mac" || fail "report.txt"'),
        ("! cp \"$SAMPLES/notes.dos\" report.txt && chmod 750 report.txt && touch -d '2001-02-03 04:05:06' report.txt", "", ""),
        ("eolnarrow report.txt report.new < /dev/null && chmod --reference=report.txt report.new && touch -r report.txt report.new && mv report.new report.txt", "", '''
cmp -s report.txt "$SAMPLES/notes.mac" || fail "report.txt"
[ "$(stat -c '%a %Y' report.txt)" = "750 $(date -d '2001-02-03 04:05:06' +%s)" ] || fail "$(stat -c '%a %y' report.txt)"'''),
    ]),
    ("many files", '''
mkdir -p sub && for f in a sub/b sub/c; do cp "$SAMPLES/notes.mac" $f.mac; cp "$SAMPLES/notes.dos" $f.txt; done
rm a.txt sub/b.txt    # sub/c.txt is there: its conversion must fail and say so
mkdir -p n/sub && for f in n/a n/sub/b; do cp "$SAMPLES/notes.dos" $f.txt; done''', [
        ("find . -name '*.mac' -exec sh -c 'eolwiden \"$1\" \"${1%.mac}.txt\" < /dev/null > /dev/null || echo \"failed: $1\"' sh {} \\;", "", '''
[ "$out" = "failed: ./sub/c.mac" ] || fail "said: $out"
cmp -s a.txt "$SAMPLES/notes.dos" && cmp -s sub/b.txt "$SAMPLES/notes.dos" || fail "the copies"
rm a.txt sub/b.txt'''),
        ("find . -name '*.mac' -print0 | xargs -0 -n 1 -P 4 sh -c 'eolwiden \"$1\" \"${1%.mac}.txt\" < /dev/null > /dev/null || echo \"failed: $1\"' sh", "", '''
[ "$out" = "failed: ./sub/c.mac" ] || fail "said: $out"
cmp -s a.txt "$SAMPLES/notes.dos" && cmp -s sub/b.txt "$SAMPLES/notes.dos" || fail "the copies"
rm -r a.* sub; cd n'''),
        ("find . -name '*.txt' -exec sh -c 'eolnarrow \"$1\" \"${1%.txt}.mac\" < /dev/null > /dev/null || echo \"failed: $1\"' sh {} \\;", "", '''
[ -z "$out" ] && cmp -s a.mac "$SAMPLES/notes.mac" && cmp -s sub/b.mac "$SAMPLES/notes.mac" || fail "$out"
rm a.mac sub/b.mac'''),
        ("find . -name '*.txt' -print0 | xargs -0 -n 1 -P 4 sh -c 'eolnarrow \"$1\" \"${1%.txt}.mac\" < /dev/null > /dev/null || echo \"failed: $1\"' sh", "", '''
[ -z "$out" ] && cmp -s a.mac "$SAMPLES/notes.mac" && cmp -s sub/b.mac "$SAMPLES/notes.mac" || fail "$out"'''),
    ]),
    ("the plain build, installed and removed",
     '(cd "$SOURCE" && git ls-files -z 2>/dev/null || find . -path ./.git -prune -o -path "./build*" -prune '
     '-o -name node_modules -prune -o -type f -printf "%P\\0") | (cd "$SOURCE" && tar -cf - --null -T -) | tar -xf - '
     '&& ' + PREFIX_SETUP, [
        ("cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF", "",
         '[ "$status" = 0 ] || fail "$out"'),
        ("cmake --build build", "", '[ "$status" = 0 ] || fail "$out"'),
        ("sudo cmake --install build --prefix /usr/local", "", INSTALLED_CHECK),
        ("sudo xargs rm < build/install_manifest.txt", "", REMOVED_CHECK),
    ]),
]


def unescape_man(line):
    line = re.sub(r"\\f[BIRP]", "", line)
    for a, b in (("\\-", "-"), ("\\(aq", "'"), ("\\e", "\\"), ("\\(lq", '"'), ("\\(rq", '"')):
        line = line.replace(a, b)
    return line


def plain(command):
    """The command as a key: the version as VERSION, a shell comment at the end left out."""
    command = command.replace(VERSION, "VERSION")
    return re.sub(r"\s+#\s.*$", "", command).strip()


def documented():
    """(document, kind, command) of every example the documents give."""
    found = []
    readme = open(os.path.join(SOURCE, "README.md")).read()
    for lang, body in re.findall(r"^```(\w*)\n(.*?)^```", readme, re.S | re.M):
        for line in body.splitlines():
            if lang == "text":
                if line.startswith("$ "):
                    found.append(("README.md", lang, line[2:]))
            elif line.strip() and not line.lstrip().startswith("#"):
                found.append(("README.md", lang, line))
    for span in INLINE.findall(readme):
        found.append(("README.md", "inline", " ".join(span.split())))
    for page in ("eolwiden", "eolnarrow"):
        text = open(os.path.join(SOURCE, "man", page + ".1.in")).read()
        section = ""
        in_example = False
        for line in text.splitlines():
            if line.startswith(".SH"):
                section = line[3:].strip().strip('"')
            elif line.startswith(".EX"):
                in_example = True
            elif line.startswith(".EE"):
                in_example = False
            elif in_example:
                line = unescape_man(line)
                if section == "EXAMPLES":
                    found.append(("man/%s.1.in" % page, "man", line))
                elif line.startswith("$ "):
                    found.append(("man/%s.1.in" % page, "man", line[2:]))
    return [(doc, kind, plain(c)) for doc, kind, c in found if plain(c)]


# The tools a scenario needs beyond bash and the programs: without them it
# is not run, and that is said.
NEEDS = {
    "checking a download": ["sha256sum", "shasum"],
    "which version, and the manual pages": ["strings", "man"],
    "UTF-16 text, converted to UTF-8 first": ["iconv"],
    "the plain build, installed and removed": ["cmake", "ninja"],
}


def run_scenario(name, setup, steps):
    missing = [tool for tool in NEEDS.get(name, []) if shutil.which(tool) is None]
    if missing:
        print("not run: %s (no %s here)" % (name, ", ".join(missing)))
        return ""
    scratch = tempfile.mkdtemp(prefix="eol-examples-")
    path = ":".join([os.path.join(BUILD, "eolwiden"), os.path.join(BUILD, "eolnarrow"), os.environ["PATH"]])
    env = dict(os.environ, PATH=path, SOURCE=SOURCE, BUILD=BUILD, SAMPLES=SAMPLES, LC_ALL="C.UTF-8")
    script = ['set -u', 'fail() { echo "after $command: $1" >&3; exit 1; }',
              setup.replace("VERSION", VERSION)]
    for i, (command, stdin, check) in enumerate(steps):
        stdin_file = os.path.join(scratch, ".stdin%d" % i)
        with open(stdin_file, "w") as f:
            f.write(stdin)
        command = command.replace("VERSION", VERSION)
        if command.startswith("! "):
            command = command[2:]
        command = command.replace("sudo ", "").replace("/usr/local", "$PREFIX")
        script.append("command=%s" % shlex.quote(command))
        script.append("out=$( { %s\n} < %s 2>&1 ); status=$?" % (command, stdin_file))
        script.append(check.replace("VERSION", VERSION))
        script.append("rm -f %s" % stdin_file)
    try:
        r = subprocess.run(["bash", "-c", "exec 3>&2\n" + "\n".join(script)], cwd=scratch, env=env,
                           capture_output=True, text=True, timeout=600)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    if r.returncode != 0:
        return "%s: %s" % (name, (r.stderr.strip() or r.stdout.strip())[-2000:])
    return ""


def main():
    checked = {plain(c) for _, _, steps in SCENARIOS for c, _, _ in steps}
    known = checked | set(NOT_RUN)
    problems = []
    given = documented()
    given_keys = set()
    for doc, kind, command in given:
        given_keys.add(command)
        if kind in ("powershell", "bat"):
            continue
        if command not in known:
            problems.append("%s gives an example this test does not know: %s" % (doc, command))
    for command in sorted(set(NOT_RUN) - given_keys):
        problems.append("no document gives any more: %s" % command)
    for command in sorted(c for c in checked - given_keys if not c.startswith("! ")):
        problems.append("no document gives any more: %s" % command)
    for doc, kind, command in given:
        if kind in ("powershell", "bat"):
            print("not run: %s (%s)" % (command, WINDOWS))
        elif command in NOT_RUN:
            print("not run: %s (%s)" % (command, NOT_RUN[command]))
    for name, setup, steps in SCENARIOS:
        wrong = run_scenario(name, setup, steps)
        if wrong:
            problems.append(wrong)
        else:
            print("ran: %s (%d commands)" % (name, len(steps)))
    for p in problems:
        print("examples: " + p)
    print("examples: %d given, %d wrong" % (len(given), len(problems)))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
