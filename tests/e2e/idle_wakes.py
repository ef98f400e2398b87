#!/usr/bin/env python3
"""A door waiting at the question wakes only to look at its clock: every wake in a window
where nothing arrives is one sleep, with no read of the caller's line or the sysop's keys
(a hundred nodes waking every few seconds must not cost a read each per key test). The
system calls are counted with strace; the answer typed afterwards is still taken.

Usage: idle_wakes.py remote|local SECONDS   (QUORV_BIN: the build directory)
"""

import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True
import caller as quorv  # noqa: E402

SKIPPED = 77  # the exit code the test runner counts as a skip

# Calls that read or look for input. Any of them in a quiet window is a wasted wake.
LOOKS = ("read", "recvfrom", "recvmsg", "poll", "sched_yield")


def count_calls(pid, seconds):
    """The door's system calls over the window: {name: count}."""
    trace = subprocess.Popen(["strace", "-c", "-q", "-p", str(pid)], stderr=subprocess.PIPE, text=True)
    time.sleep(seconds)
    trace.send_signal(2)
    try:
        report = trace.communicate(timeout=10)[1]
    except subprocess.TimeoutExpired:
        trace.kill()
        report = trace.communicate()[1]
    if "ptrace" in report or "Operation not permitted" in report:
        # A machine that forbids tracing another process cannot count the calls.
        print(f"SKIP: strace cannot attach here: {report.strip()}")
        sys.exit(SKIPPED)
    calls = {}
    for line in report.splitlines():
        fields = line.split()
        # "% time seconds usecs/call calls [errors] syscall"
        if len(fields) >= 5 and fields[0][0].isdigit() and fields[-1] != "total":
            calls[fields[-1]] = int(fields[3])
    return calls


def private_console(work):
    """A console folder of the test's own: a console another test lists nodes with (they run
    side by side) must not knock on this door in the window."""
    return {"QUORV_RUN_DIR": os.path.join(work, "run")}


def check(calls, what):
    sleeps = calls.get("ppoll", 0)
    looks = {name: calls[name] for name in LOOKS if calls.get(name)}
    if sleeps == 0:
        print(f"FAIL: {what}: the door never slept in the window ({calls})")
        return False
    if looks:
        print(f"FAIL: {what}: {sleeps} wakes with nothing come read or looked again: {looks}")
        return False
    print(f"ok: {what}: {sleeps} sleeps and nothing else")
    return True


def remote(seconds, work):
    node = os.path.join(work, "node")
    quorv.write_node(node)
    door = quorv.Door(node, "listen:127.0.0.1:0,raw", environment=private_console(work))
    try:
        line = quorv.Caller.dial(door.listening_port())
        line.take_until(quorv.QUESTION)
        time.sleep(0.3)  # past the question's own spin
        passed = check(count_calls(door.process.pid, seconds), "a remote caller at the question")
        line.send(b"n")
        if door.wait(5) != 0:
            print("FAIL: after the quiet window the door did not take the caller's answer")
            passed = False
        return passed
    finally:
        door.stop()


def local(seconds, work):
    with open(os.path.join(work, "quorv.cfg"), "w") as cfg:
        cfg.write(f"GAP\r\n{work}\r\nBench BBS\r\nSysop\r\n0\r\n")
    log = os.path.join(work, "door.log")
    env = dict(os.environ, QUORV_SCREEN="none", QUORV_LOG=log, **private_console(work))
    door = subprocess.Popen([quorv.door_program(), "quorv.cfg", "/L"], cwd=work, env=env, stdin=subprocess.PIPE,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        door.stdin.write(b"Idle Caller\n")
        door.stdin.flush()
        def logged_on():
            return os.path.exists(log) and b" start version=" in open(log, "rb").read()
        if not quorv.wait_until(logged_on, 10):
            print("FAIL: the local logon's session did not begin")
            return False
        time.sleep(1.5)  # at the question, past its own spin
        passed = check(count_calls(door.pid, seconds), "a local logon at the question, keys on a pipe")
        door.stdin.write(b"n")
        door.stdin.flush()
        if door.wait(5) != 0:
            print("FAIL: after the quiet window the door did not take the sysop's answer")
            passed = False
        return passed
    finally:
        if door.poll() is None:
            door.kill()
            door.wait()


if __name__ == "__main__":
    mode, window = sys.argv[1], float(sys.argv[2])
    work = tempfile.mkdtemp(prefix="quorv_idle.")
    try:
        passed = {"remote": remote, "local": local}[mode](window, work)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    sys.exit(0 if passed else 1)
