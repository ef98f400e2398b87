#!/usr/bin/env bash
# Callers on UTF-8 terminals. The real telnet client in a UTF-8 tmux pane on a `utf8` line
# sees the wall's frame as box-drawing characters and types `café`, which is stored as CP437
# (caf 0x82) and shown to the sysop as café. Raw test callers on an `auto` line answering the
# probe as a UTF-8 terminal, as a CP437 one and not at all get UTF-8 or the door's exact
# bytes; garbled, extra and late answers never reach the door as keys nor the quote file;
# malformed UTF-8 never stalls the door and is stored as ?.
#
# Environment: QUORV_BIN, the build directory (the program is app/quorvdoor in it).
set -u

source "$(dirname "$0")/lib.sh"
require_programs "$DOOR"
require_tools telnet tmux python3
make_work charset
trap cleanup_e2e EXIT

export LANG=C.UTF-8 LC_ALL=C.UTF-8

# ---- the real telnet client on a utf8 line ----
node="$work/telnet"
python3 "$here/caller.py" node "$node" || { echo "FAIL: could not write the node"; exit 1; }
: > "$node/quorv.dat"
for k in $(seq 14); do printf 'quote %d\r\n' "$k" >> "$node/quorv.dat"; done
start_listening_door "$node" listen:127.0.0.1:0,utf8
tmux_start "telnet 127.0.0.1 $port"

frame="  ══════════════════════════════-THE QUORV BOARD 1.0─══════════════════════════"
if tmux_wait_for "Would you like to enter a word of wisdom? (Y/N)"; then
  if grep -qxF -- "$frame" "$work/pane"; then
    ok "the telnet caller sees the frame as box-drawing characters with the title on its row"
  else
    fail "the frame row is not on the caller's screen"; cat "$work/pane"
  fi
  # The clear homed the cursor: the wall starts on the first row, not under telnet's banner.
  if head -1 "$work/pane" | grep -qF "THE QUORV BOARD 1.0"; then
    ok "the wall starts on the first row"
  else
    fail "the wall does not start on the first row"; cat "$work/pane"
  fi
  tmux_keys y
  if tmux_wait_for "1---5---10"; then
    tmux_keys "café"
    if tmux_wait_for "café"; then ok "the caller's café is echoed as café"; else fail "no café on the caller's screen"; cat "$work/pane"; fi
    tmux_keys Enter
  else
    fail "no quote prompt after y"; cat "$work/pane"
  fi
else
  fail "the caller saw no question"; cat "$work/pane"
fi
if ! wait_door; then
  fail "the door did not end after the quote"
else
  if [ "$(tail -c 6 "$node/quorv.dat" | od -An -tx1 | tr -d ' \n')" = "636166820d0a" ]; then
    ok "café is stored as caf 0x82"
  else
    fail "quorv.dat ends otherwise"; tail -c 20 "$node/quorv.dat" | od -c
  fi
  if grep -qF "café" "$node/screen.txt"; then ok "the sysop's screen shows café"; else fail "the sysop's screen has no café"; cat "$node/screen.txt"; fi
fi

# ---- raw test callers: auto lines and malformed input ----
python_interpreter
for scenario in auto-utf8 auto-cp437 auto-silent auto-garbled auto-late-esc malformed; do
  dir="$work/$scenario"
  python3 "$here/caller.py" node "$dir" || { fail "could not write the node for $scenario"; continue; }
  : > "$dir/quorv.dat"
  for k in $(seq 14); do printf 'quote %d\r\n' "$k" >> "$dir/quorv.dat"; done
  if ! "$python" "$here/charset_call.py" "$scenario" "$dir"; then failures=$((failures + 1)); fi
done

if [ "$failures" = 0 ]; then
  echo "all charset checks passed"
  exit 0
fi
echo "$failures failure(s)"
exit 1
