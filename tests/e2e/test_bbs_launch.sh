#!/usr/bin/env bash
# The door started as each Linux BBS starts a native door (README's recipes): the drop file as
# that BBS writes it, the BBS's command line, the BBS's kind of line (a pty, an inherited
# socket, a port it listens on); a whole call, then a hang-up that must end the door within a
# second with the wall unchanged. And the security rule: a caller on a BBS's pty never gets
# the sysop's keys, even when the drop file says "local".
#
# Environment: QUORV_BIN, the build directory (the program is app/quorvdoor in it).
set -u

source "$(dirname "$0")/lib.sh"
require_programs "$DOOR"
require_tools python3
make_work bbs_launch
trap 'rm -rf "$work"' EXIT
python_interpreter

for recipe in synchronet-door32 synchronet-doorsys synchronet-socket-door32 synchronet-socket-line \
  mystic enigma-stdio enigma-socket wwiv-chain wwiv-door32 wwiv-socket maximus security; do
  if ! "$python" "$here/bbs_launch.py" "$recipe" "$work/$recipe"; then
    fail "$recipe"
  fi
done

[ "$failures" -eq 0 ] || { echo "$failures failure(s)"; exit 1; }
echo "bbs launch: all checks passed"
