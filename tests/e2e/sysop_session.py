#!/usr/bin/env python3
"""The sysop at the keyboard: quorvdoor on a real terminal (tmux) with a caller on raw TCP.

  sysop_session.py SCENARIO DIR

The door runs in an 80x25 tmux pane, as a sysop would see it; keys reach it through tmux. The
caller (caller.py's Caller) keeps every byte it receives and plays them on a small ANSI
terminal of its own, so the two screens can be compared row by row. Each scenario prints
"ok: ..." or "FAIL: ..." lines and exits 1 when anything failed.
"""

import os
import re
import shlex
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
# Importing the shared caller must leave no bytecode cache in the source tree.
sys.dont_write_bytecode = True
sys.path.insert(0, HERE)
import caller as line  # noqa: E402  (the shared test caller)
from tmux import Tmux, wait_until  # noqa: E402

ROWS, COLUMNS = 25, 80
RULE_ROW = 11
RULE = "═" * 32 + "[ Chat Mode ]" + "═" * 35
PROBE = b"\x1b[6n" + b"\x08 \x08" * 4
QUESTION_TEXT = line.QUESTION.decode()


def color(foreground, background=0):
    return line.color_sequence((background * 16 + foreground) & 0xFF)


# A clear as the caller with ANSI gets it: today's terminals do not home on ESC[2J.
CLEAR = b"\x1b[2J\x1b[H"


def goto(column, row):
    return b"\x1b[%d;%dH" % (row, column)


def chat_opening():
    """What the caller gets when the split-screen chat opens: clear, the rule, its title."""
    return (CLEAR + goto(1, RULE_ROW) + color(14) + b"\xcd" * 80 + goto(33, RULE_ROW) + b"[" + color(10)
            + b" Chat Mode " + color(14) + b"]" + goto(1, 1) + color(15))


# ---- the caller's terminal -----------------------------------------------------------------

class Terminal:
    """An 80x25 ANSI terminal as a caller's program of today keeps it (xterm, PuTTY, tmux):
    cursor placement, clears, erase to the end of the row, the wrap after column 80 and
    scrolling; colours are not kept. As those terminals do, ESC[2J clears without moving the
    cursor and FF is a line feed, not a clear."""

    def __init__(self):
        self.escape = None
        self.clear()

    def clear(self):
        self.cells = [[" "] * COLUMNS for _ in range(ROWS)]
        self.row = self.column = 0

    def new_line(self):
        self.row += 1
        if self.row == ROWS:
            self.cells.pop(0)
            self.cells.append([" "] * COLUMNS)
            self.row = ROWS - 1

    def control(self, parameters, final):
        numbers = [int(p) if p.isdigit() else 0 for p in parameters.split(b";")]
        if final in (b"H", b"f"):
            row = numbers[0] if numbers[0] else 1
            column = numbers[1] if len(numbers) > 1 and numbers[1] else 1
            self.row, self.column = min(row, ROWS) - 1, min(column, COLUMNS) - 1
        elif final == b"J" and numbers[0] == 2:
            self.cells = [[" "] * COLUMNS for _ in range(ROWS)]
        elif final == b"K":
            for c in range(self.column, COLUMNS):
                self.cells[self.row][c] = " "

    def feed(self, data):
        for byte in data:
            if self.escape is not None:
                self.escape.append(byte)
                if len(self.escape) == 1 and byte != ord("["):
                    self.escape = None
                elif len(self.escape) > 1 and 0x40 <= byte <= 0x7E:
                    self.control(bytes(self.escape[1:-1]), bytes([byte]))
                    self.escape = None
            elif byte == 27:
                self.escape = bytearray()
            elif byte == 13:
                self.column = 0
            elif byte in (10, 12):
                self.new_line()
            elif byte == 8:
                self.column = max(self.column - 1, 0)
            elif byte == 7:
                pass
            else:
                self.cells[self.row][self.column] = bytes([byte]).decode("cp437")
                self.column += 1
                if self.column == COLUMNS:
                    self.column = 0
                    self.new_line()

    def rows(self):
        return ["".join(cells).rstrip() for cells in self.cells]


class Caller(line.Caller):
    """The test caller, with everything it receives also played on its terminal."""

    def __init__(self, sock):
        super().__init__(sock)
        self.terminal = Terminal()
        self.log = bytearray()  # every byte received, none taken out

    def pump(self, timeout):
        before = len(self.received)
        came = super().pump(timeout)
        self.terminal.feed(self.received[before:])
        self.log += self.received[before:]
        return came


