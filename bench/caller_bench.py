#!/usr/bin/env python3
"""Caller benchmarks of the real quorvdoor over loopback TCP.

  echo latency      a caller at the quote prompt sends one key at a time and times the
                    arrival of its echo (the door's whole path: link, UART model, interrupt,
                    ring, DoorGetKey, DoorWrite, UART, link): keys back to back, while the
                    door is still spinning after the last one, and keys at a typist's pace,
                    each waking the door from its sleep in poll(2)
  loopback round    the same one-byte ping-pong against a bare echo process, for scale
  human pace        keys 20-200 ms apart, each to the door and then to a bare echo server:
                    the worst echo over many keys (echo_at_human_pace; figures.py)
  whole session     spawn, dial, wall, "y", a quote, Enter, the door's exit; with two of its
                    parts: dial to the whole wall, and Enter to the closed connection (the
                    save, the exit procedure and the goodbye)

Usage: caller_bench.py [--keys N] [--paced-keys N] [--pace MS] [--sessions N]
       (QUORV_BIN: the build directory)
"""

import argparse
import contextlib
import os
import random
import socket
import statistics
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True  # no __pycache__ left in the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
import caller as quorv  # noqa: E402  (the e2e tests' caller and BBS)

# The quote prompt's last colour, light red: after it the door echoes what is typed.
PROMPT_END = quorv.RULER + quorv.color_sequence(0x07) + b"\r\n" + quorv.color_sequence(0x0E) \
    + quorv.color_sequence(0x0C)

ECHO_SERVER = r"""
import socket, sys
server = socket.socket(); server.bind(("127.0.0.1", 0)); server.listen(1)
print(server.getsockname()[1], flush=True)
connection, _ = server.accept()
connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
while True:
    data = connection.recv(4096)
    if not data:
        break
    connection.sendall(data)
"""


def echo_processors():
    """Two processors this process may run on, for the caller and for the echoers (the door and
    the C echo server alike), or None where there are fewer: left to the scheduler, a key's
    echoer and its caller shared a core in some blocks and not in others, which moved the
    door's and the server's figures apart from run to run by more than their difference."""
    allowed = sorted(os.sched_getaffinity(0))
    return (allowed[0], allowed[1]) if len(allowed) >= 2 else None


def keep_to(pid, processor):
    if processor is not None:
        os.sched_setaffinity(pid, {processor})


class KeptToProcessor:
    """Keeps this process to one processor (None: leaves it) until the block ends."""

    def __init__(self, processor):
        self.processor = processor
        self.allowed = os.sched_getaffinity(0)

    def __enter__(self):
        keep_to(0, self.processor)
        return self

    def __exit__(self, *exc):
        os.sched_setaffinity(0, self.allowed)


def percentile(samples, fraction):
    ordered = sorted(samples)
    return ordered[min(len(ordered) - 1, int(fraction * len(ordered)))]


def ping_pong(sock, count, pause=0.0):
    """Sends one byte at a time and waits for that byte back, pause seconds between keys;
    the round trips in seconds."""
    sock.setblocking(True)
    sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    letters = b"abcdefghijklmnopqrstuvwxyz"
    times = []
    for i in range(count):
        byte = letters[i % 26:i % 26 + 1]
        if pause:
            time.sleep(pause)
        start = time.perf_counter_ns()
        sock.sendall(byte)
        got = sock.recv(1)
        end = time.perf_counter_ns()
        if got != byte:
            raise RuntimeError(f"expected the echo {byte!r}, got {got!r}")
        times.append((end - start) / 1e9)
    return times


def door_at_quote_prompt(node):
    """A door started as a BBS starts it, and its caller dialled in, answered "y" and at the
    quote prompt, where every key is echoed; an error stops the door."""
    door = quorv.Door(node, "listen:127.0.0.1:0,raw")
    try:
        line = quorv.Caller.dial(door.listening_port())
        line.take_until(quorv.QUESTION)
        line.send(b"y")
        if not line.take_until(PROMPT_END).endswith(PROMPT_END):
            raise RuntimeError("the door did not reach the quote prompt")
        return door, line
    except BaseException:
        door.stop()
        raise


