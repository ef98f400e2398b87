#!/usr/bin/env python3
"""quorvdoor started the way each Linux BBS starts a native door, and a caller on its line.

  bbs_launch.py RECIPE DIR     play RECIPE in a fresh node directory DIR

The example-* recipes start the door as the sysop's copies of packaging/examples do (the sample
configuration, the start-up script, Synchronet's install-xtrn.ini, ENiGMA's menu entry).

Each recipe writes the drop file as that BBS writes it (name, letter case, line ends, field
quirks), starts the door with the BBS's command line on the BBS's kind of line (a pty with its
terminal settings, an inherited socket, or a port the BBS listens on), and plays a caller who
reads the wall byte for byte, answers y and leaves a quote; then a second call hangs up at the
question (the pty closed and SIGHUP, or the socket closed) and the door must end within a
second with the wall unchanged. Prints ok:/FAIL: lines; exits 1 when anything failed.
"""

import fcntl
import os
import pty
import re
import shutil
import signal
import socket
import struct
import sys
import termios
import time
import tty

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import caller  # noqa: E402
from tmux import wait_until  # noqa: E402

QUOTE = b"Wisdom from the node"


# ---- drop files as the BBSes write them ----------------------------------------------------

def lines_file(path, lines, ending):
    with open(path, "wb") as f:
        f.write(b"".join(line.encode() + ending for line in lines))


def door32(path, comm, handle, minutes=30, node=1, ending=b"\r\n", bbs="Test BBS"):
    lines_file(path, [str(comm), str(handle), "0" if comm != 1 else "38400", bbs, "1", "Joe Caller",
                      "Joe", "50", str(minutes), "1", str(node)], ending)


def door_sys(path, port, ending=b"\r\n"):
    lines = [""] * 52
    lines[0] = port
    lines[1] = "38400"
    lines[3] = "1"
    lines[9] = "Joe Caller"
    lines[10] = "Springfield"
    lines[14] = "50"
    lines[18] = "30"
    lines[19] = "GR"
    lines[35] = "Joe"
    lines_file(path, lines, ending)


def chain_txt(path):
    # As WWIV writes it on Unix: LF line ends; the ANSI flag on line 14, the rate on line 20.
    lines = ["0"] * 31
    lines[0] = "1"
    lines[1] = "Joe"
    lines[2] = "Joe Caller"
    lines[10] = "50"
    lines[13] = "1"
    lines[15] = "1800.00"
    lines[19] = "38400"
    lines[20] = "1"
    lines_file(path, lines, b"\n")


def config(directory, bbs_type="GAP"):
    # One configuration for every node: the drop file comes from the command line.
    path = os.path.join(directory, "quorv.cfg")
    with open(path, "wb") as f:
        f.write(b"%s\r\n/nonexistent/\r\nTest BBS\r\nSam Sysop\r\n0\r\n" % bbs_type.encode())
    return path


# ---- the BBS's ways of starting a door --------------------------------------------------------

def clean_environment():
    env = {k: v for k, v in os.environ.items() if not k.startswith("QUORV_")}
    env["TERM"] = "ansi"
    return env


class Launched:
    """The door process as the recipe started it: wait, stop, and the wall it started with."""

    def __init__(self, directory, pid=None, process=None):
        self.directory = directory
        self.quotes_at_start = caller.read_quotes(os.path.join(directory, "quorv.dat"))
        self.pid = pid
        self.process = process
        self.code = None

    def wait(self, timeout):
        if self.process is not None:
            try:
                return self.process.wait(timeout)
            except Exception:  # subprocess.TimeoutExpired
                return None

        def ended():
            if self.code is None:
                done, status = os.waitpid(self.pid, os.WNOHANG)
                if done:
                    self.code = os.waitstatus_to_exitcode(status)
            return self.code is not None
        wait_until(ended, timeout, 0.01)
        return self.code

    def signal(self, number):
        if self.process is not None:
            self.process.send_signal(number)
        elif self.code is None:
            os.kill(self.pid, number)

    def stop(self):
        if self.wait(0) is None:
            self.signal(signal.SIGKILL)
            self.wait(5)

    def stderr(self):
        return ""


