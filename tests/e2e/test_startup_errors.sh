#!/usr/bin/env bash
# A door that stops while it starts says why on the sysop's screen, which ends with it: the
# message is written again on stderr once the terminal is given back (on a real terminal in
# tmux), and headless too; exit codes are unchanged. With the caller on standard I/O nothing
# goes to stderr, since a BBS may pass it to the caller. A terminal curses cannot take is said
# on stderr and the door runs headless. Under a BBS the caller's notice goes only to a line the
# door would serve, never holds the door on a line that takes nothing, and is read before the
# door exits, as are a session's last bytes, by a BBS that stops reading at the exit.
set -u

source "$(dirname "$0")/lib.sh"
require_programs "$DOOR"
require_tools tmux python3
make_work startup
trap cleanup_e2e EXIT
bullet=$'\xe2\x96\xa0'  # the CP437 bullet (0xFE) as UTF-8

mkdir -p "$work/node" "$work/empty"
printf 'GAP\r\n%s\r\nTest BBS\r\nSam Sysop\r\n0\r\n' "$work/node" > "$work/node/quorv.cfg"
printf 'GAP\r\n%s\r\nTest BBS\r\nSam Sysop\r\n0\r\n' "$work/empty" > "$work/node/empty.cfg"
# DOOR.SYS: COM1 at 19200, a caller with 45 minutes.
{ printf 'COM1:\r\n19200\r\n\r\n1\r\n'; for _ in $(seq 5 9); do printf '\r\n'; done
  printf 'Gail Gapper\r\nOslo\r\n\r\n\r\n\r\n110\r\n\r\n\r\n\r\n45\r\nGR\r\n'
  for _ in $(seq 21 38); do printf '\r\n'; done; } > "$work/node/DOOR.SYS"
printf 'NOPE\r\n%s\r\nTest BBS\r\nSam Sysop\r\n0\r\n' "$work/node" > "$work/node/badtype.cfg"
printf 'GAP\r\n%s\r\nTest BBS\r\nSam Sysop\r\nfast\r\n' "$work/node" > "$work/node/badrate.cfg"

# ---- on a real terminal ---------------------------------------------------------------------
# The door runs with its screen in a tmux pane, stderr to a file; the pane's shell then
# shows the file, so what the sysop sees after the end is the message.
tmux_start "cd '$work/node' && LANG=C.UTF-8 '$DOOR' nosuch.cfg 2> '$work/err'; echo \$? > '$work/rc'; sleep 60"
wait_until 10 test -s "$work/rc"
expected="$bullet ERROR: Unable to open file 'nosuch.cfg'!"
if [ ! -s "$work/rc" ]; then
  fail "terminal: the door did not end"
elif [ "$(cat "$work/rc")" != 0 ]; then
  fail "terminal: exit code $(cat "$work/rc")"
elif [ "$(cat "$work/err")" != "$expected" ]; then
  fail "terminal: stderr is '$(cat "$work/err")', not '$expected'"
elif grep -q $'\x1b' "$work/err"; then
  fail "terminal: stderr holds terminal control sequences"
else
  ok "terminal: the start-up message is on stderr after the screen ended"
fi

# ---- headless: the message, and the exit code as before ---------------------------------------
# headless NAME CODE EXPECTED ARG...: stderr holds exactly EXPECTED, the exit code is CODE.
headless() {
  local name=$1 code=$2 expected=$3
  shift 3
  (cd "$work/node" && QUORV_SCREEN=none timeout 10 "$DOOR" "$@" < /dev/null > /dev/null 2> "$work/$name.err")
  local rc=$?
  if [ "$rc" != "$code" ]; then
    fail "$name: exit code $rc, not $code"
  elif [ "$(cat "$work/$name.err")" != "$expected" ]; then
    fail "$name: stderr is '$(cat "$work/$name.err")', not '$expected'"
  else
    ok "$name: '$expected' on stderr, exit code $code"
  fi
}
headless "no config" 0 "$bullet ERROR: Config file name not specified on command line!"
headless "bad type" 0 "$bullet Error in configuration--invalid BBS type 'NOPE'!" badtype.cfg
headless "missing drop file" 0 "$bullet ERROR: $work/empty/DOOR.SYS not found!" empty.cfg
headless "bad irq" 0 "$bullet ERROR: Invalid Nonstandard IRQ!" quorv.cfg 16
headless "bad locked rate" 0 "$bullet Error in configuration file 'badrate.cfg'!" badrate.cfg

