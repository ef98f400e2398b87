#!/usr/bin/env bash
# The sysop keeps a shared wall clean while three nodes save into it: quorvsysop wall removes
# two unwanted quotes and restores and removes one again, each time under the door's lock.
# No node's quote is lost, nothing but what was asked for is removed, and the wall keeps its
# link, mode and fourteen lines. Then the word filter beside the wall, with and without it.
#
# Environment: QUORV_BIN, the build directory.
set -u

source "$(dirname "$0")/lib.sh"
SYSOP="$BIN/sysop/quorvsysop"
require_programs "$DOOR" "$SYSOP"
require_tools python3
make_work wall
trap 'rm -rf "$work"' EXIT
export LANG=C.UTF-8

printf 'GAP\r\n%s\r\nTest BBS\r\nSysop\r\n0\r\n' "$work" > "$work/quorv.cfg"
mkdir "$work/shared" "$work/node1" "$work/node2" "$work/node3"
printf '\r\n%.0s' $(seq 10) > "$work/shared/quorv.dat"
printf 'keep one\r\nSPAM one\r\nkeep two\r\nSPAM two\r\n' >> "$work/shared/quorv.dat"
chmod 640 "$work/shared/quorv.dat"
for n in 1 2 3; do ln -s ../shared/quorv.dat "$work/node$n/quorv.dat"; done

# save N QUOTE: a local caller on node N leaves QUOTE.
save() {
  printf 'Caller\ny%s\n' "$2" | (cd "$work/node$1" && QUORV_SCREEN=none timeout 20 "$DOOR" ../quorv.cfg /L > "$work/out$1" 2>&1) ||
    fail "node $1 saving '$2' ended with $?: $(cat "$work/out$1")"
}

# remove TEXT: the sysop lists the wall and removes the line holding TEXT, listing again
# when a node's save moved the wall in between.
remove() {
  local tries line
  for tries in $(seq 50); do
    line=$(cd "$work/node1" && "$SYSOP" wall | awk -v t="$1" '$0 ~ "^ *[0-9]+  " t "$" { print $1 }')
    [ -n "$line" ] || { fail "'$1' is not on the wall to remove"; return; }
    (cd "$work/node1" && "$SYSOP" wall --delete "$line" --expect "$1" > /dev/null 2>> "$work/refusals") && return
  done
  fail "could not remove '$1' in 50 tries"
}

for n in 1 2 3; do
  (for i in 1 2 3; do save "$n" "node $n quote $i"; done) &
done
remove "SPAM one"
remove "SPAM two"
(cd "$work/node2" && "$SYSOP" wall --restore > "$work/restored") || fail "the restore was refused: $(cat "$work/restored")"
grep -q "SPAM two" "$work/restored" || fail "the restore put back $(cat "$work/restored")"
remove "SPAM two"
wait

wall="$work/shared/quorv.dat"
for text in "keep one" "keep two" "node "{1,2,3}" quote "{1,2,3}; do
  grep -qx "$text"$'\r' "$wall" || fail "'$text' is missing from the wall"
done
grep -q SPAM "$wall" && fail "a removed quote is still on the wall"
[ "$(wc -l < "$wall")" = 14 ] || fail "the wall has $(wc -l < "$wall") lines"
# The removals and the restore are in the wall's history, with who made them.
[ "$(grep -c $'^removed\t' "$wall.history")" = 3 ] || fail "the history holds: $(cat "$wall.history")"
grep $'^removed\t' "$wall.history" | grep -v $'\tSPAM \\(one\\|two\\)\tby=' && fail "something else was removed"
[ "$(grep -c $'^restored\t.*\tSPAM two\tby=' "$wall.history")" = 1 ] || fail "the restore was not recorded"
for n in 1 2 3; do [ -L "$work/node$n/quorv.dat" ] || fail "node $n's quorv.dat is no longer a link"; done
[ "$(stat -c %a "$wall")" = 640 ] || fail "the wall's mode is now $(stat -c %a "$wall")"
[ "$(ls "$work/shared")" = "$(printf 'quorv.dat\nquorv.dat.history')" ] || fail "the shared folder holds $(ls "$work/shared")"
[ "$failures" = 0 ] && ok "three nodes saved while the sysop removed and restored: nothing lost, nothing else removed"

