#!/usr/bin/env bash
# The sysop at the keyboard, with the door on a real terminal (tmux) and a caller on raw
# TCP: HOME and its key legend, F6 and F7 on the time left, F9, and Alt-D with COMSPEC
# naming a shell script. sysop_session.py drives both ends and checks what each screen
# shows, the exit code and where the quote is saved.
#
# Environment: QUORV_BIN, the build directory (the program is app/quorvdoor in it).
set -u

source "$(dirname "$0")/lib.sh"
require_programs "$DOOR"
require_tools tmux python3

make_work sysop
trap 'rm -rf "$work"' EXIT

play_scenarios sysop_session.py status-keys dos-shell

if [ "$failures" = 0 ]; then
  echo "all sysop key checks passed"
  exit 0
fi
echo "$failures scenario(s) failed"
exit 1
