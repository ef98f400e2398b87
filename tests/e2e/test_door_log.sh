#!/usr/bin/env bash
# The door log, as a BBS starts the door: every broken setup logs its message and exits 1
# while the caller on standard I/O gets one plain line; a wall the door cannot write is found
# at start; three nodes at once share one log file in whole lines; syslog (a socket bound in
# a private folder, not the machine's daemon) gets the same lines.
set -u

source "$(dirname "$0")/lib.sh"
require_programs "$DOOR"
require_tools python3
make_work doorlog
trap cleanup_e2e EXIT
notice="This door is not set up right; the sysop has been told."

# door_sys NODE: a DOOR.SYS for a caller on COM1 with 45 minutes, on node NODE.
door_sys() {
  printf 'COM1:\r\n19200\r\n\r\n%s\r\n' "$1"
  for _ in $(seq 5 9); do printf '\r\n'; done
  printf 'Gail Gapper\r\nOslo\r\n\r\n\r\n\r\n110\r\n\r\n\r\n\r\n45\r\nGR\r\n'
  for _ in $(seq 21 38); do printf '\r\n'; done
}
for n in 1 2 3; do
  mkdir -p "$work/node$n"
  door_sys "$n" > "$work/node$n/DOOR.SYS"
done
mkdir -p "$work/door" "$work/empty"
cd "$work/door" || exit 1
printf 'GAP\r\n%s\r\nTest BBS\r\nSam Sysop\r\n0\r\n' "$work/node1" > quorv.cfg
printf 'NOPE\r\n%s\r\nTest BBS\r\nSam Sysop\r\n0\r\n' "$work/node1" > badtype.cfg

# ---- each broken setup: logged, exit 1, one line to the caller ---------------------------------
# broken NAME LOGGED ARG...: the door started as a BBS does, caller on stdio; the log holds a
# fault line with LOGGED, the exit code is 1, stdout is the one notice and stderr is empty.
broken() {
  local name=$1 logged=$2
  shift 2
  local log="$work/$name.log"
  printf 'n' | timeout 10 "$DOOR" "$@" --log "$log" > "$work/$name.out" 2> "$work/$name.err"
  local rc=$?
  if [ "$rc" != 1 ]; then
    fail "$name: exit code $rc, not 1"
  elif ! grep -qF -- "fault $logged" "$log" 2> /dev/null; then
    fail "$name: the log lacks 'fault $logged': $(cat "$log" 2> /dev/null)"
  elif [ "$(cat "$work/$name.out")" != "$notice"$'\r' ]; then
    fail "$name: the caller saw '$(cat -v "$work/$name.out")'"
  elif [ -s "$work/$name.err" ]; then
    fail "$name: stderr has '$(cat "$work/$name.err")'"
  else
    ok "$name: logged, exit 1, the caller told"
  fi
}
broken "missing config" "ERROR: Unable to open file 'nosuch.cfg'!" nosuch.cfg --drop "$work/node1/DOOR.SYS"
broken "bad type" "Error in configuration--invalid BBS type 'NOPE'!" badtype.cfg --drop "$work/node1"
broken "missing drop file" "ERROR: $work/empty/DOOR.SYS not found!" quorv.cfg --drop "$work/empty/DOOR.SYS"
mkdir -p "$work/dirdrop/DOOR.SYS"
broken "drop file a folder" "ERROR opening file:  $work/dirdrop/DOOR.SYS! (File access denied" \
  quorv.cfg --drop "$work/dirdrop"
broken "bad irq" "ERROR: Invalid Nonstandard IRQ!" quorv.cfg 16 --drop "$work/node1/DOOR.SYS"
broken "bad irq on stdio line" "ERROR: Invalid Nonstandard IRQ!" quorv.cfg 16 --drop "$work/node1/DOOR.SYS" --line stdio

# A line that cannot be opened: logged and exit 1; there is no line to tell the caller on.
timeout 10 "$DOOR" quorv.cfg --drop "$work/node1/DOOR.SYS" --line fd:9 --log "$work/fd9.log" \
  < /dev/null > "$work/fd9.out" 2> "$work/fd9.err"
rc=$?
if [ "$rc" = 1 ] && grep -q 'fault ERROR: COM1 fd:9' "$work/fd9.log" && [ ! -s "$work/fd9.out" ] && [ ! -s "$work/fd9.err" ]; then
  ok "line not open: logged, exit 1, nothing on stdout or stderr"
else
  fail "line not open: rc $rc, log '$(cat "$work/fd9.log")', out '$(cat "$work/fd9.out")'"
fi

# A local launch keeps its screens and exit code 0, and still logs.
(QUORV_SCREEN=none timeout 10 "$DOOR" nosuch.cfg --log "$work/local.log" < /dev/null > /dev/null 2> "$work/local.err")
rc=$?
if [ "$rc" = 0 ] && grep -q "Unable to open file 'nosuch.cfg'" "$work/local.err" && grep -q 'fault ERROR' "$work/local.log"; then
  ok "local launch: message on stderr, exit 0, logged"
else
  fail "local launch: rc $rc, stderr '$(cat "$work/local.err")'"
fi

