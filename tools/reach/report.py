#!/usr/bin/env python3
"""Reads the coverage a run of the program left in a build folder and prints
which of the libraries' functions the program ran: per source folder and per
file the share of functions entered, then the public functions (those whose
name the module's header declares) that nothing entered.

    report.py BUILD SOURCE   (BUILD built with --coverage, after the runs)
"""
import gzip
import json
import os
import re
import subprocess
import sys
from collections import defaultdict

LAYERS = ("platform", "render", "physics", "engine", "game")

# The subsystem each library folder belongs to; the platform's stand-ins for
# the operating system's services belong to none.
SUBSYSTEMS = (
    ("render/core", 1), ("render/d3d8", 1), ("render/image", 1),
    ("render/world", 2), ("render/plugin", 2), ("render/toolkit", 2),
    ("engine/core", 3), ("engine/shell", 3),
    ("engine/graphics", 4), ("engine/interface", 4),
    # The bodies' shapes and their bounding-volume cache are collision's,
    # though they live beside the bodies.
    ("physics/dynamics/shape", 6), ("physics/dynamics/bvcache", 6),
    ("physics/base", 5), ("physics/dynamics", 5), ("physics/vehicle", 5),
    ("physics/collide", 6), ("physics/primitive", 6), ("physics/bvm", 6), ("physics/geometry", 6),
    ("engine/physics", 7), ("engine/objects", 7),
    # The player setups live with what the race and the front end share,
    # but they are the front end's.
    ("game/common/setups", 9),
    ("game/race", 8), ("game/common", 8),
    ("game/frontend", 9),
)


def subsystem(rel):
    """The subsystem number of a source file, or None (the platform)."""
    folder = os.path.dirname(rel).replace(os.sep, "/")
    module = os.path.splitext(rel.replace(os.sep, "/"))[0]
    for prefix, number in SUBSYSTEMS:
        if module == prefix or folder == prefix or folder.startswith(prefix + "/"):
            return number
    return None


def gcov_files(build, source):
    """(source file, [function records]) for every object with counts."""
    out = {}
    for layer in LAYERS:
        top = os.path.join(build, layer, "CMakeFiles")
        if not os.path.isdir(top):
            continue
        for folder, _, names in os.walk(top):
            notes = [n for n in names if n.endswith(".gcno")]
            if not notes:
                continue
            result = subprocess.run(["gcov", "--json-format", "--stdout"] + notes, cwd=folder,
                                    capture_output=True, text=True)
            for line in result.stdout.splitlines():
                line = line.strip()
                if not line.startswith("{"):
                    continue
                data = json.loads(line)
                for f in data.get("files", []):
                    path = os.path.normpath(os.path.join(data.get("current_working_directory", folder), f["file"]))
                    if not path.startswith(source + os.sep):
                        continue
                    rel = os.path.relpath(path, source)
                    if not rel.endswith(".cpp") or rel.split(os.sep)[0] not in LAYERS:
                        continue
                    funcs = out.setdefault(rel, {})
                    for fn in f.get("functions", []):
                        key = fn.get("demangled_name") or fn["name"]
                        seen = funcs.get(key, 0)
                        funcs[key] = max(seen, fn.get("execution_count", 0))
    return out


def header_names(source, rel):
    header = os.path.join(source, rel[:-4] + ".h")
    try:
        text = open(header, encoding="utf-8", errors="replace").read()
    except OSError:
        return set()
    text = re.sub(r"//[^\n]*", "", text)
    return set(re.findall(r"([A-Za-z_][A-Za-z0-9_]*)\s*\(", text))


def base_name(demangled):
    name = demangled.split("(")[0]
    if "(anonymous namespace)" in demangled or "{lambda" in demangled:
        return None
    return name.split("::")[-1].split("<")[0].strip("~ ")