# ---- the caller on standard I/O: stderr stays empty ----------------------------------------------
(cd "$work/node" && QUORV_COM1=stdio timeout 10 "$DOOR" nosuch.cfg < /dev/null > /dev/null 2> "$work/stdio.err")
if [ -s "$work/stdio.err" ]; then
  fail "stdio caller: stderr has '$(cat "$work/stdio.err")'"
else
  ok "stdio caller: nothing on stderr"
fi

# ---- a terminal curses cannot take: said on stderr, the door runs headless ---------------------
# TERM unset, unknown, or 100 KB of garbage: the sysop types the logon name blind (standard
# input in its usual mode) and the door ends as usual.
long_term=$(head -c 100000 /dev/zero | tr '\0' x)
for term in unset nosuch long; do
  case $term in
    unset) set_term="unset TERM" reason="TERM is not set" ;;
    nosuch) set_term="export TERM=nosuch" reason='the terminal type "nosuch" cannot be used (TERM)' ;;
    long) set_term="export TERM=\$(cat '$work/term')" reason="the terminal type \"$(head -c 40 /dev/zero | tr '\0' x)...\" cannot be used (TERM)"
      printf '%s' "$long_term" > "$work/term" ;;
  esac
  rm -f "$work/rc" "$work/err" "$work/term.log"
  tmux_start "cd '$work/node' && $set_term && QUORV_LOG='$work/term.log' '$DOOR' quorv.cfg /L 2> '$work/err'; echo \$? > '$work/rc'; sleep 60"
  if ! wait_until 10 grep -q "No sysop screen" "$work/err"; then
    fail "TERM $term: nothing said on stderr ('$(head -c 200 "$work/err")')"
    continue
  fi
  tmux_type "Sysop Sam"
  tmux_keys Enter
  # The session starts once the name is taken; then the question's answer.
  wait_until 10 grep -q ' start .*caller="Sysop Sam"' "$work/term.log" || fail "TERM $term: the name was not taken"
  tmux_keys n Enter
  wait_until 10 test -s "$work/rc"
  if [ "$(head -n 1 "$work/err")" != "No sysop screen: $reason" ]; then
    fail "TERM $term: stderr says '$(head -c 200 "$work/err")'"
  elif [ "$(cat "$work/rc" 2>/dev/null)" != 0 ]; then
    fail "TERM $term: the headless door did not end with 0 ($(cat "$work/rc" 2>/dev/null))"
  else
    ok "TERM $term: 'No sysop screen: $reason' on stderr, the door ran headless"
  fi
done
tmux_stop

# ---- the caller's notice only on a line the door would serve ----------------------------------
# A BBS's number naming its own file (a log the BBS appends to) is refused as no socket, by
# --line fd:5 and by a DOOR32.SYS handle 5 alike: the door exits 1 and the file is untouched.
printf '2\n5\n0\nSynchronet\n1\nJoe Caller\nJoe\n50\n30\n1\n1\n' > "$work/node/door32.sys"
for args in "--drop $work/node/DOOR.SYS --line fd:5" "--drop $work/node/door32.sys"; do
  printf 'the BBS log\n' > "$work/bbs.log"
  # shellcheck disable=SC2086
  (cd "$work/node" && env -u QUORV_COM1 QUORV_LOG=/dev/null timeout 10 "$DOOR" quorv.cfg $args \
    < /dev/null > "$work/notice.out" 2> /dev/null 5>> "$work/bbs.log")
  rc=$?
  if [ "$rc" != 1 ]; then
    fail "$args on a file: exit code $rc"
  elif [ "$(cat "$work/bbs.log")" != "the BBS log" ]; then
    fail "$args on a file: the BBS's file now holds '$(cat -v "$work/bbs.log")'"
  elif [ -s "$work/notice.out" ]; then
    fail "$args on a file: standard output got '$(cat -v "$work/notice.out")'"
  else
    ok "$args on a file: refused, the file untouched"
  fi
done

# ---- the notice on a line that takes nothing, and a BBS that stops reading at the exit --------
# The python BBS: cases of the same shape in tables, each a real door started as a BBS would.
python3 - "$DOOR" "$work/node" <<'PY' || failures=$((failures + 1))
import os, pty, socket, subprocess, sys, time