# /L with a BBS's --drop: refused at once rather than waiting for a name nobody types.
timeout 10 "$DOOR" quorv.cfg /L --drop "$work/node1/DOOR.SYS" --log "$work/both.log" < /dev/null > /dev/null 2> "$work/both.err"
rc=$?
if [ "$rc" = 1 ] && [ "$(cat "$work/both.err")" = "quorvdoor: /L and --drop cannot be used together" ]; then
  ok "/L with --drop: a clear error, exit 1"
else
  fail "/L with --drop: rc $rc, stderr '$(cat "$work/both.err")'"
fi

# ---- the wall is checked before the caller is asked ------------------------------------------
# A folder in the wall's place stops every user, root included.
mkdir -p "$work/ro" && cp quorv.cfg "$work/ro/" && mkdir "$work/ro/quorv.dat"
(cd "$work/ro" && { sleep 0.5; printf 'yhello\r'; sleep 1; } | timeout 10 "$DOOR" quorv.cfg --drop "$work/node1/DOOR.SYS" --log "$work/ro.log" > "$work/ro.out" 2> /dev/null)
rc=$?
if [ "$rc" != 0 ]; then
  fail "read-only wall: exit code $rc"
elif ! grep -qF "fault the quote wall $work/ro/quorv.dat cannot be written" "$work/ro.log"; then
  fail "read-only wall: not logged: $(cat "$work/ro.log")"
elif grep -aq "word of wisdom" "$work/ro.out" || ! grep -aq "END OF QUOTES" "$work/ro.out"; then
  fail "read-only wall: the caller was asked, or saw no wall"
else
  ok "read-only wall: logged at start, the wall shown, no question"
fi

# ---- three nodes at once, one log file ---------------------------------------------------------
shared="$work/shared.log"
for n in 1 2 3; do
  (printf 'n' | "$DOOR" quorv.cfg --drop "$work/node$n/DOOR.SYS" --log "$shared" > "$work/node$n.out" 2>&1) &
done
wait
line_re='^[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} node [0-9-]+ pid [0-9]+ (start|end|fault) .*$'
if grep -Evq "$line_re" "$shared"; then
  fail "shared log: a line is not whole: $(grep -Ev "$line_re" "$shared" | head -3)"
else
  ok "shared log: every line whole"
fi
for n in 1 2 3; do
  starts=$(grep -c "node $n pid [0-9]* start version=.* caller=\"Gail Gapper\" drop=\"$work/node$n/DOOR.SYS\" type=DOOR.SYS line=\"stdio\" charset=cp437 minutes=45" "$shared")
  ends=$(grep -Ec "node $n pid [0-9]+ end how=\"(answered no|hang-up)\" minutes=0 exit=0" "$shared")
  [ "$starts" = 1 ] && [ "$ends" = 1 ] && ok "shared log: node $n's start and end" \
    || fail "shared log: node $n has $starts start(s), $ends end(s): $(cat "$shared")"
done

# ---- syslog: the same lines, to a socket in a private folder ----------------------------------
sock="$work/syslog.sock"
python3 - "$sock" "$work/syslog.txt" "$work/syslog.ready" << 'EOF' &
import socket, sys
s = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
s.bind(sys.argv[1])
open(sys.argv[3], "w").close()
s.settimeout(3)
with open(sys.argv[2], "w") as out:
    try:
        while True:
            out.write(s.recv(4096).decode() + "\n")
            out.flush()
    except socket.timeout:
        pass
EOF
listener=$!
wait_until 5 test -e "$work/syslog.ready"
printf 'n' | QUORV_SYSLOG_SOCKET="$sock" "$DOOR" quorv.cfg --drop "$work/node2/DOOR.SYS" > /dev/null 2>&1
printf 'n' | QUORV_SYSLOG_SOCKET="$sock" QUORV_LOG="$work/also.log" "$DOOR" quorv.cfg --drop "$work/node3/DOOR.SYS" > /dev/null 2>&1
wait "$listener"
# The file's line after its time and pid against the datagram's after "quorvdoor[pid]: ".
grep -o 'node 2 .*' "$work/syslog.txt" > "$work/syslog.events"
if [ "$(grep -c '^<14>[A-Z][a-z][a-z] [ 0-9][0-9] [0-9:]\{8\} quorvdoor\[[0-9]*\]: node 2 start ' "$work/syslog.txt")" = 1 ] \
  && grep -q '^node 2 end how=' "$work/syslog.events"; then
  ok "syslog: RFC 3164 lines with the session's start and end"
else
  fail "syslog: got '$(cat "$work/syslog.txt")'"
fi
sed -E 's/^node ([0-9]+) /node \1 pid X /' "$work/syslog.events" > "$work/syslog.norm"
grep -E 'node 2 pid' "$shared" | sed -E 's/^.{20}//; s/pid [0-9]+ /pid X /' | head -2 > "$work/file.norm"
# Node 2 of the shared file said the same as node 2 in syslog but for its pid and the end's how.
if diff <(head -1 "$work/syslog.norm") <(head -1 "$work/file.norm") > /dev/null; then
  ok "syslog: the start line reads as the file's"
else
  fail "syslog: '$(head -1 "$work/syslog.norm")' vs '$(head -1 "$work/file.norm")'"
fi
if grep -q 'node 3' "$work/syslog.txt" || ! grep -q 'node 3 pid [0-9]* start' "$work/also.log"; then
  fail "a named file: its lines went to syslog too, or not to the file"
else
  ok "a named file takes the lines, syslog none"
fi

[ "$failures" = 0 ] && exit 0 || exit 1