def start_on_pty(directory, arguments, rows=24, columns=80, speed=termios.B19200, program=None, cwd=None):
    """forkpty as Synchronet and WWIV do: the door's stdin, stdout and stderr are the pty's slave,
    in raw mode at the BBS's speed and the caller's window size. The program is the door unless
    told (a start-up script), started in the door's folder unless told."""
    program = program or caller.door_program()
    pid, fd = pty.fork()
    if pid == 0:
        try:
            os.chdir(cwd or directory)
            tty.setraw(0)
            attributes = termios.tcgetattr(0)
            attributes[4] = attributes[5] = speed
            termios.tcsetattr(0, termios.TCSANOW, attributes)
            fcntl.ioctl(0, termios.TIOCSWINSZ, struct.pack("HHHH", rows, columns, 0, 0))
            os.execve(program, [program, *arguments], clean_environment())
        finally:
            os._exit(127)
    return Launched(directory, pid=pid), caller.PtyLine(fd)


def start_with_socket(directory, arguments_for_fd, keep_bbs_copy=True, program=None, cwd=None):
    """A connected socket the BBS hands down by its number; stdin and stdout are not the caller's."""
    import subprocess
    bbs_end, caller_end = socket.socketpair()
    fd = bbs_end.fileno()
    with open(os.devnull, "rb") as null_in, open(os.path.join(directory, "stdout"), "wb") as out, \
            open(os.path.join(directory, "stderr"), "wb") as err:
        process = subprocess.Popen([program or caller.door_program(), *arguments_for_fd(fd)], cwd=cwd or directory,
                                   env=clean_environment(), stdin=null_in, stdout=out, stderr=err, pass_fds=(fd,))
    launched = Launched(directory, process=process)
    launched.bbs_end = bbs_end if keep_bbs_copy else None
    if not keep_bbs_copy:
        bbs_end.close()
    return launched, caller.Caller(caller_end)


def start_connecting_back(directory, arguments_for_port):
    """The BBS listens; the door connects back to it (ENiGMA½ io: socket, WWIV %Z)."""
    import subprocess
    listener = socket.create_server(("127.0.0.1", 0))
    port = listener.getsockname()[1]
    with open(os.devnull, "rb") as null_in, open(os.path.join(directory, "stdout"), "wb") as out, \
            open(os.path.join(directory, "stderr"), "wb") as err:
        process = subprocess.Popen([caller.door_program(), *arguments_for_port(port)], cwd=directory,
                                   env=clean_environment(), stdin=null_in, stdout=out, stderr=err)
    listener.settimeout(5)
    connection, _ = listener.accept()
    listener.close()
    return Launched(directory, process=process), caller.Caller(connection)


def start_connecting_to_unix_socket(directory, arguments_for_path):
    """The BBS listens on a Unix socket and gives its path (WWIV's "Listen UNIX Socket");
    the door connects to it."""
    import subprocess
    import tempfile
    folder = tempfile.mkdtemp(prefix="quorv-wwiv-")  # short: a socket's path has 107 bytes
    path = os.path.join(folder, "wwivexec.sock")
    listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    listener.bind(path)
    listener.listen(1)
    with open(os.devnull, "rb") as null_in, open(os.path.join(directory, "stdout"), "wb") as out, \
            open(os.path.join(directory, "stderr"), "wb") as err:
        process = subprocess.Popen([caller.door_program(), *arguments_for_path(path)], cwd=directory,
                                   env=clean_environment(), stdin=null_in, stdout=out, stderr=err)
    listener.settimeout(5)
    try:
        connection, _ = listener.accept()
    finally:
        listener.close()
        os.unlink(path)
        os.rmdir(folder)
    return Launched(directory, process=process), caller.Caller(connection)


# ---- one call -------------------------------------------------------------------------------

def maps_without_terminal_library(report, launched, what):
    """A door a BBS started has no sysop screen, so the terminal library is not even loaded."""
    pid = launched.pid if launched.pid is not None else launched.process.pid

    def maps():
        try:
            if os.readlink(f"/proc/{pid}/exe") != os.path.realpath(caller.door_program()):
                return ""  # the launcher's own, before its exec
            with open(f"/proc/{pid}/maps") as f:
                return f.read()
        except OSError:
            return ""
    # The C library is mapped with (after) every library the program names.
    wait_until(lambda: "libc.so" in maps(), 5, 0.001)
    mapped = maps()
    report.check("libc.so" in mapped and "ncurses" not in mapped and "libtinfo" not in mapped,
                 f"{what}: the door runs without the terminal library loaded")