# ---- the sysop's terminal ------------------------------------------------------------------

def rows_of(text):
    """A captured pane's 25 rows, trailing blanks dropped."""
    rows = [r.rstrip() for r in text.split("\n")[:ROWS]]
    return rows + [""] * (ROWS - len(rows))


class Sysop(Tmux):
    """quorvdoor started by a BBS on an 80x25 tmux terminal, COM1 listening on raw TCP."""

    def __init__(self, directory, environment=None):
        super().__init__("quorv_sysop")
        self.directory = directory
        self.quotes_at_start = line.read_quotes(os.path.join(directory, "quorv.dat"))
        # The tmux server hands its own environment on: nothing of the test's wiring may leak.
        settings = dict.fromkeys(("QUORV_COM2", "QUORV_COM3", "QUORV_COM4", "QUORV_SCREEN", "QUORV_SCREEN_DUMP",
                                  "QUORV_VIDEO", "COMSPEC"))
        settings.update({"LANG": "C.UTF-8", "QUORV_COM1": "listen:127.0.0.1:0,raw"}, **(environment or {}))
        self.start(f"cd {shlex.quote(directory)} && {shlex.quote(line.door_program())} quorv.cfg 2>port.txt; "
                   f"echo $? > rc.txt", COLUMNS, ROWS, settings)

    def listening_port(self, timeout=5.0):
        port = line.said_port(os.path.join(self.directory, "port.txt"), timeout)
        if port is None:
            raise line.Failure("the door on the terminal did not say where it listens")
        return port

    def screen(self, colours=False):
        return rows_of(self.capture(colours))

    def wait_for(self, test, timeout=5.0):
        """The screen once test(rows) holds; the last screen seen (and False) when it never does."""
        held, text = super().wait_for(lambda t: test(rows_of(t)), timeout)
        return rows_of(text), held

    def exit_code(self, timeout=5.0):
        path = os.path.join(self.directory, "rc.txt")

        def code():
            try:
                with open(path) as f:
                    text = f.read().strip()
            except FileNotFoundError:
                return None
            return int(text) if text else None
        wait_until(lambda: code() is not None, timeout)
        return code()


def bright_colour(row):
    """The bright foreground (0-7 as in ANSI) the first coloured text of a captured row is in."""
    for parameters in re.findall(r"\x1b\[([0-9;]*)m", row):
        codes = [int(p) for p in parameters.split(";") if p]
        for code in codes:
            if 90 <= code <= 97:
                return code - 90
        if 1 in codes and any(30 <= c <= 37 for c in codes):
            return next(c for c in codes if 30 <= c <= 37) - 30
    return None


def shown(rows, first=1, last=ROWS):
    return "\n".join(f"    {k:2}|{rows[k - 1]}" for k in range(first, last + 1))


# ---- shared steps ----------------------------------------------------------------------------

def start(report, directory, ansi, environment=None, what=""):
    """The door at the question on the sysop's terminal, the caller connected and its wall
    checked byte for byte; returns (sysop, caller, stream, pane at the question)."""
    line.write_node(directory, "GAP", ansi=ansi, minutes=60)
    sysop = Sysop(directory, environment)
    try:
        caller = Caller.dial(sysop.listening_port())
        stream = line.Stream(ansi)
        line.wall(stream, sysop.quotes_at_start)
        expected = bytes(stream.data)
        report.same_bytes(caller.take(len(expected)), expected, f"{what}: the caller's wall up to the question")
        rows, seen = sysop.wait_for(lambda r: QUESTION_TEXT in r[19] and "Time Left" in r[24])
        report.check(seen, f"{what}: the sysop's screen shows the wall, the question and the status line",
                     "\n" + shown(rows))
    except BaseException:
        sysop.stop()  # the scenario's own stop is not reached: no terminal is left behind
        raise
    return sysop, caller, stream, rows


def same_screens(report, sysop_rows, caller, first, last, what):
    """The sysop's rows first-last read as the caller's terminal shows them."""
    mine = caller.terminal.rows()
    differ = [k for k in range(first, last + 1) if sysop_rows[k - 1] != mine[k - 1]]
    report.check(not differ, what, "rows differ:\n" + "\n".join(
        f"    {k:2} sysop  |{sysop_rows[k - 1]}\n       caller |{mine[k - 1]}" for k in differ))


