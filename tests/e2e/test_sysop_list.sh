#!/usr/bin/env bash
# quorvsysop finds the doors of a BBS started without XDG_RUNTIME_DIR (by init, the usual
# case) from a login that has one, lists them for scripts (--list) and never picks one of two
# doors of one node by itself. The doors are WWIV's: CHAIN.TXT has no node number, so one
# door gets it from --node and the other two are both node 1.
#
# As root the doors and quorvsysop run as a user of the test's own (setpriv), whose
# /tmp/quorv-<uid> nothing else uses; otherwise as the tester, and only this test's doors
# (by their pids) are looked at.
#
# Environment: QUORV_BIN, the build directory.
set -u

source "$(dirname "$0")/lib.sh"
SYSOP="$BIN/sysop/quorvsysop"
require_programs "$DOOR" "$SYSOP"
require_tools tmux

make_work sysop_list
doors=()
own_folder=""
cleanup() {
  tmux_stop
  local pid
  for pid in "${doors[@]}"; do kill -KILL "$pid" 2>/dev/null; done
  for pid in "${doors[@]}"; do wait "$pid" 2>/dev/null; done
  [ -n "$own_folder" ] && rm -rf "/tmp/quorv-${own_folder:?}"
  rm -rf "$work"
}
trap cleanup EXIT

if [ "$(id -u)" = 0 ] && command -v setpriv > /dev/null; then
  uid=$((46000 + $$ % 1000))
  as_user=(setpriv --reuid "$uid" --regid "$uid" --clear-groups)
  rm -rf "/tmp/quorv-${uid:?}"
  own_folder=$uid
  chmod 755 "$work"
else
  uid=$(id -u)
  as_user=()
fi
run_folder="/tmp/quorv-$uid"
xdg="$work/xdg"  # the sysop's login's runtime folder; no door uses it
mkdir -m 700 "$xdg"
chown "$uid:$uid" "$xdg" 2>/dev/null
mkfifo "$work/silent"
exec 7<> "$work/silent"  # the callers' side: held open, never written

# node NAME CALLER: a WWIV node folder whose CHAIN.TXT (LF ends, as WWIV writes it on Unix)
# has CALLER on COM1, 30 minutes left.
node() {
  local dir="$work/$1" k
  mkdir -p "$dir"
  printf 'WWIV\r\n%s\r\nTest BBS\r\nSam Sysop\r\n0\r\n' "$dir" > "$dir/quorv.cfg"
  local -a rows=(1 Joe "$2")
  for ((k = 4; k <= 31; k++)); do rows+=(0); done
  rows[13]=1 rows[15]=1800.00 rows[19]=38400 rows[20]=1
  printf '%s\n' "${rows[@]}" > "$dir/CHAIN.TXT"
  chown -R "$uid:$uid" "$dir" 2>/dev/null
}

# start_door NAME SOCKET [OPTION...]: the node's door as a BBS started by init starts it (no
# XDG_RUNTIME_DIR, its caller on standard I/O); waits for its console at SOCKET (a name in
# the run folder, or a glob) and sets door_pid.
start_door() {
  local dir="$work/$1" socket=$2
  shift 2
  (cd "$dir" && exec "${as_user[@]}" env -u XDG_RUNTIME_DIR -u QUORV_RUN_DIR -u QUORV_COM1 QUORV_SCREEN=none \
    "$DOOR" quorv.cfg --drop CHAIN.TXT --log "$dir/door.log" "$@" < "$work/silent" > "$dir/out" 2> "$dir/err") &
  door_pid=$!
  doors+=("$door_pid")
  wait_until 10 socket_served "$socket" "$door_pid" ||
    { echo "FAIL: the door of $1 serves no console at $run_folder/$socket: $(cat "$dir/err")"; exit 1; }
}

# socket_served NAME PID: the process PID listens on the socket NAME (a glob) in the run folder.
socket_served() {
  local path
  for path in "$run_folder"/$1; do
    [ -S "$path" ] && [ "$(served_by "$path")" = "$2" ] && return 0
  done
  return 1
}

