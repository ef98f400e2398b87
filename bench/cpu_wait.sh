#!/usr/bin/env bash
# CPU the door uses while it waits at the question. Starts the real door for a local logon
# with no terminal (keys from a pipe that stays open), lets it reach the question, then
# reads its CPU time from /proc over the measuring window.
# Usage: bench/cpu_wait.sh [seconds]   (build first: scripts/build.sh)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
door=${QUORV_BIN:-$top/build}/app/quorvdoor
seconds=${1:-10}
work=$(mktemp -d)
trap 'exec 3>&- 2>/dev/null; kill "$pid" 2>/dev/null; wait 2>/dev/null; rm -rf "$work"' EXIT
printf 'GAP\r\n%s\r\nBench BBS\r\nSysop\r\n0\r\n' "$work" > "$work/quorv.cfg"
mkfifo "$work/keys"
(cd "$work" && QUORV_SCREEN=none exec "$door" quorv.cfg /L < keys > /dev/null) &
pid=$!
exec 3> "$work/keys"
printf 'Bench Caller\n' >&3
sleep 1
hz=$(getconf CLK_TCK)
cpu() { awk '{print $14 + $15}' "/proc/$pid/stat"; }
before=$(cpu)
start=$(date +%s.%N)
sleep "$seconds"
after=$(cpu)
end=$(date +%s.%N)
awk -v t=$((after - before)) -v hz="$hz" -v s="$start" -v e="$end" 'BEGIN {
  wall = e - s; used = t / hz;
  printf "cpu_while_waiting  %.3f s CPU in %.1f s = %.3f%% of one core\n", used, wall, 100 * used / wall }'
