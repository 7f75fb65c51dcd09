#!/usr/bin/env python3
"""call_order.py NM SOURCES_CMAKE OBJECT...: the host's files call one
another in one direction only, in the order its sources.cmake lists them
(the one place that order is declared): each file uses only what the files
before it provide.  Read from the object files, as the linker sees them:
what each defines (weak definitions, from inline functions and templates,
belong to no file) and what it leaves undefined.  Every host file built
must be listed, and every file listed built.  Exits 1 with one line for
each call against the order."""

import os
import re
import subprocess
import sys


def declared(sources_cmake):
    order = []
    with open(sources_cmake) as f:
        for line in f:
            m = re.match(r"\s*(host/[\w/]+\.cpp)\b", line)
            if m:
                order.append(m.group(1))
    return order


def symbols(nm, obj):
    out = subprocess.run([nm, "-P", "-g", obj], check=True, capture_output=True, text=True).stdout
    defined, used = set(), set()
    for line in out.splitlines():
        parts = line.split()
        if len(parts) < 2:
            continue
        name, kind = parts[0], parts[1]
        if kind == "U":
            used.add(name)
        elif kind not in "wWvV":
            defined.add(name)
    return defined, used


def demangled(name):
    try:
        return subprocess.run(["c++filt", name], capture_output=True, text=True).stdout.strip() or name
    except OSError:
        return name


def main():
    nm, sources_cmake = sys.argv[1], sys.argv[2]
    objects = [o for arg in sys.argv[3:] for o in arg.split(";") if o]
    order = declared(sources_cmake)
    if not order:
        print("call_order: no host file listed in %s" % sources_cmake)
        return 1
    built = {}
    for obj in objects:
        m = re.search(r"(host/[\w/]+\.cpp)\.o(bj)?$", obj.replace(os.sep, "/"))
        if m:
            built[m.group(1)] = obj
    problems = []
    for source in sorted(set(built) - set(order)):
        problems.append("%s is built but not listed in %s" % (source, sources_cmake))
    for source in order:
        if source not in built:
            problems.append("%s is listed in %s but not built" % (source, sources_cmake))
    provider, uses = {}, {}
    for source in order:
        if source in built:
            defined, uses[source] = symbols(nm, built[source])
            for name in defined:
                provider[name] = source
    for i, source in enumerate(order):
        for name in sorted(uses.get(source, ())):
            by = provider.get(name)
            if by is not None and order.index(by) > i:
                problems.append("%s uses %s, which %s provides: a file after it" %
                                (os.path.basename(source), demangled(name), os.path.basename(by)))
    for p in problems:
        print("call_order: " + p)
    if problems:
        return 1
    print("call_order: the %d files that %s lists each use only what those before them provide" %
          (len(order), sources_cmake))
    return 0


if __name__ == "__main__":
    sys.exit(main())
