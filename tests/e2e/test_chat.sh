#!/usr/bin/env bash
# The sysop's F10 chat, with the door on a real terminal (tmux) and a caller on raw TCP:
# the split screen for an ANSI caller and for a caller whose terminal answers the cursor
# position request, the line chat for one that does not answer. sysop_session.py drives
# both ends and compares the sysop's screen with the caller's, row by row.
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

work="$(mktemp -d /tmp/quorvdoor_chat_e2e.XXXXXX)"
trap 'rm -rf "$work"' EXIT

python=$(python3 -c 'import sys; print(sys.executable)')
failures=0
for scenario in chat-ansi chat-probe chat-line; do
  "$python" "$here/sysop_session.py" "$scenario" "$work/$scenario" \
    || { echo "FAIL: $scenario (above)"; failures=$((failures + 1)); }
done

if [ "$failures" = 0 ]; then
  echo "all chat checks passed"
  exit 0
fi
echo "$failures scenario(s) failed"
exit 1