def quote_prompt(report, line, what):
    """Waits for the quote prompt's ruler, the prompt's last text (a colour change follows it)."""
    got = line.take_until(caller.RULER)
    report.check(got.endswith(caller.RULER), f"{what}: y at the question opens the quote prompt",
                 repr(got[-80:]))


def whole_call(report, launched, line, what, telnet=False):
    try:
        maps_without_terminal_library(report, launched, what)
        if telnet:
            # The caller's own telnet socket: the door's negotiation comes first; the session's
            # text follows it.
            got = line.take_until(caller.QUESTION)
            report.check(caller.QUESTION in got, f"{what}: the wall arrives up to the question")
            line.send(b"y")
            quote_prompt(report, line, what)
            line.send(QUOTE + b"\r\n")
            # The BBS holds the connection open, so the line does not end with the session:
            # the door's own end (below) is what is waited for.
        else:
            stream, mark = caller.play_session(report, launched, line, True, b"y", QUOTE, what)
            if getattr(launched, "bbs_end", None) is not None:
                # The BBS holds the connection open: the session ends with the door.
                launched.wait(5)
                rest = line.quiet(0.3)
            else:
                rest = line.rest(5)
            if rest is None:
                report.fail(f"{what}: the line stayed open after the session")
            else:
                report.same_bytes(rest, bytes(stream.data[mark:]),
                                  f"{what}: the line got nothing but the session's bytes to the end")
        caller.expect_exit(report, launched, 5, what)
    finally:
        launched.stop()
    quotes = caller.read_quotes(os.path.join(launched.directory, "quorv.dat"))
    report.check(QUOTE in quotes, f"{what}: the quote is on the wall", f"{quotes!r}")


def hang_up(report, launched, line, what, pty_line):
    before = open(os.path.join(launched.directory, "quorv.dat"), "rb").read()
    try:
        got = line.take_until(caller.QUESTION)
        report.check(caller.QUESTION in got, f"{what}: the second caller reaches the question")
        line.send(b"y")
        quote_prompt(report, line, what)
        line.send(b"half a quo")
        report.check(line.wait_for(b"half a quo"), f"{what}: the caller's typing is echoed before the hang-up",
                     repr(bytes(line.received[-40:])))
        started = time.monotonic()
        line.close()
        if pty_line:
            # As Synchronet on a lost carrier: SIGHUP now, SIGTERM 5 s later if still running.
            launched.signal(signal.SIGHUP)
        code = launched.wait(1.0)
        elapsed = time.monotonic() - started
        report.check(code is not None, f"{what}: the hang-up ends the door within a second",
                     f"still running after {elapsed:.1f} s")
        if code is None:
            launched.signal(signal.SIGTERM)
            launched.wait(5)
    finally:
        launched.stop()
    after = open(os.path.join(launched.directory, "quorv.dat"), "rb").read()
    report.check(after == before, f"{what}: the hang-up leaves the wall unchanged")


# ---- the recipes ------------------------------------------------------------------------------

def pty_recipe(write_drop, arguments, rows=24, columns=80, program=None, cwd=None):
    """program and cwd, when given, make the program the BBS starts and its folder from the
    door's folder; else the door in its own folder."""
    def run(report, directory, what):
        drop = write_drop(directory)
        args = [a.replace("%f", drop) for a in arguments(directory)]
        start = dict(program=program(directory) if program else None, cwd=cwd(directory) if cwd else None)
        launched, line = start_on_pty(directory, args, rows, columns, **start)
        whole_call(report, launched, line, what)
        write_drop(directory)
        launched, line = start_on_pty(directory, args, rows, columns, **start)
        hang_up(report, launched, line, what + " (hang-up)", True)
    return run


def socket_recipe(write_drop, arguments, telnet=False, program=None, cwd=None):
    def run(report, directory, what):
        def args(fd):
            drop = write_drop(directory, fd)
            return [a.replace("%f", drop).replace("%H", str(fd)) for a in arguments(directory)]
        start = dict(program=program(directory) if program else None, cwd=cwd(directory) if cwd else None)
        launched, line = start_with_socket(directory, args, **start)
        whole_call(report, launched, line, what, telnet)
        # The BBS still owns its connection: the door closed its copy, it did not shut it down.
        leftover = line.rest(0.3)
        report.check(leftover is None, f"{what}: the BBS's connection is left open for the BBS",
                     "the door shut the connection down")
        launched.bbs_end.close()
        line.close()
        launched, line = start_with_socket(directory, args, keep_bbs_copy=False, **start)
        hang_up(report, launched, line, what + " (hang-up)", False)
    return run