def end_at_quote_prompt(door, line):
    """Enter at the prompt: the door saves and ends, and must end cleanly."""
    line.sock.sendall(b"\r")
    line.sock.setblocking(False)
    line.rest()
    if door.wait(5) != 0:
        raise RuntimeError("the door did not end cleanly")
    line.close()


def echo_latency(node, keys, paced_keys, pause):
    """Round trips of keys back to back, then of keys pause seconds apart, in one session.
    The prompt keeps 255 characters but echoes every key, so one session takes them all."""
    door, line = door_at_quote_prompt(node)
    try:
        back_to_back = ping_pong(line.sock, keys)
        paced = ping_pong(line.sock, paced_keys, pause)
        end_at_quote_prompt(door, line)
        return back_to_back, paced
    finally:
        door.stop()


def loopback_round(keys, paced_keys, pause, server_command=None):
    """The same round trips against a bare echo server: server_command (a program that prints
    its port, as bench/echo_server does), else a python one."""
    server = subprocess.Popen(server_command or [sys.executable, "-c", ECHO_SERVER], stdout=subprocess.PIPE)
    try:
        port = int(server.stdout.readline())
        with socket.create_connection(("127.0.0.1", port)) as sock:
            return ping_pong(sock, keys), ping_pong(sock, paced_keys, pause)
    finally:
        server.kill()
        server.wait()


@contextlib.contextmanager
def door_beside_echo_server(node, server_command, processors=None):
    """A door at its quote prompt and a bare echo server (server_command prints its port),
    both kept to the echoers' processor and this process to the caller's (processors: the
    pair, or None to leave them). Yields the caller's socket to each, door's first; a clean
    end leaves the door at its prompt with Enter, and it must end cleanly."""
    caller_cpu, echo_cpu = processors or (None, None)
    server = subprocess.Popen(server_command, stdout=subprocess.PIPE)
    try:
        keep_to(server.pid, echo_cpu)
        door, line = door_at_quote_prompt(node)
        try:
            keep_to(door.process.pid, echo_cpu)
            bare = socket.create_connection(("127.0.0.1", int(server.stdout.readline())))
            with KeptToProcessor(caller_cpu):
                yield line.sock, bare
            bare.close()
            end_at_quote_prompt(door, line)
        finally:
            door.stop()
    finally:
        server.kill()
        server.wait()


