#!/usr/bin/env bash
# An import never loses or reorders a local quote: twenty doors of one board save their quotes
# while quorvnet toss imports 500 messages of another board into the same wall. The doors type
# in four waves of five at once, the first when the import is under way, each next one when
# the one before is saved. At the end the history holds every quote once, what left the top
# and what stands on the wall is exactly what came in, in the order it came, some local quotes
# came in between imported ones, and each wave's came after the wave before.
#
# Environment: QUORV_BIN, the build directory.
set -u

source "$(dirname "$0")/lib.sh"
NET="$BIN/net/quorvnet"
require_programs "$DOOR" "$NET"
require_tools python3
make_work import
pids=()
toss=""
cleanup() {
  for p in "${pids[@]}" $toss; do kill "$p" 2> /dev/null; done
  cleanup_e2e
}
trap cleanup EXIT

nodes=20
waves=4
messages=500


# board NAME FOLDER ADDRESS UPLINK: a door's start-up folder joined to the league's area.
board() {
  mkdir -p "$2" "$2-out" "$2-in"
  printf 'GAP\r\n.\r\n%s\r\nSam Sysop\r\n0\r\n' "$1" > "$2/quorv.cfg"
  printf '[InterBBS]\nArea = QUORV_TEST\nAddress = %s\nUplink = %s\nPassword = league\nOutbound = %s\nInbound = %s\n' \
    "$3" "$4" "$2-out" "$2-in" > "$2/quorv.ini"
}
board "Board A" "$work/a" 2:999/1.1 2:999/1
board "Board B" "$work/b" 2:999/2.1 2:999/2

# ---- board A's messages: one real packet of A's door, made into 500 -------------------------
door_sys "Ann Away" 1 > "$work/a/DOOR.SYS"
mkfifo "$work/a-keys"
(cd "$work/a" && exec timeout 20 "$DOOR" quorv.cfg --drop "$work/a/DOOR.SYS" --log "$work/a/door.log" \
  < "$work/a-keys" > "$work/a-out.txt" 2>&1) &
