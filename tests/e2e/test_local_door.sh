#!/usr/bin/env bash
# quorvdoor run locally (/L) by the sysop: headless with the keys scripted on standard input
# and the final screen dumped to a file, then on a real terminal in tmux with real keys.
# Checks the exit code, the exact bytes of quorv.dat and what the screen shows.
#
# Environment: QUORV_BIN, the build directory (the program is app/quorvdoor in it).
set -u

source "$(dirname "$0")/lib.sh"
require_programs "$DOOR"
make_work local
trap cleanup_e2e EXIT

# A node directory with the door's configuration: five CR LF lines.
new_node() {
  mkdir -p "$work/$1"
  printf 'GAP\r\n%s\r\nTest BBS\r\nSam Sysop\r\n0\r\n' "$work/$1" > "$work/$1/quorv.cfg"
  echo "$work/$1"
}

# row FILE N: line N of a screen dump or capture.
row() { sed -n "${2}p" "$1"; }

# expect_row FILE N TEXT WHAT: row N contains TEXT.
expect_row() {
  if row "$1" "$2" | grep -qF -- "$3"; then
    ok "$4"
  else
    fail "$4: row $2 is '$(row "$1" "$2")'"
  fi
}

# expect_on_screen FILE TEXT WHAT: some row contains TEXT.
expect_on_screen() {
  if grep -qF -- "$2" "$1"; then ok "$3"; else fail "$3: not on the screen"; fi
}

# run_headless DIR INPUT-FORMAT: the door in DIR, keys from a pipe, no screen; sets rc.
run_headless() {
  printf "$2" | (cd "$1" && QUORV_SCREEN=none QUORV_SCREEN_DUMP="$1/screen.txt" \
    timeout 10 "$DOOR" quorv.cfg /L > "$1/stdout" 2> "$1/stderr")
  rc=$?
}

# 25 lines of exactly 80 characters (UTF-8), each ended by a newline.
check_dump_shape() {
  local dump="$1"
  if [ ! -f "$dump" ]; then
    fail "$2: no screen dump"
    return
  fi
  local LC_ALL=C.UTF-8
  local lines bad=0 line
  lines=$(wc -l < "$dump")
  while IFS= read -r line; do
    [ "${#line}" = 80 ] || bad=$((bad + 1))
  done < "$dump"
  if [ "$lines" = 25 ] && [ "$bad" = 0 ] && [ "$(tail -c 1 "$dump" | od -An -c | tr -d ' ')" = '\n' ]; then
    ok "$2: the dump is 25 lines of 80 characters"
  else
    fail "$2: the dump has $lines lines, $bad of them not 80 characters"
  fi
}

# ---- headless, keys scripted on standard input ---------------------------------------------------

# The answer is one key, so the quote's text follows the "y" on the same input line.
node=$(new_node yes)
run_headless "$node" 'Sysop Sam\nyhello world\n'
[ "$rc" = 0 ] || fail "scripted yes: exit code $rc"
expect_bytes "$node/quorv.dat" "$(printf '\\r\\n%.0s' $(seq 13))hello world\\r\\n" \
  "scripted yes: quorv.dat holds 14 CR LF lines with the quote last"
check_dump_shape "$node/screen.txt" "scripted yes"
# The quote's lines scrolled the output window, so the rows are found, not counted.
expect_on_screen "$node/screen.txt" "END OF QUOTES" "scripted yes: the wall is on the screen"
expect_on_screen "$node/screen.txt" "Would you like to enter a word of wisdom? (Y/N)Yes" "scripted yes: the answer follows the question"
expect_on_screen "$node/screen.txt" "hello world" "scripted yes: the typed quote is echoed"
# The exit procedure clears the status rows, and the dump is taken after it.
if [ "$(row "$node/screen.txt" 24)$(row "$node/screen.txt" 25)" = "$(printf '%160s' '')" ]; then
  ok "scripted yes: the exit procedure left the status rows blank"
else
  fail "scripted yes: status rows after the end: '$(row "$node/screen.txt" 24)'"
fi
[ -s "$node/stderr" ] && fail "scripted yes wrote to stderr: $(cat "$node/stderr")"

# An Enter right after the one-key answer is the Enter of an empty quote: the wall is kept
# as it was, but still saved.
node=$(new_node enter_after_answer)
run_headless "$node" 'Sysop Sam\ny\nhello world\n'
[ "$rc" = 0 ] || fail "Enter after the answer: exit code $rc"
expect_bytes "$node/quorv.dat" "$(printf '\\r\\n%.0s' $(seq 14))" \
  "Enter after the answer: an empty quote leaves 14 empty lines"

node=$(new_node no)
run_headless "$node" 'Sysop Sam\nn\n'
[ "$rc" = 0 ] || fail "scripted no: exit code $rc"
if [ -e "$node/quorv.dat" ]; then fail "scripted no created quorv.dat"; else ok "scripted no creates no file"; fi
expect_row "$node/screen.txt" 20 "(Y/N)NO" "scripted no: the answer reads NO below the wall"

