#!/usr/bin/env python3
"""Hostile callers, measured runs and process probes for the end-to-end tests of quorvdoor.

Builds on caller.py (its door, caller, stream and report), adding what a rough line and a
long run need: a caller who floods the line or sends telnet garbage while the door's memory
is sampled, a run of the door whose exit, duration and peak memory are measured, and probes
of a running door (resident memory, open descriptors).

  hostile.py run DIR [--timeout S] [--local] [--keys TEXT] [--program door|check]
      start the door (or quorvcheck) on DIR/quorv.cfg, headless, no caller wired, keys from
      TEXT or /dev/null; print one line: code=N seconds=S peak_kb=K (peak_kb=None when the run ended before
      a sample could be taken, which a run of a few milliseconds under load can; code=timeout when it
      was still running after S seconds and had to be killed)
  hostile.py SCENARIO DIR [--what TEXT] [--megabytes N]
      play a flooding caller; scenarios: flood-question-no, flood-question-yes, flood-quote,
      telnet-garbage-question, telnet-garbage-quote

Each scenario prints "ok: ..." or "FAIL: ..." lines and exits 1 when anything failed; it
checks the door's exit, its memory while flooded and the quote file it leaves.
"""

import argparse
import os
import random
import socket
import subprocess
import sys
import threading
import time

sys.dont_write_bytecode = True  # no __pycache__ left in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import caller as quorv  # noqa: E402
from tmux import wait_until  # noqa: E402

# The memory a door may use, flooded or not, and how much it may grow while flooded.
MEMORY_LIMIT_KB = 8 * 1024
GROWTH_LIMIT_KB = 256
QUOTE_LENGTH = 65


# ---- probes of a running door -----------------------------------------------------------------

def memory_kb(pid):
    """(VmHWM, VmRSS) in kB, or None when the process is gone."""
    try:
        with open(f"/proc/{pid}/status") as f:
            fields = dict(line.split(":", 1) for line in f if ":" in line)
        return int(fields["VmHWM"].split()[0]), int(fields["VmRSS"].split()[0])
    except (OSError, KeyError, ValueError):
        return None


def open_fds(pid):
    try:
        return len(os.listdir(f"/proc/{pid}/fd"))
    except OSError:
        return None


def processes_under(directory):
    """Pids of live processes whose working directory is in directory (the test's leftovers)."""
    found = []
    directory = os.path.realpath(directory)
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            cwd = os.readlink(f"/proc/{entry}/cwd")
            with open(f"/proc/{entry}/stat") as f:
                if f.read().rsplit(")", 1)[1].split()[0] == "Z":
                    continue
        except OSError:
            continue
        if cwd == directory or cwd.startswith(directory + "/"):
            found.append(int(entry))
    return found


class MemorySampler(threading.Thread):
    """Samples a process's peak resident memory every few milliseconds until stopped."""

    def __init__(self, pid, interval=0.02):
        super().__init__(daemon=True)
        self.pid = pid
        self.interval = interval
        self.samples = []  # (seconds since start, VmHWM kB)
        self.stopping = threading.Event()
        self.start_time = time.monotonic()

    def run(self):
        while not self.stopping.is_set():
            memory = memory_kb(self.pid)
            if memory is None:
                break
            self.samples.append((time.monotonic() - self.start_time, memory[0]))
            self.stopping.wait(self.interval)

    def latest(self):
        return self.samples[-1][1] if self.samples else None

    def stop(self):
        self.stopping.set()
        self.join(2)

    def peak(self):
        return max((kb for _, kb in self.samples), default=None)


def wait_sampled(process, timeout, program):
    """Waits for a Popen child, sampling its VmHWM every millisecond once it runs program (the
    rusage of a child forked from this interpreter counts the interpreter's pages, so it is
    no use). Returns (exit code or None, peak kB sampled or None); None as the code when the
    child was still running after timeout (it is then killed)."""
    program = os.path.realpath(program)
    peak = None

    def ended():
        nonlocal peak
        if process.poll() is not None:
            return True
        try:
            running = os.readlink(f"/proc/{process.pid}/exe") == program
        except OSError:
            running = False
        memory = memory_kb(process.pid) if running else None
        if memory:
            peak = max(peak or 0, memory[0])
        return False
    if not wait_until(ended, timeout, 0.001):
        process.kill()
        process.wait()
        return None, peak
    return process.returncode, peak


# ---- a measured run ---------------------------------------------------------------------------

