#!/usr/bin/env bash
# The door log against what another local user, a BBS's limits or a slip of the sysop can put
# in its way: a lock another user keeps, a FIFO or a device as the log, a log past the
# file-size limit, a link another user planted in a shared folder. Each time the caller gets
# the wall, the door ends as it would, the signals still end it, the log is said once in
# syslog to be unusable and the lines go there; the doctor gives the same verdict. The other
# user is 4444 (setpriv); run as another user than root the cases that need one are skipped.
set -u

source "$(dirname "$0")/lib.sh"
require_programs "$DOOR" "$CHECK"
require_tools python3 flock
make_work logfaults
listeners=()
holders=()
cleanup() {
  local pid
  for pid in "${listeners[@]}" "${holders[@]}"; do kill "$pid" 2> /dev/null; done
  cleanup_e2e
}
trap cleanup EXIT

# A second user: a reader of the log, or a planter of links.
as_other=()
if [ "$(id -u)" = 0 ] && command -v setpriv > /dev/null; then
  as_other=(setpriv --reuid 4444 --regid 4545 --clear-groups)
else
  echo "note: not root or no setpriv: the cases of a second user are skipped"
fi
chmod 0755 "$work"

mkdir -p "$work/node1" "$work/door"
{
  printf 'COM1:\r\n19200\r\n\r\n1\r\n'
  for _ in $(seq 5 9); do printf '\r\n'; done
  printf 'Gail Gapper\r\nOslo\r\n\r\n\r\n\r\n110\r\n\r\n\r\n\r\n45\r\nGR\r\n'
  for _ in $(seq 21 38); do printf '\r\n'; done
} > "$work/node1/DOOR.SYS"
cd "$work/door" || exit 1
printf 'GAP\r\n%s\r\nTest BBS\r\nSam Sysop\r\n0\r\n' "$work/node1" > quorv.cfg

# listen NAME: a syslog socket $work/NAME.sock whose datagrams go to $work/NAME.syslog, one a line.
listen() {
  python3 - "$work/$1.sock" "$work/$1.syslog" << 'EOF' &
import socket, sys
s = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
s.bind(sys.argv[1])
with open(sys.argv[2], "w") as out:
    while True:
        out.write(s.recv(4096).decode(errors="replace") + "\n")
        out.flush()
EOF
  listeners+=($!)
  wait_until 5 test -S "$work/$1.sock"
}

# said_once NAME WHY LOG: syslog NAME has the notice that LOG cannot be written, for WHY, once,
# and the session's start and end after it.
said_once() {
  local notices
  notices=$(grep -c "fault the log file $3 cannot be written ($2); the door logs to syslog instead" "$work/$1.syslog")
  [ "$notices" = 1 ] && grep -q 'node 1 start version=' "$work/$1.syslog" && grep -q 'node 1 end how=' "$work/$1.syslog"
}

# call NAME LOG [PREFIX...]: a caller on standard I/O answers no (and stays on the line a
# moment, so the door does not meet a hang-up first); the door logs to LOG with syslog NAME;
# sets rc. The timeout's KILL ends a door stuck where no signal reaches it.
call() {
  local name=$1 log=$2
  shift 2
  { printf 'n'; sleep 1; } | QUORV_SYSLOG_SOCKET="$work/$name.sock" timeout -k 2 10 "$@" "$DOOR" quorv.cfg \
    --drop "$work/node1/DOOR.SYS" --log "$log" > "$work/$name.out" 2> "$work/$name.err"
  rc=$?
}

# served NAME WHY LOG: the caller got the wall and the door ended as on a no (exit 0); the
# syslog said once why LOG was not used.
served() {
  if [ "$rc" != 0 ]; then
    fail "$1: exit code $rc (124/137: stuck, 153: SIGXFSZ)"
  elif ! grep -aq "END OF QUOTES" "$work/$1.out"; then
    fail "$1: the caller did not see the wall: $(head -c 200 "$work/$1.out" | cat -v)"
  elif ! wait_until 5 said_once "$1" "$2" "$3"; then
    fail "$1: syslog: $(cat "$work/$1.syslog")"
  else
    ok "$1: the caller served, the log said once to be unusable ($2), the lines in syslog"
  fi
}

