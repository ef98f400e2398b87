#!/usr/bin/env python3
"""Ends a caller does not choose, at every stage of a session, for the end-to-end tests.

  faults.py ACTION STAGE DIR [--what TEXT]
      ACTION: hangup (the caller drops the line), sighup (the BBS hangs up), sigterm (the BBS
              stops the door)
      STAGE:  dialling (signals only: the door waits for its caller, none has come yet),
              wall (the caller has read the first 100 bytes), question (the whole wall is
              there and the door has slept at the question for a while), quote (the caller
              is typing a quote)
  faults.py stall CASE DIR [--what TEXT]
      a line the door cannot send on, or cannot stop reading from, and how it must end:
      xoff-sigterm (the caller sent XOFF while the wall was coming; SIGTERM), deaf-sigterm (a
      caller who types but never reads, so the door's output backs up; SIGTERM),
      flood-sigterm (a caller flooding the quote prompt; SIGTERM), xoff-no-time (XOFF, and
      the caller had no minutes left: the time limit ends the wait at once), xoff-time-limit
      (XOFF with one minute allowed: the door ends at the minute, a real-time minute run),
      unwired (the drop file names COM1 and nothing is wired to it: carrier loss at once),
      connect-sigterm (connect: to a listener that never answers; SIGTERM)
  faults.py tmux pane|shell|chat DIR [--what TEXT]
      the door runs on a terminal (tmux) with a screen and a remote caller at the question;
      the sysop's terminal goes away (the tmux server is killed): "pane", the door is the
      pane's process and gets SIGHUP; "shell", a shell around it keeps the hang-up to itself,
      so the door only sees its terminal end (the shell records its exit code)

Every case checks: the door ends within a second of the fault with exit 0; the exit
procedure ran once (a caller still connected gets exactly one colour reset, light grey on
black, after what it had, then the end of the line; a hung-up line gets nothing more; the
screen's status rows are blank); no process of the test is left; and the quote file is as it
was. Prints ok/FAIL lines and exits 1 when anything failed.
"""

import argparse
import contextlib
import fcntl
import os
import shutil
import signal
import socket
import struct
import subprocess
import sys
import termios
import time

sys.dont_write_bytecode = True  # no __pycache__ left in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import caller as quorv  # noqa: E402
import hostile  # noqa: E402
from tmux import Tmux, wait_until  # noqa: E402

END_WITHIN = 1.0
F_GETPIPE_SZ = getattr(fcntl, "F_GETPIPE_SZ", 1032)  # Linux's, named by Python from 3.10
TYPED = b"half a quo"
# At the question the door has nothing to do: it sleeps until its next deadline, seconds
# away. The fault comes in the middle of such a sleep and must still end the door at once.
IDLE_BEFORE_FAULT = 1.5


def expected_stream(stage):
    """Everything the door sends up to the stage, as the caller must see it."""
    stream = quorv.Stream()
    quorv.wall(stream, [b"old quote %d" % k for k in range(1, quorv.QUOTE_COUNT + 1)])
    if stage == "quote":
        quorv.yes_prompt(stream)
        quorv.echo(stream, TYPED)
    return bytes(stream.data)


def check_ending(report, what, received, full, action):
    """What reached the caller: a prefix of the session's bytes and, only when the door still
    had the line (SIGTERM), exactly one colour reset after it."""
    if action == "sigterm":
        ok = received.endswith(quorv.RESET) and full.startswith(received[:-len(quorv.RESET)])
        report.check(ok, f"{what}: the caller gets what the door had sent and exactly one colour reset, then the end",
                     quorv.difference(received, full + quorv.RESET) if not ok else "")
    else:
        report.check(full.startswith(received),
                     f"{what}: the caller gets the session's bytes so far and nothing more after the hang-up",
                     quorv.difference(received, full) if not full.startswith(received) else "")


