#!/usr/bin/env python3
"""Test callers of a line with a character set, against quorvdoor on a listening socket.

  charset_call.py SCENARIO DIR

Scenarios (each in a fresh node DIR written by caller.py node):
  auto-utf8     an `auto` telnet line; the caller answers the probe as a UTF-8 terminal
  auto-cp437    ... answers as a CP437 terminal (the cursor moved two columns)
  auto-silent   ... answers nothing
  auto-garbled  ... answers with garbled and extra answers around its real ones, a run of
                ESC among them, and one more answer while typing its quote: none of it is a key
  auto-late-esc ... answers as a UTF-8 terminal, then presses Esc at the question long after
                the probe's grace: the Esc is the caller's "no"
  malformed     a raw `utf8` line; the caller types malformed UTF-8 into its quote

Prints "ok: ..." or "FAIL: ..." lines; exits 1 when anything failed.
"""

import os
import sys

import caller as c

PROBE = b"\x1b[6n\xc3\xa9\x1b[6n\r   \r"


def as_utf8(cp437):
    """What a utf8 line makes of the door's bytes: each character in UTF-8."""
    return cp437.decode("cp437").encode("utf-8")


class TelnetCaller(c.Caller):
    """A caller that takes telnet out of what it receives and answers no option: commands and
    subnegotiations are dropped, IAC IAC is 0xFF and CR NUL is CR."""

    def __init__(self, sock):
        super().__init__(sock)
        self.state = "data"
        self.last = None  # the last data byte, for CR NUL across reads

    def pump(self, timeout):
        before = len(self.received)
        came = super().pump(timeout)
        fresh = bytes(self.received[before:])
        del self.received[before:]
        for byte in fresh:
            if self.state == "data":
                if byte == 0xFF:
                    self.state = "iac"
                elif byte == 0 and self.last == 0x0D:
                    self.last = 0
                else:
                    self.received.append(byte)
                    self.last = byte
            elif self.state == "iac":
                if byte == 0xFF:
                    self.received.append(byte)
                    self.last = byte
                    self.state = "data"
                elif 251 <= byte <= 254:
                    self.state = "option"
                elif byte == 250:
                    self.state = "sub"
                else:
                    self.state = "data"
            elif self.state == "option":
                self.state = "data"
            elif self.state == "sub":
                if byte == 0xFF:
                    self.state = "subiac"
            elif self.state == "subiac":
                self.state = "data" if byte == 240 else "sub"
        return came


def auto_line(answers, expect_utf8, what):
    def scenario(directory):
        report = c.Report()
        door = c.Door(directory, "listen:127.0.0.1:0,auto")
        try:
            caller = TelnetCaller.dial(door.listening_port())
            got = caller.take(len(PROBE))
            report.same_bytes(got, PROBE, f"{what}: the probe comes first")
            for answer in answers:
                caller.send(answer)
            stream = c.Stream()
            c.wall(stream, door.quotes_at_start)
            expected = as_utf8(bytes(stream.data)) if expect_utf8 else bytes(stream.data)
            got = caller.take(len(expected), timeout=5.0)
            report.same_bytes(got, expected,
                              f"{what}: the wall arrives " + ("in UTF-8" if expect_utf8 else "as the door's exact bytes"))
            extra = caller.quiet(0.3)
            report.check(extra == b"", f"{what}: the probe's answers never reach the door as keys", repr(extra))
            caller.send(b"n")
            caller.take_until(b"NO")
            c.expect_exit(report, door, 5, what)
            report.check(c.read_quotes(os.path.join(directory, "quorv.dat")) == door.quotes_at_start,
                         f"{what}: the quote file is untouched")
            caller.close()
        finally:
            door.stop()
        return report
    return scenario


def auto_garbled(directory):
    what = "auto, garbled and extra answers"
    report = c.Report()
    door = c.Door(directory, "listen:127.0.0.1:0,auto")
    try:
        caller = TelnetCaller.dial(door.listening_port())
        report.same_bytes(caller.take(len(PROBE)), PROBE, f"{what}: the probe comes first")
        # A garbled answer and a number too long to be a position, the two real answers of a
        # UTF-8 terminal, then an extra one and 64 KB of ESC.
        caller.send(b"\x1b[?;xR\x1b[99999999;1R\x1b[7;1R\x1b[7;2R\x1b[7;2R" + b"\x1b" * 65536)
        stream = c.Stream()
        c.wall(stream, door.quotes_at_start)
        expected = as_utf8(bytes(stream.data))
        report.same_bytes(caller.take(len(expected), timeout=5.0), expected, f"{what}: the wall arrives in UTF-8")
        # The question takes "y" as the first key: no ESC of an answer said "no" before it.
        caller.send(b"y")
        prompt = caller.take_until(c.RULER)
        report.check(prompt.endswith(c.RULER), f"{what}: y at the question opens the quote prompt", repr(prompt[-80:]))
        # An answer in the row;column;page form arriving amid the typing (still in the grace
        # after the verdict).
        caller.send(b"he\x1b[1;2;1Rllo\r")
        c.expect_exit(report, door, 5, what)
        with open(os.path.join(directory, "quorv.dat"), "rb") as f:
            stored = f.read()
        report.check(stored.endswith(b"\r\nhello\r\n") or stored == b"hello\r\n",
                     f"{what}: the quote is stored clean", repr(stored[-40:]))
        caller.close()
    finally:
        door.stop()
    return report