served_by() {
  python3 -c 'import socket, struct, sys
s = socket.socket(socket.AF_UNIX)
s.connect(sys.argv[1])
print(struct.unpack("3i", s.getsockopt(socket.SOL_SOCKET, socket.SO_PEERCRED, 12))[0])' "$1" 2>/dev/null
}

# sysop ARG...: quorvsysop from the sysop's login (XDG_RUNTIME_DIR set), no terminal; its
# output in $work/sysop.out and .err, its exit code in rc.
sysop() {
  "${as_user[@]}" env -u QUORV_RUN_DIR XDG_RUNTIME_DIR="$xdg" LANG=C.UTF-8 "$SYSOP" "$@" \
    < /dev/null > "$work/sysop.out" 2> "$work/sysop.err"
  rc=$?
}

# listed PID: the --list line of the door PID.
listed() { awk -F'\t' -v pid="$1" '$2 == pid' "$work/sysop.out"; }

node wwiv6 "Sixth Caller"
node wwiv1a "Ann Bee"
node wwiv1b "Cy Dee"

# ---- --node names the node ---------------------------------------------------------------------

(cd "$work/wwiv6" && "$DOOR" quorv.cfg --drop CHAIN.TXT --node 6x < /dev/null > "$work/bad.out" 2>&1)
rc=$?
if [ "$rc" = 1 ] && grep -q "quorvdoor: --node needs a node number from 1 to 32767, not '6x'" "$work/bad.out"; then
  ok "--node 6x is refused"
else
  fail "--node 6x: exit code $rc: $(cat "$work/bad.out")"
fi

start_door wwiv6 node6.sock --node 6
six=$door_pid
ok "--node 6 reaches the socket's name: $run_folder/node6.sock"
start_door wwiv1a node1.sock
ann=$door_pid
start_door wwiv1b "node1-*.sock"
cy=$door_pid

if wait_until 5 grep -q "node 6 pid $six start .*type=CHAIN.TXT" "$work/wwiv6/door.log"; then
  ok "--node 6 reaches the log's start line"
else
  fail "the log of node 6's door: $(cat "$work/wwiv6/door.log")"
fi

# ---- --list, from a login with XDG_RUNTIME_DIR ---------------------------------------------------

sysop --list
# Minutes left: 30, or 29 once the door's first minute is under way.
expected="6	$six	stdio	Sixth Caller	cp437	$run_folder/node6.sock"
if [ "$rc" = 0 ] && [ "$(listed "$six" | cut -f1,2,4-)" = "$expected" ] && [[ "$(listed "$six" | cut -f3)" =~ ^(29|30)$ ]]; then
  ok "--list finds the door started without XDG_RUNTIME_DIR: node, pid, minutes, line, caller, terminal, socket"
else
  fail "--list (exit code $rc) lacks \"$expected\": $(cat "$work/sysop.out" "$work/sysop.err")"
fi
if [ "$(listed "$ann" | cut -f1,5)" = "1	Ann Bee" ] && [ "$(listed "$cy" | cut -f1,5)" = "1	Cy Dee" ]; then
  ok "--list has both doors of node 1"
else
  fail "--list lacks a door of node 1: $(cat "$work/sysop.out")"
fi
if awk -F'\t' 'NF != 7 { bad = 1 } END { exit bad }' "$work/sysop.out" && [ ! -s "$work/sysop.err" ]; then
  ok "every --list line has seven fields, and nothing is said on stderr"
else
  fail "--list's lines: $(cat -A "$work/sysop.out" "$work/sysop.err")"
fi

sysop 6
if [ "$rc" = 1 ] && grep -q "attaching needs a terminal" "$work/sysop.err"; then
  ok "quorvsysop 6 finds node 6's door (and attaching needs a terminal)"
else
  fail "quorvsysop 6: exit code $rc: $(cat "$work/sysop.out" "$work/sysop.err")"
fi

