#!/usr/bin/env bash
# Who wrote what: two callers on two nodes save at once into one wall shared through links, as
# a BBS starts them; quorvsysop wall names each quote's author, board, node and time, a line
# changed by hand is "author unknown", a removal and its restore keep the author, the sysop
# posts and removes by author, and quotes pushed off the wall stay in --history.
#
# Environment: QUORV_BIN, the build directory.
set -u

source "$(dirname "$0")/lib.sh"
SYSOP="$BIN/sysop/quorvsysop"
require_programs "$DOOR" "$SYSOP"
make_work history
trap cleanup_e2e EXIT
export LANG=C.UTF-8

printf 'GAP\r\n.\r\nQuorv BBS\r\nSam Sysop\r\n0\r\n' > "$work/quorv.cfg"
mkdir "$work/shared" "$work/node1" "$work/node2"
# A wall from before the history: its quotes' authors are not known.
printf '\r\n%.0s' $(seq 12) > "$work/shared/quorv.dat"
printf 'old one\r\nold two\r\n' >> "$work/shared/quorv.dat"
door_sys "Gail Gapper" 1 "gail" > "$work/node1/DOOR.SYS"
door_sys "Bob Caller" 2 > "$work/node2/DOOR.SYS"
for n in 1 2; do ln -s ../shared/quorv.dat "$work/node$n/quorv.dat"; cp "$work/quorv.cfg" "$work/node$n/"; done
wall="$work/shared/quorv.dat"
history="$wall.history"

# listing: quorvsysop wall in node 1's folder.
listing() { (cd "$work/node1" && "$SYSOP" wall "$@"); }
# author_of QUOTE: the line under QUOTE in the listing (who wrote it).
author_of() { listing | awk -v q="$1" 'found { sub(/^ +/, ""); print; exit } $0 ~ "^ *[0-9]+  " q "$" { found = 1 }'; }
# line_of QUOTE: its line number.
line_of() { listing | awk -v q="$1" '$0 ~ "^ *[0-9]+  " q "$" { print $1 }'; }
stamp='[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2} UTC'

[ "$(author_of "old one")" = "author unknown" ] || fail "a wall without a history: '$(author_of "old one")'"
[ -e "$history" ] && fail "listing made a history"
[ "$failures" = 0 ] && ok "a wall older than its history lists its quotes as author unknown"

# ---- two callers on two nodes save at once ---------------------------------------------------
start_node 1
start_node 2
# Both answer together: the two saves meet at the wall's lock.
printf 'yfrom gail\r' >&3 &
printf 'yfrom bob\r' >&4 &
wait_until 10 bash -c "! kill -0 $door1 2> /dev/null && ! kill -0 $door2 2> /dev/null" || fail "the doors did not end"
exec 3>&- 4>&-
wait "$door1" "$door2"

if [[ $(author_of "from gail") =~ ^gail,\ Quorv\ BBS,\ node\ 1,\ $stamp$ ]] &&
  [[ $(author_of "from bob") =~ ^Bob\ Caller,\ Quorv\ BBS,\ node\ 2,\ $stamp$ ]] &&
  [ "$(author_of "old two")" = "author unknown" ]; then
  ok "two nodes saving at once: each quote listed with its own author (the alias where given), board, node and time"
else
  fail "the listing after two saves: $(listing)"
fi
grep -q 'how="quote saved" .*author="gail" quote="from gail"' "$work/door1.log" || fail "node 1's log: $(cat "$work/door1.log")"
grep -q 'author="Bob Caller" quote="from bob"' "$work/door2.log" || fail "node 2's log: $(cat "$work/door2.log")"
[ -L "$work/node1/quorv.dat" ] && [ ! -e "$work/node1/quorv.dat.history" ] || fail "the history is not beside the shared wall"
[ "$failures" = 0 ] && ok "the log's quote-saved lines name their authors"

# ---- a line changed by hand --------------------------------------------------------------------
sed -i 's/^from gail\r$/from gail, edited\r/' "$wall"
[ "$(author_of "from gail, edited")" = "author unknown" ] || fail "a hand-edited line: '$(author_of "from gail, edited")'"
[[ $(author_of "from bob") =~ ^Bob\ Caller, ]] || fail "the line beside the edit: '$(author_of "from bob")'"
[ "$failures" = 0 ] && ok "a line changed by hand is author unknown, never another's"

