# Sourced by the end-to-end scripts: where the programs are, the tools a script needs, its
# work directory and the fail/ok count.
#
# Environment: QUORV_BIN, the build directory (the programs are app/quorvdoor,
# app/quorvcheck and installer/quorvinst in it).

here="$(cd "$(dirname "${BASH_SOURCE[1]}")" && pwd)"
BIN="${QUORV_BIN:?QUORV_BIN must name the build directory}"
DOOR="$BIN/app/quorvdoor"
CHECK="$BIN/app/quorvcheck"

# require_programs PROGRAM...: each is built, or the script fails at once.
require_programs() {
  local program
  for program in "$@"; do
    [ -x "$program" ] || { echo "FAIL: $program is not built"; exit 1; }
  done
}

# require_tools TOOL...: each is installed (scripts/deps.sh installs them), or the script fails.
require_tools() {
  local tool
  for tool in "$@"; do
    command -v "$tool" > /dev/null || { echo "FAIL: $tool is not installed (scripts/deps.sh installs it)"; exit 1; }
  done
}

# make_work NAME: a fresh work directory in $work; the script removes it in its own trap.
make_work() { work="$(mktemp -d "/tmp/quorvdoor_$1_e2e.XXXXXX")"; }

# door_sys NAME [NODE [ALIAS]]: a DOOR.SYS (38 lines, CR LF) for NAME on COM1 at 19200 with 45
# minutes left and ANSI, on node NODE (1), with ALIAS on line 36 (none).
door_sys() {
  printf 'COM1:\r\n19200\r\n\r\n%s\r\n' "${2:-1}"
  for _ in $(seq 5 9); do printf '\r\n'; done
  printf '%s\r\nOslo\r\n\r\n\r\n\r\n110\r\n\r\n\r\n\r\n45\r\nGR\r\n' "$1"
  for _ in $(seq 21 35); do printf '\r\n'; done
  printf '%s\r\n\r\n\r\n' "${3:-}"
}

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
ok() { echo "ok: $*"; }

# wait_until SECONDS COMMAND...: runs COMMAND every tenth of a second until it succeeds;
# fails when SECONDS have passed without.
wait_until() { wait_every 10 "$@"; }

# wait_every TIMES SECONDS COMMAND...: the same, looking TIMES a second (a wait that must meet
# something quick, a toss of a second, looks more often).
wait_every() {
  local times=$1 seconds=$2
  shift 2
  local i step
  step=$(awk -v t="$times" 'BEGIN { print 1 / t }')
  for ((i = 0; i < seconds * times; i++)); do
    "$@" && return 0
    sleep "$step"
  done
  return 1
}

# expect_bytes FILE PRINTF-FORMAT WHAT: the file holds exactly these bytes.
expect_bytes() {
  printf "$2" > "$work/expected"
  if [ ! -f "$1" ]; then
    fail "$3: $1 was not written"
  elif ! cmp -s "$1" "$work/expected"; then
    fail "$3: wrong bytes"
    echo "got:"; od -c "$1" | head -20
    echo "expected:"; od -c "$work/expected" | head -20
  else
    ok "$3"
  fi
}

# ---- a terminal (tmux) ------------------------------------------------------------------------
# One server at a time, on a socket of the script's own, without the user's configuration;
# its session is "main". cleanup_e2e stops it.
tmux_socket=""
tmux_servers=0

# tmux_run ARG...: a tmux command on the script's server.
tmux_run() { tmux -L "$tmux_socket" -f /dev/null "$@"; }

# tmux_start COMMAND [COLUMNS [ROWS]]: COMMAND (a shell command line) on a fresh terminal,
# 80x25 unless told. The last server is stopped first, and the new one has a socket of its
# own: a session started on a server still going down would be lost with it.
tmux_start() {
  tmux_stop
  tmux_servers=$((tmux_servers + 1))
  tmux_socket="quorv_$(basename "$0" .sh)_$$_$tmux_servers"
  tmux_run new-session -d -s main -x "${2:-80}" -y "${3:-25}" "$1"
}

# tmux_keys KEY...: tmux key names (Enter, Home, C-c) or words, each character a key.
tmux_keys() { tmux_run send-keys -t main "$@"; }

# tmux_type TEXT: TEXT typed as it stands.
tmux_type() { tmux_run send-keys -t main -l "$1"; }

# tmux_capture: the pane's rows, trailing blanks dropped, into $work/pane.
tmux_capture() { tmux_run capture-pane -p -t main 2>/dev/null | sed 's/[[:space:]]*$//' > "$work/pane"; }

# tmux_shows TEXT: the pane, captured now, shows TEXT.
tmux_shows() { tmux_capture; grep -qF -- "$1" "$work/pane"; }