# ---- refusals change nothing ------------------------------------------------------------------
cp "$wall" "$work/before"
for args in "--delete 15" "--delete 1" "--delete 2,x" "--bogus" "--delete 3 --restore"; do
  # shellcheck disable=SC2086
  (cd "$work/node3" && "$SYSOP" wall $args > /dev/null 2>&1)
  rc=$?
  [ "$rc" = 1 ] || fail "wall $args: exit code $rc"
  cmp -s "$wall" "$work/before" || fail "wall $args changed the wall"
done
(cd "$work" && "$SYSOP" wall > /dev/null 2> "$work/no-wall") && fail "listing a folder without a wall succeeded"
[ -e "$work/quorv.dat" ] && fail "listing a missing wall created it"
grep -qF "there is no wall at $work/quorv.dat" "$work/no-wall" || fail "a missing wall is not named by its path: $(cat "$work/no-wall")"
# A mistyped --expect: the refusal says what the line reads, not that the wall changed.
last=$(tail -n 1 "$wall" | tr -d '\r')
(cd "$work/node3" && "$SYSOP" wall --delete 14 --expect "${last}x" > /dev/null 2> "$work/typo")
rc=$?
[ "$rc" = 1 ] && grep -qF "nothing changed: line 14 reads \"$last\", not \"${last}x\"" "$work/typo" &&
  ! grep -q "changed since" "$work/typo" || fail "a mistyped --expect (exit code $rc): $(cat "$work/typo")"
cmp -s "$wall" "$work/before" || fail "a mistyped --expect changed the wall"
ok "refusals exit 1, say why and change nothing"

# ---- the word filter ---------------------------------------------------------------------------
printf 'darn\r\n' > "$work/shared/quorv.flt"
printf 'Caller\nyWell DARN it\n' | (cd "$work/node1" && QUORV_SCREEN=none QUORV_SCREEN_DUMP="$work/screen" timeout 20 "$DOOR" ../quorv.cfg /L > /dev/null 2>&1)
grep -q "Your quote was not saved: it holds a word this board does not allow." "$work/screen" || fail "the caller was not told"
grep -qi darn "$wall" && fail "a filtered quote was saved"
rm "$work/shared/quorv.flt"
save 2 "Well DARN it"
grep -q "Well DARN it" "$wall" || fail "without the filter the quote was not saved"
[ "$failures" = 0 ] && ok "the filter beside the shared wall keeps its words off, and only while it is there"

# ---- another program holds the wall's lock --------------------------------------------------------
python_interpreter
# hold FILE: a process of its own holds FILE's lock until killed; sets holder. The word the
# last holder left is gone first, so the wait is for this holder's.
hold() {
  rm -f "$work/held"
  "$python" -c 'import fcntl, sys, time
f = open(sys.argv[1], "r+")
fcntl.flock(f, fcntl.LOCK_EX)
print("held", flush=True)
time.sleep(120)' "$1" > "$work/held" &
  holder=$!
  wait_until 5 grep -q held "$work/held" || fail "the lock holder did not take the lock"
}
let_go() { kill "$holder" 2> /dev/null; wait "$holder" 2> /dev/null; }

# The doctor says what a save would meet: ✗ while the lock is held, ✓ once it is let go.
doctor() {
  (cd "$work/node1" && QUORV_RUN_DIR="$work/run" "$BIN/app/quorvcheck" ../quorv.cfg /L <<< "Sysop" 2>&1) | grep ' wall '
}
hold "$wall"
line=$(doctor)
grep -q "^✗ wall $work/node1/quorv.dat (a link to .*/shared/quorv.dat) is held locked by another program now" <<< "$line" ||
  fail "the doctor with the wall locked: $line"