def answer_no_and_exit(report, sysop, caller, ansi, what):
    """The door still waits at its question: "n" ends it with exit code 0."""
    caller.send(b"n")
    stream = line.Stream(ansi)
    stream.attribute = 0x04  # the question's colour
    stream.write_line(b"NO")
    stream.set_color(7, 0)
    rest = caller.rest(5.0)
    report.same_bytes(rest if rest is not None else b"<line still open>", bytes(stream.data),
                      f"{what}: the door still waited at its question; \"n\" gives NO and the exit's reset")
    code = sysop.exit_code()
    report.check(code == 0, f"{what}: the door exits 0", f"exit code {code}")


def wait_bytes(caller, marker, timeout=5.0):
    return caller.take_until(marker, timeout)


# ---- scenarios: chat -----------------------------------------------------------------------------

QUICK_SHELL = "#!/bin/sh\nexit 0\n"


def quick_shell(directory):
    """A COMSPEC that returns at once, outside the node directory."""
    tools = os.path.join(directory, "..", "tools")
    os.makedirs(tools, exist_ok=True)
    path = os.path.join(tools, "quick_shell.sh")
    with open(path, "w") as f:
        f.write(QUICK_SHELL)
    os.chmod(path, 0o755)
    return {"COMSPEC": os.path.abspath(path)}


