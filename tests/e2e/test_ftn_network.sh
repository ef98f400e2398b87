#!/usr/bin/env bash
# One wall across boards over a real FTN network on the loopback: a hub and two boards, A and B,
# each with Debian's binkd (a server on a port of its own on 127.0.0.1) and crashmail (the
# board's tosser, the door its point on hold, the area exported to the hub); the boards' binkd,
# crashmail and quorv.ini are packaging/examples' with their folders, ports, addresses and
# passwords put in, so the examples are what is run. A quote saved on A's door goes through A's
# tosser, A's call to the hub, the hub's tosser and its call to B, where B's binkd hook (the
# example's exec line) tosses it and puts it on B's wall, with A's board, once; then the same
# from B to A (A calling the hub for its mail). A third board's quote (UTF-8 and pipe codes, a
# packet written by crashwrite) enters at the hub and reaches both walls. Copies laid in B's
# link folder (as a second uplink would hand them) are not taken twice, a filtered word stays
# off, bad packets go to bad/, and a quote B's sysop removed stays off when A sends it again.
#
# Environment: QUORV_BIN, the build directory; QUORV_SRC, the source tree; CI=true makes a
# missing binkd or crashmail a failure instead of a skip.
set -u

source "$(dirname "$0")/lib.sh"
SYSOP="$BIN/sysop/quorvsysop"
NET="$BIN/net/quorvnet"
require_programs "$DOOR" "$SYSOP" "$NET"
require_tools python3
: "${QUORV_SRC:?QUORV_SRC must name the source tree}"
examples="$QUORV_SRC/packaging/examples"

# Debian puts binkd in /usr/sbin, which a user's PATH may lack.
binkd=$(PATH="$PATH:/usr/sbin" command -v binkd)
crashmail=$(command -v crashmail)
crashwrite=$(command -v crashwrite)
if [ -z "$binkd" ] || [ -z "$crashmail" ] || [ -z "$crashwrite" ]; then
  if [ "${CI:-}" = true ]; then
    echo "FAIL: binkd and crashmail must be installed under CI (scripts/deps.sh installs them)"
    exit 1
  fi
  echo "SKIP: binkd or crashmail is not installed (scripts/deps.sh test installs them)"
  exit 77
fi

make_work ftn_net
servers=()  # the binkd servers' process groups
stop_servers() {
  local group
  for group in "${servers[@]}"; do
    kill -TERM -- "-$group" 2> /dev/null
    wait "$group" 2> /dev/null
  done
  servers=()
}
trap 'stop_servers; cleanup_e2e' EXIT
export LANG=C.UTF-8