# Keys that end before the name is complete: the door says so and ends, it does not hang.
for input in 'Sysop' ''; do
  node=$(new_node "ended_${#input}")
  run_headless "$node" "$input"
  what="input ending at the name prompt ('$input')"
  [ "$rc" = 0 ] || fail "$what: exit code $rc (124 is a hang)"
  if grep -qF "No keyboard input for the local logon name!" "$node/screen.txt"; then
    ok "$what: the door names the reason and ends"
  else
    fail "$what: no message on the screen"
  fi
  [ -e "$node/quorv.dat" ] && fail "$what: created quorv.dat"
done

# A bad wiring value stops the door before anything happens, naming the variable.
node=$(new_node bad_wiring)
printf 'Sysop Sam\ny\n' | (cd "$node" && QUORV_COM1=sideways QUORV_SCREEN=none timeout 10 "$DOOR" quorv.cfg /L \
  > "$node/stdout" 2> "$node/stderr")
rc=$?
[ "$rc" = 1 ] || fail "bad QUORV_COM1: exit code $rc"
if grep -q "QUORV_COM1" "$node/stderr" && grep -q "listen:" "$node/stderr"; then
  ok "bad QUORV_COM1: the message names the variable and the forms"
else
  fail "bad QUORV_COM1: stderr was '$(cat "$node/stderr")'"
fi
[ -e "$node/screen.txt" ] && fail "bad QUORV_COM1: the door ran"

# SIGTERM while the door waits for the answer: a clean end through the exit procedure.
node=$(new_node sigterm)
( (printf 'Sysop Sam\n'; sleep 8) | (cd "$node" && QUORV_SCREEN=none QUORV_SCREEN_DUMP="$node/screen.txt" \
  QUORV_LOG="$node/door.log" exec timeout 15 "$DOOR" quorv.cfg /L) ) &
runner=$!
pid=""
door_started() {
  pid=$(pgrep -f -n "^$DOOR quorv.cfg /L" || true)
  [ -n "$pid" ] && grep -q . /proc/"$pid"/cmdline 2>/dev/null
}
# At the question: the session has begun (its log line) and the door is asleep, waiting.
door_waits() {
  grep -q ' start version=' "$node/door.log" 2>/dev/null && [ "$(sed 's/.*) //' /proc/"$pid"/stat 2>/dev/null | cut -d' ' -f1)" = S ]
}
wait_until 10 door_started
if [ -n "$pid" ] && ! wait_until 10 door_waits; then
  fail "SIGTERM: the door did not come to wait at the question: $(cat "$node/door.log" 2>/dev/null)"
fi
if [ -n "$pid" ]; then
  kill -TERM "$pid"
  if ! wait_until 10 process_ended "$pid"; then fail "SIGTERM: the door is still running"; else ok "SIGTERM ends the waiting door"; fi
  check_dump_shape "$node/screen.txt" "SIGTERM"
  [ -e "$node/quorv.dat" ] && fail "SIGTERM: created quorv.dat"
else
  fail "SIGTERM: the door did not start"
fi
wait "$runner" 2>/dev/null

# ---- on a real terminal (tmux) ----------------------------------------------------------------

if ! command -v tmux > /dev/null; then
  echo "skip: tmux is not installed; the terminal checks did not run"
  [ "$failures" = 0 ] && exit 0 || exit 1
fi

# wait_exit DIR: until the door in DIR has ended, at most 10 seconds; sets rc.
wait_exit() {
  rc=""
  wait_until 10 test -s "$1/exit_code" || return 1
  rc=$(cat "$1/exit_code")
}

# start_door DIR [COLUMNS ROWS]: the door on a terminal, 80x25 unless told; its exit code
# lands in DIR/exit_code.
start_door() {
  tmux_start "cd '$1' && LANG=C.UTF-8 '$DOOR' quorv.cfg /L; echo \$? > '$1/exit_code'; sleep 60" "${2:-80}" "${3:-25}"
}

node=$(new_node tmux_yes)
: > "$node/quorv.dat"
for k in $(seq 14); do printf 'quote %d\r\n' "$k" >> "$node/quorv.dat"; done
start_door "$node"
if ! tmux_wait_for "Please enter your name"; then
  fail "tmux: no name prompt"; cat "$work/pane"