def split_screen_chat(report, sysop, caller, before, entry_attribute, what):
    """The split-screen chat from its opening to the sysop's Esc (the caller's terminal
    already holds the wall)."""
    opening = chat_opening()
    chat_from = len(caller.log) - len(caller.received)
    got = caller.take(len(opening))
    report.same_bytes(got, opening, f"{what}: the caller receives the clear, the rule and its title")
    rows, seen = sysop.wait_for(lambda r: r[RULE_ROW - 1] == RULE)
    report.check(seen, f"{what}: the sysop's row 11 is the rule with \"[ Chat Mode ]\"", "\n" + shown(rows))
    report.check(all(rows[k] == "" for k in list(range(0, 10)) + list(range(11, 23))),
                 f"{what}: both panes start empty", "\n" + shown(rows, 1, 23))
    same_screens(report, rows, caller, 1, 23, f"{what}: the caller's screen shows the same opening")

    # Each side types; the other sees it in the writer's pane.
    sysop.type("hello caller")
    report.same_bytes(caller.take(12), b"hello caller", f"{what}: the sysop's typing reaches the caller as is")
    caller.send(b"hi sysop")
    expected = color(11) + goto(1, 12) + b"hi sysop"
    report.same_bytes(caller.take(len(expected)), expected,
                      f"{what}: the caller's typing is echoed in light cyan at row 12")
    rows, seen = sysop.wait_for(lambda r: r[0] == "hello caller" and r[11] == "hi sysop")
    report.check(seen, f"{what}: the sysop's text on row 1, the caller's on row 12", "\n" + shown(rows, 1, 21))
    coloured = sysop.screen(colours=True)
    for row, name, bright in ((RULE_ROW, "the rule", 3), (1, "the sysop's text", 7), (12, "the caller's text", 6)):
        report.check(bright_colour(coloured[row - 1]) == bright,
                     f"{what}: {name} is drawn in {('yellow', 'white', 'light cyan')[(3, 7, 6).index(bright)]}"
                     " on the sysop's screen", f"{coloured[row - 1][:60]!r}")

    # A long run: the unfinished word moves to the next row, the space before it goes.
    sysop.keys("Enter")
    sysop.type("a" * 70 + " " + "b" * 8 + "c")
    expected = (color(15) + goto(13, 1) + goto(1, 2) + b"a" * 70 + b" " + b"b" * 8 + b"\x08 \x08" * 9
                + goto(1, 3) + b"b" * 8 + b"c")
    report.same_bytes(caller.take(len(expected)), expected,
                      f"{what}: the sysop's 80th character carries the unfinished word to the next row")
    rows, seen = sysop.wait_for(lambda r: r[2] == "bbbbbbbbc")
    report.check(seen and rows[1] == "a" * 70, f"{what}: the sysop's screen shows the word carried to row 3",
                 "\n" + shown(rows, 1, 10))

    # Enter past row 10: rows 7-10 come back on rows 1-4 and the typing goes on at row 5.
    for k in range(4, 11):
        sysop.keys("Enter")
        sysop.type(f"sysop line {k}")
    sysop.keys("Enter")
    sysop.type("after the scroll")
    wait_bytes(caller, b"after the scroll")
    scrolled = [f"sysop line {k}" for k in range(7, 11)] + ["after the scroll"] + [""] * 5
    rows, seen = sysop.wait_for(lambda r: r[0:10] == scrolled)
    report.check(seen, f"{what}: the sysop's pane scrolls: old rows 7-10 on rows 1-4, typing on row 5",
                 "\n" + shown(rows, 1, 11))

    # The caller's pane scrolls the same way, below the rule.
    caller.send(b"".join(b"\rcaller line %d" % k for k in range(2, 11)) + b"\rcaller after the scroll")
    wait_bytes(caller, b"caller after the scroll")
    scrolled = [f"caller line {k}" for k in range(7, 11)] + ["caller after the scroll"] + [""] * 5
    rows, seen = sysop.wait_for(lambda r: r[11:21] == scrolled)
    report.check(seen, f"{what}: the caller's pane scrolls: old rows 18-21 on rows 12-15, typing on row 16",
                 "\n" + shown(rows, 11, 21))
    report.check(rows[RULE_ROW - 1] == RULE, f"{what}: the rule stays whole")
    same_screens(report, rows, caller, 1, 23, f"{what}: the caller's screen shows both panes as the sysop's does")

    # F10 inside the chat does nothing; Alt-D runs the shell and comes back into the chat.
    caller.quiet(0.1)
    chat_rows = rows
    sysop.keys("F10")
    report.same_bytes(caller.quiet(0.3), b"", f"{what}: F10 during the chat sends the caller nothing")
    report.check(sysop.screen()[0:23] == chat_rows[0:23], f"{what}: F10 during the chat changes nothing")
    sysop.keys("M-d")
    told = line.Stream(True)
    told.attribute = 0x0B  # the caller's side was in effect
    told.set_color(14, 0)
    told.write_line(b"")
    told.write_line(b"Your sysop has dropped to DOS.....")
    report.same_bytes(caller.take(len(told.data)), bytes(told.data),
                      f"{what}: Alt-D in the chat tells the caller the sysop dropped to DOS")
    back = color(11) + b" \x08" + goto(len("caller after the scroll") + 1, 16)
    replay = wait_bytes(caller, back)
    report.check(replay.endswith(back) and b"Chat Mode" in replay,
                 f"{what}: after the shell the chat's screen is replayed with the cursor where it was",
                 f"{replay[-80:]!r}")
    rows, seen = sysop.wait_for(lambda r: r[0:23] == chat_rows[0:23])
    report.check(seen, f"{what}: the sysop's screen shows the chat again after the shell", "\n" + shown(rows))
    same_screens(report, rows, caller, 1, 23, f"{what}: so does the caller's")
    sysop.type(" and back")
    expected = color(15) + goto(len("after the scroll") + 1, 5) + b" and back"
    report.same_bytes(caller.take(len(expected)), expected, f"{what}: the chat goes on where the sysop left it")
    rows, seen = sysop.wait_for(lambda r: r[4] == "after the scroll and back")
    report.check(seen, f"{what}: the sysop's typing after the shell goes on in row 5", "\n" + shown(rows, 1, 11))

    # Esc: both screens as they were, the cursor back after the question.
    sysop.keys("Escape")
    tail = color(entry_attribute & 15, entry_attribute >> 4) + b" \x08" + goto(len(line.QUESTION) + 1, 20)
    replay = wait_bytes(caller, tail)
    report.check(replay.endswith(tail) and b"THE QUORV BOARD 1.0" in replay and b"END OF QUOTES" in replay,
                 f"{what}: Esc replays the wall to the caller and puts the cursor back after the question",
                 f"{replay[-200:]!r}")
    opening = color(entry_attribute & 15, entry_attribute >> 4)
    report.check(replay.startswith(opening + CLEAR),
                 f"{what}: the replay starts with the colour before the chat and a clear", f"{replay[:40]!r}")
    rows, seen = sysop.wait_for(lambda r: r[0:23] == before[0:23])
    report.check(seen, f"{what}: the sysop's screen is given back as it was", "\n" + shown(rows))
    same_screens(report, rows, caller, 1, 23, f"{what}: the caller's screen is given back the same")
    clears_homed(report, bytes(caller.log[chat_from:len(caller.log) - len(caller.received)]),
                 f"{what}: from the chat's opening to its replay")


