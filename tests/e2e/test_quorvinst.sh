#!/usr/bin/env bash
# quorvinst as the sysop runs it: fed from a pipe (the scripted form), and on a real
# terminal in tmux. Checks the exact bytes of quorv.cfg and the menu on the terminal.
#
# Environment: QUORV_BIN, the build directory (the program is installer/quorvinst in it).
set -u

source "$(dirname "$0")/lib.sh"
INSTALLER="$BIN/installer/quorvinst"
require_programs "$INSTALLER"
make_work quorvinst
trap cleanup_e2e EXIT

# run_piped DIR INPUT-FORMAT: runs the installer in DIR with the input on stdin; sets rc.
run_piped() {
  printf "$2" | (cd "$1" && timeout 20 "$INSTALLER" > "$work/out" 2>&1)
  rc=$?
}

# ---- scripted form ---------------------------------------------------------------------------

mkdir "$work/piped"
run_piped "$work/piped" '1\nGAP\n2\n/tmp/x\n5\n38400\n6\n'
[ "$rc" = 0 ] || fail "scripted save: exit code $rc"
expect_bytes "$work/piped/quorv.cfg" 'GAP\r\n/tmp/x\r\n\r\n\r\n38400\r\n' "scripted save writes the five CR LF lines"
if [ "$(ls -A "$work/piped")" != "quorv.cfg" ]; then fail "scripted save left other files: $(ls -A "$work/piped")"; fi

mkdir "$work/ended"
run_piped "$work/ended" '1\nGAP\n5\n9600\n'
[ "$rc" = 0 ] || fail "end of input: exit code $rc"
if [ -e "$work/ended/quorv.cfg" ]; then fail "end of input saved a file"; else echo "ok: end of input saves nothing"; fi

mkdir "$work/handmade"
printf 'pcb\n/bbs/data\nMy BBS\nMe\n  57600\nextra line\n' > "$work/handmade/quorv.cfg"
run_piped "$work/handmade" '6\n'
[ "$rc" = 0 ] || fail "hand-written file: exit code $rc"
expect_bytes "$work/handmade/quorv.cfg" 'pcb\r\n/bbs/data\r\nMy BBS\r\nMe\r\n57600\r\n' "a hand-written file is saved back in the five-line form"

mkdir "$work/bad"
printf 'GAP\r\nC:\\BBS\r\nN\r\nS\r\nfast\r\n' > "$work/bad/quorv.cfg"
cp "$work/bad/quorv.cfg" "$work/bad.orig"
run_piped "$work/bad" '6\n'
if [ "$rc" = 106 ]; then echo "ok: a fifth item that is not a number ends with exit code 106"; else fail "bad fifth item: exit code $rc, wanted 106"; fi
cmp -s "$work/bad/quorv.cfg" "$work/bad.orig" || fail "bad fifth item: the file was changed"

# A quorv.cfg the user may not write, in a folder the user may: the save fails with runtime
# error 5 as a plain create would, and the file stays as it was. Root may write any file, so
# where the test runs as root the installer runs as another user.
as_user=()
if [ "$(id -u)" = 0 ] && ! command -v setpriv > /dev/null 2>&1; then
  echo "SKIP: a read-only quorv.cfg needs a user other than root, and setpriv is not installed"
else
  mkdir "$work/readonly"
  printf 'GAP\r\n/old\r\nN\r\nS\r\n0\r\n' > "$work/readonly/quorv.cfg"
  if [ "$(id -u)" = 0 ]; then
    as_user=(setpriv --reuid 4444 --regid 4545 --clear-groups)
    chmod 755 "$work"
    chown 4444:4545 "$work/readonly/quorv.cfg"
  fi
  chmod 777 "$work/readonly"
  chmod 444 "$work/readonly/quorv.cfg"
  cp -p "$work/readonly/quorv.cfg" "$work/readonly.orig"
  printf '1\nPCB\n6\n' | (cd "$work/readonly" && timeout 20 "${as_user[@]}" "$INSTALLER" > "$work/out" 2>&1)
  rc=$?
  if [ "$rc" = 5 ]; then ok "a read-only quorv.cfg is not saved over: exit code 5"; else fail "read-only quorv.cfg: exit code $rc, wanted 5"; fi
  grep -q "Runtime error 5" "$work/out" || fail "read-only quorv.cfg: no runtime error shown: $(tail -c 200 "$work/out")"
  cmp -s "$work/readonly/quorv.cfg" "$work/readonly.orig" || fail "read-only quorv.cfg: the file was changed"
  [ "$(stat -c %a "$work/readonly/quorv.cfg")" = 444 ] || fail "read-only quorv.cfg: its mode was changed"
  if [ "$(ls -A "$work/readonly")" != "quorv.cfg" ]; then fail "read-only quorv.cfg: left other files: $(ls -A "$work/readonly")"; fi
fi

# ---- on a terminal ---------------------------------------------------------------------------

if ! command -v tmux > /dev/null 2>&1; then
  echo "SKIP: tmux is not installed; the terminal part was not run"
  [ "$failures" = 0 ] && exit 0 || exit 1
fi

# wait_for TEXT: until the screen shows TEXT (10 s at most).
wait_for() {
  tmux_wait_for "$1" && return 0
  fail "the terminal never showed '$1'"
  echo "screen:"; cat "$work/pane"
  return 1
}

