#!/usr/bin/env bash
# Total CPU of N doors waiting at the question at once. Starts N real doors for a local logon
# with no terminal, each in a folder of its own with its keys on a pipe that stays open (as
# cpu_wait.sh does for one), lets them all reach the question, then reads their CPU time from
# /proc over the measuring window and prints the total in % of one core. Every door is ended
# and every folder removed however the script ends.
# Usage: bench/idle_many.sh [N] [seconds]   (N 100, 10 s; build first: scripts/build.sh)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
door=${QUORV_BIN:-$top/build}/app/quorvdoor
count=${1:-100}
seconds=${2:-10}
case $count in '' | *[!0-9]* | 0) echo "idle_many: N must be a whole number above 0" >&2; exit 2 ;; esac
[ -x "$door" ] || { echo "idle_many: $door is not built" >&2; exit 2; }

work=$(mktemp -d)
pids=()
fds=()
cleanup() {
  for fd in "${fds[@]}"; do exec {fd}>&- 2>/dev/null || true; done
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

for ((i = 0; i < count; i++)); do
  node=$work/node$i
  mkdir "$node"
  printf 'GAP\r\n%s\r\nBench BBS\r\nSysop\r\n0\r\n' "$node" > "$node/quorv.cfg"
  mkfifo "$node/keys"
  (cd "$node" && QUORV_SCREEN=none exec "$door" quorv.cfg /L < keys > /dev/null 2>&1) &
  pids+=($!)
  exec {fd}> "$node/keys"
  fds+=("$fd")
  printf 'Bench Caller\n' >&"$fd"
done

# Time for the last one to log on and draw the wall; more when many start on a busy machine.
sleep $((1 + count / 25))
for pid in "${pids[@]}"; do
  kill -0 "$pid" 2>/dev/null || { echo "idle_many: a door ended before the window" >&2; exit 1; }
done

# Nanoseconds on a CPU from schedstat (exact); clock ticks from stat where it is missing.
cpu_nanos() {
  local total=0 pid run
  for pid in "${pids[@]}"; do
    if [ -r "/proc/$pid/schedstat" ]; then
      read -r run _ < "/proc/$pid/schedstat"
    else
      run=$(awk -v hz="$(getconf CLK_TCK)" '{printf "%d", ($14 + $15) * 1e9 / hz}' "/proc/$pid/stat")
    fi
    total=$((total + run))
  done
  echo "$total"
}

before=$(cpu_nanos)
start=$(date +%s%N)
sleep "$seconds"
after=$(cpu_nanos)
end=$(date +%s%N)
for pid in "${pids[@]}"; do
  kill -0 "$pid" 2>/dev/null || { echo "idle_many: a door ended during the window" >&2; exit 1; }
done
awk -v n="$count" -v used=$((after - before)) -v wall=$((end - start)) 'BEGIN {
  printf "idle_many  %d door%s waiting: %.4f s CPU in %.1f s = %.3f%% of one core (%.4f%% each)\n",
         n, n == 1 ? "" : "s", used / 1e9, wall / 1e9, 100 * used / wall, 100 * used / wall / n }'
