#!/usr/bin/env python3
"""Reads every doc*.json in a folder (as written by the JSON library), and
writes each back with ensure_ascii on (*.ascii) and off (*.utf8)."""
import glob
import json
import os
import sys

folder = sys.argv[1]
names = sorted(glob.glob(os.path.join(folder, "doc*.json")))
if not names:
    sys.exit("no documents")
for name in names:
    with open(name, "rb") as f:
        raw = f.read()
    try:
        data = json.loads(raw.decode("utf-8"))
    except ValueError as e:
        sys.exit("%s: %s" % (name, e))
    with open(name[:-5] + ".ascii", "w", encoding="ascii") as f:
        json.dump(data, f, ensure_ascii=True)
    with open(name[:-5] + ".utf8", "w", encoding="utf-8") as f:
        json.dump(data, f, ensure_ascii=False, indent=1)
print("%d documents" % len(names))
