#!/usr/bin/env python3
"""A test caller for quorvdoor, and the BBS that starts it.

Used by the end-to-end scripts (and the caller benchmark) as a library and as a command:

  caller.py node DIR [--type GAP|RBBS] [--no-ansi]   write quorv.cfg and the drop file in DIR
  caller.py SCENARIO DIR [options]                     start the door in DIR and play SCENARIO

Each scenario prints "ok: ..." or "FAIL: ..." lines and exits 1 when anything failed. The
door's files (quorv.dat, screen.txt) are left in DIR for the calling script to check.

The bytes a caller must receive are built here from the door's output rules, not copied from
a run: a colour is ESC [0 (;5 blink) (;1 bright) ;3F ;4B m; a written line is the text, the
colour sequence of light grey on black, CR LF, then the sequence of the colour before.
"""

import argparse
import codecs
import os
import re
import select
import signal
import socket
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from tmux import wait_until  # noqa: E402


def door_program():
    build = os.environ.get("QUORV_BIN")
    if not build:
        sys.exit("FAIL: QUORV_BIN must name the build directory")
    program = os.path.join(build, "app", "quorvdoor")
    if not os.access(program, os.X_OK):
        sys.exit(f"FAIL: {program} is not built")
    return program


# ---- what the caller must see ------------------------------------------------------------------

CREDIT = b"Quorv Board: leave a word for the next caller."
QUESTION = b"Would you like to enter a word of wisdom? (Y/N)"
LIMIT_TEXT = b"This program only takes up to 65 characters any more and it will delete."
RULER = b"1---5---10---15---20---25---30---40---45---50---55---60---65"
CARRIER_LOSS = "Loss of Carrier Detected!  Returning to BBS!"
QUOTE_COUNT = 14
LINE_CAPACITY = 255

# PC colour order (black, blue, green, cyan, red, magenta, brown, grey) to ANSI digits.
ANSI_DIGIT = b"04261537"


def color_sequence(attribute):
    s = b"\x1b[0"
    if attribute & 0x80:
        s += b";5"
    if attribute & 0x08:
        s += b";1"
    s += b";3" + ANSI_DIGIT[attribute & 7:(attribute & 7) + 1]
    s += b";4" + ANSI_DIGIT[(attribute >> 4) & 7:((attribute >> 4) & 7) + 1]
    return s + b"m"


RESET = color_sequence(0x07)  # light grey on black


class Stream:
    """The bytes a caller receives, built call by call as the door makes them."""

    def __init__(self, ansi=True):
        self.ansi = ansi
        self.attribute = 0x07
        self.data = bytearray()

    def set_color(self, foreground, background):
        if not self.ansi:
            return
        self.attribute = (background * 16 + foreground) & 0xFF
        self.data += color_sequence(self.attribute)

    def write(self, text):
        self.data += text

    def write_line(self, text):
        self.write(text)
        before = self.attribute
        self.set_color(7, 0)
        self.data += b"\r\n"
        self.set_color(before & 15, before >> 4)

    def clear_screen(self):
        # With ANSI the door homes the cursor after the clear: today's terminals do not.
        self.write(b"\x1b[2J\x1b[H" if self.ansi else b"\x0c")


def wall(stream, quotes, header=None):
    """Everything up to and including the question; header: the board's art's bytes in place
    of the title row."""
    s = stream
    s.set_color(15, 0)
    s.clear_screen()
    if header is None:
        s.write(b"  " + b"\xcd" * 30 + b"-")
        s.set_color(4, 0)
        s.write(b"THE QUORV BOARD 1.0")
        s.set_color(15, 0)
        s.write_line(b"\xc4" + b"\xcd" * 26)
    else:
        s.write(header)
    s.set_color(14, 0)
    for quote in quotes:
        s.write_line(b"     " + quote)
    s.set_color(15, 0)
    s.write(b"  " + b"\xcd" * 33 + b"-")
    s.set_color(4, 0)
    s.write(b"END OF QUOTES")
    s.set_color(15, 0)
    s.write_line(b"\xc4" + b"\xcd" * 28)
    s.write_line(b"")
    s.write(b" " * 23)
    s.set_color(12, 9)
    s.write_line(CREDIT)
    s.set_color(4, 0)
    s.write_line(b"")
    s.write(QUESTION)


