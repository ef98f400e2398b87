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

if [ "$failures" = 0 ]; then
  echo "all telnet client checks passed"
  exit 0
fi
echo "$failures failure(s)"
exit 1