sysop 999
if [ "$rc" = 1 ] && grep -qF "no door of node 999 is running (looked in $xdg/quorv, $run_folder, /run/user/$uid/quorv)" "$work/sysop.err"; then
  ok "quorvsysop says every folder it looked in"
else
  fail "quorvsysop 999: exit code $rc: $(cat "$work/sysop.out" "$work/sysop.err")"
fi

# ---- two doors of node 1 ---------------------------------------------------------------------

sysop 1
if [ "$rc" = 1 ] && grep -q "2 doors are node 1" "$work/sysop.err" && grep -q "pid $ann .*Ann Bee.*$run_folder/node1.sock" "$work/sysop.err" \
  && grep -q "pid $cy .*Cy Dee.*$run_folder/node1-$cy.sock" "$work/sysop.err" \
  && grep -q "name one by its socket: quorvsysop PATH" "$work/sysop.err" && ! grep -q "attaching" "$work/sysop.err"; then
  ok "quorvsysop 1 without a terminal lists both doors of node 1 and says how to name one"
else
  fail "quorvsysop 1: exit code $rc: $(cat "$work/sysop.out" "$work/sysop.err")"
fi

# shows_only TEXT OTHER: the pane shows TEXT, and neither OTHER nor the question (the
# console's screen has replaced the list).
shows_only() { tmux_shows "$1" && ! grep -qF -e "$2" -e "Attach to which" "$work/pane"; }

# With a terminal it asks; the sysop chooses Ann's door by its number in the list.
tmux_start "${as_user[*]} env -u QUORV_RUN_DIR XDG_RUNTIME_DIR='$xdg' LANG=C.UTF-8 TERM=xterm '$SYSOP' 1; echo quorvsysop-exit=\$?; sleep 60" 80 26
if tmux_wait_for "Attach to which one (1-2, Enter for none)?"; then
  choice=$(sed -n "s/^ *\([0-9]\)  pid $ann .*/\1/p" "$work/pane")
  tmux_type "$choice"
  tmux_keys Enter
  if wait_until 10 shows_only "Ann Bee" "Cy Dee"; then ok "on a terminal quorvsysop 1 asks, and attaches to the door chosen"; else
    fail "the door chosen is not shown: $(cat "$work/pane")"
  fi
  tmux_keys C-]
  tmux_wait_for "quorvsysop-exit=0" || fail "detaching: $(cat "$work/pane")"
else
  fail "quorvsysop 1 on a terminal does not ask: $(cat "$work/pane")"
fi
tmux_start "${as_user[*]} env -u QUORV_RUN_DIR XDG_RUNTIME_DIR='$xdg' LANG=C.UTF-8 TERM=xterm '$SYSOP' 1; echo quorvsysop-exit=\$?; sleep 60" 80 26
if tmux_wait_for "Attach to which one" && tmux_keys Enter && tmux_wait_for "quorvsysop-exit=1"; then
  ok "Enter chooses none"
else
  fail "Enter at the question: $(cat "$work/pane")"
fi
tmux_stop

# ---- no door ---------------------------------------------------------------------------------

for pid in "${doors[@]}"; do kill -TERM "$pid"; done
for pid in "${doors[@]}"; do wait "$pid"; done
doors=()
if [ -n "$own_folder" ]; then
  sysop --list
  if [ "$rc" = 0 ] && [ ! -s "$work/sysop.out" ] && [ ! -s "$work/sysop.err" ]; then
    ok "--list with no door running prints nothing and exits 0"
  else
    fail "--list with no door: exit code $rc: $(cat "$work/sysop.out" "$work/sysop.err")"
  fi
  sysop
  if [ "$rc" = 1 ] && grep -qF "No door is running (looked in $xdg/quorv, $run_folder, /run/user/$uid/quorv)." "$work/sysop.out"; then
    ok "with no door quorvsysop says where it looked"
  else
    fail "quorvsysop with no door: exit code $rc: $(cat "$work/sysop.out" "$work/sysop.err")"
  fi
fi

[ "$failures" = 0 ] && echo "all list checks passed"
[ "$failures" = 0 ]