# ---- removed and restored, the author goes with the quote --------------------------------------
listing --delete "$(line_of "from bob")" --expect "from bob" > /dev/null || fail "the removal was refused"
line_of "from bob" | grep -q . && fail "the removed quote is still listed"
listing --restore > /dev/null || fail "the restore was refused"
[[ $(author_of "from bob") =~ ^Bob\ Caller,\ Quorv\ BBS,\ node\ 2,\ $stamp$ ]] || fail "after the restore: '$(author_of "from bob")'"
[ -e "$wall.removed" ] && fail "the old removal file was written"
[ "$failures" = 0 ] && ok "a removed quote restored keeps its author"

# ---- the sysop's own, and every quote of one author ---------------------------------------------
# A control byte is kept off the wall, as from a caller.
out=$(listing --add "The sysop says hi$(printf '\007')")
[ "$out" = "Added as line 14: The sysop says hi" ] || fail "--add: $out"
[[ $(author_of "The sysop says hi") =~ ^Sam\ Sysop,\ Quorv\ BBS,\ $stamp$ ]] || fail "the sysop's quote: $(listing)"
# A quote that reads like Bob's but is the sysop's is not Bob's to remove.
(cd "$work/node2" && "$SYSOP" wall --add "second from bob" > /dev/null)
out=$(listing --delete-by "BOB CALLER")
grep -q "^1 quote by BOB CALLER:" <<< "$out" && grep -q "^ *[0-9]*  from bob$" <<< "$out" || fail "--delete-by lists: $out"
cp "$wall" "$work/before"
listing --delete-by "bob caller" --expect 2 > /dev/null 2>&1 && fail "--delete-by with a wrong count removed"
cmp -s "$wall" "$work/before" || fail "a refused --delete-by changed the wall"
listing --delete-by "bob caller" --expect 1 > /dev/null || fail "--delete-by with the listed count was refused"
grep -q "^from bob" "$wall" && fail "--delete-by left the quote"
grep -q "^second from bob" "$wall" || fail "--delete-by removed the sysop's quote"
[ "$failures" = 0 ] && ok "--add posts as the configuration's sysop; --delete-by removes exactly one author's quotes as counted"

# ---- pushed off, still in the history ----------------------------------------------------------
for i in $(seq 14); do listing --add "filler $i" > /dev/null || fail "--add filler $i"; done
grep -q "from gail\|old one" "$wall" && fail "the early quotes are still on the wall"
hist=$(listing --history)
for event in "posted .*gail, Quorv BBS, node 1: from gail" "pushed-off .*author unknown: from gail, edited" \
  "pushed-off .*author unknown: old one" "removed .*Bob Caller, Quorv BBS, node 2: from bob \\(by [^,]*, line [0-9]+\\)" \
  "restored .*Bob Caller, Quorv BBS, node 2: from bob" "posted .*Sam Sysop, Quorv BBS: filler 14"; do
  grep -Eq "^[0-9-]+ [0-9:]+ UTC  $event" <<< "$hist" || fail "the history lacks '$event': $hist"
done
[ "$(listing --history --author GAIL | grep -c .)" = 1 ] || fail "--history --author: $(listing --history --author GAIL)"
[ -z "$(listing --history --since 2999-01-01)" ] || fail "--history --since a later day printed events"
[ "$(listing --history --since 2000-01-01 | wc -l)" = "$(wc -l <<< "$hist")" ] || fail "--history --since an earlier day"
listing --history --since soon > /dev/null 2>&1 && fail "a bad --since was taken"
# Every line of the file is an event of the documented form.
grep -Pvq '^[a-z-]+\t\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ\t[^\t]*\t[^\t]*\t\d*\t[^\t]*(\t[a-z]+=[^\t]*)*$' "$history" &&
  fail "a history line of another form: $(grep -Pv '^[a-z-]+\t' "$history")"
[ "$failures" = 0 ] && ok "quotes pushed off the wall stay in --history, which filters by author and date"

[ "$failures" = 0 ] || { echo "$failures failures"; exit 1; }
