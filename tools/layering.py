#!/usr/bin/env python3
"""The include graph of the source tree, checked.

Reads the #include "..." lines of every source file of the five layers and
prints the graph between the layers and between their folders (platform/raster,
engine/core, ...; a file straight in a layer's folder counts for the layer).
Fails (exit 1) on

  - an include from a lower layer to a higher one, or between render and
    physics, which stand side by side: platform <- render, physics <- engine
    <- game <- app;
  - a circle between folders (folders that reach each other through their
    includes) that is not one of the known knots below, or that joins two
    of them.

    layering.py [SOURCE]       check the tree at SOURCE (default: this checkout)
    layering.py --self-test DIR   check the checker on small trees made in DIR
"""
import os
import re
import shutil
import sys

LAYERS = {"platform": 0, "render": 1, "physics": 1, "engine": 2, "game": 3, "app": 4}

# Circles between folders that are there today, each to be untied: a circle
# that is not inside one of these fails the check.  When one is untied the
# check says so; take it out of this list then.
KNOWN_KNOTS = [
    # The application shell starts, steps and stops every engine module
    # (Engine_Init, Engine_Frame, Engine_Shutdown, the state stack and the
    # main camera's scene render), while the models and the interface call
    # back into it: the root frame, the render flags, the splash image, the
    # state stack's frame and total time and the cameras.  The objects reach
    # the shell through the models and the physics layer; the physics layer
    # and the models reach each other through the vehicle kit's scene
    # hooks.  engine/core, the base, stands below all of them.
    {"engine/shell", "engine/graphics", "engine/interface", "engine/objects", "engine/physics"},
]

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
SOURCE_SUFFIXES = (".h", ".cpp", ".inc")


def folder_of(parts):
    """The folder a path (split at '/') belongs to: layer/sub, or the layer."""
    return "/".join(parts[:2]) if len(parts) > 2 else parts[0]


def read_graph(root):
    """{(from folder, to folder): [(file, included path), ...]} of the tree."""
    edges = {}
    for layer in LAYERS:
        top = os.path.join(root, layer)
        for folder, _, files in os.walk(top):
            for name in sorted(files):
                if not name.endswith(SOURCE_SUFFIXES):
                    continue
                path = os.path.join(folder, name)
                rel = os.path.relpath(path, root).replace(os.sep, "/")
                source = folder_of(rel.split("/"))
                with open(path, encoding="utf-8", errors="replace") as f:
                    for line in f:
                        m = INCLUDE.match(line)
                        if not m:
                            continue
                        parts = m.group(1).split("/")
                        if parts[0] not in LAYERS or len(parts) < 2:
                            continue
                        target = folder_of(parts)
                        if target != source:
                            edges.setdefault((source, target), []).append((rel, m.group(1)))
    return edges


def circles(nodes, edges):
    """The strongly connected sets of more than one folder (Tarjan's)."""
    succ = {n: sorted(b for (a, b) in edges if a == n) for n in nodes}
    index, low, stack, on, out = {}, {}, [], set(), []
    counter = [0]

    def visit(v):
        index[v] = low[v] = counter[0]
        counter[0] += 1
        stack.append(v)
        on.add(v)
        for w in succ[v]:
            if w not in index:
                visit(w)
                low[v] = min(low[v], low[w])
            elif w in on:
                low[v] = min(low[v], index[w])
        if low[v] == index[v]:
            group = set()
            while True:
                w = stack.pop()
                on.discard(w)
                group.add(w)
                if w == v:
                    break
            if len(group) > 1:
                out.append(group)

    for n in sorted(nodes):
        if n not in index:
            visit(n)
    return out


def check(root, known, out=sys.stdout):
    """Prints the graph and the faults; returns the number of faults."""
    edges = read_graph(root)
    nodes = {a for a, _ in edges} | {b for _, b in edges}
    faults = 0

    print("Layers (includes between them):", file=out)
    layer_edges = {}
    for (a, b), found in edges.items():
        la, lb = a.split("/")[0], b.split("/")[0]
        if la != lb:
            layer_edges[(la, lb)] = layer_edges.get((la, lb), 0) + len(found)
    for (a, b), n in sorted(layer_edges.items(), key=lambda e: (LAYERS[e[0][0]], e[0])):
        print(f"  {a} -> {b}: {n}", file=out)

    print("Folders (includes between them):", file=out)
    for (a, b), found in sorted(edges.items()):
        back = " (and back)" if (b, a) in edges else ""
        print(f"  {a} -> {b}: {len(found)}{back}", file=out)

    for (a, b), found in sorted(edges.items()):
        la, lb = a.split("/")[0], b.split("/")[0]
        if la != lb and LAYERS[lb] >= LAYERS[la]:
            for rel, inc in found:
                print(f"UPWARD: {rel} includes \"{inc}\" ({la} may not include {lb})", file=out)
                faults += 1

    groups = circles(nodes, edges)
    for group in groups:
        names = ", ".join(sorted(group))
        if any(group <= k for k in known):
            print(f"Known knot: {names}", file=out)
        else:
            print(f"NEW KNOT: these folders include each other in a circle: {names}", file=out)
            for (a, b), found in sorted(edges.items()):
                if a in group and b in group:
                    print(f"  {a} -> {b}: {found[0][0]} includes \"{found[0][1]}\"", file=out)
            faults += 1
    for k in known:
        if not any(g & k for g in groups):
            print(f"Untied (take it out of KNOWN_KNOTS): {', '.join(sorted(k))}", file=out)

    print("layering: " + ("ok" if faults == 0 else f"{faults} fault(s)"), file=out)
    return faults


