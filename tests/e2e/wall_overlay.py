#!/usr/bin/env python3
"""The wall overlay of the sysop's console, driven in tmux: a door with its caller on a pty
(as a Linux BBS starts it) and a wall shared through a link; quorvsysop attached in a pane.

  wall_overlay.py BUILD_DIR WORK_DIR

Prints "ok: ..." or "FAIL: ..." lines and exits 1 when anything failed.
"""

import getpass
import os
import re
import stat
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.dont_write_bytecode = True
sys.path.insert(0, HERE)
import caller as line  # noqa: E402
from sysop_console import PtyCaller  # noqa: E402
from tmux import Tmux, wait_until  # noqa: E402

BIN, WORK = sys.argv[1], sys.argv[2]
SYSOP = os.path.join(BIN, "sysop", "quorvsysop")
PANE = Tmux("quorv_overlay")
failures = 0

QUOTES = ["alpha stays", "bravo goes", "charlie stays", "delta stays"]


def check(condition, what, detail=""):
    global failures
    if condition:
        print("ok: " + what)
    else:
        failures += 1
        print("FAIL: " + what + ((": " + detail) if detail else ""))
    return condition


def wall_bytes(quotes):
    return b"\r\n" * (14 - len(quotes)) + b"".join(q.encode() + b"\r\n" for q in quotes)


def wait_pane(pattern, seconds=10):
    return PANE.wait_for(lambda text: re.search(pattern, text), seconds, 0.1)


def caller_saw_nothing_of_it(door, what):
    door.listen(0.3)
    got = bytes(door.received)
    check(not any(word in got for word in (b"The wall", b"Removed", b"Restored", b"[ALT]+[W]", b"bravo")),
          "the caller sees nothing of " + what, repr(got[:200]))
    door.received.clear()


def main():
    os.makedirs(WORK, exist_ok=True)
    node = os.path.join(WORK, "node1")
    shared = os.path.join(WORK, "shared")
    run_dir = os.path.join(WORK, "run")
    line.write_node(node, name="Joe Caller", minutes=60)
    os.makedirs(shared)
    wall = os.path.join(shared, "quorv.dat")
    with open(wall, "wb") as f:
        f.write(wall_bytes(QUOTES))
    os.chmod(wall, 0o640)
    os.symlink("../shared/quorv.dat", os.path.join(node, "quorv.dat"))

    door = PtyCaller(node, run_dir)
    try:
        check(door.wait_for(line.QUESTION), "caller reaches the question")
        check(wait_until(lambda: os.path.exists(os.path.join(run_dir, "node1.sock")), 5.0), "door serves its console")
        PANE.start(f"{SYSOP}; echo quorvsysop-ended; sleep 60", 80, 26,
                   {"QUORV_RUN_DIR": run_dir, "LANG": "C.UTF-8", "TERM": "xterm"})
        seen, text = wait_pane(r"Joe Caller")
        check(seen and "Would you like" in text, "quorvsysop attaches to the node", text)
        door.received.clear()

        PANE.keys("Home")
        seen, text = wait_pane(r"\[ALT\]\+\[W\] Wall")
        check(seen and "[F9] Quit Door" in text, "the door's legend on the console shows Alt-W", text)
        PANE.keys("Home")
        seen, text = wait_pane(r"Time Left")
        check(seen and "[ALT]+[W]" not in text, "with the normal status line the key is not shown", text)

        PANE.keys("M-w")
        seen, text = wait_pane(r"The wall")
        check(seen and "delta stays" in text and "bravo goes" in text, "Alt-W opens the wall over the door's screen",
              text)
        check("Joe Caller" in text, "the status line stays in sight under the list", text)

        PANE.keys("Up", "Up", "DC")
        seen, text = wait_pane(r"Remove line 12 from the wall\? \(Y/N\)")
        check(seen, "Del on line 12 asks first", text)
        PANE.type("y")
        seen, text = wait_pane(r"Removed line 12: bravo goes")
        check(seen, "Y removes the chosen quote and says so", text)
        with open(wall, "rb") as f:
            check(f.read() == wall_bytes(["alpha stays", "charlie stays", "delta stays"]),
                  "the shared file lost that quote alone, the older ones moved down")
        check(os.path.islink(os.path.join(node, "quorv.dat")), "the node's link is still a link")
        check(stat.S_IMODE(os.stat(wall).st_mode) == 0o640, "the wall keeps its mode")
        removal = os.path.join(shared, "quorv.dat.history")
        recorded = open(removal, encoding="utf-8").read() if os.path.exists(removal) else ""
        check(f"\tbravo goes\tby={getpass.getuser()}\tline=12\t" in recorded and recorded.startswith("removed\t"),
              "the removal is recorded in the history beside the shared wall", recorded)

        PANE.type("r")
        seen, text = wait_pane(r"Put the quote removed last back")
        check(seen, "R asks first", text)
        PANE.type("y")
        seen, text = wait_pane(r"Restored to line 12: bravo goes")
        check(seen, "Y restores it and says where", text)
        with open(wall, "rb") as f:
            check(f.read() == wall_bytes(QUOTES), "the shared file is as it was")
        check("\nrestored\t" in open(removal, encoding="utf-8").read(), "the restore is recorded")
        check(re.search(r"\u255a\u2550 author unknown \u2550", text) is not None,
              "the frame says a quote from before the history has no known author", text)

        # A: the sysop's own quote, typed under the list, posted as the door's quorv.cfg names them.
        PANE.type("a")
        seen, text = wait_pane(r"Add: ")
        check(seen, "A asks for the quote", text)
        PANE.type("from the sysop")
        PANE.keys("Enter")
        seen, text = wait_pane(r"Added as line 14: from the sysop")
        check(seen, "Enter posts it and says so", text)
        check(re.search(r"\u255a\u2550 Sam Sysop, Test BBS, \d{4}-\d\d-\d\d \d\d:\d\d UTC", text) is not None,
              "the frame names the sysop as the new quote's author", text)
        with open(wall, "rb") as f:
            check(f.read() == wall_bytes(QUOTES + ["from the sysop"]), "the quote is the wall's newest")

        PANE.keys("Escape")
        seen, text = PANE.wait_for(lambda t: "The wall" not in t and "Would you like" in t, 10, 0.1)
        check(seen and "Joe Caller" in text, "Esc closes the list and the door's screen is back", text)
        caller_saw_nothing_of_it(door, "the overlay")
        check(door.door.poll() is None, "the door kept running")

        # The keys went to the overlay, not to the door: the caller's question still waits
        # for its answer, and answers as always.
        door.send(b"n")
        check(door.wait_for(b"NO", 10), "the door still takes the caller's answer")
        try:
            code = door.door.wait(10)
        except subprocess.TimeoutExpired:
            code = None
        check(code == 0, "the door ends normally", str(code))
    finally:
        if door.door.poll() is None:
            door.door.kill()
        PANE.stop()
    return 1 if failures else 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    finally:
        PANE.stop()
