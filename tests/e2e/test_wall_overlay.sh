#!/usr/bin/env bash
# The sysop's wall overlay: attached to a node in a tmux pane, the sysop opens the node's wall
# with Alt-W over the door's screen, removes a quote and restores it, and closes it with Esc;
# the shared file changes as asked, the door's screen comes back and the caller sees nothing.
#
# Environment: QUORV_BIN, the build directory.
set -u

source "$(dirname "$0")/lib.sh"
require_programs "$DOOR" "$BIN/sysop/quorvsysop"
require_tools tmux python3

make_work wall_overlay
trap 'rm -rf "$work"' EXIT

python_interpreter
if "$python" "$here/wall_overlay.py" "$BIN" "$work"; then
  echo "all wall overlay checks passed"
  exit 0
fi
exit 1
