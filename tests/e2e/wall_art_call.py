#!/usr/bin/env python3
"""Callers of a wall drawn with the board's own art, against quorvdoor on a listening socket.

  wall_art_call.py SCENARIO DIR

Scenarios (each in a fresh node DIR written by caller.py node):
  telnet      a telnet line; the header has a SAUCE record and a comment block, and sequences
              that must not reach the caller (a clear, a scroll, a move above its rows)
  utf8        the same on a utf8 line: the art's CP437 arrives as UTF-8
  too-tall    a header of 5 rows (with the built-in 3 end rows, more than the 7 to spare): the
              caller gets the built-in wall byte for byte; quorv.ini beside it has an unknown key

In each, the caller answers no and the sysop's screen dump is compared row by row.
Prints "ok: ..." or "FAIL: ..." lines; exits 1 when anything failed.
"""

import os
import sys

import caller as c
from charset_call import TelnetCaller, as_utf8


def sauce_record(title, author, comments):
    record = bytearray(128)
    record[0:7] = b"SAUCE00"
    record[7:42] = title.ljust(35)
    record[42:62] = author.ljust(20)
    record[104] = comments
    return bytes(record)


# The header as the sysop drew it, and what of it the caller must get.
HEADER_ROWS = [
    (b"\x1b[1;36m\xc9" + b"\xcd" * 20 + b"\xbb", b"\x1b[1;36m\xc9" + b"\xcd" * 20 + b"\xbb"),
    (b"\x1b[2J\x1b[0;33m\xba QUORV  \x1b[1;31mART \x1b[1S\x1b[5A\xba", b"\x1b[0;33m\xba QUORV  \x1b[1;31mART \xba"),
]
HEADER_FILE = (b"\r\n".join(art for art, _ in HEADER_ROWS) + b"\r\n\x1a" + b"COMNT" + b"drawn for the wall".ljust(64)
               + sauce_record(b"Quorv wall header", b"Sam Sysop", 1))
HEADER_SENT = b"".join(sent + b"\r\n" for _, sent in HEADER_ROWS)
# The sysop's screen: the same rows as text.
HEADER_SCREEN = ["\u2554" + "\u2550" * 20 + "\u2557", "\u2551 QUORV  ART \u2551"]


def expected_wall(quotes, header):
    """The wall up to the question with header's bytes in place of the title row."""
    s = c.Stream(True)
    c.wall(s, quotes, header)
    return bytes(s.data)


def screen_rows(door):
    return door.screen().split("\n")


def check_screen(report, door, expected, what):
    """The dump's first rows are expected (each padded to the screen's 80 columns)."""
    rows = screen_rows(door)
    for number, want in enumerate(expected, 1):
        got = rows[number - 1] if number <= len(rows) else "<none>"
        if not report.check(got == want.ljust(80), f"{what}: the sysop's row {number}",
                            f"got {got.rstrip()!r}, expected {want!r}"):
            return


def play(report, directory, wiring, utf8, header, header_screen, what):
    door = c.Door(directory, wiring, environment={"QUORV_LOG": os.path.join(directory, "log")})
    try:
        caller = TelnetCaller.dial(door.listening_port())
        expected = expected_wall(door.quotes_at_start, header)
        if utf8:
            expected = as_utf8(expected)
        raw_before = bytearray()
        original_read = caller.read

        def read_raw(size):
            data = original_read(size)
            raw_before.extend(data)
            return data
        caller.read = read_raw
        got = caller.take(len(expected))
        report.same_bytes(got, expected, f"{what}: the wall with the header arrives byte for byte up to the question")
        for marker, name in ((b"SAUCE00", "SAUCE00"), (b"\x1a", "0x1A"), (b"COMNT", "the comment block"),
                             (b"\x1b[2J\x1b[0;33m", "the art's clear")):
            report.check(marker not in raw_before, f"{what}: {name} never reaches the caller's line")
        caller.send(b"n")
        c.expect_exit(report, door, 10, what)
    finally:
        door.stop()
    quotes = [q.decode("cp437") for q in door.quotes_at_start]
    rows = header_screen + ["     " + q for q in quotes]
    check_screen(report, door, rows, what)
    return door


def write_quotes(directory):
    with open(os.path.join(directory, "quorv.dat"), "wb") as f:
        for k in range(1, 15):
            f.write(b"quote %d\r\n" % k)


def scenario_art(directory, wiring, utf8, what):
    report = c.Report()
    write_quotes(directory)
    with open(os.path.join(directory, "quorvhdr.ans"), "wb") as f:
        f.write(HEADER_FILE)
    door = play(report, directory, wiring, utf8, HEADER_SENT, HEADER_SCREEN, what)
    # Under the quotes the built-in end rows, then the question in its place.
    rows = screen_rows(door)
    report.check("END OF QUOTES" in rows[16], f"{what}: the built-in end row follows the 14 quote rows", rows[16])
    report.check(rows[20].startswith("Would you like to enter a word of wisdom? (Y/N)NO"),
                 f"{what}: the question follows on the row after the empty one", rows[20])
    return report.failures


def scenario_too_tall(directory):
    report = c.Report()
    write_quotes(directory)
    with open(os.path.join(directory, "quorvhdr.ans"), "wb") as f:
        f.write(b"".join(b"art row %d\r\n" % k for k in range(1, 6)))
    # A settings file with a fault: a warning in the log, never a refusal.
    with open(os.path.join(directory, "quorv.ini"), "wb") as f:
        f.write(b"[Art]\r\nBogus = 1\r\n")
    # The built-in wall is the wall with the title row in the header's place (white on black
    # in force, as the program entry set it).
    title_row = c.Stream(True)
    title_row.attribute = 0x0F
    title_row.write(b"  " + b"\xcd" * 30 + b"-")
    title_row.set_color(4, 0)
    title_row.write(b"THE QUORV BOARD 1.0")
    title_row.set_color(15, 0)
    title_row.write_line(b"\xc4" + b"\xcd" * 26)
    frame = ("  " + "\u2550" * 30 + "-THE QUORV BOARD 1.0\u2500" + "\u2550" * 26)
    play(report, directory, "listen:127.0.0.1:0", False, bytes(title_row.data), [frame], "too-tall")
    return report.failures


def main():
    scenario, directory = sys.argv[1], sys.argv[2]
    if scenario == "telnet":
        failures = scenario_art(directory, "listen:127.0.0.1:0,telnet", False, "telnet")
    elif scenario == "utf8":
        failures = scenario_art(directory, "listen:127.0.0.1:0,utf8", True, "utf8")
    elif scenario == "too-tall":
        failures = scenario_too_tall(directory)
    else:
        sys.exit(f"unknown scenario {scenario}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
