#!/usr/bin/env python3
"""Checks the layer order of the source tree.

  check_layers.py includes <src>   every #include "..." under <src> points down the layer order,
                                     and no file of model or below includes a Qt header
  check_layers.py links <binary>...  none of the binaries needs Qt Widgets, Gui or X11
  check_layers.py lean <binary>...
                                     none maps, with all it loads at start, Qt, libgsf and the
                                     GLib libraries beneath it, libcrypto or libssl,
                                     libarchive, libxlsxwriter, libmariadb or ICU (those come with
                                     the program's modules, loaded on first use)
Layers, lowest first: platform, util, formats | logging, model, net, collectors (each kind apart
from the others), runtime, the window (gui and the kinds' gui folders), app.
"""
import os
import re
import subprocess
import sys

RANK = {"platform": 0, "util": 1, "formats": 2, "logging": 2, "model": 3, "net": 4, "collectors": 5,
        "runtime": 6, "gui": 7, "app": 8}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
QT_INCLUDE = re.compile(r'^\s*#\s*include\s+<(Q[A-Za-z]*|Qt[A-Za-z]*/[^>]*)>', re.M)


def place(path):
    """(layer, rank, kind) of a path relative to src/; kind names a collector folder."""
    parts = path.split("/")
    top = parts[0]
    if top not in RANK:
        return None
    if top == "collectors" and len(parts) > 2:
        kind = parts[1]
        if len(parts) > 3 and parts[2] == "gui":
            return ("gui", RANK["gui"], kind)
        return ("collectors", RANK["collectors"], kind)
    return (top, RANK[top], None)


def check_includes(src):
    faults = []
    for root, _, files in os.walk(src):
        for name in files:
            if not name.endswith((".h", ".cpp")):
                continue
            full = os.path.join(root, name)
            rel = os.path.relpath(full, src).replace(os.sep, "/")
            here = place(rel)
            if here is None:
                continue
            with open(full, encoding="utf-8") as f:
                text = f.read()
            if here[1] <= RANK["model"]:
                for target in QT_INCLUDE.findall(text):
                    faults.append(f"{rel}: includes <{target}> (Qt, below the network layer)")
            for target in INCLUDE.findall(text):
                there = place(target)
                if there is None:
                    continue
                layer, rank, kind = here
                t_layer, t_rank, t_kind = there
                why = None
                if t_rank > rank:
                    why = "a higher layer"
                elif t_rank == rank and layer != t_layer:
                    why = "a sibling layer"
                elif t_kind and kind != t_kind and t_rank >= RANK["collectors"]:
                    why = "another kind"
                if why:
                    faults.append(f"{rel}: includes {target} ({why})")
    return faults


FORBIDDEN = re.compile(r"libQt5(Widgets|Gui)|libX11|libxcb|libGL")


LEAN_FORBIDDEN = re.compile(r"libQt5|libgsf|libglib|libgobject|libgio|libcrypto|libssl|libarchive|libxlsxwriter|libmariadb|libicu")


def check_lean(binaries):
    """Every library a binary maps at start (ldd: its own and theirs)."""
    faults = []
    for binary in binaries:
        out = subprocess.run(["ldd", binary], capture_output=True, text=True, check=True).stdout
        for lib in re.findall(r"^\s*(\S+\.so\S*)", out, re.M):
            if LEAN_FORBIDDEN.search(lib):
                faults.append(f"{os.path.basename(binary)} maps {lib}")
    return faults


def check_links(binaries):
    faults = []
    for binary in binaries:
        out = subprocess.run(["readelf", "-d", binary], capture_output=True, text=True, check=True).stdout
        for lib in re.findall(r"\(NEEDED\).*\[(.+?)\]", out):
            if FORBIDDEN.search(lib):
                faults.append(f"{os.path.basename(binary)} needs {lib}")
    return faults


def main():
    if len(sys.argv) < 3 or sys.argv[1] not in ("includes", "links", "lean"):
        print(__doc__)
        return 2
    if sys.argv[1] == "includes":
        faults = check_includes(sys.argv[2])
    elif sys.argv[1] == "lean":
        faults = check_lean(sys.argv[2:])
    else:
        faults = check_links(sys.argv[2:])
    for f in faults:
        print(f)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
