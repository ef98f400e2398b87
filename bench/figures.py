#!/usr/bin/env python3
"""The door's figures beside their limits on the same machine, measured in one run.

  start-up        spawn to the first byte of the wall at the caller (the line handed down as
                  fd:N, as a BBS does), beside spawn to the first byte of a trivial C++ program,
                  one of each in turn
  whole session   spawn, dial, wall, "y", a quote, Enter, exit (caller_bench.py)
  echo latency    keystroke to echo at the quote prompt, median and p99, keys back to back
                  and at a typist's pace, beside the same round trip to a bare C echo server
                  (bench/echo_server; caller_bench.py); the caller on one processor, the door
                  and the server on another, and again with keys 20 ms apart left to the
                  scheduler, as a BBS runs its doors
  worst echo      the slowest of many keys at a typist's pace (20-200 ms apart, at random),
                  each to the door and then to the C echo server (caller_bench.py): a key
                  that arrives as the door goes to sleep must still be echoed at once
  CPU waiting     the CPU time of one door, and of 100 doors at once, waiting at the question
                  over a window, in % of one core (bench/idle_many.sh)
  DoorWrite       bytes/s of 255-byte DoorWrite texts to a TCP caller through the door layer,
                  the PC model and the host link, beside a bare loop of 255-byte socket writes
                  drained by the same reader (bench/write_throughput)
  peak memory     the door's peak resident memory over a whole session, read when it is
                  reaped (bench/peak_rss): the median of nine sessions
  binary size     the door's program with its symbols and debug information stripped

Each row with a goal says PASS or MISS; the C door kit's figures from the issue stand beside.
Usage: figures.py [--quick] [--human-keys N] [--human-pace MIN-MAX] [--human-only] [--echo-only]
(QUORV_BIN: a build directory configured with -DQUORV_BENCH=ON)
"""

import argparse
import os
import socket
import statistics
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True  # no __pycache__ left in the source tree
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
import caller as quorv  # noqa: E402
import caller_bench  # noqa: E402

BIN = os.environ.get("QUORV_BIN", os.path.join(HERE, "..", "build"))
# A minimal door built with a C door kit, as the issue measured it on its machine (static, the
# same DOOR32.SYS and caller, medians of three): a reference for reading the rows, not
# measured here.
KIT = {
    "start-up": "1.64x trivial",
    "echo median": "1.16x C echo server",
    # Measured beside this door on one machine, neither kept to a processor (from the issue).
    "echo median unpinned": "1.13x C echo server",
    "echo p99 unpinned": "1.08x C echo server",
    "one door waiting": "0.41% of a core",
    "many doors waiting": "13.6% (50 doors)",
    "DoorWrite": "0.32x its bare send",
    "peak memory": "1864 kB",
    "binary size": "135 KB",
}


def bbs_environment(wiring):
    """The environment a BBS starts the door in: its line wired to a handed-down call, headless,
    no screen dump (a test's aid)."""
    env = {k: v for k, v in os.environ.items() if not k.startswith("QUORV_COM")}
    env.update(QUORV_COM1=wiring, QUORV_SCREEN="none")
    env.pop("QUORV_SCREEN_DUMP", None)
    return env


def first_byte_after_spawn(command, env, cwd):
    """Seconds from spawn to the first byte on a socket handed down as the child's stdout."""
    ours, theirs = socket.socketpair()
    start = time.perf_counter()
    process = subprocess.Popen(command, cwd=cwd, env=env, stdin=subprocess.DEVNULL, stdout=theirs.fileno(),
                               stderr=subprocess.DEVNULL, pass_fds=(theirs.fileno(),))
    theirs.close()
    ours.recv(1)
    took = time.perf_counter() - start
    ours.close()
    process.wait()
    return took


def startup_beside_trivial(node, work, runs):
    """Spawn to first byte of the door started as a BBS starts it (the call as its stdout,
    wired QUORV_COM1=fd:1, headless) and of bench/trivial_start, one of each in turn so that
    the machine's changing load falls on both alike: the medians, door's then trivial's."""
    env = bbs_environment("fd:1")
    door, trivial = [], []
    for _ in range(runs):
        door.append(first_byte_after_spawn([quorv.door_program(), "quorv.cfg"], env, node))
        trivial.append(first_byte_after_spawn([os.path.join(BIN, "bench", "trivial_start")], None, work))
    return statistics.median(door), statistics.median(trivial)


def idle_cpu(count, seconds):
    """Total % of one core used by count doors waiting at the question (bench/idle_many.sh)."""
    out = subprocess.run([os.path.join(HERE, "idle_many.sh"), str(count), str(seconds)], check=True,
                         capture_output=True, text=True, env=dict(os.environ, QUORV_BIN=BIN)).stdout
    return float(out.split("=")[1].split("%")[0])


def stripped_size(program):
    """Bytes of program once stripped of symbols and debug information."""
    with tempfile.TemporaryDirectory(prefix="quorv_strip.") as work:
        stripped = os.path.join(work, "program")
        subprocess.run(["strip", "-o", stripped, program], check=True)
        return os.path.getsize(stripped)


