#!/usr/bin/env python3
"""Independent reference for the quick model bounds scan.

Reads IFC files with plain regular expressions (one record per line is NOT assumed: records are
split at ';' outside quotes) and prints, per file, the bounds of the points that matter: locations
of 3D axis placements and points farther than 1000 from the origin on some axis; all finite points
when there is none. Output: JSON {file name: {"count": n, "min": [...], "max": [...]}}.

usage: model_bounds_oracle.py FILE... > model_bounds_expected.json
"""
import json
import math
import os
import re
import sys

NUMBER = re.compile(r'^[+-]?(?:\d+\.?\d*|\.\d+)(?:[eE][+-]?\d+)?$|^[+-]?(?:inf|infinity|nan)$', re.I)


def records(text):
    start = text.find('DATA;')
    pos = start + 5 if start >= 0 else 0
    rec = re.compile(r"#(\d+)\s*=\s*([^\s(;]*)")
    while True:
        m = rec.search(text, pos)
        if not m:
            return
        # Record end: first ';' outside single-quoted strings.
        i, in_str = m.start(), False
        while i < len(text):
            c = text[i]
            if in_str:
                if c == "'":
                    if i + 1 < len(text) and text[i + 1] == "'":
                        i += 1
                    else:
                        in_str = False
            elif c == "'":
                in_str = True
            elif c == ';':
                break
            i += 1
        yield int(m.group(1)), m.group(2), text[m.start():i + 1]
        pos = i + 1


def number(field):
    field = field.strip()
    if not NUMBER.match(field):
        return None
    return float(field)


def coords(rec):
    a, b = rec.find('(('), rec.rfind('))')
    if a < 0 or b <= a:
        return None
    fields = rec[a + 2:b].split(',')
    if len(fields) < 2:
        return None
    x, y = number(fields[0]), number(fields[1])
    if x is None or y is None:
        return None
    z = number(fields[2]) if len(fields) > 2 else None
    p = (x, y, 0.0 if z is None else z)
    return p if all(math.isfinite(c) for c in p) else None


def bounds(path):
    text = open(path, encoding='utf-8', errors='surrogateescape').read()
    recs = list(records(text))
    locations = set()
    for _, name, rec in recs:
        if name == 'IFCAXIS2PLACEMENT3D':
            m = re.search(r'#(\d+)', rec[rec.find('(') + 1:])
            if m and int(m.group(1)) < 2**32:
                locations.add(int(m.group(1)))
    pts = [(i, coords(rec)) for i, name, rec in recs if name == 'IFCCARTESIANPOINT']
    pts = [(i, p) for i, p in pts if p is not None]
    taken = [p for i, p in pts if i in locations or any(abs(c) > 1000 for c in p)]
    if not taken:
        taken = [p for _, p in pts]
    if not taken:
        return {"count": 0}
    return {"count": len(taken),
            "min": [min(p[k] for p in taken) for k in range(3)],
            "max": [max(p[k] for p in taken) for k in range(3)]}


if __name__ == '__main__':
    print(json.dumps({os.path.basename(f): bounds(f) for f in sys.argv[1:]}, indent=1, sort_keys=True))
