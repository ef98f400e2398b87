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
[ "$(grep -c ' removed by ' "$wall.removed")" = 3 ] || fail "the removal file holds: $(cat "$wall.removed")"
grep ' removed by ' "$wall.removed" | grep -v ': SPAM \(one\|two\)$' && fail "something else was removed"
[ "$(grep -c ' restored by ' "$wall.removed")" = 1 ] || fail "the restore was not recorded"
for n in 1 2 3; do [ -L "$work/node$n/quorv.dat" ] || fail "node $n's quorv.dat is no longer a link"; done
[ "$(stat -c %a "$wall")" = 640 ] || fail "the wall's mode is now $(stat -c %a "$wall")"
[ "$(ls "$work/shared")" = "$(printf 'quorv.dat\nquorv.dat.removed')" ] || fail "the shared folder holds $(ls "$work/shared")"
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
(cd "$work" && "$SYSOP" wall > /dev/null 2>&1) && fail "listing a folder without a wall succeeded"
[ -e "$work/quorv.dat" ] && fail "listing a missing wall created it"
ok "refusals exit 1 and change nothing"

# ---- the word filter ---------------------------------------------------------------------------
printf 'darn\r\n' > "$work/shared/quorv.flt"
printf 'Caller\nyWell DARN it\n' | (cd "$work/node1" && QUORV_SCREEN=none QUORV_SCREEN_DUMP="$work/screen" timeout 20 "$DOOR" ../quorv.cfg /L > /dev/null 2>&1)
grep -q "Your quote was not saved: it holds a word this board does not allow." "$work/screen" || fail "the caller was not told"
grep -qi darn "$wall" && fail "a filtered quote was saved"
rm "$work/shared/quorv.flt"
save 2 "Well DARN it"
grep -q "Well DARN it" "$wall" || fail "without the filter the quote was not saved"
[ "$failures" = 0 ] && ok "the filter beside the shared wall keeps its words off, and only while it is there"

[ "$failures" = 0 ] || { echo "$failures failures"; exit 1; }
