#!/usr/bin/env bash
# quorvdoor started as a BBS starts it for a remote caller: a drop file naming COM1 at 38400,
# COM1 wired to a raw TCP port the test caller dials. The caller (caller.py) checks every byte
# it receives against the stream built from the door's output rules: the wall up to the
# question, the answer, the quote prompt, the echo of the typing and the exit's colour reset.
# This script checks the quote file the session leaves.
#
# Environment: QUORV_BIN, the build directory (the program is app/quorvdoor in it).
set -u

source "$(dirname "$0")/lib.sh"
require_programs "$DOOR"
require_tools python3
make_work remote
trap 'rm -rf "$work"' EXIT
python_interpreter
caller() { "$python" "$here/caller.py" "$@"; }

# new_node NAME [caller.py node options]: a node directory with quorv.cfg and a drop file.
new_node() {
  caller node "$work/$1" "${@:2}" || { echo "FAIL: could not write node $1"; exit 1; }
  echo "$work/$1"
}

# A wall that is full, with a CP437 letter and a 0xFF byte (sent as they are on a raw line).
# The caller types a backspace on the empty line first (nothing is echoed), a slip it erases
# and the rest of the quote.
node=$(new_node doorsys_yes)
: > "$node/quorv.dat"
for k in $(seq 14); do printf 'quote %d\r\n' "$k" >> "$node/quorv.dat"; done
printf 'caf\202 \377 quote\r\n' > "$node/head"
sed -i '3d' "$node/quorv.dat" && sed -i "2r $node/head" "$node/quorv.dat"
expected=""
for k in $(seq 2 14); do
  if [ "$k" = 3 ]; then expected="${expected}caf\\202 \\377 quote\\r\\n"; else expected="${expected}quote $k\\r\\n"; fi
done
caller session "$node" --what "DOOR.SYS caller says yes" --answer y --type '\x08hellx\x08o world' \
  || fail "DOOR.SYS caller says yes: the session went wrong (above)"
expect_bytes "$node/quorv.dat" "${expected}hello world\\r\\n" \
  "DOOR.SYS caller says yes: quorv.dat keeps 14 CR LF lines, the oldest gone, the quote last"

# The same wall from DORINFO1.DEF, with no quote file yet: the first yes creates it.
node=$(new_node dorinfo_yes --bbs RBBS)
caller session "$node" --what "DORINFO1.DEF caller says yes" --answer Y --type 'words from afar' \
  || fail "DORINFO1.DEF caller says yes: the session went wrong (above)"
expect_bytes "$node/quorv.dat" "$(printf '\\r\\n%.0s' $(seq 13))words from afar\\r\\n" \
  "DORINFO1.DEF caller says yes: quorv.dat holds 13 empty lines and the quote"

# A caller without ANSI: a form feed for the clear, no colour sequences, plain CR LF line ends.
node=$(new_node doorsys_no_ansi --no-ansi)
caller session "$node" --what "caller without ANSI says no" --no-ansi --answer n \
  || fail "caller without ANSI says no: the session went wrong (above)"
if [ -e "$node/quorv.dat" ]; then fail "caller without ANSI says no: quorv.dat was created"; else ok "a no creates no quote file"; fi

# A BBS that names interrupt line 2 (a card jumpered to IRQ 2, which an AT routes to IRQ 9):
# the caller's keys still arrive and the session runs as on the standard line.
node=$(new_node doorsys_irq2)
caller session "$node" --what "caller on IRQ 2" --irq 2 --answer y --type 'two is nine' \
  || fail "caller on IRQ 2: the session went wrong (above)"
expect_bytes "$node/quorv.dat" "$(printf '\\r\\n%.0s' $(seq 13))two is nine\\r\\n" \
  "caller on IRQ 2: the quote typed on the line is saved"

# Keys typed before the door has opened its port (a caller typing ahead at the BBS's menu)
# are the caller's: on a socket as the line comes up, and on standard input before the door
# starts, the input then ending (the caller gone) right after them.
node=$(new_node type_ahead)
caller type-ahead "$node" --what "typed ahead on a socket" --type 'said in advance' \
  || fail "typed ahead on a socket: the session went wrong (above)"
node=$(new_node type_ahead_stdio)
(cd "$node" && printf 'yhello\r' | "$DOOR" quorv.cfg --drop DOOR.SYS --line stdio --log "$node/log" > "$node/out")
code=$?
if [ "$code" = 0 ] && grep -q 'end how="quote saved"' "$node/log"; then
  ok "typed ahead on standard input: the quote is saved"
else
  fail "typed ahead on standard input: exit $code, log: $(cat "$node/log" 2> /dev/null)"
fi
expect_bytes "$node/quorv.dat" "$(printf '\\r\\n%.0s' $(seq 13))hello\\r\\n" \
  "typed ahead on standard input: quorv.dat holds the quote"

# A paste far longer than the door's 1024-byte receive ring, Enter at its end: every
# character arrives (the door holds the caller back while its ring is nearly full).
for size in 4000 64000; do
  node=$(new_node "paste_$size")
  caller paste "$node" --what "a paste of $size characters" --size "$size" \
    || fail "a paste of $size characters: the session went wrong (above)"
done

if [ "$failures" = 0 ]; then
  echo "all remote caller checks passed"
  exit 0
fi
echo "$failures failure(s)"
exit 1