# doctor_says NAME PATTERN LOG: quorvcheck ends and its log line is ✗ with PATTERN.
doctor_says() {
  timeout -k 2 10 "$CHECK" quorv.cfg --drop "$work/node1/DOOR.SYS" --log "$3" > "$work/$1.check" 2>&1
  local check_rc=$?
  if [ "$check_rc" -ge 124 ]; then
    fail "$1: the doctor did not end (exit $check_rc)"
  elif grep -q "^✗ log: the door logs to the file $3: $3 cannot be written: $2" "$work/$1.check"; then
    ok "$1: the doctor's verdict on the log is the door's"
  else
    fail "$1: the doctor said: $(grep 'log:' "$work/$1.check")"
  fi
}

# ---- a log the door makes is the door's user's alone --------------------------------------------
listen fresh
(umask 0; call fresh "$work/fresh.log")
if [ "$(stat -c %a "$work/fresh.log" 2> /dev/null)" = 600 ] && grep -q 'node 1 pid [0-9]* end' "$work/fresh.log"; then
  ok "a log the door makes: 0600 whatever the umask"
else
  fail "a log the door makes: $(stat -c %a "$work/fresh.log" 2> /dev/null) $(cat "$work/fresh.log" 2> /dev/null)"
fi

# ---- a FIFO or a device as the log ---------------------------------------------------------------
mkfifo "$work/log.fifo"
listen fifo
call fifo "$work/log.fifo"
served fifo "it is not a regular file" "$work/log.fifo"
doctor_says "fifo" "it is not a regular file" "$work/log.fifo"
listen full
call full /dev/full
served full "it is not a regular file" /dev/full
doctor_says "full device" "it is not a regular file" /dev/full

# ---- past the file-size limit of the BBS's service -----------------------------------------------
# A log already over the limit (the write would raise SIGXFSZ) and one a line would take past it.
for limit in 8000 8200; do
  head -c 8192 /dev/zero | tr '\0' 'x' > "$work/big$limit.log"
  listen "fsize$limit"
  call "fsize$limit" "$work/big$limit.log" prlimit --fsize=$limit
  served "fsize$limit" "it has reached the file-size limit" "$work/big$limit.log"
  [ "$(stat -c %s "$work/big$limit.log")" = 8192 ] && ok "fsize$limit: no part of a line written" \
    || fail "fsize$limit: the log is $(stat -c %s "$work/big$limit.log") bytes"
  timeout -k 2 10 prlimit --fsize=$limit "$CHECK" quorv.cfg --drop "$work/node1/DOOR.SYS" --log "$work/big$limit.log" \
    > "$work/fsize$limit.check" 2>&1
  grep -q "^✗ log: .*cannot be written: it has reached the file-size limit" "$work/fsize$limit.check" \
    && ok "fsize$limit: the doctor's verdict on the log is the door's" \
    || fail "fsize$limit: the doctor said: $(grep 'log:' "$work/fsize$limit.check")"
done

# A wall the limit stops the door rewriting: its write fails (EFBIG) and the door ends with
# its runtime error, logged, the wall as it was; SIGXFSZ does not end it first. The limit
# leaves the log's session (its start line names long paths) room, not the wall's 2 KB.
mkdir "$work/fullwall" && cp quorv.cfg "$work/fullwall/"
pad=$(printf '%090d' 0)
for i in $(seq 14); do printf 'an old quote of the wall, number %s, long enough to count %s\r\n' "$i" "$pad"; done > "$work/fullwall/quorv.dat"
cp "$work/fullwall/quorv.dat" "$work/wall.before"
(cd "$work/fullwall" && { sleep 0.3; printf 'yhello there\r'; sleep 1.5; } \
  | timeout -k 2 10 prlimit --fsize=1200 "$DOOR" quorv.cfg --drop "$work/node1/DOOR.SYS" --log "$work/fullwall.log" 2> /dev/null \
  | cat > /dev/null; exit "${PIPESTATUS[1]}")