def echo_beside_bare(node, keys, paced_keys, pause, server_command, rounds=10, processors=None):
    """The door's echo and a bare echo server's, measured in turns: rounds blocks of keys back
    to back and of paced keys, each block to the door then to the server, so that the machine's
    changing load falls on both alike. processors: (the caller's, the echoers') to keep each
    to, or None. Returns the door's and the server's round trips, back to back and paced."""
    times = {"door": [], "bare": [], "door paced": [], "bare paced": []}
    with door_beside_echo_server(node, server_command, processors) as (door, bare):
        for _ in range(rounds):
            # Back to back means the echoer is awake: the first key of a block, after the
            # other side's turn, only wakes it and is not counted.
            ping_pong(door, 1)
            times["door"] += ping_pong(door, keys // rounds)
            ping_pong(bare, 1)
            times["bare"] += ping_pong(bare, keys // rounds)
            times["door paced"] += ping_pong(door, paced_keys // rounds, pause)
            times["bare paced"] += ping_pong(bare, paced_keys // rounds, pause)
    return times["door"], times["bare"], times["door paced"], times["bare paced"]


def echo_at_human_pace(node, keys, fastest, slowest, server_command, seed=20, processors=None):
    """Keys at a typist's pace, a random pause of fastest to slowest seconds before each: each
    key to the door, then one to a bare echo server, so that both have slept alike and the
    machine's load falls on both. processors as for echo_beside_bare. Returns the door's and the
    server's round trips. A key that wakes the door must never wait out a sleep it should have
    ended: the worst key is the figure."""
    pauses = random.Random(seed)
    door_times, bare_times = [], []
    with door_beside_echo_server(node, server_command, processors) as (door, bare):
        for _ in range(keys):
            time.sleep(pauses.uniform(fastest, slowest))
            door_times += ping_pong(door, 1)
            bare_times += ping_pong(bare, 1)
    return door_times, bare_times


def whole_session(node):
    """Seconds from spawn to exit, from the dial to the question, from Enter to the end."""
    start = time.perf_counter()
    door = quorv.Door(node, "listen:127.0.0.1:0,raw")
    try:
        line = quorv.Caller.dial(door.listening_port(timeout=10))
        dialled = time.perf_counter()
        if not line.take_until(quorv.QUESTION).endswith(quorv.QUESTION):
            raise RuntimeError("no question")
        asked = time.perf_counter()
        line.send(b"y")
        line.take_until(PROMPT_END)
        line.send(b"a benchmark's word of wisdom")
        line.take(len("a benchmark's word of wisdom"))
        entered = time.perf_counter()
        line.send(b"\r")
        if line.rest() is None:
            raise RuntimeError("the door did not close the connection")
        closed = time.perf_counter()
        if door.wait(5) != 0:
            raise RuntimeError("the session did not end cleanly")
        end = time.perf_counter()
        line.close()
        return end - start, asked - dialled, closed - entered
    finally:
        door.stop()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--keys", type=int, default=2000)
    parser.add_argument("--paced-keys", type=int, default=250)
    parser.add_argument("--pace", type=float, default=20.0, help="milliseconds between paced keys")
    parser.add_argument("--sessions", type=int, default=20)
    args = parser.parse_args()
    with tempfile.TemporaryDirectory(prefix="quorv_caller_bench.") as work:
        load = open("/proc/loadavg").read().split()[0]
        node = os.path.join(work, "node")
        quorv.write_node(node)
        ms = 1e3
        us = 1e6
        echo, paced = echo_latency(node, args.keys, args.paced_keys, args.pace / 1e3)
        bare, bare_paced = loopback_round(args.keys, args.paced_keys, args.pace / 1e3)
        runs = [whole_session(node) for _ in range(args.sessions)]
        sessions, walls, endings = ([run[i] for run in runs] for i in range(3))
        rows = [
            ("keystroke to echo (door)", f"{args.keys} keys", statistics.median(echo) * us,
             percentile(echo, 0.99) * us, "us"),
            (f"  keys {args.pace:g} ms apart", f"{args.paced_keys} keys", statistics.median(paced) * us,
             percentile(paced, 0.99) * us, "us"),
            ("bare loopback round trip", f"{args.keys} bytes", statistics.median(bare) * us,
             percentile(bare, 0.99) * us, "us"),
            (f"  bytes {args.pace:g} ms apart", f"{args.paced_keys} bytes", statistics.median(bare_paced) * us,
             percentile(bare_paced, 0.99) * us, "us"),
            ("whole session, spawn to exit", f"{args.sessions} runs", statistics.median(sessions) * ms,
             percentile(sessions, 0.99) * ms, "ms"),
            ("  dial to the question", f"{args.sessions} runs", statistics.median(walls) * ms,
             percentile(walls, 0.99) * ms, "ms"),
            ("  Enter to the closed line", f"{args.sessions} runs", statistics.median(endings) * ms,
             percentile(endings, 0.99) * ms, "ms"),
        ]
        print(f"load average before: {load}, after: {open('/proc/loadavg').read().split()[0]}")
        print(f"{'figure':<32}{'samples':>12}{'median':>12}{'p99':>12}")
        for name, samples, median, p99, unit in rows:
            print(f"{name:<32}{samples:>12}{median:>9.1f} {unit}{p99:>9.1f} {unit}")
        for what, door_times, bare_times in (("back to back", echo, bare), (f"{args.pace:g} ms apart", paced, bare_paced)):
            print(f"echo / bare loopback, {what}: {statistics.median(door_times) / statistics.median(bare_times):.2f}x median, "
                  f"{percentile(door_times, 0.99) / percentile(bare_times, 0.99):.2f}x p99")


if __name__ == "__main__":
    main()