def clears_homed(report, data, what):
    """Where the caller has ANSI: each ESC[2J is followed by ESC[H, and no clear is an FF."""
    clears = data.count(b"\x1b[2J")
    bare = [k for k in range(len(data)) if data.startswith(b"\x1b[2J", k) and not data.startswith(CLEAR, k)]
    report.check(clears > 0 and not bare, f"{what}: every clear the caller gets is ESC[2J ESC[H",
                 f"{clears} clears, bare ones at {bare}")
    form_feed = data.find(b"\x0c")
    report.check(form_feed < 0, f"{what}: no form feed reaches the caller", f"at byte {form_feed}")


def scenario_chat_ansi(report, directory):
    what = "split-screen chat (ANSI caller)"
    sysop, caller, stream, before = start(report, directory, True, quick_shell(directory), what)
    try:
        same_screens(report, before, caller, 1, 23, f"{what}: the caller's screen matches the sysop's at the question")
        sysop.keys("F10")
        split_screen_chat(report, sysop, caller, before, 0x04, what)
        answer_no_and_exit(report, sysop, caller, True, what)
        clears_homed(report, bytes(caller.log), f"{what}: the whole call")
    finally:
        sysop.stop()


def scenario_chat_probe_answered(report, directory):
    what = "chat with a caller without ANSI who answers the probe"
    sysop, caller, stream, before = start(report, directory, False, quick_shell(directory), what)
    try:
        sysop.keys("F10")
        probe = wait_bytes(caller, b"\x1b[6n")
        report.same_bytes(probe, b"\x1b[6n", f"{what}: the caller is asked for its cursor position")
        caller.send(b"\x1b[12;40R")
        report.same_bytes(caller.take(12), PROBE[4:], f"{what}: the request is followed by its blanking")
        # Opening, colours and positioning: the door speaks ANSI to this caller for the chat.
        split_screen_chat(report, sysop, caller, before, 0x07, what)
        # The answer is not kept: the door is back to plain text for this caller.
        caller.send(b"n")
        rest = caller.rest(5.0)
        report.same_bytes(rest if rest is not None else b"<line still open>", b"NO\r\n",
                          f"{what}: after the chat the door writes to the caller without ANSI again")
        code = sysop.exit_code()
        report.check(code == 0, f"{what}: the door exits 0", f"exit code {code}")
    finally:
        sysop.stop()


def scenario_chat_line(report, directory):
    what = "line chat (caller without ANSI, no answer to the probe)"
    sysop, caller, stream, before = start(report, directory, False, what=what)
    try:
        sysop.keys("F10")
        probe = caller.take(len(PROBE))
        report.same_bytes(probe, PROBE, f"{what}: the caller receives the probe and its blanking")
        asked = time.monotonic()
        entered = b"\r\nChat mode entered..........\r\n\r\n"
        got = caller.take(len(entered), 8.0)
        waited = time.monotonic() - asked
        report.same_bytes(got, entered, f"{what}: no answer: the line chat opens with its message")
        report.check(2.5 <= waited <= 5.0, f"{what}: the door waited about 3 seconds for an answer",
                     f"{waited:.2f} s")
        rows, seen = sysop.wait_for(lambda r: any("Chat mode entered.........." in x for x in r))
        report.check(seen, f"{what}: the sysop's screen says the chat began", "\n" + shown(rows))

        sysop.type("hello caller")
        report.same_bytes(caller.take(12), b"hello caller", f"{what}: the sysop's typing reaches the caller")
        caller.send(b" hi sysop")
        report.same_bytes(caller.take(9), b" hi sysop", f"{what}: the caller's typing is echoed")
        sysop.keys("Enter")
        report.same_bytes(caller.take(4), b"\r\n\r\n", f"{what}: the sysop's Enter gives two line breaks")
        rows, seen = sysop.wait_for(lambda r: any(x == "hello caller hi sysop" for x in r))
        report.check(seen, f"{what}: the sysop's screen shows both sides' text on one running line",
                     "\n" + shown(rows))

        sysop.keys("Escape")
        ended = b"\r\nChat mode ended..........\r\n"
        report.same_bytes(caller.take(len(ended)), ended, f"{what}: Esc: the caller is told the chat ended")
        rows, seen = sysop.wait_for(lambda r: any("Chat mode ended.........." in x for x in r), 2.0)
        report.check(seen, f"{what}: the sysop's screen says the chat ended", "\n" + shown(rows))
        replay = wait_bytes(caller, b" \x08")
        report.check(replay.startswith(b"\x0c") and b"THE QUORV BOARD 1.0" in replay and b"\x1b" not in replay,
                     f"{what}: then the wall is replayed in plain text after a form feed", f"{replay[:60]!r}")
        rows, seen = sysop.wait_for(lambda r: r[0:23] == before[0:23])
        report.check(seen, f"{what}: the sysop's screen is given back as it was", "\n" + shown(rows))
        answer_no_and_exit(report, sysop, caller, False, what)
    finally:
        sysop.stop()