def command_run(args):
    program = quorv.door_program()
    if args.program == "check":
        program = os.path.join(os.path.dirname(program), "quorvcheck")
    env = {k: v for k, v in os.environ.items() if not k.startswith("QUORV_COM")}
    env.update(QUORV_SCREEN="none", QUORV_SCREEN_DUMP=os.path.join(args.dir, "screen.txt"))
    # quorvcheck prints the door's stop as the door shows it with --fields.
    command = [program, "quorv.cfg"] + (["/L"] if args.local else []) + (["--fields"] if args.program == "check" else [])
    keys = subprocess.PIPE if args.keys is not None else subprocess.DEVNULL
    start = time.monotonic()
    with open(os.path.join(args.dir, "stdout"), "wb") as out, open(os.path.join(args.dir, "stderr"), "wb") as err:
        process = subprocess.Popen(command, cwd=args.dir, env=env, stdin=keys, stdout=out, stderr=err)
    if args.keys is not None:
        process.stdin.write(quorv.escaped(args.keys))
        process.stdin.close()
    code, peak = wait_sampled(process, args.timeout, program)
    seconds = time.monotonic() - start
    print(f"code={'timeout' if code is None else code} seconds={seconds:.3f} peak_kb={peak}")
    return 0


# ---- flooding callers -------------------------------------------------------------------------

CHUNK = 64 * 1024


class Drain(threading.Thread):
    """Reads everything the door sends, as fast as it comes, keeping the head and a count."""

    def __init__(self, sock, keep=256 * 1024):
        super().__init__(daemon=True)
        self.sock = sock
        self.keep = keep
        self.head = bytearray()
        self.tail = bytearray()
        self.count = 0
        self.ended = False

    def run(self):
        self.sock.setblocking(True)
        self.sock.settimeout(None)
        while True:
            try:
                data = self.sock.recv(CHUNK)
            except OSError:
                data = b""
            if not data:
                self.ended = True
                return
            self.count += len(data)
            if len(self.head) < self.keep:
                self.head += data[:self.keep - len(self.head)]
            self.tail = (self.tail + data)[-4096:]

    def wait_for(self, marker, timeout=5.0):
        wait_until(lambda: marker in self.head or self.ended, timeout, 0.005)
        return marker in self.head


def send_flood(sock, chunks, on_progress=None):
    """Sends each chunk as fast as the line takes it; False when the door closed the line."""
    sock.setblocking(True)
    sent = 0
    try:
        for chunk in chunks:
            sock.sendall(chunk)
            sent += len(chunk)
            if on_progress:
                on_progress(sent)
    except (BrokenPipeError, ConnectionResetError):
        return False, sent
    return True, sent


