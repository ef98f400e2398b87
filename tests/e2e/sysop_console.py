#!/usr/bin/env python3
"""The sysop's console for a door started as a Linux BBS starts it: the caller on a pty as
the door's standard input and output, quorvsysop attached from a tmux pane.

  sysop_console.py BUILD_DIR WORK_DIR

Prints "ok: ..." or "FAIL: ..." lines and exits 1 when anything failed.
"""

import os
import pty
import re
import signal
import socket
import stat
import struct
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


def attach(run_dir, environment=None, rows=26):
    """quorvsysop on a fresh terminal; the pane stays after it ends, saying so."""
    SYSOP_PANE.stop()
    settings = {"QUORV_RUN_DIR": run_dir, "LANG": "C.UTF-8", "TERM": "xterm"}
    settings.update(environment or {})
    SYSOP_PANE.start(f"{SYSOP}; echo quorvsysop-ended; sleep 60", 80, rows, settings)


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


# A fake door, run as whoever serves it: listens at argv[1] and logs to argv[2] what each
# connection sent; answers a hello with a summary full of terminal controls, asks a console
# to start a shell it never asked for, then says goodbye with more controls.
FAKE_DOOR = r"""
import os, socket, struct, sys, time
path, log = sys.argv[1], sys.argv[2]
def frame(kind, payload):
    return bytes([kind]) + struct.pack(">H", len(payload)) + payload
hello = frame(1, b"QVSC" + bytes([1, 1]))
caller, line = b"\x1b]0;owned\x07Evil", b"\x1b[2J\x1b[31mCOM1"
screen = frame(2, bytes([0, 0, 0, 0, 0]) + struct.pack(">HH", 9, 42) + bytes([len(caller), len(line)]) +
               caller + line + b"\x41\x07" * 2000)
s = socket.socket(socket.AF_UNIX)
s.bind(path)
os.chmod(path, 0o666)
s.listen(8)
s.settimeout(30)
while True:
    try:
        c, _ = s.accept()
    except OSError:
        break
    c.settimeout(2)
    got = b""
    try:
        got = c.recv(64)
    except OSError:
        pass
    with open(log, "a") as f:
        f.write("connection %d\n" % len(got))
    try:
        c.sendall(hello + screen)
        if len(got) >= 9 and got[8] == 2:
            c.sendall(frame(4, b""))
            end = c.recv(64)
            with open(log, "a") as f:
                f.write("answer %s\n" % end[:1].hex())
            time.sleep(0.5)
            c.sendall(frame(6, b"\x1b[2Jgo away"))
            time.sleep(0.5)
    except OSError:
        pass
    c.close()
"""


def fake_door(folder, name, user=None):
    """A fake door serving folder/name (as user, via setpriv, when given); returns (process, log)."""
    log = os.path.join(folder + "-" + name + ".log")
    open(log, "w").close()
    os.chmod(log, 0o666)
    command = [sys.executable, "-c", FAKE_DOOR, os.path.join(folder, name), log]
    if user:
        command = ["setpriv", "--reuid=" + user, "--regid=nogroup", "--clear-groups"] + command
    process = subprocess.Popen(command)
    wait_until(lambda: os.path.exists(os.path.join(folder, name)), 5.0)
    return process, log


def run_sysop(run_dir, *arguments):
    env = dict(os.environ, QUORV_RUN_DIR=run_dir, LANG="C.UTF-8")
    return subprocess.run([SYSOP, *arguments], capture_output=True, env=env, stdin=subprocess.DEVNULL, timeout=30)


def untrusted_doors(work):
    """quorvsysop trusts no folder with loose rights, shows no door's control bytes, starts
    no shell it was not asked for and exits 1 when the door puts it out."""
    loose = os.path.join(work, "client-loose")
    os.makedirs(loose)
    os.chmod(loose, 0o777)
    fake, log = fake_door(loose, "node9.sock")
    result = run_sysop(loose)
    fake.kill()
    check(result.returncode == 1 and b"mode 0777" in result.stderr, "quorvsysop refuses a run folder of mode 0777",
          repr(result.stdout + result.stderr))
    check(open(log).read() == "", "nothing connects to a socket in a refused folder", open(log).read())

    tight = os.path.join(work, "client-fake")
    os.makedirs(tight)
    os.chmod(tight, 0o700)
    first, log1 = fake_door(tight, "node9.sock")
    second, _ = fake_door(tight, "node8.sock")
    result = run_sysop(tight)
    check(result.returncode == 0 and b"Evil" in result.stdout and b"\x1b" not in result.stdout + result.stderr
          and b"\x07" not in result.stdout, "a door's texts are listed with their control bytes replaced",
          repr(result.stdout + result.stderr))
    second.kill()

    marker = os.path.join(work, "unbidden-shell")
    script = os.path.join(work, "unbidden.sh")
    with open(script, "w") as f:
        f.write("#!/bin/sh\necho ran > %s\n" % marker)
    os.chmod(script, 0o755)
    SYSOP_PANE.stop()
    SYSOP_PANE.start(f"{SYSOP} {os.path.join(tight, 'node9.sock')}; echo quorvsysop-exit=$?; sleep 60", 80, 26,
                     {"QUORV_RUN_DIR": tight, "LANG": "C.UTF-8", "TERM": "xterm", "COMSPEC": script})
    seen, text = wait_pane(r"quorvsysop-exit=\d")
    first.kill()
    check(not os.path.exists(marker), "a shell start the sysop did not ask for is refused")
    check("answer 05" in open(log1).read(), "the fake door is told at once that the shell is over", open(log1).read())
    check(seen and "quorvsysop-exit=1" in text and "go away" in text, "put out by the door, quorvsysop exits 1", text)
    SYSOP_PANE.stop()