def check_after(report, door, directory, before, what, action, stage):
    rows = door.screen().split("\n")
    report.check(len(rows) >= 25 and rows[23].strip() == "" and rows[24].strip() == "",
                 f"{what}: the exit procedure cleared the status rows", f"{rows[23:25]!r}")
    if action in ("hangup", "sighup") and stage != "dialling":
        quorv.expect_carrier_loss_on_screen(report, door, what)
    report.check(hostile.read_wall_file(os.path.join(directory, "quorv.dat")) == before,
                 f"{what}: quorv.dat is unchanged")
    leftovers = [pid for pid in hostile.processes_under(directory) if pid != os.getpid()]
    report.check(not leftovers, f"{what}: no process is left", f"pids {leftovers}")


def timed_exit(report, door, since, what):
    code = door.wait(5)
    took = time.monotonic() - since
    if code is None:
        report.fail(f"{what}: the door is still running 5 s after the fault")
        return
    report.check(code == 0, f"{what}: the door exits 0", f"exit code {code}, stderr {door.stderr()!r}")
    report.check(took <= END_WITHIN, f"{what}: the door is gone within {END_WITHIN:g} s",
                 f"it took {took:.3f} s")
    print(f"   ({what}: gone {took * 1000:.0f} ms after the fault)", flush=True)


def scenario_stage(args):
    report = quorv.Report()
    hostile.full_wall(args.dir)
    before = hostile.read_wall_file(os.path.join(args.dir, "quorv.dat"))
    door = quorv.Door(args.dir, "listen:127.0.0.1:0,raw")
    line = None
    try:
        if args.stage == "dialling":
            door.listening_port()
            if args.action == "hangup":
                raise SystemExit("a caller who never dialled cannot hang up")
            since = time.monotonic()
            door.process.send_signal(signal.SIGHUP if args.action == "sighup" else signal.SIGTERM)
            timed_exit(report, door, since, args.what)
            # No session had begun: the door stops before its start-up, with nothing to undo.
            report.check(not os.path.exists(os.path.join(args.dir, "screen.txt")),
                         f"{args.what}: the door stopped before its session began (no screen)")
            report.check(hostile.read_wall_file(os.path.join(args.dir, "quorv.dat")) == before,
                         f"{args.what}: quorv.dat is unchanged")
            return report
        line = quorv.Caller.dial(door.listening_port())
        full = expected_stream(args.stage)
        if args.stage == "wall":
            got = line.take(100)
        elif args.stage == "question":
            got = line.take_until(quorv.QUESTION)
            time.sleep(IDLE_BEFORE_FAULT)
        else:
            got = line.take_until(quorv.QUESTION)
            line.send(b"y")
            got += line.take(len(full) - len(got) - len(TYPED))
            line.send(TYPED)
            got += line.take(len(full) - len(got))
        report.check(full.startswith(got) and got, f"{args.what}: the session has reached the stage",
                     quorv.difference(got, full) if not full.startswith(got) else "nothing came")
        since = time.monotonic()
        if args.action == "hangup":
            line.close()
            line = None
        else:
            door.process.send_signal(signal.SIGHUP if args.action == "sighup" else signal.SIGTERM)
        timed_exit(report, door, since, args.what)
        if line is not None:
            rest = line.rest(2.0)
            report.check(rest is not None, f"{args.what}: the door closed the line at its end")
            check_ending(report, args.what, got + (rest or b""), full, args.action)
            line.close()
        check_after(report, door, args.dir, before, args.what, args.action, args.stage)
    finally:
        door.stop()
    return report


XOFF = b"\x13"


def wall_unchanged(report, door, args, before):
    report.check(hostile.read_wall_file(os.path.join(args.dir, "quorv.dat")) == before,
                 f"{args.what}: quorv.dat is unchanged")


def rows_cleared_wall_unchanged(report, door, args, before):
    rows = door.screen().split("\n")
    report.check(len(rows) >= 25 and rows[23].strip() == "" and rows[24].strip() == "",
                 f"{args.what}: the exit procedure cleared the status rows", f"{rows[23:25]!r}")
    wall_unchanged(report, door, args, before)


