#!/usr/bin/env python3
"""Generates the IFC entity type tables from the type-list document.

Usage: generate_ifc_type_tables.py DOCUMENT [OUTPUT_DIR]

DOCUMENT is the text that lists the 876 known types in kind order (paragraphs "N to M: IfcA, IfcB, ...")
followed by the parent lines ("Parents. The 61 root types, ...: ..." and "- IfcParent: IfcChild, ...").
OUTPUT_DIR defaults to the folder of this script. Writes:
  ifc_type_list.inc    X-macro list BRISEL_IFC_TYPE(Name) in kind order
  ifc_type_tables.cpp  name runs, lengths, starts, parents and the generated upper-case name matcher
The outputs are committed, so a build never needs the document.
"""

import os
import re
import sys
from collections import defaultdict

KNOWN_COUNT = 876


def fail(msg):
    sys.stderr.write("generate_ifc_type_tables: " + msg + "\n")
    sys.exit(1)


def split_names(text):
    text = text.strip().rstrip(".")
    names = [n.strip() for n in text.split(",")]
    for n in names:
        if not re.fullmatch(r"Ifc[A-Za-z0-9]+", n):
            fail("not a type name: %r" % n)
    return names


def parse(doc):
    lines = doc.splitlines()
    start = None
    for i, line in enumerate(lines):
        if line.startswith("The 876 known types"):
            start = i
            break
    if start is None:
        fail("no line starting with 'The 876 known types'")

    names = []
    i = start + 1
    while i < len(lines) and not lines[i].startswith("Kind 876"):
        m = re.match(r"^(\d+) to (\d+): (.*)$", lines[i])
        if m:
            lo, hi = int(m.group(1)), int(m.group(2))
            run = split_names(m.group(3))
            if lo != len(names) or hi - lo + 1 != len(run):
                fail("run %d to %d has %d names, expected to start at %d" % (lo, hi, len(run), len(names)))
            names.extend(run)
        i += 1
    if len(names) != KNOWN_COUNT:
        fail("found %d types, expected %d" % (len(names), KNOWN_COUNT))
    if len(set(names)) != KNOWN_COUNT:
        fail("duplicate type names")
    kind_of = {n: k for k, n in enumerate(names)}

    roots = None
    parent = {}
    while i < len(lines) and not lines[i].startswith("**Interfaces**"):
        line = lines[i]
        m = re.match(r"^Parents\. The (\d+) root types, which have no parent: (.*)$", line)
        if m:
            roots = split_names(m.group(2))
            if len(roots) != int(m.group(1)):
                fail("root line says %s but lists %d" % (m.group(1), len(roots)))
        m = re.match(r"^- (Ifc[A-Za-z0-9]+): (.*)$", line)
        if m:
            p = m.group(1)
            if p not in kind_of:
                fail("unknown parent " + p)
            for c in split_names(m.group(2)):
                if c not in kind_of:
                    fail("unknown child " + c)
                if c in parent:
                    fail("two parents for " + c)
                parent[c] = p
        i += 1
    if roots is None:
        fail("no root line")
    for r in roots:
        if r not in kind_of:
            fail("unknown root " + r)
        if r in parent:
            fail("root %s also has a parent" % r)
    missing = [n for n in names if n not in parent and n not in roots]
    if missing:
        fail("types with neither parent nor root entry: " + ", ".join(missing))

    # Parent chains must end (no cycles).
    for n in names:
        seen = set()
        p = n
        while p in parent:
            if p in seen:
                fail("parent cycle through " + n)
            seen.add(p)
            p = parent[p]
    parents = [kind_of[parent[n]] if n in parent else -1 for n in names]
    return names, parents


def c_string_run(items, per_line=4):
    out = []
    for i in range(0, len(items), per_line):
        out.append("    \"" + "".join(items[i:i + per_line]) + "\"")
    return "\n".join(out)