# tmux_wait_for TEXT: until the pane shows TEXT, at most 10 seconds.
tmux_wait_for() { wait_until 10 tmux_shows "$1"; }

# tmux_stop: the server, if one runs, is gone.
tmux_stop() {
  [ -n "$tmux_socket" ] && tmux_run kill-server 2>/dev/null
  tmux_socket=""
}

# ---- a door in the background -------------------------------------------------------------------
door_pid=""

# start_listening_door DIR WIRING: the door in DIR, headless (its screen dumped to
# DIR/screen.txt), COM1 on WIRING (listen:127.0.0.1:0...); sets door_pid and port. The script
# fails when the door does not say where it listens.
start_listening_door() {
  (cd "$1" && QUORV_COM1=$2 QUORV_SCREEN=none QUORV_SCREEN_DUMP="$1/screen.txt" \
    exec "$DOOR" quorv.cfg < /dev/null > "$1/stdout" 2> "$1/stderr") &
  door_pid=$!
  port=""
  wait_until 5 door_said_port "$1/stderr"
  [ -n "$port" ] && return 0
  echo "FAIL: the door did not say where it listens: $(cat "$1/stderr")"
  exit 1
}

# door_said_port STDERR: sets port once the door has said it; true then, or once the door ended.
door_said_port() {
  port=$(sed -n 's/^quorvdoor: COM1 waiting for a caller on 127\.0\.0\.1:\([0-9][0-9]*\)$/\1/p' "$1" 2>/dev/null)
  [ -n "$port" ] || door_ended
}

door_ended() { process_ended "$door_pid"; }

# process_ended PID: no process PID runs.
process_ended() { ! kill -0 "$1" 2>/dev/null; }

# start_node N: node N's caller (the door in $work/nodeN, its DOOR.SYS there, its log
# $work/doorN.log) on standard I/O, the BBS's way, held at the question; sets doorN, and the
# caller's keys go to file descriptor 2+N, its stream to $work/outN.
start_node() {
  mkfifo "$work/in$1"
  (cd "$work/node$1" && exec timeout 20 "$DOOR" quorv.cfg --drop "$work/node$1/DOOR.SYS" --log "$work/door$1.log" \
    < "$work/in$1" > "$work/out$1" 2>&1) &
  eval "door$1=$!"
  eval "exec $((2 + $1))> \"\$work/in$1\""
  wait_until 5 grep -aq 'word of wisdom' "$work/out$1" || fail "node $1: the door never asked"
}

# call_door FOLDER KEYS [WHO]: a caller on the door started in FOLDER (its quorv.cfg, DOOR.SYS
# and door.log there) answering KEYS at the question, on standard I/O as a BBS runs it; the
# caller's stream is left in $work/out. WHO names the door in failures (FOLDER).
call_door() {
  local dir=$1 who=${3:-$1}
  rm -f "$work/in" && mkfifo "$work/in"
  (cd "$dir" && exec timeout 20 "$DOOR" quorv.cfg --drop "$dir/DOOR.SYS" --log "$dir/door.log" < "$work/in" > "$work/out" 2>&1) &
  local door=$!
  exec 3> "$work/in"
  wait_until 5 grep -aq 'word of wisdom' "$work/out" || fail "$who: the door never asked"
  printf '%s' "$2" >&3
  wait_until 10 process_ended "$door" || fail "$who: the door did not end"
  exec 3>&-
  wait "$door"
}

# wait_door: until the door has ended, at most 10 seconds; sets rc (fails, rc empty, while it runs).
wait_door() {
  rc=""
  wait_until 10 door_ended || return 1
  wait "$door_pid"
  rc=$?
  door_pid=""
}

# stop_door: a door still running is killed.
stop_door() {
  if [ -n "$door_pid" ] && ! door_ended; then
    kill -KILL "$door_pid" 2>/dev/null
    wait "$door_pid" 2>/dev/null
  fi
  door_pid=""
}

# cleanup_e2e: for the script's EXIT trap: the terminal, the door and the work directory go.
cleanup_e2e() {
  tmux_stop
  stop_door
  rm -rf "$work"
}

# The interpreter itself, not a version manager's shim in front of it: it starts many times.
python_interpreter() { python=$(python3 -c 'import sys; print(sys.executable)'); }

# play_scenarios DRIVER SCENARIO...: each scenario of the python DRIVER in $work/SCENARIO;
# failures counts the ones that failed (their checks say why above).
play_scenarios() {
  local driver=$1 scenario
  shift
  [ -n "${python:-}" ] || python_interpreter
  for scenario in "$@"; do
    "$python" "$here/$driver" "$scenario" "$work/$scenario" \
      || { echo "FAIL: $scenario (above)"; failures=$((failures + 1)); }
  done
}