printf 'yimported quote 0000\r' > "$work/a-keys"
wait $! || { echo "FAIL: board A's door: $(cat "$work/a/door.log")"; exit 1; }
packet=$(ls "$work/a-out"/*.pkt 2> /dev/null | head -n 1)
[ -n "$packet" ] || { echo "FAIL: board A's door wrote no packet: $(cat "$work/a/door.log")"; exit 1; }
# Each message its own text and MSGID serial; packets of one, two, one and three messages in
# turn, as a tosser bundles them. A packet is its 58-byte header, its messages and two NULs.
mkdir "$work/staged"
python3 - "$packet" "$work/staged" "$messages" << 'PY' || { echo "FAIL: the packets were not made"; exit 1; }
import re, sys
source, folder, count = sys.argv[1], sys.argv[2], int(sys.argv[3])
data = open(source, "rb").read()
header, message = data[:58], data[58:-2]
serial = re.search(rb"\x01MSGID: 2:999/1\.1 ([0-9a-f]{8})\r", message).group(1)
assert data.endswith(b"\0\0") and b"imported quote 0000" in message
made = sizes = 0
while made < count:
    size = min((1, 2, 1, 3)[sizes % 4], count - made)
    body = b"".join(message.replace(serial, b"%08x" % (0x10000000 + made + k))
                           .replace(b"imported quote 0000", b"imported quote %04d" % (made + k + 1))
                    for k in range(size))
    open("%s/%08x.pkt" % (folder, sizes + 1), "wb").write(header + body + b"\0\0")
    made += size
    sizes += 1
PY
rm -f "$work/a-out"/*.pkt

# ---- board B: twenty doors at the question, then the toss and the waves --------------------
# The doors start before any packet waits, so their own toss at start takes none: quorvnet
# toss is the one that imports.
for n in $(seq 1 $nodes); do
  mkdir "$work/b/node$n"
  door_sys "Caller $n" "$n" > "$work/b/node$n/DOOR.SYS"
  mkfifo "$work/keys$n"
done
for n in $(seq 1 $nodes); do
  (cd "$work/b" && exec "$DOOR" quorv.cfg --drop "$work/b/node$n/DOOR.SYS" --log "$work/b/door.log" \
    < "$work/keys$n" > "$work/screen$n" 2>&1) &
  pids+=($!)
  exec {fd}> "$work/keys$n"
  eval "fd$n=$fd"
done
all_asked() {
  local n
  for n in $(seq 1 $nodes); do grep -aq 'word of wisdom' "$work/screen$n" || return 1; done
}
wait_until 20 all_asked || { echo "FAIL: not every door asked for a quote"; exit 1; }
for n in $(seq 1 $nodes); do
  eval "fd=\$fd$n"
  printf 'y' >&"$fd"
done
mv "$work/staged"/*.pkt "$work/b-in/"

history="$work/b/quorv.dat.history"
# events EVENT: how many of that event the history holds so far.
events() {
  local count
  count=$(grep -c "^$1	" "$history" 2> /dev/null)
  echo "${count:-0}"
}
# at_least EVENT COUNT: the history holds that many of the event.
at_least() { [ "$(events "$1")" -ge "$2" ]; }

(cd "$work/b" && exec "$NET" toss > "$work/toss.out" 2> "$work/toss.err") &
toss=$!
per_wave=$((nodes / waves))
# The first wave goes once the toss has imported a fifth of the messages, while it goes on;
# each wave after, once the one before is on the wall.
wait_every 100 30 at_least imported $((messages / 5)) || fail "the toss imported only $(events imported)"
process_ended "$toss" && fail "the toss had ended before the first wave ($(events imported) imported)"
for w in $(seq 1 $waves); do
  for n in $(seq $(((w - 1) * per_wave + 1)) $((w * per_wave))); do
    eval "fd=\$fd$n"
    printf 'local quote %02d\r' "$n" >&"$fd"
  done
  wait_every 100 20 at_least posted $((w * per_wave)) || fail "wave $w: only $(events posted) quotes saved"
done
wait "$toss" || fail "quorvnet toss: $(cat "$work/toss.err")"
toss=""
grep -q " done packets=[0-9]* messages=$messages imported=$messages duplicates=0 " "$work/toss.out" ||
  fail "the toss's summary: $(tail -n 1 "$work/toss.out")"
for p in "${pids[@]}"; do
  wait "$p" || fail "a door exited non-zero"
done
pids=()

# ---- every quote once, in the order it came ---------------------------------------------------
# The wall shifts quotes in at the bottom and off at the top: the quotes that came in (posted
# and imported, in the history's order) are those pushed off, in order, then the wall's lines.
python3 - "$history" "$work/b/quorv.dat" "$nodes" "$waves" "$messages" << 'PY' || fail "the wall and its history"
import itertools, re, sys
history, wall, nodes, waves, messages = sys.argv[1], sys.argv[2], *map(int, sys.argv[3:])
came, left = [], []
for line in open(history, encoding="utf-8"):
    event, _, author, board, _, quote = line.rstrip("\n").split("\t")[:6]
    if event in ("posted", "imported"):
        came.append((quote, author, board))
    elif event == "pushed-off":
        left.append(quote)
lines = [l for l in open(wall, "rb").read().decode("cp437").split("\r\n")[:14] if l]
faults = []
local = ["local quote %02d" % n for n in range(1, nodes + 1)]
imported = ["imported quote %04d" % n for n in range(1, messages + 1)]
quotes = [q for q, _, _ in came]
for q in local + imported:
    if quotes.count(q) != 1:
        faults.append("%r came in %d times" % (q, quotes.count(q)))
if len(quotes) != len(local) + len(imported):
    faults.append("%d quotes came in, not %d" % (len(quotes), len(local) + len(imported)))
for q, author, board in came:
    want = ("Caller %d" % int(q[-2:]), "Board B") if q in local else ("Ann Away", "Board A")
    if (author, board) != want:
        faults.append("%r is %s of %s, not %s of %s" % ((q, author, board) + want))
if left + lines != quotes:
    faults.append("what left and stands is not what came, in order: the first apart at %d" %
                  next(i for i, (a, b) in enumerate(itertools.zip_longest(left + lines, quotes)) if a != b))
if len(lines) != 14:
    faults.append("the wall has %d lines" % len(lines))
# Each wave was typed after the one before was saved, so its quotes come after.
at = {q: quotes.index(q) for q in local if q in quotes}
per = nodes // waves
for w in range(1, waves):
    before = [at[q] for q in local[(w - 1) * per:w * per] if q in at]
    after = [at[q] for q in local[w * per:(w + 1) * per] if q in at]
    if before and after and max(before) > min(after):
        faults.append("wave %d's quotes are not all before wave %d's" % (w, w + 1))
# The saves met the import: a local quote came in between imported ones.
kinds = "".join("l" if q in local else "i" for q in quotes)
if not re.search("il+i", kinds):
    faults.append("no local quote came in while the import went on: %s" % kinds)
# The imports' own order is the packets': by name, each packet's messages in turn.
if [q for q in quotes if q in imported] != imported:
    faults.append("the imported quotes are not in the packets' order")
for fault in faults[:20]:
    print("FAIL:", fault)
sys.exit(1 if faults else 0)
PY
[ "$failures" = 0 ] && ok "$messages imported while $nodes doors saved: every quote once on the wall or in its history, none reordered"
[ "$failures" = 0 ]