def int_table(values, per_line=16):
    out = []
    for i in range(0, len(values), per_line):
        out.append("    " + ", ".join(str(v) for v in values[i:i + per_line]) + ",")
    return "\n".join(out)


def matcher(upper):
    """A switch on length, then on the byte after "IFC", then fixed-length compares (which the
    compiler turns into a few word loads)."""
    by_len = defaultdict(list)
    for k, u in enumerate(upper):
        by_len[len(u)].append(k)
    out = []
    out.append("int match_upper_name(const char* s, std::size_t len) {")
    out.append("    if (len < 6 || len > 46) return -1;")
    out.append("    if (s[0] != 'I' || s[1] != 'F' || s[2] != 'C') return -1;")
    out.append("    switch (len) {")
    for length in sorted(by_len):
        out.append("    case %d:" % length)
        by_c = defaultdict(list)
        for k in by_len[length]:
            by_c[upper[k][3]].append(k)
        out.append("        switch (s[3]) {")
        for c in sorted(by_c):
            out.append("        case '%s':" % c)
            for k in by_c[c]:
                rest = upper[k][4:]
                out.append("            if (std::memcmp(s + 4, \"%s\", %d) == 0) return %d;" % (rest, len(rest), k))
            out.append("            return -1;")
        out.append("        default: return -1;")
        out.append("        }")
    out.append("    default: return -1;")
    out.append("    }")
    out.append("}")
    return "\n".join(out)


def main():
    if len(sys.argv) < 2:
        fail("usage: generate_ifc_type_tables.py DOCUMENT [OUTPUT_DIR]")
    with open(sys.argv[1], encoding="utf-8") as f:
        doc = f.read()
    out_dir = sys.argv[2] if len(sys.argv) > 2 else os.path.dirname(os.path.abspath(__file__))
    names, parents = parse(doc)
    upper = [n.upper() for n in names]
    all_camel = names + ["Unknown"]
    all_upper = upper + ["UNKNOWN"]
    lengths = [len(n) for n in all_camel]
    starts = []
    pos = 0
    for n in all_camel:
        starts.append(pos)
        pos += len(n)

    header = "// Generated by core/types/generate_ifc_type_tables.py from the type list. Do not edit.\n"
    with open(os.path.join(out_dir, "ifc_type_list.inc"), "w") as f:
        f.write(header)
        f.write("// BRISEL_IFC_TYPE(CamelCaseName), in kind order (kind = position, from 0).\n")
        for n in names:
            f.write("BRISEL_IFC_TYPE(%s)\n" % n)

    with open(os.path.join(out_dir, "ifc_type_tables.cpp"), "w") as f:
        f.write(header)
        f.write("#include \"core/types/ifc_type_tables.h\"\n\n#include <cstring>\n\n")
        f.write("namespace brisel::core::type_tables {\n\n")
        f.write("// All CamelCase names in kind order, one contiguous run; kind %d is \"Unknown\".\n" % KNOWN_COUNT)
        f.write("const char kCamelNames[] =\n%s;\n\n" % c_string_run(all_camel))
        f.write("// The same names with ASCII letters upper-cased, same lengths and starts.\n")
        f.write("const char kUpperNames[] =\n%s;\n\n" % c_string_run(all_upper))
        f.write("const std::uint8_t kNameLengths[kKindCount] = {\n%s\n};\n\n" % int_table(lengths))
        f.write("// Start of each name in either run (both runs share lengths, hence starts).\n")
        f.write("const std::uint16_t kNameStarts[kKindCount] = {\n%s\n};\n\n" % int_table(starts))
        f.write("// Parent kind of each known kind, -1 for a root type.\n")
        f.write("const std::int16_t kParents[kKnownCount] = {\n%s\n};\n\n" % int_table(parents))
        f.write(matcher(upper))
        f.write("\n\n}  // namespace brisel::core::type_tables\n")


if __name__ == "__main__":
    main()
