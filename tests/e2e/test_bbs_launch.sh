#!/usr/bin/env bash
# The door started as each Linux BBS starts a native door (README's recipes): the drop file as
# that BBS writes it, the BBS's command line, the BBS's kind of line (a pty, an inherited
# socket, a port or a Unix socket it listens on); a whole call, then a hang-up that must end
# the door within a second with the wall unchanged. And the security rule: a caller on a BBS's pty never gets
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
  mystic enigma-stdio enigma-socket wwiv-chain wwiv-door32 wwiv-socket wwiv-unix-socket maximus security; do
  if ! "$python" "$here/bbs_launch.py" "$recipe" "$work/$recipe"; then
    fail "$recipe"
  fi
done

# A line that cannot be opened stops the door at once (exit 1), never a wait; nothing goes to
# stderr (a BBS may forward it to the caller), the message is on the sysop's screen.
node="$work/unopenable"
mkdir -p "$node"
printf 'GAP\r\n%s\r\nTest BBS\r\nSam Sysop\r\n0\r\n' "$node" > "$node/quorv.cfg"
printf '2\n9\n0\nSynchronet\n1\nJoe Caller\nJoe\n50\n30\n1\n1\n' > "$node/door32.sys"
for args in "--drop $node/door32.sys" "--drop $node/door32.sys --line fd:9" "--line connect:127.0.0.1:1 --drop $node/door32.sys" \
  "--line connect:/nonexistent/wwivexec.sock --drop $node/door32.sys"; do
  start=$(date +%s%N)
  # shellcheck disable=SC2086
  (cd "$node" && env -u QUORV_COM1 QUORV_SCREEN_DUMP="$node/screen.txt" timeout 5 "$DOOR" quorv.cfg $args \
    < /dev/null > "$node/stdout" 2> "$node/stderr")
  rc=$?
  elapsed=$((($(date +%s%N) - start) / 1000000))
  if [ "$rc" = 1 ] && [ "$elapsed" -lt 1000 ] && [ ! -s "$node/stderr" ] && [ ! -s "$node/stdout" ] &&
    grep -q "ERROR: COM1 .*: " "$node/screen.txt"; then
    ok "$args: a line that cannot be opened stops the door at once"
  else
    fail "$args: exit $rc after $elapsed ms, stderr '$(cat "$node/stderr")', screen '$(cat "$node/screen.txt" 2>/dev/null)'"
  fi
done

[ "$failures" -eq 0 ] || { echo "$failures failure(s)"; exit 1; }
echo "bbs launch: all checks passed"
