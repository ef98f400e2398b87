#!/usr/bin/env bash
# One wall across boards, with packets laid by hand where a tosser would leave them: a caller
# on board A saves a quote and A's door writes its packet; laid in board B's inbound folder,
# quorvnet toss puts it on B's wall once, with A's board, however many copies come; a quote
# holding a word of B's quorv.flt stays off, a bad packet goes to bad/, a quote B's sysop
# removed stays removed when sent again, B's door tosses what waits when it starts, and a
# board without [InterBBS] writes no packet at all.
#
# Environment: QUORV_BIN, the build directory.
set -u

source "$(dirname "$0")/lib.sh"
SYSOP="$BIN/sysop/quorvsysop"
NET="$BIN/net/quorvnet"
require_programs "$DOOR" "$SYSOP" "$NET"
make_work interbbs
trap cleanup_e2e EXIT
export LANG=C.UTF-8


# board NAME FOLDER ADDRESS UPLINK: a door's start-up folder joined to the league's area.
board() {
  mkdir -p "$2" "$2-out" "$2-in"
  printf 'GAP\r\n.\r\n%s\r\nSam Sysop\r\n0\r\n' "$1" > "$2/quorv.cfg"
  printf '[InterBBS]\nArea = QUORV_TEST\nAddress = %s\nUplink = %s\nPassword = league\nOutbound = %s\nInbound = %s\n' \
    "$3" "$4" "$2-out" "$2-in" > "$2/quorv.ini"
  door_sys "Gail Gapper" > "$2/DOOR.SYS"
}
board "Board A" "$work/a" 2:999/1.1 2:999/1
board "Board B" "$work/b" 2:999/2.1 2:999/2
printf '[Export]\nJson = %s\n' "$work/b-wall.json" >> "$work/b/quorv.ini"  # B's web page follows its imports
printf 'noir\r\n' > "$work/b/quorv.flt"

# call FOLDER KEYS: a caller on the door of FOLDER answering KEYS at the question.
call() { call_door "$@"; }