def dialling_recipe(start):
    """A recipe whose door dials the BBS's end itself (start makes the end, a TCP port or a Unix
    socket); %Z in the arguments stands for its address."""
    def recipe(write_drop, arguments):
        def run(report, directory, what):
            def args(address):
                drop = write_drop(directory)
                return [a.replace("%f", drop).replace("%Z", str(address)) for a in arguments(directory)]
            launched, line = start(directory, args)
            whole_call(report, launched, line, what)
            line.close()
            launched, line = start(directory, args)
            hang_up(report, launched, line, what + " (hang-up)", False)
        return run
    return recipe


connect_recipe = dialling_recipe(start_connecting_back)
unix_socket_recipe = dialling_recipe(start_connecting_to_unix_socket)


def in_dir(directory, name):
    return os.path.join(directory, name)


def synchronet_door32(directory):
    path = in_dir(directory, "door32.sys")  # native program: LF line ends
    door32(path, 0, -1, ending=b"\n", bbs="Synchronet 3.20")
    return path


def synchronet_door_sys(directory):
    path = in_dir(directory, "DOOR.SYS")  # COM<n>: of the node even for a stdio door
    door_sys(path, "COM1:")
    return path


def synchronet_local_door_sys(directory):
    path = in_dir(directory, "DOOR.SYS")
    door_sys(path, "COM0:")
    return path


def mystic_door32(directory):
    path = in_dir(directory, "DOOR32.SYS")  # the socket handle is 1 (stdio) on Unix
    door32(path, 2, 1, bbs="Mystic BBS 1.12")
    return path


def enigma_door32(directory):
    path = in_dir(directory, "DOOR32.SYS")  # always 2 / -1 and 546 minutes
    door32(path, 2, -1, minutes=546, bbs="ENiGMA 1/2 v0.0.14")
    return path


def wwiv_chain(directory):
    path = in_dir(directory, "chain.txt")
    chain_txt(path)
    return path


def wwiv_door32(directory):
    path = in_dir(directory, "door32.sys")  # comm type 0 always; the time left in seconds (30 minutes)
    door32(path, 0, 0, minutes=60 * 30, ending=b"\n", bbs="WWIV 5.8")
    return path


def socket_door32(directory, fd):
    path = in_dir(directory, "door32.sys")
    door32(path, 2, fd, ending=b"\n", bbs="Synchronet 3.20")
    return path


def socket_door_sys(directory, fd):
    return synchronet_door_sys(directory)


def cfg(directory):
    return config(directory)


RECIPES = {
    "synchronet-door32": pty_recipe(synchronet_door32, lambda d: [cfg(d), "--drop", "%f"]),
    "synchronet-doorsys": pty_recipe(synchronet_door_sys, lambda d: [cfg(d), "--drop", "%f"]),
    "synchronet-socket-door32": socket_recipe(socket_door32, lambda d: [cfg(d), "--drop", "%f"]),
    "synchronet-socket-line": socket_recipe(socket_door_sys, lambda d: ["--line", "fd:%H", cfg(d), "--drop", "%f"]),
    "mystic": pty_recipe(mystic_door32, lambda d: [cfg(d), "--drop", "%f"]),
    "enigma-stdio": pty_recipe(enigma_door32, lambda d: [cfg(d), "--drop=%f"], rows=25),
    "enigma-socket": connect_recipe(enigma_door32, lambda d: [cfg(d), "--drop", "%f", "--line", "connect:127.0.0.1:%Z"]),
    "wwiv-chain": pty_recipe(wwiv_chain, lambda d: [cfg(d), "--drop", "%f"], rows=25),
    "wwiv-door32": pty_recipe(wwiv_door32, lambda d: [cfg(d), "--drop", "%f"], rows=25),
    "wwiv-socket": connect_recipe(wwiv_chain, lambda d: [cfg(d), "--drop", "%f", "--line", "connect:127.0.0.1:%Z"]),
    "wwiv-unix-socket": unix_socket_recipe(wwiv_door32, lambda d: [cfg(d), "--drop", "%f", "--line", "connect:%Z"]),
    "maximus": socket_recipe(socket_door32, lambda d: [cfg(d), "--drop", "%f", "--line", "door32,telnet"], telnet=True),
}