let_go
line=$(doctor)
grep -q "^✓ wall .* can be read and written" <<< "$line" || fail "the doctor after the lock was let go: $line"
[ "$failures" = 0 ] && ok "quorvcheck says ✗ while another program holds the wall's lock"

# A local caller's save meets a lock held for good: the door gives up after its 10 s with
# runtime error 5, the screen and the log say why, and the wall is as it was.
cp "$wall" "$work/before"
hold "$wall"
printf 'Caller
ylocked out
' | (cd "$work/node1" && QUORV_SCREEN=none QUORV_SCREEN_DUMP="$work/screen" \
  QUORV_LOG="$work/door.log" timeout 60 "$DOOR" ../quorv.cfg /L > /dev/null 2>&1)
rc=$?
let_go
[ "$rc" = 5 ] || fail "a save against a held lock: exit code $rc"
cmp -s "$wall" "$work/before" || fail "a save that gave up changed the wall"
grep -q "The wall is busy just now: your quote could not be saved." "$work/screen" || fail "the screen: $(cat "$work/screen")"
grep -q "fault quote not saved: the quote wall $work/.*shared/quorv.dat is held locked by another program (waited 10 s): locked out" \
  "$work/door.log" || fail "the log: $(cat "$work/door.log")"
grep -q 'end how="error" .*exit=5' "$work/door.log" || fail "the log's end: $(cat "$work/door.log")"
[ "$failures" = 0 ] && ok "a save against a lock held for good ends with runtime error 5, the quote logged, the wall unchanged"

# A lock let go within the 10 s lets the quote in.
hold "$wall"
(sleep 2; let_go) &
save 1 "after the wait"
wait
grep -q "after the wait" "$wall" || fail "the quote saved once the lock was let go is missing"
[ "$failures" = 0 ] && ok "a save waits for a lock let go within 10 s"

# A remote caller who hangs up while the save waits ends the door at once.
mkdir "$work/remote"
"$python" "$here/caller.py" node "$work/remote" || fail "could not write the remote node"
cp "$work/before" "$work/remote/quorv.dat"
hold "$work/remote/quorv.dat"
"$python" - "$here" "$work/remote" <<'PY' || fail "the hang-up during the save's wait (above)"
import os, sys, time
sys.path.insert(0, sys.argv[1])
from caller import Caller, Door
node = sys.argv[2]
door = Door(node, "listen:127.0.0.1:0,raw", environment={"QUORV_LOG": os.path.join(node, "door.log")})
try:
    caller = Caller.dial(door.listening_port())
    assert caller.wait_for(b"(Y/N)"), "no question"
    caller.send(b"y")
    assert caller.wait_for(b"60---65"), "no prompt for the quote"
    caller.send(b"never saved\r")
    # The line end after Enter: the door has read the quote and is at its save.
    assert caller.wait_for(b"never saved\x1b") or caller.wait_for(b"never saved\r\n"), "no echo"
    assert caller.wait_for(b"\r\n", 2) and door.wait(0.5) is None, "the door ended before the hang-up"
    hung_up = time.monotonic()
    caller.close()
    code = door.wait(5)
    assert code == 0, f"exit code {code}"
    took = time.monotonic() - hung_up
    assert took < 5, f"the door ended {took:.1f} s after the hang-up"
    assert "Loss of Carrier Detected!" in door.screen(), door.screen()
    log = open(os.path.join(node, "door.log")).read()
    assert 'how="hang-up"' in log, log
finally:
    door.stop()
PY
let_go
cmp -s "$work/remote/quorv.dat" "$work/before" || fail "the hang-up during the wait changed the wall"
[ "$failures" = 0 ] && ok "a caller's hang-up while the save waits for a held lock ends the door at once"

[ "$failures" = 0 ] || { echo "$failures failures"; exit 1; }