else
  tmux_keys "Sysop Sam" Enter
  if tmux_wait_for "Would you like to enter a word of wisdom? (Y/N)"; then
    expect_row "$work/pane" 1 "THE QUORV BOARD 1.0" "tmux: the wall's title row"
    good=1
    for k in $(seq 14); do
      [ "$(row "$work/pane" $((k + 1)))" = "     quote $k" ] || { good=0; fail "tmux: wall row $((k + 1)) is '$(row "$work/pane" $((k + 1)))'"; }
    done
    [ "$good" = 1 ] && ok "tmux: the 14 quotes fill rows 2-15"
    expect_row "$work/pane" 16 "END OF QUOTES" "tmux: the wall's closing row"
    expect_row "$work/pane" 18 "Quorv Board: leave a word" "tmux: the credit row"
    expect_row "$work/pane" 24 "Sysop Sam" "tmux: the status line names the caller"
    expect_row "$work/pane" 24 "Quorv Board 1.0" "tmux: the status line shows the title"
    expect_row "$work/pane" 25 "(LOCAL)" "tmux: the status line shows a local caller"
    expect_row "$work/pane" 25 "Time Left : 60" "tmux: the status line shows the time left"
    # HOME switches the status line to the key legend and back.
    tmux_keys Home
    if tmux_wait_for "[F9] Quit Door"; then ok "tmux: HOME shows the sysop keys"; else fail "tmux: HOME showed no legend"; fi
    tmux_keys Home
    if tmux_wait_for "(LOCAL)"; then ok "tmux: HOME again shows the status"; else fail "tmux: HOME did not switch back"; fi
    tmux_keys y
    if tmux_wait_for "1---5---10"; then
      tmux_keys "hello wor" BSpace BSpace "orld" Enter
    else
      fail "tmux: no quote ruler after y"
    fi
  else
    fail "tmux: no question"; cat "$work/pane"
  fi
fi
if wait_exit "$node"; then
  [ "$rc" = 0 ] || fail "tmux yes: exit code $rc"
  expected=""
  for k in $(seq 2 14); do expected="${expected}quote $k\\r\\n"; done
  expect_bytes "$node/quorv.dat" "${expected}hello world\\r\\n" "tmux: the quote typed with backspaces is saved last"
else
  fail "tmux yes: the door did not end"
fi

node=$(new_node tmux_no)
start_door "$node"
if tmux_wait_for "Please enter your name"; then
  tmux_keys "Sysop Sam" Enter
  tmux_wait_for "(Y/N)" && tmux_keys n
  if wait_exit "$node"; then
    [ "$rc" = 0 ] || fail "tmux no: exit code $rc"
    if [ -e "$node/quorv.dat" ]; then fail "tmux no: created quorv.dat"; else ok "tmux: a no creates no file"; fi
  else
    fail "tmux no: the door did not end"
  fi
else
  fail "tmux no: no name prompt"
fi

# The terminal is raw: Ctrl-C, Ctrl-Z and Ctrl-\ are typed keys (the name prompt ignores
# them), not signals that end, stop or kill the door without its exit procedure. On an 80x24
# terminal both status rows stay in view, on its last two rows.
node=$(new_node tmux_control_keys)
start_door "$node" 80 24
if tmux_wait_for "Please enter your name"; then
  tmux_keys C-c C-z 'C-\'
  sleep 0.5
  tmux_keys "Sysop Sam" Enter
  if tmux_wait_for "(Y/N)"; then
    ok "tmux: Ctrl-C, Ctrl-Z and Ctrl-\\ reach the door as keys and end nothing"
    expect_row "$work/pane" 23 "Sysop Sam" "tmux 80x24: status row 24 is on the terminal's row 23"
    expect_row "$work/pane" 24 "Time Left : 60" "tmux 80x24: status row 25 is on the terminal's last row"
    expect_row "$work/pane" 20 "(Y/N)" "tmux 80x24: the question is in view"
    tmux_keys n
  else
    fail "tmux: the door did not reach the question after the control keys"; cat "$work/pane"
  fi
  if wait_exit "$node"; then
    [ "$rc" = 0 ] || fail "tmux control keys: exit code $rc (131 is a kill by Ctrl-\\)"
  else
    fail "tmux control keys: the door did not end (stopped by Ctrl-Z?)"
  fi
else
  fail "tmux control keys: no name prompt"
fi

# Smaller than 80x20: a notice on the last row says why the status line is not shown.
node=$(new_node tmux_small)
start_door "$node" 80 19
if tmux_wait_for "Please enter your name"; then
  expect_row "$work/pane" 19 "Terminal 80x19 is too small" "tmux 80x19: the last row carries the notice"
  tmux_keys "Sysop Sam" Enter
  # The question's row is below what fits; the credit row above it shows it is there.
  tmux_wait_for "leave a word" && sleep 0.3 && tmux_keys n
  wait_exit "$node" || fail "tmux 80x19: the door did not end"
else
  fail "tmux 80x19: no name prompt"
fi

# The two BELs of a fatal start-up error (no drop file) sound on the sysop's terminal: tmux
# marks the door's window, which is not the current one, with its bell flag.
node=$(new_node tmux_bell)
tmux_start "sleep 60"
tmux_run set -g monitor-bell on > /dev/null
tmux_run set -g bell-action any > /dev/null
tmux_run new-window -d -t main -n run \
  "cd '$node' && LANG=C.UTF-8 '$DOOR' quorv.cfg; echo \$? > '$node/exit_code.bell'; sleep 60"
wait_until 10 test -s "$node/exit_code.bell"
if [ "$(tmux_run display-message -p -t main:run '#{window_bell_flag}')" = 1 ]; then
  ok "tmux: a BEL written to the screen rings the terminal's bell"
else
  fail "tmux: no bell from the start-up error's BEL"
fi

if [ "$failures" = 0 ]; then
  echo "all local door checks passed"
  exit 0
fi
echo "$failures failure(s)"
exit 1
