#!/usr/bin/env bash
# CPU of a door waiting at the question with a sysop console attached, beside one without.
# Starts two real doors for a local logon with no terminal (keys from pipes that stay open),
# attaches a small console client that reads everything the door sends to one of them, then
# reads both doors' CPU time from /proc over the window and counts the screens the console
# was sent in it (with nothing changing on the screen there should be none, or one when the
# status line's minute turns).
# Usage: bench/console_idle.sh [seconds]   (build first: scripts/build.sh)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
door=${QUORV_BIN:-$top/build}/app/quorvdoor
seconds=${1:-10}
work=$(mktemp -d)
pids=()
cleanup() {
  exec 3>&- 4>&- 2> /dev/null
  for pid in "${pids[@]}"; do kill "$pid" 2> /dev/null || true; done
  wait 2> /dev/null
  rm -rf "$work"
}
trap cleanup EXIT

start_door() { # NAME FD: a door in $work/NAME with its keys on fd FD
  local dir=$work/$1
  mkdir -p "$dir/run"
  chmod 700 "$dir/run"
  printf 'GAP\r\n%s\r\nBench BBS\r\nSysop\r\n0\r\n' "$dir" > "$dir/quorv.cfg"
  mkfifo "$dir/keys"
  (cd "$dir" && QUORV_SCREEN=none QUORV_RUN_DIR="$dir/run" exec "$door" quorv.cfg /L < keys > /dev/null 2>&1) &
  pids+=($!)
}
start_door plain
eval "exec 3> $work/plain/keys"
start_door watched
eval "exec 4> $work/watched/keys"
printf 'Bench Caller\n' >&3
printf 'Bench Caller\n' >&4
plain=${pids[0]} watched=${pids[1]}
for _ in $(seq 50); do [ -S "$work/watched/run/node1.sock" ] && break; sleep 0.1; done

# The console: attaches, reads every frame, and counts the screens that arrive after it was
# told the window began (SIGUSR1) until it is told it ended (SIGTERM).
python3 - "$work/watched/run/node1.sock" "$work/screens" <<'PY' &
import signal, socket, struct, sys
sock = socket.socket(socket.AF_UNIX)
sock.connect(sys.argv[1])
sock.sendall(b"\x01\x00\x06QVSC\x01\x02")
counting = [False]
screens = [0]
def begin(*_): counting[0] = True
def end(*_):
    with open(sys.argv[2], "w") as f:
        f.write("%d\n" % screens[0])
    sys.exit(0)
signal.signal(signal.SIGUSR1, begin)
signal.signal(signal.SIGTERM, end)
open(sys.argv[2] + ".ready", "w").close()
buffer = b""
while True:
    data = sock.recv(65536)
    if not data:
        break
    buffer += data
    while len(buffer) >= 3:
        kind, length = buffer[0], struct.unpack(">H", buffer[1:3])[0]
        if len(buffer) < 3 + length:
            break
        buffer = buffer[3 + length:]
        if kind == 2 and counting[0]:
            screens[0] += 1
PY
client=$!
pids+=($client)
for _ in $(seq 100); do [ -e "$work/screens.ready" ] && break; sleep 0.1; done
[ -e "$work/screens.ready" ] || { echo "the console client did not attach" >&2; exit 1; }
sleep 1

# CPU time in nanoseconds: /proc/PID/schedstat, else clock ticks from /proc/PID/stat.
hz=$(getconf CLK_TCK)
cpu() {
  if [ -r "/proc/$1/schedstat" ]; then awk '{print $1}' "/proc/$1/schedstat"
  else awk -v hz="$hz" '{printf "%d", ($14 + $15) * 1e9 / hz}' "/proc/$1/stat"; fi
}
kill -USR1 "$client"
plain_before=$(cpu "$plain") watched_before=$(cpu "$watched")
start=$(date +%s.%N)
sleep "$seconds"
plain_after=$(cpu "$plain") watched_after=$(cpu "$watched")
end=$(date +%s.%N)
kill -TERM "$client"
wait "$client" 2> /dev/null || true
awk -v p=$((plain_after - plain_before)) -v w=$((watched_after - watched_before)) \
  -v s="$start" -v e="$end" -v screens="$(cat "$work/screens" 2> /dev/null || echo '?')" 'BEGIN {
  wall = e - s; pu = p / 1e9; wu = w / 1e9;
  printf "door without a console  %.3f s CPU in %.1f s = %.3f%% of one core\n", pu, wall, 100 * pu / wall
  printf "door with a console     %.3f s CPU in %.1f s = %.3f%% of one core\n", wu, wall, 100 * wu / wall
  if (pu > 0) printf "ratio                   %.2fx (goal <= 1.5x)\n", wu / pu
  printf "screens sent to the console in the window: %s\n", screens }'
