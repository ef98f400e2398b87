#!/usr/bin/env bash
# A door that stops while it starts says why on the sysop's screen, which ends with it: the
# message is written again on stderr once the terminal is given back (on a real terminal in
# tmux), and headless too; exit codes are unchanged. With the caller on standard I/O nothing
# goes to stderr, since a BBS may pass it to the caller.
set -u

source "$(dirname "$0")/lib.sh"
require_programs "$DOOR"
require_tools tmux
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

[ "$failures" = 0 ] && exit 0 || exit 1
