#!/usr/bin/env bash
# Faults at every stage of a remote session: the caller hangs up (after the first 100 bytes
# of the wall, at the question, while typing a quote); the BBS sends SIGHUP or SIGTERM at
# each of those stages and while the door still waits for its caller; the sysop's terminal
# goes away (the door on tmux with a screen, the tmux server killed), with the door as the
# pane's own process and under a shell that keeps the hang-up to itself; and lines that hold
# the door (XOFF, a caller who never reads, a flood, a connect nobody answers, an unwired
# port), which a signal, the time limit or the missing carrier must still end.
# faults.py plays each case and checks: the door is gone within a second with exit 0, the
# exit procedure ran once (one colour reset to a caller still on the line, nothing to a
# hung-up one, blank status rows), the quote file is unchanged and no process is left.
#
# Environment: QUORV_BIN, the build directory (the program is app/quorvdoor in it).
set -u

source "$(dirname "$0")/lib.sh"
require_programs "$DOOR"
require_tools python3
make_work faults
trap 'rm -rf "$work"' EXIT

python_interpreter

# play ACTION STAGE: a fresh node (quorv.cfg, DOOR.SYS for COM1) and the case played in it.
play() {
  local node="$work/$1_$2"
  "$python" "$here/caller.py" node "$node" || { fail "could not write node $1 $2"; return; }
  "$python" "$here/faults.py" "$1" "$2" "$node" || fail "$1 $2: the case went wrong (above)"
}

# The time limit under XOFF is one real-time minute of a door doing nothing: it plays beside
# the other cases, its lines shown at the end.
( play stall xoff-time-limit; [ "$failures" = 0 ] ) > "$work/xoff-time-limit.out" 2>&1 &
time_limit=$!

for stage in wall question quote; do play hangup "$stage"; done
for action in sighup sigterm; do
  for stage in dialling wall question quote; do play "$action" "$stage"; done
done
# Lines that hold the door: XOFF, a caller who never reads, a flood, no time left, nothing
# wired, a connect nobody answers (and the time limit under XOFF, above).
for stall in xoff-sigterm deaf-sigterm flood-sigterm xoff-no-time unwired connect-sigterm; do
  play stall "$stall"
done
if command -v tmux > /dev/null; then
  play tmux pane
  play tmux shell
  play tmux chat
else
  echo "SKIP: the sysop's terminal going away: tmux is not installed"
fi
wait "$time_limit" || fail "stall xoff-time-limit (below)"
cat "$work/xoff-time-limit.out"

if [ "$failures" = 0 ]; then
  echo "all fault checks passed"
  exit 0
fi
echo "$failures failure(s)"
exit 1
