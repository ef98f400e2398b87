#!/usr/bin/env bash
# Limits that stop a flood: with [Limits] PerCallerPerDay=1 a caller's second visit the same
# day is told why in place of the question, before typing, and saves nothing; the next day
# (the wall's clock set by QUORV_TEST_NOW) they may post again; NoRepeats refuses a quote on
# the wall already that differs only in letter case and blanks; with PerCallerOnWall a caller
# holding as many lines as allowed is told before typing. Each refusal is in the history.
#
# Environment: QUORV_BIN, the build directory.
set -u

source "$(dirname "$0")/lib.sh"
require_programs "$DOOR"
make_work limits
trap cleanup_e2e EXIT
export LANG=C.UTF-8
# The board's local day: a zone of the test's own, so "the next day" is the same for any host.
export TZ=UTC

printf 'GAP\r\n.\r\nQuorv BBS\r\nSam Sysop\r\n0\r\n' > "$work/quorv.cfg"
printf '[Limits]\nPerCallerPerDay=1\nNoRepeats=yes\n' > "$work/quorv.ini"
wall="$work/quorv.dat"
history="$wall.history"

# visit WHEN NAME KEYS [PROMPT KEYS]: NAME's call at the moment WHEN on standard I/O, the
# BBS's way: KEYS once the question or a notice in its place is on the line, then the keys
# after PROMPT where given. The caller's stream is left in $work/out.
visit() {
  local when=$1 name=$2 pid
  door_sys "$name" > "$work/DOOR.SYS"
  rm -f "$work/in"
  mkfifo "$work/in"
  : > "$work/out"
  (cd "$work" && QUORV_TEST_NOW="$when" exec timeout 20 "$DOOR" quorv.cfg --drop "$work/DOOR.SYS" \
    --log "$work/door.log" < "$work/in" > "$work/out" 2>&1) &
  pid=$!
  exec 3> "$work/in"
  wait_until 5 grep -aqE 'word of wisdom|Press any key to return' "$work/out" || fail "$name at $when: never asked"
  printf '%b' "$3" >&3
  if [ $# -ge 5 ]; then
    wait_until 5 grep -aqF "$4" "$work/out" || fail "$name at $when: '$4' never shown: $(cat -v "$work/out")"
    printf '%b' "$5" >&3
  fi
  wait_until 10 process_ended "$pid" || fail "$name at $when: the door did not end"
  exec 3>&-
  wait "$pid"
}
said() { grep -aqF "$1" "$work/out"; }

# ---- one quote a day ---------------------------------------------------------------------------
visit 2027-03-01T09:00:00Z "Gail Gapper" "yGail's first word\r"
grep -q "^Gail's first word" "$wall" || fail "the first quote of the day was not saved"
cp "$wall" "$work/before"
visit 2027-03-01T21:00:00Z "Gail Gapper" "x"
said "You have left 1 quote today, as many as the wall takes from one caller a day." ||
  fail "the second visit was not told why: $(cat -v "$work/out")"
said "word of wisdom" && fail "the second visit was asked for a quote"
cmp -s "$wall" "$work/before" || fail "the second visit changed the wall"
grep -qP '^refused\t2027-03-01T21:00:00Z\tGail Gapper\tQuorv BBS\t1\t\twhy=PerCallerPerDay=1: 1 posted today$' "$history" ||
  fail "the refusal is not in the history: $(cat "$history")"
grep -q 'caller not asked for a quote: PerCallerPerDay=1' "$work/door.log" || fail "the log: $(cat "$work/door.log")"
[ "$failures" = 0 ] && ok "a second visit the same day is told why before typing and saves nothing"

# Another caller the same day is not held to Gail's count.
visit 2027-03-01T21:30:00Z "Bob Caller" "yBob was here\r"
grep -q "^Bob was here" "$wall" || fail "another caller the same day was refused: $(cat -v "$work/out")"
visit 2027-03-02T08:00:00Z "Gail Gapper" "yGail, the next day\r"
grep -q "^Gail, the next day" "$wall" || fail "the next day's quote was not saved: $(cat -v "$work/out")"
grep -qP '^posted\t2027-03-02T08:00:00Z\tGail Gapper\tQuorv BBS\t1\tGail, the next day$' "$history" ||
  fail "the next day's post is not in the history: $(cat "$history")"
[ "$failures" = 0 ] && ok "the next day the caller may post again; another caller is counted apart"

# ---- no repeats --------------------------------------------------------------------------------
cp "$wall" "$work/before"
visit 2027-03-03T08:00:00Z "Bob Caller" "y  gail's   FIRST word \r" "on the wall already" "x"
said "That quote is on the wall already." || fail "the repeat was not refused: $(cat -v "$work/out")"
cmp -s "$wall" "$work/before" || fail "the refused repeat changed the wall"
grep -qP "^refused\t2027-03-03T08:00:00Z\tBob Caller\tQuorv BBS\t1\t  gail's   FIRST word \twhy=NoRepeats: already on the wall as line 12$" "$history" ||
  fail "the repeat's refusal is not in the history: $(cat "$history")"
[ "$failures" = 0 ] && ok "NoRepeats refuses a quote on the wall already, letter case and blanks aside"

# ---- lines held at once -------------------------------------------------------------------------
# Gail holds two lines of the wall (the first day's and the next day's); with PerCallerOnWall=2
# her next visit is told before typing and saves nothing, while Bob, who holds one, may post.
printf '[Limits]\nPerCallerOnWall=2\n' > "$work/quorv.ini"
cp "$wall" "$work/before"
visit 2027-03-04T08:00:00Z "Gail Gapper" "x"
said "You hold 2 lines of the wall, as many as one caller may hold at once." ||
  fail "a caller holding as many lines as allowed was not told why: $(cat -v "$work/out")"
said "word of wisdom" && fail "a caller holding as many lines as allowed was asked for a quote"
cmp -s "$wall" "$work/before" || fail "the refused visit changed the wall"
grep -qP '^refused\t2027-03-04T08:00:00Z\tGail Gapper\tQuorv BBS\t1\t\twhy=PerCallerOnWall=2: holds 2 lines$' "$history" ||
  fail "the refusal is not in the history: $(cat "$history")"
visit 2027-03-04T08:30:00Z "Bob Caller" "yBob again\r"
grep -q "^Bob again" "$wall" || fail "a caller under the limit was refused: $(cat -v "$work/out")"
[ "$failures" = 0 ] && ok "PerCallerOnWall tells a caller who holds as many lines as allowed before typing"

[ "$failures" = 0 ] || { echo "$failures failures"; exit 1; }