# ---- the examples a sysop copies (packaging/examples), as copied ------------------------------
# The door's folder is the test's node directory; the BBS writes its drop files in node1/ below
# it and starts the door from there, so only what the example does puts the wall in the door's
# folder.

EXAMPLE_FOLDER = "/bbs/doors/quorv"
EXAMPLE_PROGRAM = "/usr/bin/quorvdoor"


def example_text(name):
    source = os.environ.get("QUORV_SRC")
    if not source:
        sys.exit("FAIL: QUORV_SRC must name the source tree")
    with open(os.path.join(source, "packaging", "examples", name), encoding="utf-8") as f:
        return f.read()


def mended(text, directory):
    """An example's paths as the sysop mends them: the door's folder and the program here."""
    return text.replace(EXAMPLE_FOLDER, directory).replace(EXAMPLE_PROGRAM, caller.door_program())


def node_folder(directory):
    path = os.path.join(directory, "node1")
    os.makedirs(path, exist_ok=True)
    return path


def example_door_folder(directory):
    """The door's folder: the sample configuration as it is shipped, the start-up script made
    executable with its paths mended."""
    source = os.environ["QUORV_SRC"]
    shutil.copyfile(os.path.join(source, "packaging", "examples", "quorv.cfg"), os.path.join(directory, "quorv.cfg"))
    script = os.path.join(directory, "start.sh")
    with open(script, "w", encoding="utf-8") as f:
        f.write(mended(example_text("start.sh"), directory))
    os.chmod(script, 0o755)
    return script


def example_mystic_drop(directory):
    example_door_folder(directory)
    door32(os.path.join(node_folder(directory), "DOOR32.SYS"), 2, 1, bbs="Mystic BBS 1.12")
    return node_folder(directory)  # Mystic's %P: the folder


def example_maximus_drop(directory, fd):
    example_door_folder(directory)
    path = os.path.join(node_folder(directory), "door32.sys")
    door32(path, 2, fd, bbs="Maximus NG")
    return path


def example_wwiv_socket_drop(directory, fd):
    # WWIV's default exec mode, "DOOR32 (Socket)": comm type 0 with the node's telnet socket as
    # the handle, the time left in seconds, and /dev/null for the door's standard input.
    example_door_folder(directory)
    path = os.path.join(node_folder(directory), "door32.sys")
    door32(path, 0, fd, minutes=60 * 30, ending=b"\n", bbs="WWIV 5.9.0")
    return path


def xtrn_program(directory):
    """startup_dir and the command line of the install-xtrn.ini's program, mended."""
    section, keys = None, {}
    for raw in mended(example_text("install-xtrn.ini"), directory).splitlines():
        line = raw.strip()
        if line.startswith("[") and line.endswith("]"):
            section = line[1:-1]
        elif section == "prog:QUORV" and "=" in line and not line.startswith(";"):
            key, value = line.split("=", 1)
            keys[key.strip()] = value.strip()
    return keys


def example_synchronet(report, directory, what):
    keys = xtrn_program(directory)
    report.check(keys.get("type") == "XTRN_DOOR32" and "XTRN_NATIVE" in keys.get("settings", ""),
                 f"{what}: install-xtrn.ini names a native program reading DOOR32.SYS", f"{keys!r}")
    report.check(keys.get("startup_dir") == directory, f"{what}: its start-up folder is the door's", f"{keys!r}")
    command = keys.get("cmd", "").split()
    shutil.copyfile(os.path.join(os.environ["QUORV_SRC"], "packaging", "examples", "quorv.cfg"),
                    os.path.join(directory, "quorv.cfg"))
    drop = lambda d: synchronet_door32(node_folder(d))  # noqa: E731
    pty_recipe(drop, lambda d: command[1:], program=lambda d: command[0], cwd=lambda d: keys["startup_dir"])(
        report, directory, what)


