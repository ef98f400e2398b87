#!/usr/bin/env python3
"""Where the door's start-up time goes: each stage's time from the spawn, medians of many runs.

Needs a build configured with -DQUORV_START_MARKS=ON (QUORV_BIN names it): the door writes a
clock mark (CLOCK_MONOTONIC) on standard error at each stage of its start-up, and this script,
reading the same clock just before each spawn, shows every stage's median time from the spawn
and from the stage before. The door is started as figures.py starts it for the start-up row:
a BBS's launch with the caller's socket as its fd 1 (QUORV_COM1=fd:1), headless. The last row
is the first byte at the caller.
Usage: start_marks.py [runs]   (30)
"""

import os
import socket
import statistics
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True  # no __pycache__ left in the source tree
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
import caller as quorv  # noqa: E402


def one_start(node, env):
    """{stage: seconds from the spawn} of one start-up, the first byte among them."""
    ours, theirs = socket.socketpair()
    start = time.monotonic_ns()
    process = subprocess.Popen([quorv.door_program(), "quorv.cfg"], cwd=node, env=env, stdin=subprocess.DEVNULL,
                               stdout=theirs.fileno(), stderr=subprocess.PIPE, pass_fds=(theirs.fileno(),))
    theirs.close()
    ours.recv(1)
    first_byte = time.monotonic_ns()
    ours.close()
    _, err = process.communicate()
    stages = {}
    for line in err.decode(errors="replace").splitlines():
        fields = line.split()
        if len(fields) == 3 and fields[0] == "start-mark":
            stages.setdefault(fields[1], (int(fields[2]) - start) / 1e9)
    if not stages:
        sys.exit("start_marks: the door wrote no marks: configure its build with -DQUORV_START_MARKS=ON")
    stages["first-byte"] = (first_byte - start) / 1e9
    return stages


def main():
    runs = int(sys.argv[1]) if len(sys.argv) > 1 else 30
    env = {k: v for k, v in os.environ.items() if not k.startswith("QUORV_COM") and k != "QUORV_SCREEN_DUMP"}
    env.update(QUORV_COM1="fd:1", QUORV_SCREEN="none")
    samples = {}
    order = []
    with tempfile.TemporaryDirectory(prefix="quorv_marks.") as work:
        node = os.path.join(work, "node")
        quorv.write_node(node)
        for _ in range(runs):
            for stage, at in one_start(node, env).items():
                if stage not in samples:
                    order.append(stage)
                samples.setdefault(stage, []).append(at)
    print(f"{runs} start-ups, load average {open('/proc/loadavg').read().split()[0]}; medians in ms")
    print(f"{'stage':<16} {'from spawn':>10} {'step':>8}")
    before = 0.0
    for stage in sorted(order, key=lambda s: statistics.median(samples[s])):
        at = statistics.median(samples[stage]) * 1e3
        print(f"{stage:<16} {at:10.3f} {at - before:8.3f}")
        before = at


if __name__ == "__main__":
    main()
