#!/usr/bin/env python3
"""The sysop's console for a door started as a Linux BBS starts it: the caller on a pty as
the door's standard input and output, quorvsysop attached from a tmux pane.

  sysop_console.py BUILD_DIR WORK_DIR

Prints "ok: ..." or "FAIL: ..." lines and exits 1 when anything failed.
"""

import os
import pty
import re
import socket
import stat
import subprocess
import sys
import time
import tty

HERE = os.path.dirname(os.path.abspath(__file__))
sys.dont_write_bytecode = True
sys.path.insert(0, HERE)
import caller as line  # noqa: E402
from tmux import Tmux, wait_until  # noqa: E402

BIN, WORK = sys.argv[1], sys.argv[2]
DOOR = os.path.join(BIN, "app", "quorvdoor")
SYSOP = os.path.join(BIN, "sysop", "quorvsysop")
SYSOP_PANE = Tmux("quorv_console")
failures = 0


def check(condition, what, detail=""):
    global failures
    if condition:
        print("ok: " + what)
    else:
        failures += 1
        print("FAIL: " + what + ((": " + detail) if detail else ""))
    return condition


class PtyCaller(line.PtyLine):
    """The caller's side of the pty the door has as standard input and output."""

    def __init__(self, node, run_dir):
        master, slave = pty.openpty()
        tty.setraw(slave)
        env = dict(os.environ, QUORV_COM1="stdio", QUORV_RUN_DIR=run_dir, LANG="C.UTF-8")
        self.door = subprocess.Popen([DOOR, os.path.join(node, "quorv.cfg")], cwd=node, stdin=slave, stdout=slave,
                                     stderr=subprocess.PIPE, env=env, start_new_session=True)
        os.close(slave)
        super().__init__(master)

    def wait_for(self, pattern, timeout=10):
        return super().wait_for(pattern, timeout)


def wait_pane(pattern, seconds=10):
    return SYSOP_PANE.wait_for(lambda text: re.search(pattern, text), seconds, 0.1)


def attach(run_dir, environment=None):
    """quorvsysop on a fresh terminal; the pane stays after it ends, saying so."""
    SYSOP_PANE.stop()
    settings = {"QUORV_RUN_DIR": run_dir, "LANG": "C.UTF-8", "TERM": "xterm"}
    settings.update(environment or {})
    SYSOP_PANE.start(f"{SYSOP}; echo quorvsysop-ended; sleep 60", 80, 26, settings)


def time_left(text):
    found = re.search(r"Time Left :\s*(\d+)", text)
    return int(found.group(1)) if found else None


HELLO_CONSOLE = b"\x01\x00\x06QVSC\x01\x02"  # hello, protocol version 1, as a console

# Run as another user: connects to the socket, says hello as a console and prints how many
# bytes the door sent before it closed the connection (or "open" when it kept it).
OTHER_USER_CLIENT = r"""
import socket, sys
s = socket.socket(socket.AF_UNIX)
s.connect(sys.argv[1])
s.settimeout(3)
got = b""
try:
    s.sendall(bytes.fromhex(sys.argv[2]))
    while True:
        data = s.recv(4096)
        if not data:
            break
        got += data
    print("closed %d" % len(got))
except socket.timeout:
    print("open %d" % len(got))
except (BrokenPipeError, ConnectionResetError):
    print("closed %d" % len(got))
"""


def root_only_security(work, run_dir, sock):
    """As root: a run folder of another owner is refused (the door runs headless and says
    why on its stderr, the caller is not told), and a client of another uid is turned away by
    the door even when the rights on the folder and socket would let it in."""
    if os.geteuid() != 0:
        print("SKIP: a folder of another owner and a client of another uid need root")
        return
    node = os.path.join(work, "node-foreign")
    line.write_node(node, name="Joe Caller", minutes=60)
    foreign = os.path.join(work, "foreign")
    os.makedirs(foreign)
    os.chmod(foreign, 0o700)
    os.chown(foreign, 65534, 65534)
    other = line.Door(node, "listen:127.0.0.1:0", environment={"QUORV_RUN_DIR": foreign})
    try:
        caller = line.Caller.dial(other.listening_port())
        seen = caller.take_until(line.QUESTION, 10)
        check(line.QUESTION in seen, "door with a run folder of another owner serves its caller")
        check(os.listdir(foreign) == [], "run folder of another owner is refused (no socket in it)",
              str(os.listdir(foreign)))
        check(b"console" not in seen, "caller is not told about the console")
        caller.close()
    finally:
        other.process.terminate()
        other.wait(10)
        other.stop()
    check("belongs to another user (uid 65534)" in other.stderr(), "the refusal is said on stderr",
          other.stderr())

    setpriv = subprocess.run(["sh", "-c", "command -v setpriv"], capture_output=True, text=True).stdout.strip()
    if not setpriv:
        print("SKIP: a client of another uid: setpriv is not available")
        return
    # Open the way up as a careless chmod would: only the peer's credentials still stand.
    opened = [os.path.dirname(work), work, run_dir]
    modes = [stat.S_IMODE(os.stat(d).st_mode) for d in opened]
    for d, mode in zip(opened, modes):
        os.chmod(d, mode | 0o011)
    os.chmod(sock, 0o666)
    try:
        result = subprocess.run([setpriv, "--reuid=nobody", "--regid=nogroup", "--clear-groups", sys.executable,
                                 "-c", OTHER_USER_CLIENT, sock, HELLO_CONSOLE.hex()],
                                capture_output=True, text=True, timeout=20)
    finally:
        os.chmod(sock, 0o600)
        for d, mode in zip(opened, modes):
            os.chmod(d, mode)
    check(result.stdout.strip() == "closed 0", "a client of another uid is closed with nothing sent",
          result.stdout + result.stderr)