def example_enigma(report, directory, what):
    text = mended(example_text("enigma-menu.hjson"), directory)
    report.check(re.search(r"value: \{ command: \"[A-Z]+\" \}\s*action: @menu:doorQuorv", text) is not None,
                 f"{what}: the doors menu has an item leading to the door's entry")
    entry = text[text.index("doorQuorv: {"):]
    program = re.search(r"^\s*cmd: (\S+)$", entry, re.M).group(1)
    arguments = [a.strip().strip('"') for a in re.search(r"args: \[(.*?)\]", entry, re.S).group(1).splitlines()
                 if a.strip()]
    folder = re.search(r"^\s*cwd: (\S+)$", entry, re.M).group(1)
    report.check(re.search(r"^\s*io: stdio$", entry, re.M) and re.search(r"^\s*dropFileType: DOOR32$", entry, re.M),
                 f"{what}: the entry runs the door on standard I/O with a DOOR32.SYS")
    shutil.copyfile(os.path.join(os.environ["QUORV_SRC"], "packaging", "examples", "quorv.cfg"),
                    os.path.join(directory, "quorv.cfg"))
    drop = lambda d: enigma_door32(node_folder(d))  # noqa: E731
    args = lambda d: [a.replace("{dropFilePath}", "%f") for a in arguments]  # noqa: E731
    pty_recipe(drop, args, rows=25, program=lambda d: program, cwd=lambda d: folder)(report, directory, what)


EXAMPLES = {
    "example-mystic": pty_recipe(example_mystic_drop, lambda d: ["--drop", "%f"],
                                 program=lambda d: os.path.join(d, "start.sh"), cwd=node_folder),
    "example-maximus": socket_recipe(example_maximus_drop, lambda d: ["--drop", "%f", "--line", "door32,telnet"],
                                     telnet=True, program=lambda d: os.path.join(d, "start.sh"), cwd=node_folder),
    "example-wwiv-socket": socket_recipe(example_wwiv_socket_drop, lambda d: ["--drop", "%f", "--line", "door32,telnet"],
                                         telnet=True, program=lambda d: os.path.join(d, "start.sh"), cwd=node_folder),
    "example-synchronet": example_synchronet,
    "example-enigma": example_enigma,
}


# ---- a caller never gets the sysop's keys ------------------------------------------------------

def security(report, directory, what):
    """A BBS's launch on a pty with a drop file that says local: the caller's Alt-D (ESC d), F9
    and F10 are typed bytes, never a shell or a chat, and no sysop screen is drawn."""
    marker = os.path.join(directory, "shell-ran")
    shell = os.path.join(directory, "shell.sh")
    with open(shell, "w") as f:
        f.write(f"#!/bin/sh\ntouch {marker}\n")
    os.chmod(shell, 0o755)
    os.environ["SHELL"] = os.environ["COMSPEC"] = shell
    drop = synchronet_local_door_sys(directory)
    launched, line = start_on_pty(directory, [config(directory), "--drop", drop])
    try:
        got = line.take_until(caller.QUESTION)
        report.check(caller.QUESTION in got, f"{what}: the caller gets the wall")
        report.check(b"\x1b[?1049h" not in got and b"Local Logon" not in got,
                     f"{what}: no sysop screen is drawn on the caller's terminal")
        line.send(b"y")
        quote_prompt(report, line, what)
        line.send(b"\x1bd" + b"\x1b[20~" + b"\x1b[21~" + b"\x1bOX")
        time.sleep(0.5)
        line.send(b"\r")
        rest = line.rest(5)
        report.check(rest is not None and b"Chat" not in rest and b"CHAT" not in rest,
                     f"{what}: no chat opens", f"{rest!r}")
        caller.expect_exit(report, launched, 5, what)
    finally:
        launched.stop()
    report.check(not os.path.exists(marker), f"{what}: no shell ran")


def main():
    plays = {**RECIPES, **EXAMPLES, "security": security}
    if len(sys.argv) != 3 or sys.argv[1] not in plays:
        sys.exit(f"usage: bbs_launch.py {{{'|'.join(plays)}}} DIR")
    name, directory = sys.argv[1], sys.argv[2]
    os.makedirs(directory, exist_ok=True)
    report = caller.Report()
    try:
        plays[name](report, directory, name)
    except caller.Failure as failure:
        report.fail(f"{name}: {failure}")
    sys.exit(1 if report.failures else 0)


if __name__ == "__main__":
    main()
