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

for n in 1 2 3; do
  mkdir -p "$work/node$n"
  door_sys "Gail Gapper" "$n" > "$work/node$n/DOOR.SYS"
done
mkdir -p "$work/door" "$work/empty"
cd "$work/door" || exit 1
printf 'GAP\r\n%s\r\nTest BBS\r\nSam Sysop\r\n0\r\n' "$work/node1" > quorv.cfg
printf 'NOPE\r\n%s\r\nTest BBS\r\nSam Sysop\r\n0\r\n' "$work/node1" > badtype.cfg

# events LOG: the log's lines without their time, node and pid ("start version=...").
events() { sed -E 's/^[0-9-]+ [0-9:]+ node [^ ]+ pid [0-9]+ //' "$1"; }

# session_ok LOG FAULT CODE: the log holds one whole session: its start line naming the version
# and the start-up folder, the fault starting with FAULT, and the end with exit code CODE.
session_ok() {
  local got first
  got=$(events "$1")
  first=$(head -1 <<< "$got")
  [ "$(wc -l <<< "$got")" = 3 ] && [[ $first =~ ^start\ version=[0-9.]+\ folder=\"$PWD\"$ ]] \
    && [[ $(sed -n 2p <<< "$got") == "fault $2"* ]] \
    && [ "$(tail -1 <<< "$got")" = "end how=\"start-up fault\" exit=$3" ]
}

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
  elif ! session_ok "$log" "$logged" 1; then
    fail "$name: not start, fault, end exit=1: $(cat "$log")"
  else
    ok "$name: logged from start to end, exit 1, the caller told"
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
if [ "$rc" = 1 ] && session_ok "$work/fd9.log" 'ERROR: COM1 fd:9' 1 && [ ! -s "$work/fd9.out" ] && [ ! -s "$work/fd9.err" ]; then
  ok "line not open: logged, exit 1, nothing on stdout or stderr"
else
  fail "line not open: rc $rc, log '$(cat "$work/fd9.log")', out '$(cat "$work/fd9.out")'"
fi

# A local launch keeps its screens and exit code 0, and still logs.
(QUORV_SCREEN=none timeout 10 "$DOOR" nosuch.cfg --log "$work/local.log" < /dev/null > /dev/null 2> "$work/local.err")
rc=$?
if [ "$rc" = 0 ] && grep -q "Unable to open file 'nosuch.cfg'" "$work/local.err" \
  && session_ok "$work/local.log" "ERROR: Unable to open file 'nosuch.cfg'!" 0; then
  ok "local launch: message on stderr, exit 0, logged"
else
  fail "local launch: rc $rc, stderr '$(cat "$work/local.err")', log '$(cat "$work/local.log")'"
fi

# A setting of the host's that stops the door before the door layer runs ends in the log too.
QUORV_VIDEO=plaid timeout 10 "$DOOR" quorv.cfg --drop "$work/node1/DOOR.SYS" --log "$work/video.log" < /dev/null > /dev/null 2>&1
rc=$?
if [ "$rc" = 1 ] && session_ok "$work/video.log" "QUORV_VIDEO='plaid' is not a video mode" 1; then
  ok "a bad host setting: start, fault, end exit=1"
else
  fail "a bad host setting: rc $rc, log '$(cat "$work/video.log")'"
fi

# A door told to stop while it waits for its caller says so at its end.
QUORV_SCREEN=none QUORV_COM1=listen:127.0.0.1:0 timeout 20 "$DOOR" quorv.cfg --log "$work/listen.log" \
  < /dev/null > /dev/null 2> "$work/listen.err" &
door=$!
wait_until 5 grep -q 'waiting for a caller' "$work/listen.err" || fail "listen: the door never said it waits"
kill -TERM "$door"
wait "$door"
rc=$?
got=$(events "$work/listen.log")
if [ "$rc" = 0 ] && [[ $(head -1 <<< "$got") =~ ^start\ version=[0-9.]+\ folder=\"$PWD\"$ ]] \
  && [ "$(tail -1 <<< "$got")" = 'end how="signal" exit=0' ]; then
  ok "stopped while waiting for a caller: start and end how=\"signal\""
else
  fail "stopped while waiting for a caller: rc $rc, log '$got'"
fi

# /L with a BBS's --drop: refused at once rather than waiting for a name nobody types.
timeout 10 "$DOOR" quorv.cfg /L --drop "$work/node1/DOOR.SYS" --log "$work/both.log" < /dev/null > /dev/null 2> "$work/both.err"
rc=$?
if [ "$rc" = 1 ] && [ "$(cat "$work/both.err")" = "quorvdoor: /L and --drop cannot be used together" ] \
  && session_ok "$work/both.log" "/L and --drop cannot be used together" 1; then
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
  starts=$(grep -c "node $n pid [0-9]* start version=.* caller=\"Gail Gapper\" drop=\"$work/node$n/DOOR.SYS\" type=DOOR.SYS line=\"stdio\" charset=cp437 minutes=45 .*folder=\"$work/door\"$" "$shared")
  ends=$(grep -Ec "node $n pid [0-9]+ end how=\"(answered no|hang-up)\" minutes=0 exit=0" "$shared")
  [ "$starts" = 1 ] && [ "$ends" = 1 ] && ok "shared log: node $n's start and end" \
    || fail "shared log: node $n has $starts start(s), $ends end(s): $(cat "$shared")"
done

# ---- a saved quote is named on the end line; a refused one waits for the caller's key -----------
mkdir -p "$work/quotes" && cp quorv.cfg "$work/quotes/"
# caller NAME: the door started in $work/quotes as a BBS does, its caller on a pipe held open
# as fd 3 (so no end of input hangs up), its screen in $work/NAME.out, its log in $work/NAME.log;
# returns once the question is asked. Sets door.
caller() {
  rm -f "$work/$1.in" && mkfifo "$work/$1.in"
  (cd "$work/quotes" && exec timeout 20 "$DOOR" quorv.cfg --drop "$work/node1/DOOR.SYS" --log "$work/$1.log" \
    < "$work/$1.in" > "$work/$1.out" 2>&1) &
  door=$!
  exec 3> "$work/$1.in"
  wait_until 5 grep -aq 'word of wisdom' "$work/$1.out" || fail "$1: the door never asked"
}

caller saved
printf 'yCaf\x82 "noir" \\o/\r' >&3
wait_until 5 bash -c "! kill -0 $door 2> /dev/null" || fail "a saved quote: the door did not end"
exec 3>&-
wait "$door"
want='end how="quote saved" minutes=0 exit=0 terminal="cp437" author="Gail Gapper" quote="Café \"noir\" \\o/"'
if [ "$(events "$work/saved.log" | tail -1)" = "$want" ] && grep -aqF $'Caf\x82 "noir" \\o/\r' "$work/quotes/quorv.dat"; then
  ok "a saved quote: the end line names it and its author as text"
else
  fail "a saved quote: log '$(cat "$work/saved.log")'"
fi

printf 'noir\r\n' > "$work/quotes/quorv.flt"
cp "$work/quotes/quorv.dat" "$work/wall.before"
caller refused
printf 'ysay noir\r' >&3
if ! wait_until 5 grep -aq 'Press any key to return.' "$work/refused.out"; then
  fail "a refused quote: no key asked for: $(cat -v "$work/refused.out")"
else
  # The door is still there a second after the prompt, then the key ends it.
  sleep 1
  if ! kill -0 "$door" 2> /dev/null; then
    fail "a refused quote: the door did not wait for the key"
  else
    printf 'x' >&3
    wait_until 5 bash -c "! kill -0 $door 2> /dev/null" || fail "a refused quote: the key did not end the door"
  fi
fi
exec 3>&-
wait "$door"
rc=$?
if [ "$rc" = 0 ] && [ "$(events "$work/refused.log" | tail -1)" = 'end how="quote refused" minutes=0 exit=0 terminal="cp437"' ] \
  && grep -aq 'does not allow' "$work/refused.out" && cmp -s "$work/quotes/quorv.dat" "$work/wall.before"; then
  ok "a refused quote: told, held until a key, not saved, logged"
else
  fail "a refused quote: rc $rc, log '$(cat "$work/refused.log")'"
fi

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
