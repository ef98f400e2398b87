#!/usr/bin/env bash
# The sysop at the keyboard, with the door on a real terminal (tmux) and a caller on raw
# TCP: HOME and its key legend, F6 and F7 on the time left, F9, and Alt-D with COMSPEC
# naming a shell script. sysop_session.py drives both ends and checks what each screen
# shows, the exit code and where the quote is saved.
#
# Environment: QUORV_BIN, the build directory (the program is app/quorvdoor in it).
set -u

here="$(cd "$(dirname "$0")" && pwd)"
DOOR="${QUORV_BIN:?QUORV_BIN must name the build directory}/app/quorvdoor"
if [ ! -x "$DOOR" ]; then
  echo "FAIL: $DOOR is not built"
  exit 1
fi
for tool in tmux python3; do
  if ! command -v "$tool" > /dev/null; then
    echo "FAIL: $tool is not installed (scripts/deps.sh installs it)"
    exit 1
  fi
done

work="$(mktemp -d /tmp/quorvdoor_sysop_e2e.XXXXXX)"
trap 'rm -rf "$work"' EXIT

python=$(python3 -c 'import sys; print(sys.executable)')
failures=0
for scenario in status-keys dos-shell; do
  "$python" "$here/sysop_session.py" "$scenario" "$work/$scenario" \
    || { echo "FAIL: $scenario (above)"; failures=$((failures + 1)); }
done

if [ "$failures" = 0 ]; then
  echo "all sysop key checks passed"
  exit 0
fi
echo "$failures scenario(s) failed"
exit 1
