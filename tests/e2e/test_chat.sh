#!/usr/bin/env bash
# The sysop's F10 chat, with the door on a real terminal (tmux) and a caller on raw TCP:
# the split screen for an ANSI caller and for a caller whose terminal answers the cursor
# position request, the line chat for one that does not answer, and a caller who hangs up
# during the split-screen chat (the door ends within a second). sysop_session.py drives
# both ends and compares the sysop's screen with the caller's, row by row.
#
# Environment: QUORV_BIN, the build directory (the program is app/quorvdoor in it).
set -u

source "$(dirname "$0")/lib.sh"
require_programs "$DOOR"
require_tools tmux python3

make_work chat
trap 'rm -rf "$work"' EXIT

play_scenarios sysop_session.py chat-ansi chat-probe chat-line chat-hangup

if [ "$failures" = 0 ]; then
  echo "all chat checks passed"
  exit 0
fi
echo "$failures scenario(s) failed"
exit 1