def yes_prompt(stream):
    """The answer "Yes" and the prompt for the quote, up to where the echo begins."""
    s = stream
    s.write_line(b"Yes")
    s.write_line(b"")
    s.set_color(11, 0)
    s.write_line(LIMIT_TEXT)
    s.set_color(14, 0)
    s.write_line(RULER)
    s.set_color(12, 0)


def echo(stream, typed):
    """The echo of typed bytes (before Enter); returns the line they make."""
    line = bytearray()
    for byte in typed:
        if byte == 8:
            if line:
                line.pop()
                stream.write(b"\x08")
        else:
            if len(line) < LINE_CAPACITY:
                line.append(byte)
            stream.write(bytes([byte]))
    return bytes(line)


def read_quotes(path):
    """The 14 entries the door shows for a quote file, read by the door's text-file rules."""
    quotes = [b""] * QUOTE_COUNT
    if not os.path.exists(path):
        return quotes
    with open(path, "rb") as f:
        data = f.read()
    data = data.split(b"\x1a", 1)[0]
    position = 0
    for k in range(QUOTE_COUNT):
        if position >= len(data):
            break
        end = data.find(b"\r", position)
        if end < 0:
            end = len(data)
        quotes[k] = data[position:end][:LINE_CAPACITY]
        position = end + 1
        if data[position:position + 1] == b"\n":
            position += 1
    return quotes


# ---- the BBS side: a node directory and the door in it ----------------------------------------

def write_node(directory, bbs_type="GAP", ansi=True, name="Joe Caller", security=100,
               minutes=60, port="COM1"):
    """quorv.cfg and the drop file of a BBS of this type, for one caller on COM1 at 38400."""
    os.makedirs(directory, exist_ok=True)
    with open(os.path.join(directory, "quorv.cfg"), "wb") as f:
        f.write(b"%s\r\n%s\r\nTest BBS\r\nSam Sysop\r\n0\r\n" % (bbs_type.encode(), directory.encode()))
    if bbs_type == "GAP":
        lines = [""] * 38
        lines[0] = port + ":"
        lines[1] = "38400"
        lines[3] = "1"
        lines[9] = name
        lines[10] = "Springfield"
        lines[14] = str(security)
        lines[18] = str(minutes)
        lines[19] = "GR" if ansi else "NG"
        drop = "DOOR.SYS"
    elif bbs_type == "RBBS":
        first, _, last = name.partition(" ")
        lines = ["Test BBS", "Sam", "Sysop", port, "38400 BAUD,N,8,1", "0", first, last,
                 "Springfield", "1" if ansi else "0", str(security), str(minutes)]
        drop = "DORINFO1.DEF"
    else:
        raise ValueError(bbs_type)
    with open(os.path.join(directory, drop), "wb") as f:
        f.write("".join(line + "\r\n" for line in lines).encode())


def said_port(path, timeout=5.0, ended=lambda: False):
    """The port from "quorvdoor: COM1 waiting for a caller on ADDRESS:PORT" in the door's
    stderr at path, once it is there; None when it never comes or the door ends first."""
    def port():
        try:
            with open(path, "rb") as f:
                match = re.search(rb"COM1 waiting for a caller on [^\n]*:(\d+)\n", f.read())
        except FileNotFoundError:
            return None
        return int(match.group(1)) if match else None
    wait_until(lambda: port() is not None or ended(), timeout, 0.01)
    return port()


