#!/usr/bin/env python3
"""Many whole sessions of quorvdoor one after another over TCP, each a real door process.

  soak.py DIR [--sessions N]

Odd sessions answer "y" and leave a quote, even ones answer "n". Checks that every session
exits 0, that quorv.dat stays 14 CR LF lines ending in the latest quote, that the door of the
last session holds as many descriptors and as much peak memory at the question as the door of
the first (no growth across sessions: nothing the door keeps between runs, such as the quote
file or its lock, may leak), and that no process of the test is left. Prints ok/FAIL lines.
"""

import argparse
import os
import signal
import sys
import time

sys.dont_write_bytecode = True  # no __pycache__ left in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import caller as quorv  # noqa: E402
import hostile  # noqa: E402

# Peak memory may differ a little from run to run (the kernel's page accounting).
MEMORY_TOLERANCE_KB = 256


def one_session(directory, number):
    """Plays session number; returns (exit code, descriptors and VmHWM kB at the question)."""
    door = quorv.Door(directory, "listen:127.0.0.1:0,raw")
    try:
        line = quorv.Caller.dial(door.listening_port())
        if not line.take_until(quorv.QUESTION).endswith(quorv.QUESTION):
            raise quorv.Failure(f"session {number}: no question")
        line.quiet(0.02)  # the door settles into its wait
        fds = hostile.open_fds(door.process.pid)
        memory = hostile.memory_kb(door.process.pid)
        if number % 2:
            line.send(b"y")
            line.take_until(quorv.RULER)
            line.send(b"soak quote %d\r" % number)
        else:
            line.send(b"n")
        if line.rest(5.0) is None:
            raise quorv.Failure(f"session {number}: the door did not close the line")
        line.close()
        return door.wait(5), fds, memory[0] if memory else None
    finally:
        door.stop()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("dir")
    parser.add_argument("--sessions", type=int, default=100)
    args = parser.parse_args()
    directory = os.path.abspath(args.dir)
    report = quorv.Report()
    signal.signal(signal.SIGALRM, lambda *_: (_ for _ in ()).throw(quorv.Failure("a session hung")))
    started = time.monotonic()
    first = last = None
    bad = []
    last_quote = None
    try:
        for number in range(1, args.sessions + 1):
            signal.alarm(30)
            code, fds, hwm = one_session(directory, number)
            signal.alarm(0)
            if code != 0:
                bad.append((number, code))
            if number % 2:
                last_quote = b"soak quote %d" % number
            if first is None:
                first = (fds, hwm)
            last = (fds, hwm)
            if number % 100 == 0:
                print(f"   ({number} sessions, {time.monotonic() - started:.0f} s: "
                      f"{fds} descriptors, VmHWM {hwm} kB at the question)", flush=True)
    except (quorv.Failure, OSError) as error:
        report.fail(f"soak: {error}")
    print(f"   (soak: {args.sessions} sessions in {time.monotonic() - started:.1f} s; first session "
          f"{first[0] if first else '?'} descriptors, VmHWM {first[1] if first else '?'} kB; last "
          f"{last[0] if last else '?'} descriptors, VmHWM {last[1] if last else '?'} kB)", flush=True)
    report.check(not bad, f"soak: every session exits 0", f"sessions with other exits: {bad[:10]}")
    with open(os.path.join(directory, "quorv.dat"), "rb") as f:
        wall = f.read()
    lines = wall.split(b"\r\n")
    report.check(len(lines) == quorv.QUOTE_COUNT + 1 and lines[-1] == b"",
                 "soak: quorv.dat stays 14 CR LF lines", f"{len(lines) - 1} lines")
    report.check(last_quote is not None and lines[-2] == last_quote,
                 "soak: the last quote saved is the newest line", f"{lines[-2:]!r}")
    if first and last:
        report.check(first[0] == last[0], "soak: the door holds as many descriptors in the last session as in the first",
                     f"{first[0]} then {last[0]}")
        report.check(first[1] is not None and last[1] is not None and abs(last[1] - first[1]) <= MEMORY_TOLERANCE_KB,
                     "soak: the door's peak memory at the question is the same in the last session as in the first",
                     f"{first[1]} kB then {last[1]} kB")
    leftovers = [pid for pid in hostile.processes_under(directory) if pid != os.getpid()]
    report.check(not leftovers, "soak: no process of the test is left", f"pids {leftovers}")
    return 1 if report.failures else 0


if __name__ == "__main__":
    sys.exit(main())