def self_test(folder):
    """Small trees with and without faults; each must get its verdict."""
    cases = [
        # (what, files {path: includes}, faults expected)
        ("a clean tree", {"platform/port/a.h": [], "render/core/b.h": ["platform/port/a.h"],
                          "engine/core/c.cpp": ["render/core/b.h", "engine/graphics/d.h"],
                          "engine/graphics/d.h": []}, 0),
        ("an upward include", {"physics/base/a.h": ["engine/core/b.h"], "engine/core/b.h": []}, 1),
        ("render and physics side by side", {"render/core/a.h": ["physics/base/b.h"],
                                             "physics/base/b.h": []}, 1),
        ("a new circle", {"platform/d3d8/a.h": ["platform/raster/b.h"],
                          "platform/raster/b.h": ["platform/dinput/c.h"],
                          "platform/dinput/c.h": ["platform/d3d8/a.h"]}, 1),
        ("a known knot", {"engine/shell/a.h": ["engine/graphics/b.h"], "engine/graphics/b.h": ["engine/shell/a.h"]}, 0),
        ("a known knot grown by a folder", {"engine/shell/a.h": ["engine/graphics/b.h"],
                                            "engine/graphics/b.h": ["engine/sound/c.h"],
                                            "engine/sound/c.h": ["engine/shell/a.h"]}, 1),
        # The race sits over the front end, both over what they share.
        ("the race and the front end one way over what they share",
         {"game/race/a.cpp": ["game/frontend/b.h", "game/common/c.h"], "game/frontend/b.h": ["game/common/c.h"],
          "game/common/c.h": []}, 0),
        ("the front end reaching back into the race", {"game/race/a.h": ["game/frontend/b.h"],
                                                       "game/frontend/b.cpp": ["game/race/a.h"]}, 1),
        ("what they share reaching up into the front end", {"game/frontend/b.h": ["game/common/c.h"],
                                                            "game/common/c.cpp": ["game/frontend/b.h"]}, 1),
        ("the engine's base drawn into the shell's knot", {"engine/shell/a.h": ["engine/core/b.h"],
                                                           "engine/core/b.h": ["engine/shell/a.h"]}, 1),
        ("collision detection drawn back under the bodies", {"physics/dynamics/a.h": ["physics/collide/b.h"],
                                                             "physics/collide/b.h": ["physics/dynamics/a.h"]}, 1),
        ("an include in a comment or of a system header", {"platform/port/a.h": [],
                                                           "platform/win32/b.cpp": ["platform/port/a.h"]}, 0),
    ]
    failed = 0
    for what, files, expected in cases:
        root = os.path.join(folder, re.sub(r"\W+", "_", what))
        shutil.rmtree(root, ignore_errors=True)
        for path, includes in files.items():
            full = os.path.join(root, path)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "w") as f:
                f.write("// #include \"game/race/never.h\"\n#include <vector>\n")
                for inc in includes:
                    f.write(f'#include "{inc}"\n')
        with open(os.devnull, "w") as quiet:
            got = check(root, KNOWN_KNOTS, quiet)
        verdict = "ok" if (got > 0) == (expected > 0) else "WRONG"
        print(f"{verdict}: {what}: expected {expected} fault(s), got {got}")
        failed += verdict != "ok"
        shutil.rmtree(root, ignore_errors=True)
    return failed


def main(argv):
    if len(argv) >= 2 and argv[1] == "--self-test":
        folder = argv[2] if len(argv) > 2 else "."
        os.makedirs(folder, exist_ok=True)
        return 1 if self_test(folder) else 0
    root = argv[1] if len(argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
    return 1 if check(root, KNOWN_KNOTS) else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