# start_installer DIR: quorvinst in an 80x25 tmux pane; its exit code goes to DIR.rc.
start_installer() {
  rm -f "$1.rc"
  tmux_start "cd '$1' && '$INSTALLER'; echo \$? > '$1.rc'"
}

# wait_for_end DIR: until the program has ended (10 s at most); sets rc.
wait_for_end() {
  if wait_until 10 test -s "$1.rc"; then rc="$(cat "$1.rc")"; return 0; fi
  rc=timeout
  fail "the installer did not end"
  tmux_stop
  return 1
}

# answer CHOICE PROMPT TEXT: picks a menu choice, waits for its prompt and types the answer.
answer() {
  choose "$1"
  wait_for "$2" || return 1
  choose "$3"
}

# choose TEXT: TEXT typed as it stands, then Enter.
choose() {
  tmux_type "$1"
  tmux_keys Enter
}

mkdir "$work/term"
start_installer "$work/term"
if wait_for "Your Selection :"; then
  cat > "$work/menu.expected" <<'MENU'
***********************************
*  Installation for Quorv Board   *
***********************************

1. BBS Door Type :
2. Path to Door Data files :
3. BBS name :
4. Sysop's Name :
5. Lock Baud at :0
6. Quit and Save :
7. Quit without Saving

Your Selection :
MENU
  tmux_capture
  head -13 "$work/pane" > "$work/menu.got"
  if diff "$work/menu.expected" "$work/menu.got"; then echo "ok: the first run shows the empty menu"; else fail "first menu"; fi

  answer 1 "Door Data file type :" "GAP" &&
    wait_for "1. BBS Door Type : GAP" &&
    answer 2 "Path to the door data file(s) :" "/bbs/doors" &&
    wait_for "2. Path to Door Data files : /bbs/doors" &&
    answer 3 "BBS name :" "The Wall" &&
    wait_for "3. BBS name : The Wall" &&
    answer 4 "Sysop's name :" "Jo Sysop" &&
    wait_for "4. Sysop's Name :Jo Sysop" &&
    answer 5 "Locked baud rate (0 if none):" "38400" &&
    wait_for "5. Lock Baud at :38400"
  choose 6
  if wait_for_end "$work/term"; then
    [ "$rc" = 0 ] || fail "terminal run: exit code $rc"
  fi
  expect_bytes "$work/term/quorv.cfg" 'GAP\r\n/bbs/doors\r\nThe Wall\r\nJo Sysop\r\n38400\r\n' "items typed on the terminal are saved"

  # A second run loads the file, shows it, and leaves it alone on choice 7.
  cp "$work/term/quorv.cfg" "$work/term.saved"
  start_installer "$work/term"
  if wait_for "5. Lock Baud at :38400"; then
    tmux_capture
    grep -qxF "4. Sysop's Name :Jo Sysop" "$work/pane" || fail "second run: the sysop's name is not shown"
    echo "ok: a second run shows the saved items"
  fi
  choose 7
  wait_for_end "$work/term" && { [ "$rc" = 0 ] || fail "choice 7: exit code $rc"; }
  cmp -s "$work/term/quorv.cfg" "$work/term.saved" || fail "choice 7 changed the file"

  # Ctrl-C in the middle of an answer leaves the editor at once, saving nothing.
  start_installer "$work/term"
  if wait_for "Your Selection :"; then
    answer 3 "BBS name :" "Not Saved" && wait_for "3. BBS name : Not Saved"
    choose 1
    wait_for "Door Data file type :" && tmux_keys C-c
    if wait_for_end "$work/term"; then
      [ "$rc" = 0 ] && echo "ok: Ctrl-C ends the installer" || fail "Ctrl-C: exit code $rc"
    fi
    cmp -s "$work/term/quorv.cfg" "$work/term.saved" || fail "Ctrl-C changed the file"
  fi
fi

# ---- the door reads what the installer wrote -----------------------------------------------

# The door reports the locked rate after reading the drop file, then clears the screen. An
# interrupt line the door refuses ends it right after the report, which then stays on the
# sysop's screen (dumped at the end).
mkdir "$work/door"
printf '1\nGAP\n2\n%s\n5\n38400\n6\n' "$work/door" | (cd "$work/door" && timeout 20 "$INSTALLER" > /dev/null 2>&1)
{
  printf 'COM1:\r\n38400\r\n\r\n1\r\n'
  for i in $(seq 5 9); do printf '\r\n'; done
  printf 'Jo Caller\r\n'
  for i in $(seq 11 38); do printf '\r\n'; done
} > "$work/door/DOOR.SYS"
(cd "$work/door" && QUORV_SCREEN=none QUORV_SCREEN_DUMP="$work/door/screen.txt" timeout 20 "$DOOR" quorv.cfg 16 < /dev/null > /dev/null 2>&1)
if grep -qF "■ Serial port locked at: 38400" "$work/door/screen.txt" 2>/dev/null; then
  echo "ok: the door reads the installer's file and reports the locked rate"
else
  fail "the door did not report the locked rate: $(head -3 "$work/door/screen.txt" 2>/dev/null)"
fi

if [ "$failures" = 0 ]; then
  echo "PASS: quorvinst end to end"
  exit 0
fi
echo "$failures failure(s)"
exit 1