def session_peak_memory(node):
    """The door's peak resident memory over one whole session ("y" and a quote), in kB, read
    when it is reaped (bench/peak_rss), so no moment of the run is missed. The door is started
    as a BBS starts it: headless, the call an accepted TCP connection handed down as a
    descriptor, as the C door kit's figure was taken."""
    listener = socket.create_server(("127.0.0.1", 0))
    line = quorv.Caller.dial(listener.getsockname()[1])
    bbs_end, _ = listener.accept()
    listener.close()
    env = bbs_environment(f"fd:{bbs_end.fileno()}")
    with tempfile.TemporaryDirectory(prefix="quorv_peak.") as work:
        report = os.path.join(work, "peak")
        door = subprocess.Popen([os.path.join(BIN, "bench", "peak_rss"), report, quorv.door_program(), "quorv.cfg"],
                                cwd=node, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL, pass_fds=(bbs_end.fileno(),))
        bbs_end.close()  # the door holds the call now; its end is the caller's end of the line
        try:
            line.take_until(quorv.QUESTION)
            line.send(b"y")
            line.take_until(quorv.RULER)
            line.send(b"a word for the figures\r")
            line.rest()
            door.wait(5)
        finally:
            if door.poll() is None:
                door.kill()
                door.wait()
        with open(report) as f:
            return int(dict(field.split("=") for field in f.read().split())["peak_kb"])


def write_throughput(seconds, rounds):
    """Bytes per second of the door's writer and of the bare one, run in turns (rounds of
    seconds each), so that the machine's changing load falls on both alike: the medians."""
    program = os.path.join(BIN, "bench", "write_throughput")
    rates = {"door": [], "bare": []}
    for _ in range(rounds):
        for writer in rates:
            out = subprocess.run([program, str(seconds), writer], check=True, capture_output=True, text=True).stdout
            name, *fields = out.split()
            rates[writer].append(float(dict(f.split("=") for f in fields)["bytes_per_second"]))
    return statistics.median(rates["door"]), statistics.median(rates["bare"])


def echo_rows(row, node, quick):
    """The echo's p99 and median beside the C echo server's, in turns: keys back to back and
    20 ms apart with the caller and the echoers each kept to a processor (the door's own cost,
    steady from run to run), then 20 ms apart again with every process left to the scheduler,
    as a BBS runs its doors (a wake that lands on a busy or sleeping core counts too)."""
    keys, paced_keys = (300, 50) if quick else (2000, 1000)
    server = [os.path.join(BIN, "bench", "echo_server")]
    echo, bare, paced, bare_paced = caller_bench.echo_beside_bare(node, keys, paced_keys, 0.02, server,
                                                                  processors=caller_bench.echo_processors())
    _, _, free, bare_free = caller_bench.echo_beside_bare(node, 0, paced_keys, 0.02, server, processors=None)
    p99 = caller_bench.percentile
    for what, door_t, bare_t, goal, kit in (("keys back to back", echo, bare, 3, ""),
                                            ("keys 20 ms apart", paced, bare_paced, 2, ""),
                                            ("keys 20 ms apart, unpinned", free, bare_free, 1.1, "echo p99 unpinned")):
        ratio = p99(door_t, 0.99) / p99(bare_t, 0.99)
        row(f"echo p99, {what}", f"{p99(door_t, 0.99) * 1e6:.0f} us (median {statistics.median(door_t) * 1e6:.0f})",
            f"{p99(bare_t, 0.99) * 1e6:.0f} us C echo server (median {statistics.median(bare_t) * 1e6:.0f})",
            f"{ratio:.2f}x", f"<= {goal}x", ratio <= goal, kit)
    for what, door_t, bare_t, kit in (("keys 20 ms apart", paced, bare_paced, "echo median"),
                                      ("keys 20 ms apart, unpinned", free, bare_free, "echo median unpinned")):
        ratio = statistics.median(door_t) / statistics.median(bare_t)
        row(f"echo median, {what}", f"{statistics.median(door_t) * 1e6:.0f} us",
            f"{statistics.median(bare_t) * 1e6:.0f} us C echo server", f"{ratio:.2f}x", "<= 1.1x", ratio <= 1.1, kit)


