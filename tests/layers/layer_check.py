#!/usr/bin/env python3
"""Every source under src/ includes and links only its own layer and the
layers below it.  Lowest first; a folder belongs to the layer of the
longest prefix that names it.  A folder not in the table fails the check,
so a new one is given its place."""

import os
import re
import sys

LAYERS = [
    ("platform", ["platform", "common_lib/qib"]),
    ("net", ["net"]),
    ("json", ["json"]),
    ("xml", ["xml"]),
    ("ssl", ["ssl"]),
    ("http", ["http"]),
    ("online library", ["ozm"]),
    # The storages need nothing above http; the engine uploads through them.
    ("storages", ["abstract_storage"]),
    ("engine", ["common_lib/vuru"]),
    ("updater", ["updater"]),
    ("daemon", ["shell"]),
]

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
LIBRARY = re.compile(r"vyk_library\(\s*(\w+)([^)]*)\)", re.S)
KEYWORDS = {"DEPS", "SOURCES", "EXCLUDE"}


def layer_of(path):
    """(index, name) of the layer of a path relative to src/, or None."""
    best = None
    for index, (name, prefixes) in enumerate(LAYERS):
        for prefix in prefixes:
            if path == prefix or path.startswith(prefix + "/"):
                if best is None or len(prefix) > best[2]:
                    best = (index, name, len(prefix))
    return None if best is None else best[:2]


def include_faults(src):
    faults = []
    for folder, _, files in os.walk(src):
        for file in sorted(files):
            path = os.path.join(folder, file)
            rel = os.path.relpath(path, src)
            if not file.endswith((".h", ".cpp", ".c")):
                continue
            own = layer_of(rel)
            if own is None:
                faults.append(f"src/{rel}: its folder has no layer")
                continue
            with open(path, errors="replace") as f:
                for number, line in enumerate(f, 1):
                    m = INCLUDE.match(line)
                    if not m or not os.path.isfile(os.path.join(src, m.group(1))):
                        continue
                    target = layer_of(m.group(1))
                    if target is not None and target[0] > own[0]:
                        faults.append(f"src/{rel}:{number}: the {own[1]} layer includes "
                                      f"{m.group(1)} of the {target[1]} layer above it")
    return faults


def link_faults(src):
    """Library targets and their DEPS, from the vyk_library calls."""
    owner, deps = {}, {}
    for folder, _, files in os.walk(src):
        if "CMakeLists.txt" not in files:
            continue
        rel = os.path.relpath(folder, src)
        with open(os.path.join(folder, "CMakeLists.txt")) as f:
            text = re.sub(r"#[^\n]*", "", f.read())
        for m in LIBRARY.finditer(text):
            owner[m.group(1)] = rel
            words, listed, section = m.group(2).split(), [], None
            for w in words:
                if w in KEYWORDS:
                    section = w
                elif section == "DEPS":
                    listed.append(w)
            deps[m.group(1)] = listed
    faults = []
    for target, listed in sorted(deps.items()):
        own = layer_of(owner[target])
        for dep in listed:
            if dep not in owner or own is None:
                continue
            other = layer_of(owner[dep])
            if other is not None and other[0] > own[0]:
                faults.append(f"src/{owner[target]}/CMakeLists.txt: {target} of the {own[1]} layer "
                              f"links {dep} of the {other[1]} layer above it")
    return faults


def main():
    src = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "..", "src")
    faults = include_faults(src) + link_faults(src)
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