door, node = sys.argv[1], sys.argv[2]
notice = b"This door is not set up right; the sysop has been told.\r\n"
env = {k: v for k, v in os.environ.items() if not k.startswith("QUORV_COM")}
env.update(QUORV_LOG="/dev/null", QUORV_SCREEN="none")
bad = 0

def report(good, what):
    global bad
    print(("ok: " if good else "FAIL: ") + what)
    bad += 0 if good else 1

def start(args, stdout, stdin=subprocess.DEVNULL, pass_fds=()):
    return subprocess.Popen([door, *args], cwd=node, env=env, stdin=stdin, stdout=stdout,
                            stderr=subprocess.DEVNULL, pass_fds=pass_fds)

def fill(fd):
    os.set_blocking(fd, False)
    try:
        while True:
            os.write(fd, b"x" * 4096)
    except BlockingIOError:
        pass
    try:
        while True:
            os.write(fd, b"x")
    except BlockingIOError:
        pass
    os.set_blocking(fd, True)

# A line that takes nothing: the door still ends (exit 1) after about a second.
broken = ["nosuch.cfg", "--drop", "DOOR.SYS"]
for kind in ("a full pipe", "a full socket", "a terminal stopped by XOFF"):
    if kind == "a full pipe":
        other, line = os.pipe()
        fill(line)
        proc = start(broken, line)
    elif kind == "a full socket":
        line_socket, other_socket = socket.socketpair()
        line, other = line_socket.detach(), other_socket.detach()
        fill(line)
        proc = start(broken + ["--line", f"fd:{line}"], subprocess.DEVNULL, pass_fds=(line,))
    else:
        other, line = pty.openpty()
        os.write(other, b"\x13")
        proc = start(broken, line)
    try:
        code = proc.wait(timeout=10)
        report(code == 1, f"the notice on {kind}: the door ended, exit code {code}")
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()
        report(False, f"the notice on {kind}: the door did not end")
    os.close(line)
    os.close(other)

def reads(proc, fd, keys, until_exit):
    """The door's output, the caller answering "n" once asked. until_exit: as a BBS that stops
    reading the moment the door has exited (it looks every 50 ms, and reads only while the
    door still runs); else to the end of the output."""
    got = b""
    answered = False
    os.set_blocking(fd, False)
    deadline = time.monotonic() + 20
    while time.monotonic() < deadline:
        time.sleep(0.05)
        if until_exit and proc.poll() is not None:
            break
        try:
            chunk = os.read(fd, 65536)
            if not chunk:
                break
            got += chunk
        except BlockingIOError:
            pass
        if not answered and b"(Y/N)" in got:
            os.write(keys, b"n")
            answered = True
    return got

# What the door wrote last is read before it exits: the notice on a pipe or a socket, and a
# whole session on a pipe (compared with what a reader to the end gets).
session = ["quorv.cfg", "--drop", "DOOR.SYS"]
for what, args, on_socket in (("the notice on a pipe", broken, False),
                              ("the notice on a socket", broken, True),
                              ("a session's end on a pipe", session, False)):
    runs = []
    for reader in ("bbs", "patient"):
        keys_read, keys = os.pipe()
        if on_socket:
            door_socket, bbs_socket = socket.socketpair()
            line, other = door_socket.detach(), bbs_socket.detach()
            proc = start(args + ["--line", f"fd:{line}"], subprocess.DEVNULL, keys_read, (line,))
        else:
            other, line = os.pipe()
            proc = start(args, line, keys_read)
        os.close(line)
        os.close(keys_read)
        runs.append(reads(proc, other, keys, reader == "bbs"))
        try:
            proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
        os.close(keys)
        os.close(other)
    if what.startswith("the notice"):
        report(runs[0] == notice, f"{what}: the BBS read {runs[0]!r}")
    else:
        tail = runs[1][-34:]
        report(len(runs[1]) > 34 and runs[0] == runs[1],
               f"{what}: the BBS read {len(runs[0])} of {len(runs[1])} bytes, ending {runs[0][-34:]!r}"
               + ("" if runs[0] == runs[1] else f", not {tail!r}"))
sys.exit(1 if bad else 0)
PY

[ "$failures" = 0 ] && exit 0 || exit 1