def worst_echo_row(row, node, keys, fastest, slowest):
    """The slowest echo of keys at a typist's pace, beside the C echo server's slowest."""
    door_t, bare_t = caller_bench.echo_at_human_pace(node, keys, fastest, slowest,
                                                     [os.path.join(BIN, "bench", "echo_server")],
                                                     processors=caller_bench.echo_processors())
    worst = max(door_t)
    late = sum(t > 0.02 for t in door_t)
    row(f"echo worst, {keys} keys {fastest * 1e3:g}-{slowest * 1e3:g} ms apart",
        f"{worst * 1e3:.2f} ms (p99.9 {caller_bench.percentile(door_t, 0.999) * 1e3:.2f}, {late} over 20)",
        f"{max(bare_t) * 1e3:.2f} ms C echo server", f"{worst / max(bare_t):.1f}x", "<= 20 ms", worst <= 0.02)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--quick", action="store_true", help="fewer samples, for a smoke run")
    parser.add_argument("--human-keys", type=int, help="keys for the worst echo (10000; 200 with --quick)")
    parser.add_argument("--human-pace", help="milliseconds between those keys, MIN-MAX (20-200; 5-50 with --quick)")
    parser.add_argument("--human-only", action="store_true", help="measure the worst echo alone")
    parser.add_argument("--echo-only", action="store_true", help="measure the echo rows alone, pinned and unpinned")
    args = parser.parse_args()
    quick = args.quick
    human_keys = args.human_keys or (200 if quick else 10000)
    try:
        fastest, slowest = (float(ms) / 1e3 for ms in (args.human_pace or ("5-50" if quick else "20-200")).split("-"))
    except ValueError:
        parser.error("--human-pace takes MIN-MAX in milliseconds, such as 20-200")
    if human_keys < 1 or not 0 <= fastest <= slowest:
        parser.error("--human-keys must be at least 1 and --human-pace MIN at most MAX")
    for program in ("trivial_start", "write_throughput", "echo_server", "peak_rss"):
        if not os.access(os.path.join(BIN, "bench", program), os.X_OK):
            sys.exit(f"figures: {BIN}/bench/{program} is not built (configure with -DQUORV_BENCH=ON)")
    rows = []

    def row(name, value, limit, ratio, goal, passed, kit=""):
        rows.append((name, value, KIT.get(kit, ""), limit, ratio, goal,
                     "" if passed is None else ("PASS" if passed else "MISS")))

    load_before = open("/proc/loadavg").read().split()[0]
    with tempfile.TemporaryDirectory(prefix="quorv_figures.") as work:
        node = os.path.join(work, "node")
        quorv.write_node(node)
        runs = 10 if quick else 60

        if args.human_only:
            worst_echo_row(row, node, human_keys, fastest, slowest)
            return print_table(rows, load_before)
        if args.echo_only:
            echo_rows(row, node, quick)
            return print_table(rows, load_before)

        door_start, trivial = startup_beside_trivial(node, work, runs)
        ratio = door_start / trivial
        row("start-up to the wall's first byte", f"{door_start * 1e3:.2f} ms", f"{trivial * 1e3:.2f} ms trivial program",
            f"{ratio:.2f}x", "<= 1.4x", ratio <= 1.4, "start-up")

        sessions = [caller_bench.whole_session(node)[0] for _ in range(3 if quick else 20)]
        row("whole session, spawn to exit", f"{statistics.median(sessions) * 1e3:.1f} ms",
            f"slowest {max(sessions) * 1e3:.1f} ms", "", "", None)

        echo_rows(row, node, quick)
        worst_echo_row(row, node, human_keys, fastest, slowest)

        window = 3 if quick else 10
        cpu = idle_cpu(1, window)
        row("one door waiting at the question", f"{cpu:.3f}% of a core", "", "", "< 0.02%", cpu < 0.02,
            "one door waiting")
        cpu = idle_cpu(100, window)
        row("100 doors waiting at the question, total", f"{cpu:.2f}% of a core", "", "", "< 1%", cpu < 1,
            "many doors waiting")

        door_rate, bare_rate = write_throughput(0.5, 2 if quick else 6)
        ratio = door_rate / bare_rate
        row("DoorWrite to a TCP caller", f"{door_rate / 1e6:.2f} MB/s", f"{bare_rate / 1e6:.1f} MB/s bare socket writes",
            f"{ratio:.3f}x", ">= 0.5x", ratio >= 0.5, "DoorWrite")

        # Where the figure falls depends on where the C library lands (address randomisation
        # moves the 64 KB windows the kernel maps around each first touch): the median of several.
        peaks = [session_peak_memory(node) for _ in range(3 if quick else 9)]
        peak = statistics.median(peaks)
        row("peak resident memory, whole session", f"{peak:.0f} kB (of {min(peaks)}-{max(peaks)})", "", "",
            "<= 1800 kB", peak <= 1800, "peak memory")

    size = stripped_size(quorv.door_program())
    row("binary size, stripped", f"{size / 1024:.0f} KB ({size} bytes)", "", "", "<= 250 KB", size <= 250 * 1024,
        "binary size")

    print_table(rows, load_before)


def print_table(rows, load_before):
    print(f"load average before: {load_before}, after: {open('/proc/loadavg').read().split()[0]}; "
          f"{os.cpu_count()} cores")
    header = ("figure", "door", "C door kit (issue)", "limit on this machine", "ratio", "goal", "")
    widths = [max(len(str(r[i])) for r in rows + [header]) for i in range(len(header))]
    print("| " + " | ".join(h.ljust(w) for h, w in zip(header, widths)) + " |")
    print("|" + "|".join("-" * (w + 2) for w in widths) + "|")
    for r in rows:
        print("| " + " | ".join(str(c).ljust(w) for c, w in zip(r, widths)) + " |")


if __name__ == "__main__":
    main()
