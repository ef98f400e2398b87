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
trap cleanup_e2e EXIT

expect_on_screen() {
  if grep -qF -- "$1" "$work/pane"; then ok "$2"; else fail "$2: '$1' is not on the caller's screen"; fi
}

node="$work/node"
python3 "$here/caller.py" node "$node" || { echo "FAIL: could not write the node"; exit 1; }
: > "$node/quorv.dat"
for k in $(seq 14); do printf 'telnet quote %d\r\n' "$k" >> "$node/quorv.dat"; done

start_listening_door "$node" listen:127.0.0.1:0
tmux_start "telnet 127.0.0.1 $port"

if tmux_wait_for "Would you like to enter a word of wisdom? (Y/N)"; then
  expect_on_screen "THE QUORV BOARD 1.0" "the caller sees the wall's title"
  good=1
  for k in $(seq 14); do
    grep -qxF "     telnet quote $k" "$work/pane" || { good=0; fail "wall row 'telnet quote $k' is missing"; }
  done
  [ "$good" = 1 ] && ok "the caller sees the 14 quotes"
  expect_on_screen "END OF QUOTES" "the caller sees the wall's closing row"
  expect_on_screen "Quorv Board: leave a word for the next caller." "the caller sees the credit line"

  tmux_keys y
  if tmux_wait_for "1---5---10"; then
    # The door echoes: a client echoing too would show "(Y/N)yYes".
    expect_on_screen "(Y/N)Yes" "the answer is not echoed, the door writes Yes"
    expect_on_screen "This program only takes up to 65 characters" "the caller sees the quote prompt"
    # C-h is the erase key of the callers' terminals (byte 8, BS).
    tmux_keys "over tle" C-h C-h "elnet"
    if tmux_wait_for "over telnet"; then
      if grep -qxF "over telnet" "$work/pane"; then
        ok "the typing is echoed once, erases erased"
      else
        fail "the quote line reads '$(grep -F "over tel" "$work/pane")'"
      fi
    else
      fail "the typed quote is not echoed"; cat "$work/pane"
    fi
    tmux_keys Enter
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

# A second call on a 100x30 pane: the client tells the door its window and terminal type,
# and quorvsysop's list of doors shows them. A bystander door (node2, a raw caller that only
# holds the line) makes it a list: with one door quorvsysop would attach.
export QUORV_RUN_DIR="$work/run"
node2="$work/node2"
python3 "$here/caller.py" node "$node2" || { echo "FAIL: could not write the second node"; exit 1; }
cp "$node/quorv.dat" "$node2/quorv.dat"
start_listening_door "$node2" listen:127.0.0.1:0,raw
bystander_pid=$door_pid
python3 -c "import socket, time; s = socket.create_connection(('127.0.0.1', $port)); time.sleep(20)" &
holder_pid=$!
QUORV_LOG="$work/door.log" start_listening_door "$node" listen:127.0.0.1:0
tmux_start "TERM=xterm-256color telnet 127.0.0.1 $port" 100 30
if tmux_wait_for "Would you like to enter a word of wisdom? (Y/N)"; then
  listed() { "$BIN/sysop/quorvsysop" > "$work/list" 2>&1 && [ "$(grep -c 'COM1' "$work/list")" = 2 ]; }
  if wait_until 5 listed && grep -q "100x30 xterm-256color" "$work/list"; then
    ok "the list of doors shows the telnet caller's window size and terminal type"
    cat "$work/list"
  else
    fail "the list of doors does not show 100x30 xterm-256color"; cat "$work/list"
  fi
  grep -q "Terminal" "$work/list" && ok "the list has a Terminal column" || fail "no Terminal column"
  tmux_keys n
else
  fail "the second caller saw no question"; cat "$work/pane"
fi
if wait_door; then
  [ "$rc" = 0 ] && ok "the second telnet door ends 0 after the caller's n" || fail "the second door's exit code is $rc"
  # The log's end line says what the line learnt of the caller's terminal.
  if grep -q ' end .*terminal="[a-z0-9]* *100x30 xterm-256color"' "$work/door.log"; then
    ok "the door's log names the caller's window size and terminal type"
  else
    fail "the log's end line lacks 100x30 xterm-256color: $(cat "$work/door.log")"
  fi
else
  fail "the second telnet door did not end"
fi
kill "$holder_pid" 2>/dev/null
door_pid=$bystander_pid
wait_door || stop_door

if [ "$failures" = 0 ]; then
  echo "all telnet client checks passed"
  exit 0
fi
echo "$failures failure(s)"
exit 1
