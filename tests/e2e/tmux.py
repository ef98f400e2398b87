"""The end-to-end drivers' terminal and their one wait.

Tmux: a program on a real terminal, a tmux server of its own (a unique -L socket, no user
configuration) with one session. As a context manager it kills its server on the way out, so
a failing test leaves no server behind.

wait_until: every driver's wait (pane text, bytes on a line, a file, a process's end).
"""

import itertools
import os
import shlex
import subprocess
import time


def wait_until(predicate, timeout=5.0, interval=0.05):
    """Calls predicate until it gives a true value or timeout seconds have passed; returns its
    last value (false when the time ran out). interval is the pause between calls, or a
    function that waits up to the seconds it is given for something to happen (a line's pump),
    so a wait for bytes wakes as they come."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        remaining = deadline - time.monotonic()
        if value or remaining <= 0:
            return value
        if callable(interval):
            interval(remaining)
        else:
            time.sleep(min(interval, remaining))


class Tmux:
    """One tmux server and its session "main"."""

    _servers = itertools.count(1)

    def __init__(self, name="quorv"):
        self.name = name
        self.socket = self._fresh_socket()

    def _fresh_socket(self):
        return f"{self.name}_{os.getpid()}_{next(Tmux._servers)}"

    def __enter__(self):
        return self

    def __exit__(self, *exception):
        self.stop()

    def command(self, *arguments):
        return ["tmux", "-L", self.socket, "-f", "/dev/null", *arguments]

    def run(self, *arguments):
        """A tmux command on this server; its standard output (a failure shows in what follows)."""
        return subprocess.run(self.command(*arguments), stdout=subprocess.PIPE, stderr=subprocess.DEVNULL).stdout

    def start(self, command, columns=80, rows=25, environment=None):
        """Runs command (a shell command line) on a terminal of columns x rows. environment:
        variables to set for it, or to remove (None): the server hands its own environment on."""
        settings = environment or {}
        words = ["env"]
        for name in [name for name, value in settings.items() if value is None]:
            words += ["-u", name]  # env's options come before its assignments
        words += [f"{name}={value}" for name, value in settings.items() if value is not None]
        started = subprocess.run(self.command("new-session", "-d", "-s", "main", "-x", str(columns), "-y", str(rows),
                                              *words, "sh", "-c", command),
                                 stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        if started.returncode != 0:
            raise RuntimeError(f"tmux cannot start {shlex.quote(command)}: {started.stderr.strip()}")

    def keys(self, *names):
        """tmux key names (F10, Home, Escape, M-d, Enter, C-c)."""
        self.run("send-keys", "-t", "main", *names)

    def type(self, text):
        """text as typed, each character a key."""
        self.run("send-keys", "-t", "main", "-l", text)

    def capture(self, colours=False):
        """The pane's rows as text; with colours, with the escape sequences of its attributes."""
        return self.run("capture-pane", "-p", *(["-e"] if colours else []), "-t", "main").decode("utf-8", "replace")

    def wait_for(self, test, timeout=5.0, interval=0.05):
        """(True, the pane's text) once test(text) holds; (False, the last text seen) when it never does."""
        seen = [""]

        def holds():
            seen[0] = self.capture()
            return test(seen[0])
        return bool(wait_until(holds, timeout, interval)), seen[0]

    def stop(self):
        """Kills the server; a later start gets a fresh one (a session started on a server still
        going down would be lost with it)."""
        self.run("kill-server")
        self.socket = self._fresh_socket()