def scenario_chat_hangup(report, directory):
    what = "caller hangs up during the split-screen chat"
    sysop, caller, stream, before = start(report, directory, True, what=what)
    try:
        sysop.keys("F10")
        opening = chat_opening()
        report.same_bytes(caller.take(len(opening)), opening, f"{what}: the chat opens")
        sysop.type("still there?")
        report.same_bytes(caller.take(12), b"still there?", f"{what}: the sysop's typing reaches the caller")
        # Nobody types now: the door sleeps in the chat, and the hang-up alone must wake it.
        time.sleep(0.5)
        hung_up = time.monotonic()
        caller.close()
        code = sysop.exit_code(5.0)
        took = time.monotonic() - hung_up
        report.check(code == 0, f"{what}: the door ends with exit code 0", f"exit code {code}")
        report.check(took <= 1.0, f"{what}: the door ends within a second of the hang-up", f"{took:.2f} s")
    finally:
        sysop.stop()


# ---- scenarios: sysop keys ---------------------------------------------------------------------

def time_left(rows):
    match = re.search(r"Time Left :\s*(-?\d+)", rows[24])
    return int(match.group(1)) if match else None


def scenario_status_keys(report, directory):
    """HOME, F6 and F7 on the status line, then F9 ends the door."""
    what = "status keys"
    sysop, caller, stream, before = start(report, directory, True, what=what)
    try:
        report.check("Joe Caller" in before[23] and "Security Level: 100" in before[24] and "(38400)" in before[24],
                     f"{what}: the status line names the caller, the level and the speed", "\n" + shown(before, 24, 25))
        sysop.keys("Home")
        rows, seen = sysop.wait_for(lambda r: "[F6] Take 5 Minutes" in r[23] and "[F10] Chat Mode" in r[24])
        report.check(seen and "[F9] Quit Door" in rows[23] and "[F7] Give 5 Minutes" in rows[24]
                     and "[ALT]+[D] Drop To DOS" in rows[23],
                     f"{what}: HOME shows the key legend on rows 24-25", "\n" + shown(rows, 24, 25))
        report.check("Joe Caller" not in rows[23] and "Time Left" not in rows[24],
                     f"{what}: the legend replaces the status items", "\n" + shown(rows, 24, 25))
        sysop.keys("Home")
        rows, seen = sysop.wait_for(lambda r: "Security Level: 100" in r[24] and "[F10]" not in r[24])
        report.check(seen and "Joe Caller" in rows[23], f"{what}: HOME again shows the status line",
                     "\n" + shown(rows, 24, 25))

        start_left = time_left(rows)
        report.check(start_left in (59, 60), f"{what}: 60 minutes allowed show as the time left",
                     f"{start_left}")
        for key, change in (("F6", -5), ("F6", -5), ("F7", 5)):
            now = time_left(sysop.screen())
            sysop.keys(key)
            rows, seen = sysop.wait_for(lambda r: time_left(r) in (now + change, now + change - 1), 2.0)
            report.check(seen, f"{what}: {key} changes the time left by {change:+d} at once",
                         f"from {now}: \n" + shown(rows, 24, 25))
        report.same_bytes(caller.quiet(0.2), b"", f"{what}: the caller receives nothing of the sysop's keys")

        sysop.keys("F9")
        code = sysop.exit_code()
        report.check(code == 0, f"{what}: F9 ends the door at once with exit code 0", f"exit code {code}")
        rest = caller.rest(3.0)
        report.same_bytes(rest if rest is not None else b"<line still open>", line.RESET,
                          f"{what}: F9: the caller gets the colour reset and the line closes")
        report.check(not os.path.exists(os.path.join(directory, "quorv.dat")),
                     f"{what}: F9 saves no quote file")
    finally:
        sysop.stop()


