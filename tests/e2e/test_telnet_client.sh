#!/usr/bin/env bash
# quorvdoor listening for a telnet caller (the default for listen:), called by the real
# telnet client on an 80x25 terminal (tmux). The door must negotiate character-at-a-time
# mode with its own echo, so the caller's screen shows the wall, the answer and the typed
# quote once each; the quote typed with an erase is saved as it reads on the screen.
#
# Environment: QUORV_BIN, the build directory (the program is app/quorvdoor in it).
set -u

source "$(dirname "$0")/lib.sh"
require_programs "$DOOR"
require_tools telnet tmux python3
make_work telnet
tmux_socket="quorvdoor_telnet_$$_${RANDOM}"
door_pid=""
cleanup() {
  tmux -L "$tmux_socket" kill-server 2>/dev/null
  if [ -n "$door_pid" ] && kill -0 "$door_pid" 2>/dev/null; then
    kill -KILL "$door_pid" 2>/dev/null
    wait "$door_pid" 2>/dev/null
  fi
  rm -rf "$work"
}
trap cleanup EXIT

T() { tmux -L "$tmux_socket" "$@"; }

# capture: the caller's 25 rows into $work/pane.
capture() { T capture-pane -p -t caller > "$work/pane" 2>/dev/null; }

# pane_shows TEXT: the caller's screen, captured now, shows TEXT.
pane_shows() { capture; grep -qF -- "$1" "$work/pane"; }
# wait_for TEXT: until the caller's screen shows TEXT, at most 10 seconds.
wait_for() { wait_until 10 pane_shows "$1"; }

expect_on_screen() {
  if grep -qF -- "$1" "$work/pane"; then ok "$2"; else fail "$2: '$1' is not on the caller's screen"; fi
}

# start_door DIR: the door listening for a telnet caller on a free port; sets door_pid, port.
start_door() {
  (cd "$1" && QUORV_COM1=listen:127.0.0.1:0 QUORV_SCREEN=none QUORV_SCREEN_DUMP="$1/screen.txt" \
    exec "$DOOR" quorv.cfg < /dev/null > "$1/stdout" 2> "$1/stderr") &
  door_pid=$!
  port=""
  for _ in $(seq 100); do
    port=$(sed -n 's/^quorvdoor: COM1 waiting for a caller on 127\.0\.0\.1:\([0-9][0-9]*\)$/\1/p' "$1/stderr" 2>/dev/null)
    [ -n "$port" ] && return 0
    kill -0 "$door_pid" 2>/dev/null || break
    sleep 0.05
  done
  echo "FAIL: the door did not say where it listens: $(cat "$1/stderr")"
  exit 1
}

# wait_door: until the door has ended, at most 10 seconds; sets rc (empty: still running).
wait_door() {
  rc=""
  for _ in $(seq 100); do
    if ! kill -0 "$door_pid" 2>/dev/null; then
      wait "$door_pid"
      rc=$?
      door_pid=""
      return 0
    fi
    sleep 0.1
  done
  return 1
}

node="$work/node"
python3 "$here/caller.py" node "$node" || { echo "FAIL: could not write the node"; exit 1; }
: > "$node/quorv.dat"
for k in $(seq 14); do printf 'telnet quote %d\r\n' "$k" >> "$node/quorv.dat"; done

start_door "$node"
T -f /dev/null new-session -d -s caller -x 80 -y 25 "telnet 127.0.0.1 $port"

if wait_for "Would you like to enter a word of wisdom? (Y/N)"; then
  expect_on_screen "THE QUORV BOARD 1.0" "the caller sees the wall's title"
  good=1
  for k in $(seq 14); do
    grep -qxF "     telnet quote $k" "$work/pane" || { good=0; fail "wall row 'telnet quote $k' is missing"; }
  done
  [ "$good" = 1 ] && ok "the caller sees the 14 quotes"
  expect_on_screen "END OF QUOTES" "the caller sees the wall's closing row"
  expect_on_screen "Quorv Board: leave a word for the next caller." "the caller sees the credit line"

  T send-keys -t caller y
  if wait_for "1---5---10"; then
    # The door echoes: a client echoing too would show "(Y/N)yYes".
    expect_on_screen "(Y/N)Yes" "the answer is not echoed, the door writes Yes"
    expect_on_screen "This program only takes up to 65 characters" "the caller sees the quote prompt"
    # C-h is the erase key of the callers' terminals (byte 8, BS).
    T send-keys -t caller "over tle" C-h C-h "elnet"
    if wait_for "over telnet"; then
      if grep -qxF "over telnet" "$work/pane"; then
        ok "the typing is echoed once, erases erased"
      else
        fail "the quote line reads '$(grep -F "over tel" "$work/pane")'"
      fi
    else
      fail "the typed quote is not echoed"; cat "$work/pane"
    fi
    T send-keys -t caller Enter
  else
    fail "no quote prompt after y"; cat "$work/pane"
  fi
else
  fail "the caller saw no question"; cat "$work/pane"
fi

if wait_door; then
  [ "$rc" = 0 ] && ok "the door exits 0" || fail "the door's exit code is $rc"
  for k in $(seq 2 14); do printf 'telnet quote %d\r\n' "$k"; done > "$work/expected"
  printf 'over telnet\r\n' >> "$work/expected"
  if cmp -s "$node/quorv.dat" "$work/expected"; then
    ok "quorv.dat keeps 14 CR LF lines with the telnet caller's quote last"
  else
    fail "quorv.dat is wrong"; od -c "$node/quorv.dat" | tail -5
  fi
else
  fail "the door did not end after the quote"
fi

if [ "$failures" = 0 ]; then
  echo "all telnet client checks passed"
  exit 0
fi
echo "$failures failure(s)"
exit 1