# sent: the packet A's door wrote last (moved out of A's outbound, as A's tosser takes it).
sent() {
  local packet
  packet=$(ls "$work/a-out"/*.pkt 2> /dev/null | head -n 1)
  [ -n "$packet" ] || { fail "board A wrote no packet: $(cat "$work/a/door.log")"; return 1; }
  mv "$packet" "$work/$1"
}
listing_b() { (cd "$work/b" && "$SYSOP" wall); }
count_on_b() { listing_b | grep -c "^ *[0-9]*  $1\$"; }
toss_b() { (cd "$work/b" && "$NET" toss > "$work/toss.out" 2> "$work/toss.err"); }

# ---- a quote from board A arrives on B once ------------------------------------------------
call "$work/a" $'yHello from A\r'
grep -q 'pid [0-9]* interbbs quote sent to other boards: ' "$work/a/door.log" || fail "A's log: $(cat "$work/a/door.log")"
sent hello.pkt
cp "$work/hello.pkt" "$work/b-in/00000001.pkt"
cp "$work/hello.pkt" "$work/b-in/00000002.pkt"  # a copy by a second link, or a resend
toss_b || fail "quorvnet toss: $(cat "$work/toss.err")"
[ "$(count_on_b 'Hello from A')" = 1 ] || fail "B's wall: $(listing_b)"
listing_b | grep -q 'Gail Gapper@Board A' || fail "B's listing does not name A: $(listing_b)"
grep -q 'seen before (MSGID)' "$work/toss.out" || fail "the copy is not told as one: $(cat "$work/toss.out")"
ls "$work/b-in"/*.pkt > /dev/null 2>&1 && fail "packets left in B's inbound: $(ls "$work/b-in")"
grep -q "^imported	.*	Gail Gapper	Board A		Hello from A	msgid=2:999/1.1 " "$work/b/quorv.dat.history" ||
  fail "B's history: $(cat "$work/b/quorv.dat.history")"
python3 -c 'import json, sys
lines = json.load(open(sys.argv[1]))["lines"]
sys.exit(0 if [(l["author"], l["board"]) for l in lines if l["text"] == "Hello from A"] == [("Gail Gapper", "Board A")] else 1)' \
  "$work/b-wall.json" || fail "B's JSON export after the toss: $(cat "$work/b-wall.json" 2>&1)"
[ "$failures" = 0 ] && ok "a quote saved on A is on B's wall once, with A's board, however many copies come"

# ---- a filtered word, a bad packet -----------------------------------------------------------
call "$work/a" $'yfilm noir forever\r'
sent noir.pkt
cp "$work/noir.pkt" "$work/b-in/00000003.pkt"
head -c 100 "$work/hello.pkt" > "$work/b-in/00000004.pkt"
toss_b || fail "quorvnet toss with a bad packet: $(cat "$work/toss.err")"
[ "$(count_on_b 'film noir forever')" = 0 ] || fail "the filtered quote is on B: $(listing_b)"
grep -q 'from quorv.flt' "$work/toss.out" || fail "no word of the filter: $(cat "$work/toss.out")"
grep -q 'bad packet .*00000004.pkt: .*truncated' "$work/toss.err" || fail "no word of the bad packet: $(cat "$work/toss.err")"
[ -n "$(ls "$work/b-in/bad")" ] || fail "the bad packet is not in bad/"
[ -e "$work/b-in/00000004.pkt" ] && fail "the bad packet stayed in the inbound"
[ "$failures" = 0 ] && ok "a quote holding a word of B's quorv.flt stays off; a bad packet goes to bad/ and the toss goes on"

# ---- a removed quote sent again --------------------------------------------------------------
line=$(listing_b | awk '$0 ~ "^ *[0-9]+  Hello from A$" { print $1 }')
(cd "$work/b" && "$SYSOP" wall --delete "$line" > /dev/null) || fail "the sysop's removal"
cp "$work/hello.pkt" "$work/b-in/00000005.pkt"
toss_b || fail "quorvnet toss of the copy: $(cat "$work/toss.err")"
[ "$(count_on_b 'Hello from A')" = 0 ] || fail "the removed quote came back: $(listing_b)"
[ "$failures" = 0 ] && ok "a quote B's sysop removed stays removed when it is sent again"

# ---- B's door tosses at start; status ----------------------------------------------------------
call "$work/a" $'ysecond from A\r'
sent second.pkt
cp "$work/second.pkt" "$work/b-in/00000006.pkt"
call "$work/b" 'n'
grep -aq 'second from A' "$work/out" || fail "B's door did not show the quote waiting: $(cat "$work/out")"
[ "$(count_on_b 'second from A')" = 1 ] || fail "B's wall after its door started: $(listing_b)"
(cd "$work/b" && "$NET" status > "$work/status.out") || fail "quorvnet status"
grep -q '^  Address  2:999/2.1$' "$work/status.out" && grep -q '^  Password set$' "$work/status.out" &&
  grep -q '^Inbound: 0 flow files naming 0 packets, 0 packets laid in the folder, 1 in bad/$' "$work/status.out" &&
  grep -q '^Last toss: .* done packets=1 messages=1 imported=1 ' "$work/status.out" ||
  fail "quorvnet status: $(cat "$work/status.out")"
grep -q league "$work/status.out" && fail "status shows the password"
[ "$failures" = 0 ] && ok "B's door tosses what waits before the caller reads the wall; quorvnet status says what is set and what waits"

# ---- run as root: the wall's owner's files --------------------------------------------------
# Board C's folders are nobody's, as a BBS user's would be. quorvnet toss run as root (as from
# cron) works there as nobody: every file it makes or rewrites is nobody's, and a link nobody
# planted to a file of root's is neither read nor written.
if [ "$(id -u)" != 0 ] || ! owner=$(id -u nobody 2> /dev/null); then
  echo "SKIP: quorvnet run as root, acting as the wall's owner, needs root and a user nobody"
else
  chmod 0755 "$work"
  board "Board C" "$work/c" 2:999/3.1 2:999/3
  cp "$work/hello.pkt" "$work/c-in/00000001.pkt"
  head -c 100 "$work/hello.pkt" > "$work/c-in/00000002.pkt"
  chown -R nobody "$work/c" "$work/c-in" "$work/c-out"
  (cd "$work/c" && "$NET" toss > "$work/root-toss.out" 2> "$work/root-toss.err") ||
    fail "quorvnet toss as root: $(cat "$work/root-toss.err")"
  grep -qx "run as root: working as the wall's owner, nobody (uid $owner)" "$work/root-toss.out" ||
    fail "quorvnet toss as root does not say whom it acts as: $(cat "$work/root-toss.out")"
  grep -q "Hello from A" "$work/c/quorv.dat" || fail "C's wall after the toss as root: $(cat "$work/c/quorv.dat")"
  for made in "$work/c/quorv.dat" "$work/c/quorv.dat.history" "$work/c/quorv.dat.toss" "$work/c-in/bad"; do
    [ -e "$made" ] || fail "the toss as root made no $made"
  done
  [ -n "$(ls "$work/c-in/bad")" ] || fail "the bad packet is not in C's bad/"
  others=$(find "$work/c" "$work/c-in" "$work/c-out" ! -user nobody)
  [ -z "$others" ] || fail "files of the toss as root not nobody's: $(ls -ld $others)"

  # nobody's links to a file only root may read and write: status does not show it, the toss
  # does not write the wall into it.
  printf 'root only\n' > "$work/secret" && chmod 0600 "$work/secret"
  rm "$work/c/quorv.dat" "$work/c/quorv.dat.toss"
  ln -s "$work/secret" "$work/c/quorv.dat" && ln -s "$work/secret" "$work/c/quorv.dat.toss"
  chown -h nobody "$work/c/quorv.dat" "$work/c/quorv.dat.toss"
  cp "$work/second.pkt" "$work/c-in/00000003.pkt" && chown nobody "$work/c-in/00000003.pkt"
  (cd "$work/c" && "$NET" status > "$work/root-status.out" 2>&1)
  grep -q "root only" "$work/root-status.out" && fail "quorvnet status as root read root's file through a link: $(cat "$work/root-status.out")"
  grep -qx "run as root: working as the wall's owner, nobody (uid $owner)" "$work/root-status.out" ||
    fail "quorvnet status as root does not say whom it acts as: $(cat "$work/root-status.out")"
  (cd "$work/c" && "$NET" toss > "$work/root-toss.out" 2> "$work/root-toss.err") &&
    fail "quorvnet toss as root into root's file through a link succeeded: $(cat "$work/root-toss.out")"
  [ "$(cat "$work/secret")" = "root only" ] || fail "root's file was written through nobody's link: $(cat "$work/secret")"
  [ -e "$work/c-in/00000003.pkt" ] || fail "the packet was taken though the wall could not be changed"
  chmod 0700 "$work"
  [ "$failures" = 0 ] && ok "quorvnet run as root works as the wall's owner: its files are the owner's, root's own never reached through the owner's links"
fi

# ---- a board without [InterBBS] --------------------------------------------------------------
rm "$work/a/quorv.ini"
before=$(find "$work" | sort)
sends=$(grep -c 'pid [0-9]* interbbs ' "$work/a/door.log")
call "$work/a" $'yonly here\r'
after=$(find "$work" -path "$work/in" -prune -o -print | sort)
new=$(comm -13 <(echo "$before") <(echo "$after") | grep -v "^$work/out$")
[ -z "$new" ] || fail "a board without [InterBBS] made files: $new"
[ "$(grep -c 'pid [0-9]* interbbs ' "$work/a/door.log")" = "$sends" ] || fail "the log tells of a send: $(tail -n 3 "$work/a/door.log")"
grep -aq 'only here' "$work/a/quorv.dat" || fail "the quote was not saved"
[ "$failures" = 0 ] && ok "a board without [InterBBS] sends nothing"

[ "$failures" = 0 ]