def door32_stderr_is_the_callers(work):
    """A DOOR32 configuration started without --drop learns from its drop file that the
    terminal and stderr are the caller's: the console's refusal of a loose folder is never
    written there, not even at the end."""
    node = os.path.join(work, "node-door32")
    os.makedirs(node)
    with open(os.path.join(node, "quorv.cfg"), "wb") as f:
        f.write(b"DOOR32\r\n%s\r\nTest BBS\r\nSam Sysop\r\n0\r\n" % node.encode())
    with open(os.path.join(node, "DOOR32.SYS"), "wb") as f:
        f.write(b"2\r\n1\r\n0\r\nTest BBS\r\n1\r\nJoe Caller\r\nJoe\r\n50\r\n30\r\n1\r\n1\r\n")
    loose = os.path.join(work, "loose-door32")
    os.makedirs(loose)
    os.chmod(loose, 0o777)
    master, slave = pty.openpty()
    tty.setraw(slave)
    env = dict(os.environ, QUORV_RUN_DIR=loose, LANG="C.UTF-8", TERM="xterm")
    env.pop("QUORV_COM1", None)
    door = subprocess.Popen([DOOR, os.path.join(node, "quorv.cfg")], cwd=node, stdin=slave, stdout=slave,
                            stderr=subprocess.PIPE, env=env, start_new_session=True)
    os.close(slave)
    caller = line.PtyLine(master)
    reached = caller.wait_for(line.QUESTION, 10)
    door.terminate()
    try:
        _, err = door.communicate(timeout=10)
    except subprocess.TimeoutExpired:
        door.kill()
        _, err = door.communicate()
    check(reached, "a DOOR32 door without --drop serves its caller on standard I/O")
    check(b"console" not in err, "the console's refusal never reaches the caller's stderr", repr(err))


def busy_console(work):
    """A door that takes no connection now is busy, not gone."""
    folder = os.path.join(work, "busy")
    os.makedirs(folder)
    os.chmod(folder, 0o700)
    stuck = socket.socket(socket.AF_UNIX)
    stuck.bind(os.path.join(folder, "node5.sock"))
    stuck.listen(1)  # never accepts
    try:
        for arguments in ((), ("5",)):
            result = run_sysop(folder, *arguments)
            check(result.returncode == 1 and b"the node's console is busy" in result.stderr
                  and b"No door" not in result.stdout, ("quorvsysop %s says the node's console is busy" % " ".join(arguments)).replace("  ", " "),
                  repr(result.stdout + result.stderr))
    finally:
        stuck.close()


def silent_clients(run_dir, sock):
    """Connections that never say hello neither lock the sysop out nor stay."""
    silent = []
    for _ in range(12):
        s = socket.socket(socket.AF_UNIX)
        s.connect(sock)
        silent.append(s)
    time.sleep(0.3)
    attach(run_dir)
    seen, text = wait_pane(r"Joe Caller")
    check(seen and "No door" not in text, "twelve silent connections do not lock the sysop out", text)
    SYSOP_PANE.keys("C-]")
    wait_pane(r"quorvsysop-ended")

    def closed(s):
        s.settimeout(0)
        try:
            while True:
                if not s.recv(4096):
                    return True
        except BlockingIOError:
            return False
        except OSError:
            return True
    check(wait_until(lambda: all(closed(s) for s in silent), 5.0), "silent connections are closed after their 2 s")
    for s in silent:
        s.close()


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

    # A fake door of another user: in its own loose folder, then in a folder of the sysop's
    # (made root's and 0700 after the fake bound there).
    evil = os.path.join(work, "evil")
    os.makedirs(evil)
    os.chmod(evil, 0o777)
    os.chown(evil, 65534, 65534)
    for d, mode in zip(opened[:2], modes[:2]):
        os.chmod(d, mode | 0o011)  # the fake, as nobody, reaches its folder and its log
    try:
        fake, log = fake_door(evil, "node7.sock", user="nobody")
        result = run_sysop(evil)
        # Root may use a folder it names outright whoever owns it, but never a loose one.
        check(result.returncode == 1 and b"not looking in" in result.stderr and b"mode 0777" in result.stderr,
              "quorvsysop refuses another user's loose folder", repr(result.stdout + result.stderr))
        os.chown(evil, 0, 0)
        os.chmod(evil, 0o700)
        for arguments in ((), (os.path.join(evil, "node7.sock"),)):
            result = run_sysop(evil, *arguments)
            check(result.returncode == 1 and b"served by another user (uid 65534)" in result.stderr,
                  ("quorvsysop %s refuses a socket served by another user" % " ".join(arguments)).replace("  ", " "),
                  repr(result.stdout + result.stderr))
        time.sleep(0.5)
        fake.kill()
    finally:
        for d, mode in zip(opened[:2], modes[:2]):
            os.chmod(d, mode)
    check("connection 0" in open(log).read() and "connection 9" not in open(log).read(),
          "nothing is sent to a peer of another user", open(log).read())


