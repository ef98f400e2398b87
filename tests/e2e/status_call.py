#!/usr/bin/env python3
"""One caller's visit to a door whose node directory a BBS has prepared, checking the status
line the sysop would see while the caller sits at the question.

  status_call.py DIR --name NAME --security N --speed N --minutes N [--what TEXT]

The door starts in DIR (quorv.cfg and the drop file already there) with COM1 listening on raw
TCP and no sysop screen. At the question the door is sent SIGUSR1 and writes its screen as it
stands; rows 24-25 must show the caller's name, "Security Level: N", "(speed)" and the time
left (N, or N-1 when a minute has passed). The caller then answers "n"; the door exits 0.
"""

import argparse
import os
import re
import signal
import sys

# Importing the shared caller must leave no bytecode cache in the source tree.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import caller as line  # noqa: E402  (the shared test caller)
from tmux import wait_until  # noqa: E402


def screen_dump(door, path, timeout=5.0):
    """The 25 rows the door writes on SIGUSR1 (written whole, by rename)."""
    door.process.send_signal(signal.SIGUSR1)
    if not wait_until(lambda: os.path.exists(path), timeout, 0.02):
        raise line.Failure("SIGUSR1 wrote no screen dump")
    with open(path, encoding="utf-8") as f:
        return f.read().split("\n")


def visit(args, report):
    dump = os.path.join(args.dir, "screen.txt")
    if os.path.exists(dump):
        os.remove(dump)
    door = line.Door(args.dir, "listen:127.0.0.1:0,raw")
    try:
        caller = line.Caller.dial(door.listening_port())
        got = caller.take_until(line.QUESTION, 10.0)
        report.check(got.endswith(line.QUESTION), f"{args.what}: the caller reaches the question",
                     f"{got[-80:]!r} (stderr {door.stderr()!r})")
        rows = screen_dump(door, dump)
        status = rows[23:25] if len(rows) >= 25 else ["", ""]
        shown = "\n    24|" + status[0] + "\n    25|" + status[1]
        report.check(status[0].startswith(" " + args.name + " "), f"{args.what}: row 24 names the caller", shown)
        report.check(f"Security Level: {args.security} " in status[1],
                     f"{args.what}: row 25 shows \"Security Level: {args.security}\"", shown)
        report.check(f"({args.speed})" in status[1], f"{args.what}: row 25 shows the speed ({args.speed})", shown)
        left = re.search(r"Time Left :\s*(-?\d+)\s*$", status[1])
        report.check(left is not None and int(left.group(1)) in (args.minutes, args.minutes - 1),
                     f"{args.what}: row 25 shows {args.minutes} minutes left", shown)
        caller.send(b"n")
        code = door.wait(5)
        report.check(code == 0, f"{args.what}: \"n\" ends the door with exit code 0",
                     f"exit code {code}, stderr {door.stderr()!r}")
        caller.close()
    finally:
        door.stop()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("dir")
    parser.add_argument("--name", required=True)
    parser.add_argument("--security", type=int, required=True)
    parser.add_argument("--speed", type=int, required=True)
    parser.add_argument("--minutes", type=int, required=True)
    parser.add_argument("--what", default="")
    args = parser.parse_args()
    args.dir = os.path.abspath(args.dir)
    args.what = args.what or os.path.basename(args.dir)
    report = line.Report()

    def play():
        visit(args, report)
        return report
    return line.run_timed(args.what, 20, play)


if __name__ == "__main__":
    sys.exit(main())