def auto_late_esc(directory):
    what = "auto, an Esc long after the verdict"
    report = c.Report()

    def wall_file():
        try:
            with open(os.path.join(directory, "quorv.dat"), "rb") as f:
                return f.read()
        except FileNotFoundError:
            return None
    before = wall_file()
    door = c.Door(directory, "listen:127.0.0.1:0,auto")
    try:
        caller = TelnetCaller.dial(door.listening_port())
        report.same_bytes(caller.take(len(PROBE)), PROBE, f"{what}: the probe comes first")
        caller.send(b"\x1b[7;1R\x1b[7;2R")
        stream = c.Stream()
        c.wall(stream, door.quotes_at_start)
        expected = as_utf8(bytes(stream.data))
        report.same_bytes(caller.take(len(expected)), expected, f"{what}: the wall arrives in UTF-8")
        # The grace runs 3 s from the verdict, which came before the wall: past it, whatever
        # the caller typed meanwhile (nothing).
        report.check(caller.quiet(4.0) == b"", f"{what}: the door waits at the question")
        mark = len(stream.data)
        caller.send(b"\x1b")
        stream.write_line(b"NO")
        stream.set_color(7, 0)  # the exit procedure's colour reset
        got = caller.rest(5)
        report.same_bytes(got if got is not None else b"<still open>", as_utf8(bytes(stream.data[mark:])),
                          f"{what}: the Esc answers no and the door ends")
        c.expect_exit(report, door, 5, what)
        report.check(wall_file() == before, f"{what}: the wall is unchanged")
        caller.close()
    finally:
        door.stop()
    return report


def malformed(directory):
    what = "malformed UTF-8"
    report = c.Report()
    door = c.Door(directory, "listen:127.0.0.1:0,raw,utf8")
    try:
        caller = c.Caller.dial(door.listening_port())
        stream = c.Stream()
        c.wall(stream, door.quotes_at_start)
        report.same_bytes(caller.take(len(as_utf8(bytes(stream.data)))), as_utf8(bytes(stream.data)),
                          f"{what}: a raw utf8 line gets the wall in UTF-8")
        caller.send(b"y")
        caller.take_until(c.RULER)
        # A lead byte cut by another, an overlong, a run of 0xFF, a surrogate, then a character
        # cut at the end that nothing follows: one ? per bad byte, and the door goes on.
        caller.send(b"a\xc3\xe0\x80\x80\xff\xff\xff\xed\xa0\x80b\xe2\x95")
        echo = caller.take_until(b"b??", timeout=3.0)
        report.check(echo.endswith(b"b??"), f"{what}: a cut character is let go as ? within moments",
                     repr(echo))
        caller.send(b"\r")
        c.expect_exit(report, door, 5, what)
        with open(os.path.join(directory, "quorv.dat"), "rb") as f:
            stored = f.read()
        report.check(stored.endswith(b"\r\na" + b"?" * 10 + b"b??\r\n") or stored == b"a" + b"?" * 10 + b"b??\r\n",
                     f"{what}: stored as CP437 with one ? per bad byte", repr(stored[-40:]))
        caller.close()
    finally:
        door.stop()
    return report


SCENARIOS = {
    "auto-utf8": auto_line([b"\x1b[7;1R", b"\x1b[7;2R"], True, "auto, a UTF-8 terminal"),
    "auto-cp437": auto_line([b"\x1b[7;1R\x1b[7;3R"], False, "auto, a CP437 terminal"),
    "auto-silent": auto_line([], False, "auto, a terminal that answers nothing"),
    "auto-garbled": auto_garbled,
    "auto-late-esc": auto_late_esc,
    "malformed": malformed,
}


def main():
    if len(sys.argv) != 3 or sys.argv[1] not in SCENARIOS:
        print(__doc__)
        return 2
    return c.run_timed(sys.argv[1], 25, lambda: SCENARIOS[sys.argv[1]](os.path.abspath(sys.argv[2])))


if __name__ == "__main__":
    sys.exit(main())