def sigint_during_console_shell(node, run_dir, sock):
    """SIGINT while the sysop's shell runs on the console's terminal, not the door's: no Ctrl-C
    typed in that shell can reach the door, so the signal ends the door as at any other time."""
    started = os.path.join(WORK, "slow-shell-started")
    script = os.path.join(WORK, "slow_shell.sh")
    with open(script, "w") as f:
        f.write("#!/bin/sh\necho > %s\nsleep 30\n" % started)
    os.chmod(script, 0o755)
    door = PtyCaller(node, run_dir)
    check(door.wait_for(line.QUESTION), "a new door reaches the question")
    wait_until(lambda: os.path.exists(sock), 5.0)
    attach(run_dir, {"COMSPEC": script})
    seen, text = wait_pane(r"Would you like")
    check(seen, "the console sees the new door's question", text)
    SYSOP_PANE.keys("M-d")
    check(wait_until(lambda: os.path.exists(started), 10, 0.05), "Alt-D starts the shell on the console")
    signalled = time.monotonic()
    door.door.send_signal(signal.SIGINT)
    try:
        code = door.door.wait(3)
    except subprocess.TimeoutExpired:
        code = None
        door.door.kill()
        door.door.wait()
    took = time.monotonic() - signalled
    check(code == 0 and took <= 1.0, "SIGINT ends the door within a second while the console's shell runs",
          "exit code %s after %.2f s" % (code, took))
    SYSOP_PANE.stop()


def served_by(path):
    """The pid of the process listening on the socket at path, or None."""
    s = socket.socket(socket.AF_UNIX)
    try:
        s.connect(path)
        pid, _, _ = struct.unpack("3i", s.getsockopt(socket.SOL_SOCKET, socket.SO_PEERCRED, struct.calcsize("3i")))
        return pid
    except OSError:
        return None
    finally:
        s.close()


def two_doors_of_one_node(node, rounds=200):
    """Two doors of one node (every WWIV node reads as node 1) started a moment apart, again
    and again: each serves a console of its own that reaches it, and each end removes only
    its own socket. (A race of microseconds: one round in a hundred or so met it.)"""
    run_dir = os.path.join(WORK, "run-two-doors")

    def sockets():
        return sorted(n for n in os.listdir(run_dir) if n.endswith(".sock")) if os.path.isdir(run_dir) else []

    def served():
        return sorted(served_by(os.path.join(run_dir, n)) or 0 for n in sockets())
    trouble = ""
    for round in range(rounds):
        doors = [PtyCaller(node, run_dir), PtyCaller(node, run_dir)]
        try:
            pids = sorted(door.door.pid for door in doors)
            if not all(door.wait_for(line.QUESTION) for door in doors):
                trouble = "round %d: a door did not reach the question" % round
            elif not wait_until(lambda: served() == pids, 5.0):
                trouble = "round %d: doors %s, sockets %s served by %s" % (round, pids, sockets(), served())
        finally:
            for door in doors:
                door.door.terminate()
            for door in doors:
                door.door.wait(10)
                door.close()
        if not trouble and sockets():
            trouble = "round %d: left after both doors ended: %s" % (round, sockets())
        if trouble:
            break
    check(not trouble, "two doors of one node started together, %d times: each serves a console of its own, "
          "and each end removes only its own" % rounds, trouble)