def printable_flood(size, seed):
    """Printable bytes (ASCII and the CP437 upper half, 0xFF included): each is a key the door
    keeps in a quote."""
    rng = random.Random(seed)
    alphabet = bytes(range(32, 127)) + bytes(range(128, 256))
    block = bytes(rng.choice(alphabet) for _ in range(CHUNK))
    return [block] * (size // CHUNK)


def printable(data):
    return bytes(b for b in data if 32 <= b <= 126 or b >= 128)


# Data bytes a garbage generator may put on the line: anything but the keys that would end
# or edit the line (CR, LF, BS), the flow-control pair (XON, XOFF) and NUL.
GARBAGE_DATA = bytes(b for b in range(1, 255) if b not in (8, 10, 13, 17, 19))
IAC, SB, SE = 255, 250, 240


def telnet_garbage(size, seed, with_data):
    """Chunks of telnet garbage: commands, negotiations of random options, IAC IAC, closed
    subnegotiations full of IAC IAC and random bytes; data bytes too when with_data. Returns
    (chunks, the data bytes the door must see)."""
    rng = random.Random(seed)
    chunks, data = [], bytearray()
    chunk = bytearray()
    total = 0
    while total < size:
        kind = rng.randrange(6 if with_data else 4)
        if kind == 0:
            chunk += bytes([IAC, rng.randrange(241, 250)])  # NOP, DM, BRK, IP, AO, AYT, EC, EL, GA
        elif kind == 1:
            chunk += bytes([IAC, rng.randrange(251, 255), rng.randrange(256)])
        elif kind in (2, 3):
            body = bytes(rng.randrange(255) for _ in range(rng.randrange(1, 200)))
            chunk += bytes([IAC, SB, rng.randrange(255)]) + body.replace(b"\xff", b"") \
                + b"\xff\xff" * rng.randrange(4) + bytes([IAC, SE])
        elif kind == 4:
            run = bytes(rng.choice(GARBAGE_DATA) for _ in range(rng.randrange(1, 40)))
            chunk += run
            data += run
        else:
            chunk += b"\xff\xff"
            data += b"\xff"
        if len(chunk) >= CHUNK:
            chunks.append(bytes(chunk))
            total += len(chunk)
            chunk = bytearray()
    chunks.append(bytes(chunk))
    return chunks, bytes(data)


def endless_subnegotiation(size):
    """A subnegotiation that goes on and on: no IAC in it, so nothing ends it but IAC SE."""
    block = bytes((i * 7 + 1) % 255 for i in range(CHUNK))  # never 0xFF
    return [bytes([IAC, SB, 24])] + [block] * (size // CHUNK)


def telnet_strip(data):
    """What a telnet client shows of the door's bytes: commands and subnegotiations (the
    door's SB TTYPE SEND) removed, IAC IAC as 0xFF."""
    out, i = bytearray(), 0
    while i < len(data):
        b = data[i]
        if b != IAC:
            out.append(b)
            i += 1
        elif i + 1 < len(data) and data[i + 1] == IAC:
            out.append(IAC)
            i += 2
        elif i + 1 < len(data) and 251 <= data[i + 1] <= 254:
            i += 3
        elif i + 1 < len(data) and data[i + 1] == SB:
            end = data.find(bytes([IAC, SE]), i + 2)
            i = len(data) if end < 0 else end + 2
        else:
            i += 2
    return bytes(out)


def read_wall_file(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except FileNotFoundError:
        return None


def expect_wall_file(report, path, before, new_quote, what):
    """quorv.dat: 14 CR LF lines, printable only; the old wall shifted by the new quote (or
    unchanged when there is none)."""
    after = read_wall_file(path)
    if new_quote is None:
        report.check(after == before, f"{what}: quorv.dat is unchanged")
        return
    old = before.split(b"\r\n")[:-1] if before else [b""] * quorv.QUOTE_COUNT
    expected = b"".join(line + b"\r\n" for line in (old[1:] + [new_quote]))
    report.same_bytes(after or b"", expected,
                      f"{what}: quorv.dat holds the old lines shifted up and the quote last")
    lines = (after or b"").split(b"\r\n")
    report.check(len(lines) == quorv.QUOTE_COUNT + 1 and lines[-1] == b""
                 and all(printable(line) == line for line in lines),
                 f"{what}: quorv.dat is 14 CR LF lines of printable bytes")


def expect_memory(report, sampler, progress, what):
    """Peak memory under the limit, and no growth from the first megabyte to the end."""
    early = progress.get("early")
    # The first-megabyte reading is a sample too: a door that ends soon after it may leave the
    # sampler thread none of its own.
    peak = max((kb for kb in (sampler.peak(), early) if kb is not None), default=None)
    if peak is None and early is None:
        # The first flood byte was the answer and the door ended before a sample was taken:
        # there is no flood in it to judge (its end is checked on its own).
        print(f"   ({what}: the door ended before the first megabyte and any sample)", flush=True)
        return
    report.check(peak is not None and peak < MEMORY_LIMIT_KB,
                 f"{what}: peak resident memory stays under {MEMORY_LIMIT_KB} kB", f"VmHWM {peak} kB")
    report.check(early is not None and peak is not None and peak - early <= GROWTH_LIMIT_KB,
                 f"{what}: memory does not grow with the amount sent",
                 f"VmHWM {early} kB after the first megabyte, {peak} kB at the end")
    print(f"   ({what}: VmHWM {early} kB after 1 MB, {peak} kB at the end)", flush=True)


def watch_progress(sampler, progress):
    def note(sent):
        if "early" not in progress and sent >= 1024 * 1024:
            memory = memory_kb(sampler.pid)
            progress["early"] = memory[0] if memory else None
    return note


def full_wall(directory):
    with open(os.path.join(directory, "quorv.dat"), "wb") as f:
        for k in range(1, quorv.QUOTE_COUNT + 1):
            f.write(b"old quote %d\r\n" % k)


def flood_session(args, telnet, opening, chunks, closing, expected_quote):
    """A caller reaches the question and sends opening ("y" waits for the quote prompt), then
    floods the line with chunks while the door's memory is sampled; once the door has caught
    up (its echo has gone quiet) the caller sends closing and the session must end normally.
    expected_quote: the quote the wall must gain, or None for an unchanged wall."""
    report = quorv.Report()
    full_wall(args.dir)
    before = read_wall_file(os.path.join(args.dir, "quorv.dat"))
    door = quorv.Door(args.dir, "listen:127.0.0.1:0" + ("" if telnet else ",raw"))
    sampler = None
    try:
        sock = socket.create_connection(("127.0.0.1", door.listening_port()), timeout=5)
        drain = Drain(sock)
        drain.start()
        sampler = MemorySampler(door.process.pid)
        sampler.start()
        report.check(drain.wait_for(quorv.QUESTION), f"{args.what}: the wall reaches the question")
        if opening == b"y":
            sock.sendall(opening)
            report.check(drain.wait_for(quorv.RULER), f"{args.what}: the quote prompt comes")
        else:
            chunks = [opening] + chunks
        progress = {}
        started = time.monotonic()
        whole, sent = send_flood(sock, chunks, watch_progress(sampler, progress))
        flooded = time.monotonic() - started
        if whole:
            # Nothing is lost: the door holds the caller back (RTS) while its 1024-byte receive
            # ring is nearly full, so the closing key, sent once, is taken once the door has
            # read its way through what the line still holds.
            try:
                sock.sendall(closing)
            except OSError:
                pass
        code = door.wait(60)
        sampler.stop()
        drain.join(5)
        print(f"   ({args.what}: {sent / 1e6:.1f} MB sent in {flooded:.1f} s, "
              f"{drain.count / 1e6:.2f} MB received)", flush=True)
        report.check(code == 0, f"{args.what}: the door ends normally, exit 0",
                     f"exit code {code}, stderr {door.stderr()!r}")
        report.check(drain.ended, f"{args.what}: the door closed the line at its end")
        shown = telnet_strip(bytes(drain.head)) if telnet else bytes(drain.head)
        if expected_quote is not None:
            report.check(whole, f"{args.what}: the door took the whole flood and the Enter")
            if not telnet:
                start = shown.find(quorv.RULER)
                report.check(start >= 0 and expected_quote in shown[start:],
                             f"{args.what}: the flood's first keys are echoed as they were typed")
        else:
            report.check(b"(Y/N)NO" in shown, f"{args.what}: the door answers NO to the caller's n")
            report.check(quorv.CARRIER_LOSS not in door.screen(), f"{args.what}: the door ended by itself")
        progress.setdefault("early", sampler.samples[0][1] if sampler.samples else None)
        expect_memory(report, sampler, progress, args.what)
        expect_wall_file(report, os.path.join(args.dir, "quorv.dat"), before, expected_quote, args.what)
        rows = door.screen().split("\n")
        report.check(len(rows) >= 25 and rows[23].strip() == "" and rows[24].strip() == "",
                     f"{args.what}: the exit procedure cleared the status rows")
        sock.close()
    finally:
        if sampler:
            sampler.stop()
        door.stop()
    return report


def scenario(args):
    size = args.megabytes * 1024 * 1024
    name = args.scenario
    if name == "flood-question-no":
        # At the question the first byte is the answer: "n", and the rest of the flood follows
        # into a door that is ending.
        return flood_session(args, False, b"n", printable_flood(size, 1), b"", None)
    if name == "flood-question-yes":
        # "y" and the flood at once, before the prompt is written: the flood is the quote.
        chunks = printable_flood(size, 2)
        chunks[0] = b"y" + chunks[0]
        return flood_session(args, False, b"", chunks, b"\r", chunks[0][1:1 + QUOTE_LENGTH])
    if name == "flood-quote":
        chunks = printable_flood(size, 3)
        return flood_session(args, False, b"y", chunks, b"\r", chunks[0][:QUOTE_LENGTH])
    if name == "telnet-garbage-question":
        # Commands and negotiations, then a subnegotiation that never ends until the caller
        # closes it and answers.
        chunks, _ = telnet_garbage(size // 2, 4, with_data=False)
        chunks += endless_subnegotiation(size // 2)
        return flood_session(args, True, b"", chunks, bytes([IAC, SE]) + b"n", None)
    if name == "telnet-garbage-quote":
        chunks, data = telnet_garbage(size // 2, 5, with_data=True)
        chunks += endless_subnegotiation(size // 2)
        # The quote: the first 255 keys kept, the printable ones of them, cut at 65.
        quote = printable(data[:quorv.LINE_CAPACITY])[:QUOTE_LENGTH]
        return flood_session(args, True, b"y", chunks, bytes([IAC, SE]) + b"\r\0", quote or None)
    raise SystemExit(f"unknown scenario {name}")


SCENARIOS = ["flood-question-no", "flood-question-yes", "flood-quote", "telnet-garbage-question",
             "telnet-garbage-quote"]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("scenario", choices=["run", *SCENARIOS])
    parser.add_argument("dir")
    parser.add_argument("--what", default="")
    parser.add_argument("--megabytes", type=int, default=10)
    parser.add_argument("--timeout", type=float, default=20.0)
    parser.add_argument("--local", action="store_true")
    parser.add_argument("--keys", default=None)
    parser.add_argument("--program", default="door", choices=["door", "check"])
    args = parser.parse_args()
    args.dir = os.path.abspath(args.dir)
    args.what = args.what or args.scenario
    if args.scenario == "run":
        return command_run(args)
    return quorv.run_timed(args.what, 120, lambda: scenario(args))


if __name__ == "__main__":
    sys.exit(main())