def no_session_began(report, door, args, before):
    report.check(not os.path.exists(os.path.join(args.dir, "screen.txt")),
                 f"{args.what}: the door stopped before its session began (no screen)")


@contextlib.contextmanager
def stalled_on_socket(args, report):
    """A caller on a listening line brings the door into the case's stall: XOFF while the wall
    comes, or a flood at the quote prompt."""
    door = quorv.Door(args.dir, "listen:127.0.0.1:0,raw")
    sock = None
    try:
        sock = socket.create_connection(("127.0.0.1", door.listening_port()), timeout=5)
        if args.stage.startswith("xoff"):
            sock.sendall(XOFF)
        else:
            drain = hostile.Drain(sock)
            drain.start()
            report.check(drain.wait_for(quorv.QUESTION), f"{args.what}: the wall reaches the question")
            sock.sendall(b"y")
            flooding = hostile.threading.Thread(target=hostile.send_flood, daemon=True,
                                                args=(sock, hostile.printable_flood(64 * 1024 * 1024, 7)))
            flooding.start()
            time.sleep(1.0)
        yield door
    finally:
        if sock:
            sock.close()
        door.stop()


@contextlib.contextmanager
def stalled_connecting(args, report):
    """connect: to a listener with a full queue: a further connect is never answered."""
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(0)
    first = socket.create_connection(listener.getsockname(), timeout=2)
    door = quorv.Door(args.dir, "connect:127.0.0.1:%d,raw" % listener.getsockname()[1])
    try:
        yield door
    finally:
        door.stop()
        first.close()
        listener.close()


@contextlib.contextmanager
def stalled_deaf(args, report):
    """The caller on the door's standard input and output (as a BBS starts a door), typing a
    quote that never ends and reading nothing: the echo fills the pipe and the door waits to
    send."""
    env = {k: v for k, v in os.environ.items() if not k.startswith("QUORV_COM")}
    env.update(QUORV_COM1="stdio", QUORV_SCREEN="none", QUORV_SCREEN_DUMP=os.path.join(args.dir, "screen.txt"))
    stderr_path = os.path.join(args.dir, "stderr")
    with open(stderr_path, "wb") as err:
        process = subprocess.Popen([quorv.door_program(), "quorv.cfg"], cwd=args.dir, env=env,
                                   stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=err)
    door = quorv.Door.__new__(quorv.Door)  # seen through Door's helpers
    door.directory = args.dir
    door.stderr_path = stderr_path
    door.process = process

    # The caller reads up to the question, answers, then types on and never reads again.
    output = process.stdout.fileno()
    capacity = fcntl.fcntl(output, F_GETPIPE_SZ)

    def unread():
        return struct.unpack("i", fcntl.ioctl(output, termios.FIONREAD, b"\0\0\0\0"))[0]
    # Held: the echo has filled the pipe and the door can send no more: what waits unread stops
    # growing while the caller types on. (The door's writes are pieces of its buffer, so a pipe
    # it can no longer write to may stop short of its capacity by less than a piece.)
    last = {"unread": -1, "since": time.monotonic()}

    def stopped_growing():
        now, waiting = time.monotonic(), unread()
        if waiting != last["unread"]:
            last.update(unread=waiting, since=now)
        return waiting >= capacity // 2 and now - last["since"] >= 0.5
    door.held = lambda: wait_until(stopped_growing, 10, 0.02)
    seen = quorv.Line(output, lambda size: os.read(output, size)).take_until(quorv.QUESTION)
    report.check(quorv.QUESTION in seen, f"{args.what}: the wall reaches the question")

    def type_forever():
        try:
            process.stdin.write(b"y")
            while True:
                process.stdin.write(b"k" * 4096)
                process.stdin.flush()
        except (BrokenPipeError, ValueError, OSError):
            pass

    hostile.threading.Thread(target=type_forever, daemon=True).start()
    try:
        yield door
    finally:
        door.stop()
        process.stdout.close()