class Door:
    """quorvdoor started in a node directory as a BBS would, headless, its screen dumped."""

    def __init__(self, directory, wiring, pass_fds=(), environment=None, arguments=()):
        self.directory = directory
        self.quotes_at_start = read_quotes(os.path.join(directory, "quorv.dat"))
        env = {k: v for k, v in os.environ.items() if not k.startswith("QUORV_COM")}
        env.update(QUORV_COM1=wiring, QUORV_SCREEN="none",
                   QUORV_SCREEN_DUMP=os.path.join(directory, "screen.txt"))
        env.update(environment or {})
        self.stderr_path = os.path.join(directory, "stderr")
        with open(self.stderr_path, "wb") as err, open(os.path.join(directory, "stdout"), "wb") as out:
            self.process = subprocess.Popen([door_program(), "quorv.cfg", *arguments], cwd=directory, env=env,
                                            stdin=subprocess.DEVNULL, stdout=out, stderr=err,
                                            pass_fds=pass_fds)
        self.started = time.monotonic()
        # The door's limits run on the time of day: a limit is timed on the same clock, so
        # that a step of the machine's clock (seen under heavy load) moves both alike.
        self.started_wall = time.time()

    def listening_port(self, timeout=5.0):
        port = said_port(self.stderr_path, timeout, lambda: self.process.poll() is not None)
        if port is not None:
            return port
        raise Failure(f"the door did not say where it listens (stderr: {self.stderr()!r})")

    def stderr(self):
        with open(self.stderr_path, "rb") as f:
            return f.read().decode(errors="replace")

    def wait(self, timeout):
        """The exit code, or None when the door is still running after timeout seconds."""
        try:
            return self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            return None

    def stop(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()

    def screen(self):
        try:
            with open(os.path.join(self.directory, "screen.txt"), encoding="utf-8") as f:
                return f.read()
        except FileNotFoundError:
            return ""


class Failure(Exception):
    pass


class Line:
    """A line's far end and what has arrived on it: source is what select() waits on, read(size)
    takes what came (b"" or OSError: the line has ended)."""

    def __init__(self, source, read):
        self.source = source
        self.read = read
        self.received = bytearray()
        self.ended = False  # the door closed the line

    def pump(self, timeout):
        """Waits up to timeout for bytes or the end of the line; True when either came."""
        if self.ended:
            return False
        ready, _, _ = select.select([self.source], [], [], max(timeout, 0))
        if not ready:
            return False
        try:
            data = self.read(65536)
        except OSError:
            data = b""
        if data:
            self.received += data
        else:
            self.ended = True
        return True

    def listen(self, seconds):
        """Gathers whatever arrives within seconds, or until the line ends."""
        wait_until(lambda: self.ended, seconds, self.pump)

    def wait_for(self, marker, timeout=5.0):
        """True once marker has arrived (it stays in received)."""
        wait_until(lambda: marker in self.received or self.ended, timeout, self.pump)
        return marker in self.received

    def take(self, count, timeout=5.0):
        """Exactly count bytes (fewer only when the time runs out or the line ends)."""
        wait_until(lambda: len(self.received) >= count or self.ended, timeout, self.pump)
        data = bytes(self.received[:count])
        del self.received[:count]
        return data

    def take_until(self, marker, timeout=5.0):
        wait_until(lambda: marker in self.received or self.ended, timeout, self.pump)
        end = self.received.find(marker)
        end = len(self.received) if end < 0 else end + len(marker)
        data = bytes(self.received[:end])
        del self.received[:end]
        return data

    def quiet(self, seconds=0.2):
        """Whatever arrives within seconds (the door should be waiting and sending nothing)."""
        self.listen(seconds)
        data = bytes(self.received)
        self.received.clear()
        return data

    def rest(self, timeout=5.0):
        """Everything until the door closes the line; None when it stays open."""
        if not wait_until(lambda: self.ended, timeout, self.pump):
            return None
        data = bytes(self.received)
        self.received.clear()
        return data


class Caller(Line):
    """The caller's end of the line: a connected socket."""

    def __init__(self, sock):
        sock.setblocking(False)
        super().__init__(sock, sock.recv)
        self.sock = sock

    @classmethod
    def dial(cls, port):
        return cls(socket.create_connection(("127.0.0.1", port), timeout=5))

    def send(self, data):
        self.sock.setblocking(True)
        self.sock.sendall(data)
        self.sock.setblocking(False)

    def close(self):
        self.sock.close()


class PtyLine(Line):
    """The master side of a pty whose slave the door has (the caller's bytes pass unchanged)."""

    def __init__(self, fd):
        super().__init__(fd, lambda size: os.read(fd, size))
        self.fd = fd

    def send(self, data):
        os.write(self.fd, data)

    def close(self):
        os.close(self.fd)


def difference(got, expected):
    """Where two byte strings first differ, shown with some context."""
    at = next((i for i, (a, b) in enumerate(zip(got, expected)) if a != b), min(len(got), len(expected)))
    start = max(0, at - 24)
    return (f"{len(got)} bytes received, {len(expected)} expected, first difference at byte {at}:\n"
            f"    got      ...{bytes(got[start:at + 40])!r}\n"
            f"    expected ...{bytes(expected[start:at + 40])!r}")


# ---- scenarios ---------------------------------------------------------------------------------

class Report:
    def __init__(self):
        self.failures = 0

    def ok(self, what):
        print(f"ok: {what}", flush=True)

    def fail(self, what):
        print(f"FAIL: {what}", flush=True)
        self.failures += 1

    def check(self, condition, what, detail=""):
        if condition:
            self.ok(what)
        else:
            self.fail(f"{what}{': ' + detail if detail else ''}")
        return condition

    def same_bytes(self, got, expected, what):
        return self.check(got == expected, what, "" if got == expected else difference(got, expected))


def expect_wall(report, door, caller, stream, what):
    """The wall byte for byte up to the question, and then silence while the door waits."""
    start = len(stream.data)
    wall(stream, door.quotes_at_start)
    expected = bytes(stream.data[start:])
    got = caller.take(len(expected))
    report.same_bytes(got, expected, f"{what}: the wall arrives byte for byte up to \"(Y/N)\"")
    extra = caller.quiet(0.2)
    report.check(extra == b"", f"{what}: nothing follows the question until a key",
                 f"{extra!r}")


def expect_exit(report, door, within, what):
    code = door.wait(within)
    if code is None:
        report.fail(f"{what}: the door is still running {within} s later")
        door.stop()
        return None
    report.check(code == 0, f"{what}: the door exits 0", f"exit code {code}, stderr {door.stderr()!r}")
    return code


def expect_carrier_loss_on_screen(report, door, what):
    report.check(CARRIER_LOSS in door.screen(), f"{what}: the sysop's screen says the carrier was lost",
                 "not in the screen dump")


def play_session(report, door, caller, ansi, answer, typed, what):
    """A whole session: wall, answer, quote, Enter, the exit's colour reset."""
    stream = Stream(ansi)
    expect_wall(report, door, caller, stream, what)
    caller.send(answer)
    mark = len(stream.data)
    if answer in (b"y", b"Y"):
        yes_prompt(stream)
        got = caller.take(len(stream.data) - mark)
        report.same_bytes(got, bytes(stream.data[mark:]), f"{what}: the answer and the quote prompt")
        mark = len(stream.data)
        echo(stream, typed)
        caller.send(typed)
        got = caller.take(len(stream.data) - mark)
        report.same_bytes(got, bytes(stream.data[mark:]), f"{what}: the typing is echoed, backspaces as BS")
        mark = len(stream.data)
        caller.send(b"\r")
        stream.write_line(b"")
    else:
        stream.write_line(b"NO")
    stream.set_color(7, 0)  # the exit procedure's colour reset
    return stream, mark


def scenario_session(args):
    """The door on a listening raw socket; a caller plays one whole session."""
    report = Report()
    door = Door(args.dir, "listen:127.0.0.1:0,raw", arguments=[args.irq] if args.irq else [])
    try:
        caller = Caller.dial(door.listening_port())
        stream, mark = play_session(report, door, caller, not args.no_ansi, args.answer, args.type, args.what)
        rest = caller.rest()
        if rest is None:
            report.fail(f"{args.what}: the door's own connection was not closed at the end")
        else:
            report.same_bytes(rest, bytes(stream.data[mark:]),
                              f"{args.what}: the answer's last line end and the exit's colour reset end the session")
        expect_exit(report, door, 5, args.what)
        caller.close()
    finally:
        door.stop()
    return report


def start_at_question(report, args, wiring="listen:127.0.0.1:0,raw"):
    door = Door(args.dir, wiring)
    caller = Caller.dial(door.listening_port())
    expect_wall(report, door, caller, Stream(), args.what)
    return door, caller


def start_typing(report, args):
    """A caller at the quote prompt who has typed part of a quote."""
    door, caller = start_at_question(report, args)
    caller.send(b"y")
    stream = Stream()
    stream.set_color(4, 0)
    start = len(stream.data)
    yes_prompt(stream)
    echo(stream, b"half a quo")
    caller.send(b"half a quo")
    expected = bytes(stream.data[start:])
    report.same_bytes(caller.take(len(expected)), expected, f"{args.what}: the caller is typing a quote")
    return door, caller


def scenario_hangup(start, stage):
    """The caller hangs up at stage (start brings the call there): the door ends within a
    second on a lost carrier."""
    def scenario(args):
        report = Report()
        door, caller = start(report, args)
        try:
            caller.close()
            expect_exit(report, door, 1.0, f"{args.what}: hung up {stage}, within a second")
            expect_carrier_loss_on_screen(report, door, args.what)
        finally:
            door.stop()
        return report
    return scenario


def scenario_sighup(args):
    """The BBS hangs up (SIGHUP) while the caller types: a lost carrier, the caller let go."""
    report = Report()
    door, caller = start_typing(report, args)
    try:
        door.process.send_signal(signal.SIGHUP)
        expect_exit(report, door, 1.0, f"{args.what}: SIGHUP, within a second")
        expect_carrier_loss_on_screen(report, door, args.what)
        rest = caller.rest(1.0)
        # After the hang-up nothing more goes to the line, not even the goodbye.
        report.check(rest == b"", f"{args.what}: nothing more is sent after the hang-up, and the line is closed",
                     f"received {rest!r}" if rest is not None else "the connection stayed open")
        caller.close()
    finally:
        door.stop()
    return report


def scenario_sigterm(args):
    """SIGTERM at the question: the exit procedure runs once, the caller gets one reset."""
    report = Report()
    door, caller = start_at_question(report, args)
    try:
        door.process.send_signal(signal.SIGTERM)
        expect_exit(report, door, 1.0, f"{args.what}: SIGTERM, within a second")
        rest = caller.rest(1.0)
        report.same_bytes(rest if rest is not None else b"<still open>", RESET,
                          f"{args.what}: the caller receives the colour reset once, then the end")
        rows = door.screen().split("\n")
        report.check(len(rows) >= 25 and rows[23].strip() == "" and rows[24].strip() == "",
                     f"{args.what}: the exit procedure cleared the status rows", f"{rows[23:25]!r}")
        caller.close()
    finally:
        door.stop()
    return report


def scenario_inherited_socket(args):
    """fd:N: the BBS hands down its end of a connection and keeps a copy of it."""
    report = Report()
    bbs_end, caller_end = socket.socketpair(socket.AF_UNIX, socket.SOCK_STREAM)
    door = Door(args.dir, f"fd:{bbs_end.fileno()}", pass_fds=(bbs_end.fileno(),))
    try:
        caller = Caller(caller_end)
        stream, mark = play_session(report, door, caller, True, b"y", args.type, args.what)
        expect_exit(report, door, 5, args.what)
        got = caller.take(len(stream.data) - mark, 2.0)
        report.same_bytes(got, bytes(stream.data[mark:]), f"{args.what}: the line end and the colour reset")
        extra = caller.quiet(0.2)
        report.check(extra == b"" and not caller.ended,
                     f"{args.what}: the door closed its copy without shutting the connection down",
                     "the caller's end saw the connection end" if caller.ended else f"extra {extra!r}")
        # The BBS's copy still carries the call, both ways.
        caller.send(b"back at the BBS")
        bbs_end.settimeout(2)
        report.check(bbs_end.recv(100) == b"back at the BBS",
                     f"{args.what}: the BBS's copy still receives from the caller")
        bbs_end.sendall(b"main menu")
        report.check(caller.take(9, 2.0) == b"main menu", f"{args.what}: the caller still receives from the BBS")
        caller.close()
    finally:
        door.stop()
        bbs_end.close()
    return report


def expect_saved(report, door, quote, what):
    expect_exit(report, door, 10, what)
    saved = read_quotes(os.path.join(door.directory, "quorv.dat"))[-1]
    report.same_bytes(saved, quote, f"{what}: the wall's newest quote")


def scenario_type_ahead(args):
    """A caller who types the answer and the quote at once, as the line comes up and before
    the door has opened its port: no key is lost."""
    report = Report()
    door = Door(args.dir, "listen:127.0.0.1:0,raw")
    try:
        caller = Caller.dial(door.listening_port())
        caller.send(b"y" + args.type + b"\r")
        got = caller.rest(10)
        report.check(got is not None and QUESTION + b"Yes" in got,
                     f"{args.what}: the typed-ahead y answers the question", f"{(got or b'')[-300:]!r}")
        expect_saved(report, door, args.type, args.what)
        caller.close()
    finally:
        door.stop()
    return report


def scenario_paste(args):
    """A caller at the question answers and pastes args.size characters and Enter at once,
    reading the echo as it comes: every character is echoed, byte for byte, and the quote is
    the paste's first 65."""
    report = Report()
    door, caller = start_at_question(report, args)
    try:
        paste = bytes(ord("!") + k % 90 for k in range(args.size))
        stream = Stream()
        stream.set_color(4, 0)
        start = len(stream.data)
        yes_prompt(stream)
        echo(stream, paste)
        stream.write_line(b"")
        stream.set_color(7, 0)  # the exit procedure's colour reset
        typed = b"y" + paste + b"\r"
        for at in range(0, len(typed), 4096):
            caller.send(typed[at:at + 4096])
            caller.pump(0)
        got = caller.rest(30)
        report.same_bytes(got if got is not None else b"<still open>", bytes(stream.data[start:]),
                          f"{args.what}: the prompt, all {args.size} characters echoed, the line end, the reset")
        expect_saved(report, door, paste[:65], args.what)
        caller.close()
    finally:
        door.stop()
    return report


SCENARIOS = {
    "session": scenario_session,
    "type-ahead": scenario_type_ahead,
    "paste": scenario_paste,
    "hangup-typing": scenario_hangup(start_typing, "while typing"),
    "hangup-question": scenario_hangup(start_at_question, "at the question"),
    "sighup": scenario_sighup,
    "sigterm": scenario_sigterm,
    "inherited-socket": scenario_inherited_socket,
}


def run_timed(what, seconds, play):
    """A driver's run: play() returns its Report and has seconds to do it in (a hung door must
    not hang the test: the alarm raises, and the scenario stops its door). The exit code: 0
    when every check held; 1 otherwise, a Failure, an OSError or a RuntimeError said as a FAIL
    line."""
    def too_long(signum, frame):
        raise Failure(f"it took more than {seconds} seconds")
    signal.signal(signal.SIGALRM, too_long)
    signal.alarm(seconds)
    try:
        report = play()
    except (Failure, OSError, RuntimeError) as error:
        print(f"FAIL: {what}: {error}", flush=True)
        return 1
    finally:
        signal.alarm(0)
    return 1 if report.failures else 0


def escaped(text):
    return codecs.escape_decode(text.encode())[0]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("scenario", choices=["node", *SCENARIOS])
    parser.add_argument("dir")
    parser.add_argument("--type", default="hello world", type=escaped,
                        help="bytes the caller types for the quote (backslash escapes)")
    parser.add_argument("--answer", default="y", type=escaped)
    parser.add_argument("--no-ansi", action="store_true")
    parser.add_argument("--bbs", default="GAP", choices=["GAP", "RBBS"])
    parser.add_argument("--what", default="")
    parser.add_argument("--irq", default="", help="the door's interrupt-line argument (session)")
    parser.add_argument("--size", default=4000, type=int, help="characters the caller pastes (paste)")
    args = parser.parse_args()
    args.dir = os.path.abspath(args.dir)
    args.what = args.what or args.scenario
    if args.scenario == "node":
        write_node(args.dir, args.bbs, not args.no_ansi)
        return 0
    return run_timed(args.what, 25, lambda: SCENARIOS[args.scenario](args))


if __name__ == "__main__":
    sys.exit(main())
