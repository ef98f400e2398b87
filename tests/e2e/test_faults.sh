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

here="$(cd "$(dirname "$0")" && pwd)"
DOOR="${QUORV_BIN:?QUORV_BIN must name the build directory}/app/quorvdoor"
[ -x "$DOOR" ] || { echo "FAIL: $DOOR is not built"; exit 1; }
command -v python3 > /dev/null || { echo "FAIL: python3 is needed (scripts/deps.sh installs it)"; exit 1; }

work="$(mktemp -d /tmp/quorvdoor_faults_e2e.XXXXXX)"
trap 'rm -rf "$work"' EXIT

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

python=$(python3 -c 'import sys; print(sys.executable)')

# play ACTION STAGE: a fresh node (quorv.cfg, DOOR.SYS for COM1) and the case played in it.
play() {
  local node="$work/$1_$2"
  "$python" "$here/caller.py" node "$node" || { fail "could not write node $1 $2"; return; }
  "$python" "$here/faults.py" "$1" "$2" "$node" || fail "$1 $2: the case went wrong (above)"
}

for stage in wall question quote; do play hangup "$stage"; done
for action in sighup sigterm; do
  for stage in dialling wall question quote; do play "$action" "$stage"; done
done
# Lines that hold the door: XOFF, a caller who never reads, a flood, no time left, nothing
# wired, a connect nobody answers. One real-time minute: the time limit under XOFF.
for stall in xoff-sigterm deaf-sigterm flood-sigterm xoff-no-time xoff-time-limit unwired connect-sigterm; do
  play stall "$stall"
done
if command -v tmux > /dev/null; then
  play tmux pane
  play tmux shell
  play tmux chat
else
  echo "SKIP: the sysop's terminal going away: tmux is not installed"
fi

if [ "$failures" = 0 ]; then
  echo "all fault checks passed"
  exit 0
fi
echo "$failures failure(s)"
exit 1