def call_index(source, tops):
    """{name: {relative path: count}} of every name in the C++ sources under
    the given folders, comments left out: a call or a function handed on by
    its name (a callback in a table) both count."""
    index = defaultdict(dict)
    for top in tops:
        for folder, _, names in os.walk(os.path.join(source, top)):
            for n in names:
                if not n.endswith((".cpp", ".h", ".inc")):
                    continue
                path = os.path.join(folder, n)
                text = open(path, encoding="utf-8", errors="replace").read()
                text = re.sub(r"//[^\n]*", "", text)
                rel = os.path.relpath(path, source)
                for name in re.findall(r"\b[A-Za-z_][A-Za-z0-9_]*", text):
                    index[name][rel] = index[name].get(rel, 0) + 1
    return index


def callers(index, name, rel):
    """The files that name the function, not counting the function's own definition
    in rel and its declaration in rel's header (by name alone, so a call of
    one overload counts for every overload)."""
    header = rel[:-4] + ".h"
    return [path for path, n in index.get(name, {}).items() if n - (path == rel) - (path == header) > 0]


def main():
    build, source = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    files = gcov_files(build, source)
    if not files:
        sys.exit("report: no coverage data under " + build)
    folders = defaultdict(lambda: [0, 0])
    lines = []
    unreached = []
    public_by_sub = defaultdict(lambda: [0, 0])
    for rel in sorted(files):
        funcs = files[rel]
        ran = sum(1 for c in funcs.values() if c > 0)
        folder = os.path.dirname(rel)
        folders[folder][0] += ran
        folders[folder][1] += len(funcs)
        lines.append((rel, ran, len(funcs)))
        public = header_names(source, rel)
        sub = subsystem(rel)
        for name, count in sorted(funcs.items()):
            b = base_name(name)
            if not b or b not in public:
                continue
            public_by_sub[sub][1] += 1
            if count > 0:
                public_by_sub[sub][0] += 1
            else:
                unreached.append((sub, rel, name, b))

    def pct(a, b):
        return 100.0 * a / b if b else 0.0

    total = [sum(v[0] for v in folders.values()), sum(v[1] for v in folders.values())]
    print("Functions the program ran, by folder")
    for folder in sorted(folders):
        ran, n = folders[folder]
        print("  %-24s %5.1f %%  (%d of %d)" % (folder, pct(ran, n), ran, n))
    print("  %-24s %5.1f %%  (%d of %d)" % ("all", pct(*total), total[0], total[1]))
    print()
    print("Public functions the program ran, by subsystem")
    whole = [0, 0]
    for sub in sorted(k for k in public_by_sub if k is not None):
        ran, n = public_by_sub[sub]
        whole[0] += ran
        whole[1] += n
        print("  subsystem %-14d %5.1f %%  (%d of %d)" % (sub, pct(ran, n), ran, n))
    print("  %-24s %5.1f %%  (%d of %d)" % ("subsystems 1-9", pct(*whole), whole[0], whole[1]))
    if None in public_by_sub:
        ran, n = public_by_sub[None]
        print("  %-24s %5.1f %%  (%d of %d)" % ("platform", pct(ran, n), ran, n))
    print()
    print("By file")
    for rel, ran, n in lines:
        print("  %-48s %5.1f %%  (%d of %d)" % (rel, pct(ran, n), ran, n))
    print()
    # Who calls what no run reached: the program on a path no tour takes,
    # only the tests, tools and benchmarks, or nothing at all.
    program = call_index(source, LAYERS + ("app",))
    others = call_index(source, ("tests", "tools", "bench"))
    print("Public functions no run reached (%d), by subsystem; each marked" % len(unreached))
    print("  program: the program calls it or hands it on (on a path no tour took), in the files named")
    print("  tests:   only tests, tools or benchmarks name it")
    print("  none:    nothing names it")
    for sub in sorted({u[0] for u in unreached}, key=lambda k: (k is None, k or 0)):
        print("subsystem %s" % sub if sub is not None else "platform")
        for _, rel, name, b in (u for u in unreached if u[0] == sub):
            by = callers(program, b, rel)
            if by:
                mark = "program " + " ".join(sorted(by)[:3]) + (" ..." if len(by) > 3 else "")
            elif callers(others, b, rel):
                mark = "tests"
            else:
                mark = "none"
            print("  %s: %s  [%s]" % (rel, name, mark))


if __name__ == "__main__":
    main()
