#!/usr/bin/env python3
"""Where the door's link placed the functions of bench/echo_path.txt: the section they were
gathered in and the pages it spans, each listed function's address (and its clones'), the
listed functions the program does not have (inlined, renamed or gone: a renamed one is on the
key's way unplaced) and any part of a listed function left outside the section.

Usage: echo_path.py [PROGRAM]   (default: QUORV_BIN/app/quorvdoor, QUORV_BIN default build-bench)
"""

import os
import re
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
PAGE = 4096
CLONE = re.compile(r"\.(lto_priv|isra|constprop|part|cold)\..*$|\.cold$")


def listed_names():
    with open(os.path.join(HERE, "echo_path.txt")) as f:
        return [line.split()[0] for line in f if line.strip() and not line.startswith("#")]


def section(program, name):
    out = subprocess.run(["readelf", "-SW", program], check=True, capture_output=True, text=True).stdout
    for line in out.splitlines():
        fields = line.replace("[ ", "[").split()
        if name in fields:
            at = fields.index(name)
            return int(fields[at + 2], 16), int(fields[at + 4], 16)
    return None


def functions(program):
    """Each base name (clone suffixes taken off) with its (address, size, full name) parts."""
    out = subprocess.run(["nm", "-S", "--defined-only", program], check=True, capture_output=True, text=True).stdout
    parts = {}
    for line in out.splitlines():
        fields = line.split()
        if len(fields) == 4 and fields[2] in "tTwW":
            parts.setdefault(CLONE.sub("", fields[3]), []).append((int(fields[0], 16), int(fields[1], 16), fields[3]))
    return parts


def main():
    program = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
        os.environ.get("QUORV_BIN", os.path.join(HERE, "..", "build-bench")), "app", "quorvdoor")
    placed = section(program, ".text.echo_path")
    if not placed:
        sys.exit(f"echo_path: {program} has no .text.echo_path section (the linker did not take the script)")
    start, size = placed
    print(f".text.echo_path: {size} bytes at {start:#x}, pages {start // PAGE}-{(start + size - 1) // PAGE} "
          f"({(start + size - 1) // PAGE - start // PAGE + 1} pages)")
    parts = functions(program)
    missing, outside = [], []
    for name in listed_names():
        if name not in parts:
            missing.append(name)
            continue
        for address, length, full in sorted(parts[name]):
            inside = start <= address < start + size
            print(f"  {address:#8x} {length:5d} {'' if inside else 'OUTSIDE '}{full}")
            if not inside and not full.endswith(".cold") and ".cold." not in full:
                outside.append(full)
    print(f"not in the program (inlined or renamed): {len(missing)}")
    for name in missing:
        print(f"  {name}")
    if outside:
        print(f"outside the section (not cold parts): {' '.join(outside)}")
        sys.exit(1)


if __name__ == "__main__":
    main()
