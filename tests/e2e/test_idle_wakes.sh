#!/usr/bin/env bash
# A waiting door's wakes cost one sleep each: with nothing arriving, no read of the caller's
# line or the sysop's keys follows a wake (idle_wakes.py counts the system calls with strace),
# for a remote caller and for a local logon with its keys on a pipe. Each window is longer than
# the door's longest sleep, so it holds a wake.
#
# Environment: QUORV_BIN, the build directory (the program is app/quorvdoor in it).
set -u

source "$(dirname "$0")/lib.sh"
require_programs "$DOOR"
require_tools python3 strace
python_interpreter

# The two windows are quiet time of a door each: they run side by side.
declare -A watcher
for mode in remote local; do
  "$python" "$here/idle_wakes.py" "$mode" 6 &
  watcher[$mode]=$!
done
for mode in remote local; do
  wait "${watcher[$mode]}"
  case $? in
    0) ;;
    77) skipped=1 ;;
    *) failures=$((failures + 1)) ;;
  esac
done
[ "$failures" -eq 0 ] && [ -n "${skipped:-}" ] && exit 77

[ "$failures" -eq 0 ] && echo "PASS: idle wakes" || { echo "FAIL: $failures idle wake checks"; exit 1; }
