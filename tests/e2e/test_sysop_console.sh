#!/usr/bin/env bash
# The sysop's console: a door whose caller is on its standard input and output (a pty, as a
# Linux BBS starts it), watched and driven from quorvsysop in a tmux pane.
#
# Environment: QUORV_BIN, the build directory.
set -u

source "$(dirname "$0")/lib.sh"
require_programs "$DOOR" "$BIN/sysop/quorvsysop"
require_tools tmux python3

make_work sysop_console
trap 'rm -rf "$work"' EXIT

python_interpreter
if "$python" "$here/sysop_console.py" "$BIN" "$work/run"; then
  echo "all console checks passed"
  exit 0
fi
exit 1