# The stalls SIGTERM must end: how the door is brought into each, how long it is left there
# first (None: until the stall says the door is held; the deaf caller's once the echo has
# filled the pipe), what the stall is, and what is checked after the end.
SIGTERM_STALLS = {
    "xoff-sigterm": (stalled_on_socket, 1.0, "the door is held in the stall", rows_cleared_wall_unchanged),
    "flood-sigterm": (stalled_on_socket, 1.0, "the door is held in the stall", rows_cleared_wall_unchanged),
    "deaf-sigterm": (stalled_deaf, None, "the door is held by the full line", wall_unchanged),
    "connect-sigterm": (stalled_connecting, 1.0, "the door is still connecting", no_session_began),
}


def scenario_stall(args):
    report = quorv.Report()
    hostile.full_wall(args.dir)
    before = hostile.read_wall_file(os.path.join(args.dir, "quorv.dat"))
    if args.stage in SIGTERM_STALLS:
        stall, held_for, held, after = SIGTERM_STALLS[args.stage]
        with stall(args, report) as door:
            if held_for is None:
                report.check(door.held(), f"{args.what}: the caller's pipe fills up with the echo")
            else:
                time.sleep(held_for)
            report.check(door.process.poll() is None, f"{args.what}: {held}",
                         f"exit code {door.process.returncode}, screen {door.screen()!r}")
            since = time.monotonic()
            door.process.send_signal(signal.SIGTERM)
            timed_exit(report, door, since, args.what)
            after(report, door, args, before)
        return report
    if args.stage == "unwired":
        door = quorv.Door(args.dir, "")
        timed_exit(report, door, door.started, args.what)
        quorv.expect_carrier_loss_on_screen(report, door, args.what)
        wall_unchanged(report, door, args, before)
        door.stop()
        return report
    # XOFF and the time limit: the door ends by itself at the limit.
    quorv.write_node(args.dir, minutes=0 if args.stage == "xoff-no-time" else 1)
    limit = 0 if args.stage == "xoff-no-time" else 60
    with stalled_on_socket(args, report) as door:
        code = door.wait(limit + 5)
        took = time.time() - door.started_wall
        report.check(code == 0, f"{args.what}: the door ends by itself with exit 0", f"exit code {code}")
        # The limit, the one-second pause for the message, half a second for the goodbye.
        report.check(limit <= took <= limit + 3, f"{args.what}: the door ends at its time limit",
                     f"it took {took:.1f} s")
        print(f"   ({args.what}: gone {took:.1f} s after the start)", flush=True)
        screen = door.screen()
        report.check("Sorry, your time has expired!" in screen, f"{args.what}: the sysop sees the time limit's message")
        rows_cleared_wall_unchanged(report, door, args, before)
    return report


def door_pids(directory, program):
    return [pid for pid in hostile.processes_under(directory)
            if os.path.realpath(f"/proc/{pid}/exe") == os.path.realpath(program)]


def gone(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] == "Z"
    except OSError:
        return True