rc=$?
if [ "$rc" = 101 ] && grep -q 'fault Runtime error 101: Disk write error (quorv.dat)' "$work/fullwall.log" \
  && cmp -s "$work/fullwall/quorv.dat" "$work/wall.before"; then
  ok "fsize: a wall past the limit ends the door with runtime error 101, logged, the wall kept"
else
  fail "fsize: a wall past the limit: exit $rc (153: SIGXFSZ), log '$(cat "$work/fullwall.log" 2> /dev/null)'"
fi

if [ ${#as_other[@]} = 0 ]; then
  echo "SKIP: the lock and the link of another user need root and setpriv"
  [ "$failures" = 0 ] && exit 77 || exit 1
fi

# ---- another user who may read the log keeps its lock --------------------------------------------
shared="$work/shared.log"
printf 'earlier line\n' > "$shared"
chmod 0644 "$shared"
# The other user's lock, as `flock door.log sleep 60` takes it, held by one process to end.
"${as_other[@]}" bash -c 'exec 8< "$1" && flock 8 && exec sleep 60' holder "$shared" &
holders+=($!)
lock_held() { ! flock -n "$shared" true; }
wait_until 5 lock_held || fail "lock: the other user never took the lock"
listen lock
call lock "$shared"
served lock "its lock is held by another process" "$shared"
doctor_says "lock" "its lock is held by another process" "$shared"

# Each ending signal ends a door that met the held lock, as it ends any door at its question.
# The caller's line stays open and silent: a FIFO this script also holds open for writing.
mkfifo "$work/silent"
exec 7<> "$work/silent"
for signal in TERM INT HUP; do
  listen "sig$signal"
  QUORV_SYSLOG_SOCKET="$work/sig$signal.sock" "$DOOR" quorv.cfg --drop "$work/node1/DOOR.SYS" \
    --log "$shared" < "$work/silent" > "$work/sig$signal.out" 2> /dev/null &
  door_pid=$!
  if ! wait_until 10 grep -aq "word of wisdom" "$work/sig$signal.out"; then
    fail "SIG$signal: the door never asked its question with the lock held"
    stop_door
    continue
  fi
  kill -s "$signal" "$door_pid"
  if wait_door && [ "$rc" = 0 ]; then
    ok "SIG$signal: the door ends (exit 0) with the log's lock held by another user"
  else
    fail "SIG$signal: the door did not end, or exit '$rc'"
    stop_door
  fi
done
[ "$(cat "$shared")" = "earlier line" ] && ok "lock: the held log is untouched" || fail "lock: the log was written"
kill "${holders[@]}" 2> /dev/null
wait "${holders[@]}" 2> /dev/null
holders=()
timeout -k 2 10 "$CHECK" quorv.cfg --drop "$work/node1/DOOR.SYS" --log "$shared" > "$work/free.check" 2>&1
grep -q "^✓ log: the door logs to the file $shared" "$work/free.check" && ok "lock: the doctor passes the log once it is let go" \
  || fail "lock: once let go, the doctor said: $(grep 'log:' "$work/free.check")"

# ---- a link another user planted in a shared sticky folder ---------------------------------------
mkdir -m 1777 "$work/sticky"
printf 'precious\n' > "$work/precious"
"${as_other[@]}" ln -s "$work/precious" "$work/sticky/door.log"
listen link
call link "$work/sticky/door.log"
served link "$work/sticky/door.log is a link made by another user" "$work/sticky/door.log"
[ "$(cat "$work/precious")" = precious ] && ok "link: the file it aims at is untouched" || fail "link: the door wrote through it"
doctor_says "link" "$work/sticky/door.log is a link made by another user" "$work/sticky/door.log"
# The sysop's own link is followed.
ln -s "$work/own.log" "$work/sticky/mine.log"
listen ownlink
call ownlink "$work/sticky/mine.log"
[ "$rc" = 0 ] && grep -q 'node 1 pid [0-9]* end' "$work/own.log" && ok "link: the sysop's own link is followed" \
  || fail "link: the sysop's own link: rc $rc, $(cat "$work/own.log" 2> /dev/null)"

[ "$failures" = 0 ] && exit 0 || exit 1