# Three ports nothing listens on now, for the hub's and the boards' servers.
read -r hub_port a_port b_port < <(python3 -c '
import socket
socks = [socket.socket() for _ in range(3)]
for s in socks:
    s.bind(("127.0.0.1", 0))
print(*(s.getsockname()[1] for s in socks))')

hub_address=21:1/100
third_address=21:1/997


# board X NAME ADDRESS PORT CALLER: board X's folders under $work/X, its binkd.conf,
# crashmail.prefs and the door's quorv.ini made from the examples; the passwords are X's own.
board() {
  local dir="$work/$1" name=$2 address=$3 port=$4
  local link_folder
  link_folder=$(printf '%04x%04x.pnt' "$(echo "$address" | sed 's|^[0-9]*:\([0-9]*\)/.*|\1|')" "${address##*/}")
  mkdir -p "$dir"/spool/{inb,insecure,outb,tmp,packets,msgbase/bad} "$dir"/{log,door}
  local file
  for file in binkd.conf crashmail.prefs quorv.ini; do
    sed -e "s|/var/spool/ftn|$dir/spool|g" -e "s|/var/log/binkd|$dir/log|g" \
      -e "s|/etc/crashmail/crashmail.prefs|$dir/crashmail.prefs|g" -e "s|/bbs/doors/quorv|$dir/door|g" \
      -e "s|/usr/bin/quorvnet|$NET|g" -e "s|/usr/bin/crashmail|$crashmail|g" \
      -e "s|hub\.example\.net:24554|127.0.0.1:$hub_port|g" -e "s|^iport 24554\$|iport $port\nlisten 127.0.0.1|" \
      -e "s|000103e7\.pnt|$link_folder|g" -e "s|21:1/999|$address|g" -e "s|Our BBS|$name|g" \
      -e "s|SESSIONPW|${1}sess|g" -e "s|PKTPW|${1}pkt|g" -e "s|DOORPW|${1}door|g" \
      "$examples/$file" > "$dir/$file"
    # Nothing of the board may reach outside its folder: every place the example names is mended.
    if grep -vE '^[[:space:]]*[#;]' "$dir/$file" | grep -E '(^|[ "=])/(var|etc|run|bbs)/|example\.net|24554'; then
      echo "FAIL: $file of board $1 still names a place of the example's (above)"
      exit 1
    fi
  done
  mv "$dir/quorv.ini" "$dir/door/quorv.ini"
  printf 'GAP\r\n.\r\n%s\r\nSam Sysop\r\n0\r\n' "$name" > "$dir/door/quorv.cfg"
  door_sys "$5" > "$dir/door/DOOR.SYS"
}
# The README's whole example for Debian is these files' settings, line for line.
for file in binkd.conf crashmail.prefs; do
  grep -vE '^[[:space:]]*([#;]|$)' "$examples/$file" | while IFS= read -r line; do
    grep -qxF -- "$line" "$QUORV_SRC/README.md" || echo "FAIL: README.md lacks $file's line: $line"
  done
done | grep . && fail "README.md's example is not the examples' (above)"

board a "Board A" 21:1/999 "$a_port" "Gail Gapper"
board b "Board B" 21:1/998 "$b_port" "Bo Berg"
printf 'noir\r\n' > "$work/b/door/quorv.flt"
b_link="$work/b/spool/outb/000103e6.pnt"
grep -qx "Inbound = $b_link" "$work/b/door/quorv.ini" || fail "B's Inbound= is not its link folder: $(cat "$work/b/door/quorv.ini")"

# The hub: the two boards and the third (a board of no mailer here, its mail held) as links.
hub="$work/hub"
mkdir -p "$hub"/spool/{inb,insecure,outb,tmp,packets,msgbase/bad} "$hub"/log
printf '%s\n' "domain fsxnet $hub/spool/outb 21" "address $hub_address@fsxnet" 'sysname "The Hub"' \
  'sysop "Hal Hub"' 'location "Loopback"' 'nodeinfo 115200,TCP,BINKP' "log $hub/log/binkd" 'loglevel 4' \
  "iport $hub_port" 'listen 127.0.0.1' "inbound $hub/spool/inb" \
  "inbound-nonsecure $hub/spool/insecure" "node 21:1/999@fsxnet 127.0.0.1:$a_port asess" \
  "node 21:1/998@fsxnet 127.0.0.1:$b_port bsess" > "$hub/binkd.conf"
printf '%s\n' 'SYSOP "Hal Hub"' "LOGFILE \"$hub/log/crashmail.log\"" 'LOGLEVEL 3' \
  "DUPEFILE \"$hub/spool/crashmail.dupes\" 1000" 'DUPEMODE BAD' 'DEFAULTZONE 21' \
  "INBOUND \"$hub/spool/inb\"" "OUTBOUND \"$hub/spool/outb\"" "TEMPDIR \"$hub/spool/tmp\"" \
  "CREATEPKTDIR \"$hub/spool/tmp\"" "PACKETDIR \"$hub/spool/packets\"" "STATSFILE \"$hub/spool/crashmail.stats\"" \
  'CHECKSEENBY' "AKA $hub_address" 'DOMAIN "fsxnet"' 'NODE 21:1/999 "" "apkt"' 'NODE 21:1/998 "" "bpkt"' \
  "NODE $third_address \"\" \"cpkt\" HOLD" "AREA \"BAD\" $hub_address MSG \"$hub/spool/msgbase/bad\"" \
  "AREA \"FSX_DAT\" $hub_address" "EXPORT 21:1/999 21:1/998 $third_address" > "$hub/crashmail.prefs"

# serve DIR PORT: DIR's binkd as a server (no calls of its own), in a process group of its own
# so that its sessions and their hooks end with it; the door log is DIR's.
serve() {
  (cd "$1" && QUORV_LOG="$1/door/door.log" exec setsid "$binkd" -s -q "$1/binkd.conf" > "$1/binkd.out" 2>&1) &
  servers+=($!)
  wait_until 5 grep -qs "servmgr listen on 127.0.0.1:$2\$" "$1/log/binkd" ||
    { echo "FAIL: binkd of $1 does not listen: $(cat "$1/binkd.out" "$1/log/binkd" 2>&1)"; exit 1; }
}
serve "$hub" "$hub_port"
serve "$work/a" "$a_port"
serve "$work/b" "$b_port"

# toss DIR: DIR's crashmail tosses its inbound and scans.
toss() {
  "$crashmail" SETTINGS "$1/crashmail.prefs" TOSS SCAN > "$1/crashmail.out" 2>&1 ||
    fail "crashmail of $1: $(cat "$1/crashmail.out")"
}

# poll DIR NODE...: DIR's binkd calls each NODE once; binkd -p ends 0 whatever the call did,
# so each call is judged by its line in the log.
poll() {
  local dir=$1 node
  shift
  local before
  before=$(wc -l < "$dir/log/binkd")
  local nodes=()
  for node in "$@"; do nodes+=(-P "$node"); done
  "$binkd" -p -q "${nodes[@]}" "$dir/binkd.conf" > "$dir/poll.out" 2>&1
  for node in "$@"; do
    tail -n +"$((before + 1))" "$dir/log/binkd" | grep -q "done (to $node@fsxnet, OK" ||
      fail "$dir's call to $node: $(tail -n +"$((before + 1))" "$dir/log/binkd")"
  done
}

# call X KEYS: a caller on board X's door answering KEYS at the question.
call() { call_door "$work/$1/door" "$2" "$1"; }

listing() { (cd "$work/$1/door" && "$SYSOP" wall); }
count_on() { listing "$1" | grep -c "^ *[0-9]*  $2\$"; }
# tossed_on X: board X's hook has tossed since forget_toss X (quorvnet writes its record last).
forget_toss() { rm -f "$work/$1/door/quorv.dat.toss"; }
tossed_on() { [ -s "$work/$1/door/quorv.dat.toss" ]; }
toss_record() { cat "$work/$1/door/quorv.dat.toss" 2> /dev/null; }

# ---- A to B: A's tosser, A calls the hub, the hub's tosser, the hub calls B, B's hook -----------
call a $'yHello from A\r'
grep -q 'pid [0-9]* interbbs quote sent to other boards: ' "$work/a/door/door.log" ||
  fail "A's door sent nothing: $(cat "$work/a/door/door.log")"
grep ' warning ' "$work/a/door/door.log" && fail "the example's quorv.ini is not read clean (above)"
toss "$work/a"
poll "$work/a" "$hub_address"
toss "$hub"
forget_toss b
poll "$hub" 21:1/998
wait_until 10 tossed_on b || fail "B's hook did not toss: $(cat "$work/b/binkd.out")"
[ "$(count_on b 'Hello from A')" = 1 ] || fail "B's wall: $(listing b)"
listing b | grep -q 'Gail Gapper@Board A' || fail "B's listing does not name A's board: $(listing b)"
grep -q "^imported	.*	Gail Gapper	Board A		Hello from A	msgid=21:1/999.1 " "$work/b/door/quorv.dat.history" ||
  fail "B's history: $(cat "$work/b/door/quorv.dat.history")"
[ "$failures" = 0 ] && ok "a quote saved on A crosses A's tosser and mailer, the hub and B's mailer and tosser to B's wall, with A's board, once"

# ---- B to A: B calls the hub with its quote, A calls the hub for its mail ------------------------
call b $'yHello from B\r'
toss "$work/b"
poll "$work/b" "$hub_address"
toss "$hub"
forget_toss a
poll "$work/a" "$hub_address"  # A's hook runs on a call of its own as on one it answers
wait_until 10 tossed_on a || fail "A's hook did not toss: $(cat "$work/a/binkd.out")"
[ "$(count_on a 'Hello from B')" = 1 ] || fail "A's wall: $(listing a)"
listing a | grep -q 'Bo Berg@Board B' || fail "A's listing does not name B's board: $(listing a)"
[ "$(count_on a 'Hello from A')" = 1 ] && [ "$(count_on b 'Hello from B')" = 1 ] ||
  fail "a board's own quote came back to it: $(listing a) / $(listing b)"
[ "$failures" = 0 ] && ok "a quote saved on B reaches A's wall once, A calling the hub for it; neither board gets its own back"

# ---- a third board's quote: UTF-8 and pipe codes, entering at the hub ----------------------------
# quote_text FILE [MSGID]: the third board's message text (its kludges first), as crashwrite takes it.
quote_text() {
  { [ -z "${2:-}" ] || printf '\001MSGID: %s\n' "$2"
    printf '\001CHRS: UTF-8 4\nAuthor: Zoë\nSource: Tredje BBS\nOneliner: |14Smörgåsbord |07för alla\n'; } > "$1"
}
# packet_into DIR NAME TEXT PKTFROM PKTTO PASSWORD: a packet crashwrite wrote of TEXT, put into DIR
# as NAME in one rename (crashwrite names its packets by the second).
packet_into() {
  local stage="$work/stage"
  rm -rf "${stage:?}" && mkdir "$stage"
  "$crashwrite" DIR "$stage" FROMNAME Zoe FROMADDR "$third_address" TONAME IBBS1LINE TOADDR "$hub_address" \
    SUBJECT "InterBBS Oneliner" AREA FSX_DAT ORIGIN "Tredje BBS" TEXT "$3" NOMSGID PKTFROMADDR "$4" \
    PKTTOADDR "$5" PASSWORD "$6" > "$work/crashwrite.out" 2>&1 || fail "crashwrite: $(cat "$work/crashwrite.out")"
  mv "$stage"/*.pkt "$1/$2"
}
third='Smörgåsbord för alla'
quote_text "$work/third.txt" "$third_address 0badcafe"
packet_into "$hub/spool/inb" 00000001.pkt "$work/third.txt" "$third_address" "$hub_address" cpkt
toss "$hub"
forget_toss a
forget_toss b
poll "$hub" 21:1/999 21:1/998
for x in a b; do
  wait_until 10 tossed_on $x || fail "$x's hook did not toss the third board's quote: $(cat "$work/$x/binkd.out")"
  [ "$(count_on $x "$third")" = 1 ] || fail "$x's wall: $(listing $x)"
  grep -q "^imported	.*	Zoë	Tredje BBS		$third	msgid=21:1/997 0badcafe\$" "$work/$x/door/quorv.dat.history" ||
    fail "$x's history: $(tail -n 2 "$work/$x/door/quorv.dat.history")"
done
[ "$failures" = 0 ] && ok "a third board's quote in UTF-8 with pipe codes reaches both walls through the hub, its codes gone, its letters kept"

# ---- copies laid in B's link folder, as a second uplink or a rescan would hand them -------------
mkdir -p "$b_link"
quote_text "$work/no-msgid.txt"
packet_into "$b_link" 00000001.pkt "$work/third.txt" 21:1/998 21:1/998.1 bdoor
packet_into "$b_link" 00000002.pkt "$work/no-msgid.txt" 21:1/998 21:1/998.1 bdoor
(cd "$work/b/door" && QUORV_LOG="$work/b/door/door.log" "$NET" toss > "$work/toss.out" 2> "$work/toss.err") ||
  fail "quorvnet toss of the copies: $(cat "$work/toss.err")"
[ "$(count_on b "$third")" = 1 ] || fail "B's wall after the copies: $(listing b)"
for why in 'seen before (MSGID)' 'seen before (board, author and text)'; do
  grep -qF "$why" "$work/toss.out" || fail "the copy is not told as '$why': $(cat "$work/toss.out")"
done
ls "$b_link"/*.pkt > /dev/null 2>&1 && fail "copies left in B's link folder: $(ls "$b_link")"
[ "$failures" = 0 ] && ok "copies of a quote laid in B's link folder, with its MSGID or without one, are not taken twice"

# ---- bad packets in B's link folder: one laid there truncated, one a flow file names -------------
packet_into "$work/b/spool/packets" wrongpw.pkt "$work/third.txt" 21:1/998 21:1/998.1 notbdoor
printf '^%s\n' "$work/b/spool/packets/wrongpw.pkt" > "$b_link/00000001.hlo"
packet_into "$work" whole.pkt "$work/third.txt" 21:1/998 21:1/998.1 bdoor
head -c 100 "$work/whole.pkt" > "$b_link/00000003.pkt"
(cd "$work/b/door" && QUORV_LOG="$work/b/door/door.log" "$NET" toss > "$work/toss.out" 2> "$work/toss.err") ||
  fail "quorvnet toss with bad packets: $(cat "$work/toss.err")"
grep -q 'bad packet .*00000003.pkt: .*truncated' "$work/toss.err" || fail "no word of the truncated packet: $(cat "$work/toss.err")"
grep -q 'bad packet .*wrongpw.pkt: .*wrong password' "$work/toss.err" || fail "no word of the wrong password: $(cat "$work/toss.err")"
[ "$(ls "$b_link/bad" | wc -l)" = 2 ] || fail "bad/ holds: $(ls -l "$b_link/bad" 2>&1)"
[ -e "$b_link/00000003.pkt" ] || [ -e "$work/b/spool/packets/wrongpw.pkt" ] || [ -e "$b_link/00000001.hlo" ] &&
  fail "a bad packet or its flow line stayed: $(ls "$b_link" "$work/b/spool/packets")"
[ "$failures" = 0 ] && ok "bad packets, laid in B's link folder or named by a flow file there, go to bad/ and the toss goes on"

# ---- a filtered word, and a quote B's sysop removed, sent from A again ---------------------------
line=$(listing b | awk '$0 ~ "^ *[0-9]+  Hello from A$" { print $1 }')
(cd "$work/b/door" && "$SYSOP" wall --delete "$line" > /dev/null) || fail "the sysop's removal of line $line"
call a $'yfilm noir forever\r'
call a $'yHello from A\r'
toss "$work/a"
poll "$work/a" "$hub_address"
toss "$hub"
forget_toss b
poll "$hub" 21:1/998
wait_until 10 tossed_on b || fail "B's hook did not toss: $(cat "$work/b/binkd.out")"
toss_record b | grep -q ' messages=2 imported=0 .* removed=1 filtered=1 ' || fail "B's toss: $(toss_record b)"
[ "$(count_on b 'film noir forever')" = 0 ] && [ "$(count_on b 'Hello from A')" = 0 ] || fail "B's wall: $(listing b)"
grep -q 'from quorv.flt' "$work/b/door/door.log" && grep -q 'removed by the sysop' "$work/b/door/door.log" ||
  fail "B's log does not say why: $(tail -n 4 "$work/b/door/door.log")"
[ "$failures" = 0 ] && ok "through the network, a quote holding a word of B's quorv.flt stays off, and so does one B's sysop removed"

# Nothing waits for either door now: every packet its tosser named was taken.
for x in a b; do
  (cd "$work/$x/door" && "$NET" status > "$work/status.out") || fail "quorvnet status on $x"
  grep -q '^Inbound: 0 flow files naming 0 packets, 0 packets laid in the folder' "$work/status.out" ||
    fail "mail still waits for $x's door: $(cat "$work/status.out")"
done
[ "$failures" = 0 ] && ok "quorvnet status: nothing waits in either door's link folder"

# ---- every process the test started ends with it -----------------------------------------------
groups=("${servers[@]}")
stop_servers
for group in "${groups[@]}"; do
  kill -0 -- "-$group" 2> /dev/null && fail "binkd's process group $group still runs"
done
[ "$failures" = 0 ] && ok "the three binkd servers and their sessions have ended"

[ "$failures" = 0 ]