def scenario_tmux(args):
    """The door on a terminal with a screen and a caller at the question; the terminal goes
    away. Directly in the pane (tmux hangs it up with SIGHUP), or under a shell that keeps the
    hang-up to itself (the door only sees its terminal end) and records the door's exit code."""
    report = quorv.Report()
    if not shutil.which("tmux"):
        print(f"SKIP: {args.what}: tmux is not installed")
        return report
    hostile.full_wall(args.dir)
    before = hostile.read_wall_file(os.path.join(args.dir, "quorv.dat"))
    program = quorv.door_program()
    door_command = f"cd '{args.dir}' && exec '{program}' quorv.cfg 2> stderr"
    if args.stage == "shell":
        door_command = f"trap '' HUP; ({door_command}); echo $? > '{args.dir}/exit_code'"
    try:
        with Tmux("quorv_faults") as terminal:
            terminal.start(door_command, 80, 26, {"QUORV_COM1": "listen:127.0.0.1:0,raw", "QUORV_SCREEN": "auto",
                                                  "QUORV_SCREEN_DUMP": "screen.txt", "LANG": "C.UTF-8"})
            door = quorv.Door.__new__(quorv.Door)  # the door tmux started, seen through Door's helpers
            door.directory = args.dir
            door.stderr_path = os.path.join(args.dir, "stderr")
            door.process = None
            port = quorv.said_port(door.stderr_path)
            if port is None:
                raise quorv.Failure("the door on tmux did not say where it listens")
            pids = door_pids(args.dir, program)
            report.check(len(pids) == 1, f"{args.what}: one door runs on the terminal", f"pids {pids}")
            line = quorv.Caller.dial(port)
            got = line.take_until(quorv.QUESTION)
            report.check(got.endswith(quorv.QUESTION), f"{args.what}: the caller is at the question")
            if args.stage == "chat":
                # In a split-screen chat nothing is waited for but the sysop's Esc: with the
                # sysop's terminal gone the door must still end.
                terminal.keys("F10")
                got = line.take_until(b" Chat Mode ")
                report.check(got.endswith(b" Chat Mode "), f"{args.what}: the chat is open")
            since = time.monotonic()
            terminal.stop()
            if pids:
                wait_until(lambda: gone(pids[0]), 3, 0.002)
            took = time.monotonic() - since
            report.check(took <= END_WITHIN, f"{args.what}: the door is gone within {END_WITHIN:g} s",
                         f"still running {took:.3f} s after the terminal went")
            print(f"   ({args.what}: gone {took * 1000:.0f} ms after the terminal went)", flush=True)
            if args.stage == "shell":
                code_file = os.path.join(args.dir, "exit_code")

                # The shell creates the file before it writes the code into it.
                def written():
                    return os.path.exists(code_file) and open(code_file).read().endswith("\n")
                wait_until(written, 2, 0.01)
                code = open(code_file).read().strip() if os.path.exists(code_file) else "none"
                report.check(code == "0", f"{args.what}: the door exits 0", f"exit code {code}")
            # The caller is still on the line: the door ends as on SIGTERM, setting the caller's
            # colour back once and leaving the line to the BBS.
            rest = line.rest(2.0)
            if args.stage == "chat" and rest:
                rest = rest[rest.index(quorv.RESET):] if quorv.RESET in rest else rest  # the rest of the chat's rule
            report.check(rest == quorv.RESET, f"{args.what}: the caller gets one colour reset, then the end",
                         "it stayed open" if rest is None else f"{rest!r}")
            line.close()
            check_after(report, door, args.dir, before, args.what, "sigterm", "question")
    finally:
        for pid in door_pids(args.dir, program):
            os.kill(pid, signal.SIGKILL)  # the test's own door, left spinning by a failure
    return report


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("action", choices=["hangup", "sighup", "sigterm", "tmux", "stall"])
    parser.add_argument("stage", choices=["dialling", "wall", "question", "quote", "pane", "shell", "chat",
                                          "xoff-sigterm", "deaf-sigterm", "flood-sigterm", "xoff-no-time",
                                          "xoff-time-limit", "unwired", "connect-sigterm"])
    parser.add_argument("dir")
    parser.add_argument("--what", default="")
    args = parser.parse_args()
    args.dir = os.path.abspath(args.dir)
    args.what = args.what or f"{args.action} {args.stage or ''}".strip()
    play = {"tmux": scenario_tmux, "stall": scenario_stall}.get(args.action, scenario_stage)
    return quorv.run_timed(args.what, 90 if args.stage == "xoff-time-limit" else 25, lambda: play(args))


if __name__ == "__main__":
    sys.exit(main())