def chat_with_ended_stdin(node):
    """A door started by hand, headless, with standard input at its end (/dev/null): its own
    keyboard has ended, but the console that controls it can still press Esc, so the chat it
    opens stays open, shows how it ends on the sysop's side only, and its Esc ends the chat
    alone: the caller's question is still waiting afterwards."""
    run_dir = os.path.join(WORK, "run-ended-stdin")
    door = line.Door(node, "listen:127.0.0.1:0,raw", environment={"QUORV_RUN_DIR": run_dir})
    try:
        caller = line.Caller.dial(door.listening_port())
        check(line.QUESTION in caller.take_until(line.QUESTION, 10), "a door with stdin at its end reaches the question")
        check(wait_until(lambda: os.path.exists(os.path.join(run_dir, "node1.sock")), 5.0),
              "the door with stdin at its end serves its console")
        attach(run_dir)
        seen, text = wait_pane(r"Would you like")
        check(seen, "the console attaches to the door with stdin at its end", text)
        SYSOP_PANE.keys("F10")
        opened = caller.take_until(b" Chat Mode ", 5)
        check(opened.endswith(b" Chat Mode "), "F10 on the console opens the chat for the caller", repr(opened[-80:]))
        seen, text = wait_pane(r"\[ Chat Mode \]")
        check(seen, "the console shows the chat", text)
        seen, text = wait_pane(r"\[ESC\] Ends Chat")
        check(seen and "[HOME] For Help" not in text, "the console's status line says Esc ends the chat", text)
        # Opened, the chat must stay so: an ended stdin is not the end of a controlling console.
        after = caller.quiet(1.5)
        # Only the rest of the opening (the title's bracket, the sysop's place and colour).
        check(len(after) < 40 and line.QUESTION not in after,
              "the chat stays open with its console attached: the caller is not given the wall back",
              repr(after[-200:]))
        SYSOP_PANE.type("hello caller")
        check(caller.wait_for(b"hello caller"), "the console's typing reaches the caller in the chat")
        caller.send(b"hi sysop")
        seen, text = wait_pane(r"hi sysop")
        check(seen, "the caller's typing shows on the console", text)
        caller.received.clear()
        SYSOP_PANE.keys("Escape")
        replay = caller.take_until(line.QUESTION, 5)
        check(line.QUESTION in replay, "Esc ends the chat: the caller has the question again", repr(replay[-200:]))
        seen, text = wait_pane(r"\[HOME\] For Help")
        check(seen and "[ESC] Ends Chat" not in text, "after the chat the status line is as before", text)
        # The rest of the repaint ends with the cursor put back at the question; nothing after.
        rest = caller.quiet(1.0)
        check(door.process.poll() is None and re.search(rb" \x08\x1b\[\d+;\d+H$", rest),
              "the Esc answers nothing: the door still asks", repr(rest[-200:]))
        check(b"Ends Chat" not in opened + after + replay + rest, "the caller never sees the hint")
        SYSOP_PANE.keys("F9")
        check(door.wait(10) == 0, "F9 on the console ends the door with stdin at its end")
    finally:
        SYSOP_PANE.stop()
        door.stop()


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
    silent_clients(run_dir, sock)
    busy_console(WORK)
    door32_stderr_is_the_callers(WORK)
    untrusted_doors(WORK)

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

    # On a terminal of 25 rows there is no spare row: the way out shows over the status line
    # for the first seconds, then the door's own status line is back.
    attach(run_dir, rows=25)
    seen, text = wait_pane(r"Ctrl-\] detaches; the door keeps running")
    check(seen and "Joe Caller" in text, "on 80x25 the console shows how to detach", text)
    seen, text = wait_pane(r"Time Left", 10)
    check(seen and "Ctrl-] detaches" not in text, "then the door's status line comes back", text)
    SYSOP_PANE.keys("C-]")
    seen, text = wait_pane(r"quorvsysop-ended")
    check(seen and door.door.poll() is None, "detached from the 25-row terminal; the door keeps running", text)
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
    # The time left as the status line shows it now (the wall's screen may have been read
    # before the status line was drawn).
    seen, text = wait_pane(r"Time Left :\s*\d+")
    before = time_left(text)
    check(before is not None, "the console shows the caller's time left", text)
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

    # The console leaves in the middle of a chat: the door has no screen of its own, so nobody
    # could press Esc any more; the chat ends as on Esc and the caller gets the wall back.
    SYSOP_PANE.keys("F10")
    check(door.wait_for(b"Chat Mode"), "F10 opens a second chat")
    door.received.clear()
    SYSOP_PANE.keys("C-]")
    seen, text = wait_pane(r"quorvsysop-ended")
    check(seen and door.door.poll() is None, "Ctrl-] detaches and the door keeps running", text)
    check(door.wait_for(line.QUESTION, 3), "with its console gone the chat ends as on Esc: the wall comes back",
          repr(door.received[-200:]))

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
    sigint_during_console_shell(node, run_dir, sock)
    chat_with_ended_stdin(node)
    two_doors_of_one_node(node)
    SYSOP_PANE.stop()
    garbage.close()
    deaf.close()
    return 1 if failures else 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    finally:
        SYSOP_PANE.stop()