def main():
    os.makedirs(WORK, exist_ok=True)
    node = os.path.join(WORK, "node")
    run_dir = os.path.join(WORK, "run")
    line.write_node(node, name="Joe Caller", minutes=60)

    # A folder anyone may write to is refused: the door serves its caller with no console.
    loose = os.path.join(WORK, "loose")
    os.makedirs(loose)
    os.chmod(loose, 0o777)
    refused = PtyCaller(node, loose)
    check(refused.wait_for(line.QUESTION), "door with a loose run folder reaches the question")
    check(os.listdir(loose) == [], "loose run folder is refused (no socket in it)", str(os.listdir(loose)))
    refused.door.terminate()
    check(refused.door.wait(10) == 0, "door with a refused console ends cleanly")
    check(b"console" not in refused.received, "caller is not told about the console")

    door = PtyCaller(node, run_dir)
    check(door.wait_for(line.QUESTION), "caller reaches the question")
    sock = os.path.join(run_dir, "node1.sock")
    # The socket opens at the door's first look outside once it knows its node, which may
    # come a moment after the question reached the caller.
    check(wait_until(lambda: os.path.exists(sock), 5.0), "door serves node1.sock")
    check(stat.S_IMODE(os.stat(run_dir).st_mode) == 0o700, "run folder is 0700")
    check(stat.S_IMODE(os.stat(sock).st_mode) == 0o600, "socket is 0600")

    root_only_security(WORK, run_dir, sock)

    # A console that never reads attaches first, so it controls and quorvsysop only watches:
    # the watcher stays attached, the door and caller are unharmed, a later attach finds it.
    deaf_first = socket.socket(socket.AF_UNIX)
    deaf_first.connect(sock)
    deaf_first.sendall(HELLO_CONSOLE)
    time.sleep(0.3)
    attach(run_dir)
    seen, text = wait_pane(r"Watching")
    check(seen and "Joe Caller" in text, "behind a console that never reads, quorvsysop attaches as a watcher", text)
    door.received.clear()
    time.sleep(1)
    text = SYSOP_PANE.capture()
    check("Watching" in text and "quorvsysop-ended" not in text and door.door.poll() is None,
          "the watcher stays attached and the door runs", text)
    door.listen(0.2)
    check(b"console" not in door.received and b"Watching" not in door.received, "caller is not disturbed",
          repr(door.received[:200]))
    SYSOP_PANE.keys("C-]")
    seen, text = wait_pane(r"quorvsysop-ended")
    check(seen and "detached" in text and door.door.poll() is None, "the watcher detaches; the door keeps running",
          text)
    deaf_first.close()
    time.sleep(0.3)

    attach(run_dir)
    seen, text = wait_pane(r"Joe Caller")
    check(seen and line.QUESTION.decode() in text, "console shows the wall, question and caller's name", text)
    # Hostile neighbours: a console speaking garbage, one that never reads (a watcher).
    garbage = socket.socket(socket.AF_UNIX)
    garbage.connect(sock)
    garbage.sendall(b"\xff\x00\x10garbage" * 100)
    deaf = socket.socket(socket.AF_UNIX)
    deaf.connect(sock)
    deaf.sendall(HELLO_CONSOLE)
    time.sleep(0.5)
    before = time_left(text)
    SYSOP_PANE.keys("F7")
    seen, text = wait_pane(r"Time Left :\s*%d" % ((before or 0) + 5))
    check(seen, "F7 on the console gives the caller five minutes", "%s -> %s" % (before, time_left(text)))

    SYSOP_PANE.keys("F10")
    check(door.wait_for(b"Chat Mode"), "F10 on the console opens the chat for the caller")
    time.sleep(0.5)
    SYSOP_PANE.type("hello caller")
    check(door.wait_for(b"hello caller"), "sysop's typing on the console reaches the caller")
    door.send(b"hi sysop")
    seen, text = wait_pane(r"hi sysop")
    check(seen, "caller's typing shows on the console", text)
    SYSOP_PANE.keys("Escape")
    time.sleep(1)
    seen, text = wait_pane(r"Time Left")
    check("Chat Mode" not in text, "Esc ends the chat", text)

    SYSOP_PANE.keys("C-]")
    seen, text = wait_pane(r"quorvsysop-ended")
    check(seen and door.door.poll() is None, "Ctrl-] detaches and the door keeps running", text)

    # Alt-D: the shell runs in the console's terminal, the door waits, then both repaint.
    marker = os.path.join(WORK, "shell-ran")
    script = os.path.join(WORK, "shell.sh")
    with open(script, "w") as f:
        f.write("#!/bin/sh\necho ran > %s\n" % marker)
    os.chmod(script, 0o755)
    attach(run_dir, {"COMSPEC": script})
    seen, text = wait_pane(r"Would you like")
    check(seen, "second attach sees the question", text)
    door.received.clear()
    SYSOP_PANE.keys("M-d")
    wait_until(lambda: os.path.exists(marker), 10, 0.1)
    check(os.path.exists(marker), "Alt-D runs COMSPEC in the console's pane")
    check(door.wait_for(b"Would you like", 10), "caller's screen is repainted after the shell")
    seen, text = wait_pane(r"Would you like")
    check(seen and "Joe Caller" in text, "console's screen is repainted after the shell", text)

    SYSOP_PANE.keys("F9")
    try:
        code = door.door.wait(10)
    except subprocess.TimeoutExpired:
        code = None
        door.door.kill()
    check(code == 0, "F9 on the console ends the door with exit code 0", str(code))
    check(not os.path.exists(sock), "socket is gone after the door ends")
    SYSOP_PANE.stop()
    garbage.close()
    deaf.close()
    return 1 if failures else 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    finally:
        SYSOP_PANE.stop()