SHELL_SCRIPT = """#!/bin/sh
# The sysop's shell for the test: it waits for the test's go-ahead, then leaves a mark.
i=0
while [ ! -e "$QUORV_TEST_GO" ] && [ $i -lt 100 ]; do sleep 0.05; i=$((i + 1)); done
pwd > "$QUORV_TEST_MARK"
cd /
exit 3
"""


def scenario_dos_shell(report, directory):
    """Alt-D: the caller is told, the shell runs, both screens come back, the door goes on."""
    what = "DOS shell"
    os.makedirs(directory, exist_ok=True)
    tools = os.path.join(directory, "..", "tools")
    os.makedirs(tools, exist_ok=True)
    shell = os.path.join(tools, "shell.sh")
    with open(shell, "w") as f:
        f.write(SHELL_SCRIPT)
    os.chmod(shell, 0o755)
    go = os.path.join(tools, "go")
    mark = os.path.join(tools, "mark")
    sysop, caller, stream, before = start(report, directory, True, what=what,
                                          environment={"COMSPEC": shell, "QUORV_TEST_GO": go,
                                                       "QUORV_TEST_MARK": mark})
    try:
        sysop.keys("M-d")
        told = line.Stream(True)
        told.attribute = 0x04
        told.set_color(14, 0)
        told.write_line(b"")
        told.write_line(b"Your sysop has dropped to DOS.....")
        report.same_bytes(caller.take(len(told.data)), bytes(told.data),
                          f"{what}: the caller is told the sysop dropped to DOS")
        report.same_bytes(caller.quiet(0.3), b"", f"{what}: and receives nothing more while the shell runs")
        report.check(not os.path.exists(mark), f"{what}: the shell waits for the sysop")

        with open(go, "w"):
            pass
        ran = wait_until(lambda: os.path.exists(mark))
        report.check(ran, f"{what}: the shell named by COMSPEC ran")
        if ran:
            with open(mark) as f:
                started_in = f.read().strip()
            report.check(os.path.realpath(started_in) == os.path.realpath(directory),
                         f"{what}: the shell started in the door's directory", started_in)
        tail = color(4) + b" \x08" + goto(len(line.QUESTION) + 1, 20)
        replay = wait_bytes(caller, tail)
        report.check(replay.startswith(color(4) + CLEAR) and replay.endswith(tail)
                     and b"THE QUORV BOARD 1.0" in replay,
                     f"{what}: after the shell the caller's screen is cleared and the wall replayed",
                     f"{replay[:40]!r} ... {replay[-40:]!r}")
        rows, seen = sysop.wait_for(lambda r: r[0:23] == before[0:23])
        report.check(seen, f"{what}: the sysop's screen shows the wall again", "\n" + shown(rows))
        report.check(rows[23:25] == before[23:25] or "Time Left" in rows[24],
                     f"{what}: and the status line", "\n" + shown(rows, 24, 25))
        same_screens(report, rows, caller, 1, 23, f"{what}: the caller's screen is given back as the sysop's")

        # The door's directory is its own again: the quote is saved beside quorv.cfg.
        caller.send(b"y")
        wait_bytes(caller, line.RULER)
        caller.send(b"after the shell\r")
        code = sysop.exit_code()
        report.check(code == 0, f"{what}: the door exits 0 after the quote", f"exit code {code}")
        saved = line.read_quotes(os.path.join(directory, "quorv.dat"))
        report.check(saved[-1] == b"after the shell", f"{what}: the quote is saved in the door's own directory",
                     f"{saved[-1]!r}")
    finally:
        sysop.stop()


SCENARIOS = {
    "chat-ansi": scenario_chat_ansi,
    "chat-line": scenario_chat_line,
    "chat-probe": scenario_chat_probe_answered,
    "chat-hangup": scenario_chat_hangup,
    "status-keys": scenario_status_keys,
    "dos-shell": scenario_dos_shell,
}


def main():
    if len(sys.argv) != 3 or sys.argv[1] not in SCENARIOS:
        sys.exit(f"usage: {sys.argv[0]} {'|'.join(SCENARIOS)} DIR")
    directory = os.path.abspath(sys.argv[2])
    report = line.Report()

    def play():
        SCENARIOS[sys.argv[1]](report, directory)
        return report
    return line.run_timed(sys.argv[1], 30, play)


if __name__ == "__main__":
    sys.exit(main())
