#!/usr/bin/env bash
# quorvcheck --fields on a directory of drop files of each of the eight kinds: the fields it
# prints and its exit code, and the door's own message and exit code 1 for files the door
# rejects. Then quorvcheck as the sysop's doctor: one passed or failed line per check, exit 0
# only when all passed, for a good set-up and one broken in each way.
set -u

source "$(dirname "$0")/lib.sh"
require_programs "$CHECK"
make_work quorvcheck
WORK=$work
unset QUORV_COM1 QUORV_COM2 QUORV_COM3 QUORV_COM4
trap 'rm -rf "$WORK"' EXIT

# Writes its arguments as the lines of a file, each ending in CR LF.
crlf() {
  local file=$1
  shift
  : >"$file"
  local line
  for line in "$@"; do printf '%s\r\n' "$line" >>"$file"; done
}

# A file of n lines of "0" with "line=text" arguments set.
table() {
  local file=$1 count=$2
  shift 2
  local -a lines
  local i
  for ((i = 1; i <= count; i++)); do lines[i]=0; done
  local set
  for set in "$@"; do lines[${set%%=*}]=${set#*=}; done
  crlf "$file" "${lines[@]:1}"
}

# config TYPE DIR [rate] -> the configuration file's name
config() {
  local cfg="$WORK/$1.cfg"
  crlf "$cfg" "$1" "$2" "Test BBS" "The Sysop" "${3:-0}"
  echo "$cfg"
}

# run NAME EXPECTED_CODE ARGS... : runs quorvcheck, keeps its output in $OUT
run() {
  local name=$1 expected=$2
  shift 2
  OUT=$("$CHECK" --fields "$@" </dev/null)
  local code=$?
  [ "$code" -eq "$expected" ] || fail "$name: exit code $code, expected $expected"
}

# expect NAME LINE... : each line must appear whole in $OUT
expect() {
  local name=$1
  shift
  local line
  for line in "$@"; do
    grep -qxF -- "$line" <<<"$OUT" || fail "$name: no line '$line' in:"$'\n'"$OUT"
  done
}

# ---- one drop file of each kind ---------------------------------------------------------

mkdir -p "$WORK/gap" "$WORK/rbbs" "$WORK/wc" "$WORK/sf" "$WORK/pcb" "$WORK/wwiv" "$WORK/tribbs" "$WORK/door32"

table "$WORK/gap/Door.Sys" 38 1=COM2: 2=19200 4=3 "10=Jane Caller" "11=Oslo, NO" 12=555-0100 \
  15=110 19=45 20=GR 36=Janie 38=Y
run gap 0 "$(config GAP "$WORK/gap")" 5
expect gap "UserName=Jane Caller" "FirstName=Jane" "CallerCity=Oslo, NO" "CallerPhone=555-0100" \
  "AnsiEnabled=true" "SecurityLevel=110" "BaudRate=19200" "MinutesAllowed=45" "BbsName=Test BBS" \
  "SysopName=The Sysop" "DataPath=$WORK/gap\\" "UserAlias=Janie" "ErrorCorrecting=true" \
  "NodeNumber=3" "IrqNumber=5" "ComPort=2" "StartTime=0:0:0" "VideoSegment=47104" "Line=unwired"
[ "$(head -1 <<<"$OUT")" = "UserName=Jane Caller" ] || fail "gap: fields not in the record's order"
[ "$(wc -l <<<"$OUT")" -eq 24 ] || fail "gap: not 23 field lines and the line"

# LF line ends, as a BBS on Linux writes them.
printf 'My BBS\nSYSOP\nNAME\nCOM1:\n2400 BAUD,N,8,1\n0\nJANE\nCALLER\nBERGEN\n1\n20\n30\n' \
  >"$WORK/rbbs/DORINFO1.DEF"
run rbbs 0 "$(config rbbs "$WORK/rbbs")"
expect rbbs "UserName=JANE CALLER" "UserAlias=JANE CALLER" "CallerCity=BERGEN" "ComPort=1" \
  "BaudRate=2400" "SecurityLevel=20" "MinutesAllowed=30" "NodeNumber=1" "ErrorCorrecting=false"

table "$WORK/wc/CALLINFO.BBS" 35 "1=Jane Caller" 2=3 3=Trondheim 4=50 5=25 6=COLOR 17=555-0199 \
  29=COM2 "33=Normal Connection" 35=4
run wc 0 "$(config WC "$WORK/wc")"
expect wc "UserName=Jane Caller" "BaudRate=9600" "CallerCity=Trondheim" "SecurityLevel=50" \
  "MinutesAllowed=25" "AnsiEnabled=true" "CallerPhone=555-0199" "ComPort=2" \
  "ErrorCorrecting=false" "NodeNumber=4"

table "$WORK/sf/sfdoors.dat" 24 "2=Jane Caller" 5=14400 6=2 7=33 10=TRUE 11=60 21=TRUE 24=5
run sf 0 "$(config SF "$WORK/sf")"
expect sf "UserName=Jane Caller" "BaudRate=14400" "ComPort=2" "MinutesAllowed=33" \
  "AnsiEnabled=true" "SecurityLevel=60" "ErrorCorrecting=true" "NodeNumber=5"

table "$WORK/wwiv/CHAIN.TXT" 21 2=HANDLE "3=Jane Caller" 11=90 14=1 "16=   2259.58" 20=2400 21=1
run wwiv 0 "$(config WWIV "$WORK/wwiv" 38400)"
expect wwiv "UserName=Jane Caller" "UserAlias=HANDLE" "SecurityLevel=90" "MinutesAllowed=37" \
  "BaudRate=2400" "ComPort=1" "LockedBaud=38400"

table "$WORK/tribbs/TRIBBS.SYS" 19 "2=Jane Caller" 4=40 6=Y 7=50 11=2 12=2 13=9600 16=Y 19=HANDLE
run tribbs 0 "$(config TRIBBS "$WORK/tribbs")"
expect tribbs "UserName=Jane Caller" "SecurityLevel=40" "AnsiEnabled=true" "MinutesAllowed=50" \
  "NodeNumber=2" "ComPort=2" "BaudRate=9600" "ErrorCorrecting=true" "UserAlias=HANDLE"

# DOOR32.SYS as ENiGMA writes it: comm type 2 with handle -1 and 546 minutes whatever the
# caller has; the line it names is printed after the record's fields.
crlf "$WORK/door32/DOOR32.SYS" 2 -1 38400 "ENiGMA 1/2 v0.0.14" 1 "Jane Caller" Janie 10 546 1 4
run door32 0 "$(config door32 "$WORK/door32")"
expect door32 "UserName=Jane Caller" "UserAlias=Janie" "ComPort=1" "BaudRate=38400" "SecurityLevel=10" \
  "MinutesAllowed=546" "AnsiEnabled=true" "NodeNumber=4" "Door32CommType=2" "Door32Handle=-1" "Line=stdio"
[ "$(tail -3 <<<"$OUT" | head -1)" = "Door32CommType=2" ] || fail "door32: the line's fields not last"
[ "$(wc -l <<<"$OUT")" -eq 26 ] || fail "door32: not 26 lines"

# ---- the launch: --drop and --line, and the line the door would use ----------------------

# --drop FILE: the name tells the type in any letter case, whatever the configuration says;
# the folder is the file's, not the configured one.
mkdir -p "$WORK/node7"
printf '2\n5\n0\nSynchronet 3.20\n9\nJoe Caller\nJoe\n50\n30\n1\n7\n' >"$WORK/node7/door32.sys"
run drop32 0 "$(config GAP "$WORK/gap")" --drop "$WORK/node7/door32.sys"
expect drop32 "UserName=Joe Caller" "NodeNumber=7" "Door32Handle=5" "BaudRate=38400" "Line=fd:5 raw"
run drop32-telnet 0 --drop="$WORK/node7/door32.sys" --line door32,telnet "$(config GAP "$WORK/gap")"
expect drop32-telnet "Line=fd:5 telnet"
run line-wins 0 "$(config GAP "$WORK/gap")" --drop "$WORK/node7/door32.sys" --line connect:127.0.0.1:2300
expect line-wins "Line=connect:127.0.0.1:2300 raw"
QUORV_COM1=fd:9 run env-wins 0 "$(config GAP "$WORK/gap")" --drop "$WORK/node7/door32.sys"
expect env-wins "Line=fd:9 raw"
# The caller's character set is part of the line; a name the door does not know (one a BBS
# writes for its caller) is taken as cp437, never refused, and the sysop is told.
run line-charset 0 "$(config GAP "$WORK/gap")" --drop "$WORK/node7/door32.sys" --line connect:127.0.0.1:7000,utf8
expect line-charset "Line=connect:127.0.0.1:7000 raw utf8"
run line-charset-name 0 "$(config GAP "$WORK/gap")" --drop "$WORK/node7/door32.sys" --line stdio,UTF-8
expect line-charset-name "Line=stdio utf8"
run line-charset-unknown 0 "$(config GAP "$WORK/gap")" --drop "$WORK/node7/door32.sys" --line stdio,cbm-ascii
expect line-charset-unknown "Line=stdio" 'LineWarning=charset "cbm-ascii" is not known; taken as cp437'
grep -q "^LineWarning=" <<<"$(QUORV_COM1=fd:9 "$CHECK" --fields "$(config GAP "$WORK/gap")" --drop "$WORK/node7/door32.sys" </dev/null)" &&
  fail "a line of known words has a LineWarning"

# DORINFOn.DEF for node 3 is read by that name, not DORINFO1.DEF.
printf 'My BBS\nSYSOP\nNAME\nCOM1:\n2400 BAUD,N,8,1\n0\nNODE\nTHREE\nBERGEN\n1\n20\n30\n' \
  >"$WORK/node7/dorinfo3.def"
run dorinfo3 0 "$(config GAP "$WORK/gap")" --drop "$WORK/node7/DORINFO3.DEF"
expect dorinfo3 "UserName=NODE THREE" "ComPort=1" "Line=stdio"

# A drop file saying "local" (COM0:) on a BBS's launch: the caller is still on stdio.
table "$WORK/node7/DOOR.SYS" 38 1=COM0: 2=0 4=7 "10=Pty Caller" 15=10 19=45 20=GR
run local-says 0 "$(config RBBS "$WORK/gap")" --drop "$WORK/node7/DOOR.SYS"
expect local-says "UserName=Pty Caller" "ComPort=1" "BaudRate=38400" "Line=stdio"
# The folder: the configured type reads its file there.
run drop-folder 0 "$(config GAP "$WORK/gap")" --drop "$WORK/node7"
expect drop-folder "UserName=Pty Caller" "DataPath=$WORK/node7/" "Line=stdio"
# The sysop's own launch (no options): the drop file's port is as wired, here not at all.
run sysop 0 "$(config GAP "$WORK/node7")"
expect sysop "ComPort=0" "Line=local"

# A --line naming the DOOR32.SYS handle with another drop file stops at the check.
run door32-without 1 "$(config GAP "$WORK/gap")" --drop "$WORK/node7/DOOR.SYS" --line door32
expect door32-without "Line=error: --line door32: the drop file is not a DOOR32.SYS naming a handle"

# PCBOARD.SYS: 128 bytes; USERS: 400-byte records, the caller's is record 2.
python3 - "$WORK/pcb" <<'PY'
import struct, sys
d = sys.argv[1]
sys_rec = bytearray(b'#' * 128)
sys_rec[10:11] = b'1'
sys_rec[11:12] = b'Y'
sys_rec[18:23] = b'9600 '
sys_rec[23:25] = struct.pack('<h', 2)
sys_rec[84:109] = b'Jane Caller'.ljust(25)
sys_rec[109:111] = struct.pack('<h', 42)
sys_rec[111] = 7
sys_rec[125:126] = b'3'
open(d + '/PCBOARD.SYS', 'wb').write(sys_rec)
def user(city, phone, level):
    r = bytearray(b'#' * 400)
    r[25:49] = city.ljust(24).encode()
    r[61:74] = phone.ljust(13).encode()
    r[107] = level
    return bytes(r)
open(d + '/USERS', 'wb').write(user('Elsewhere', '000', 1) + user('Oslo, NO', '555-0100', 255))
PY
run pcb 0 "$(config PCB "$WORK/pcb")"
expect pcb "UserName=Jane Caller" "UserAlias=Jane Caller" "ComPort=3" "ErrorCorrecting=true" \
  "NodeNumber=7" "BaudRate=9600" "CallerCity=Oslo, NO" "AnsiEnabled=true" "SecurityLevel=255" \
  "MinutesAllowed=42" "CallerPhone=555-0100"

# ---- local logon: the name comes from standard input ------------------------------------

OUT=$(echo "Sysop Here" | "$CHECK" --fields "$(config nonsense "$WORK/nowhere")" /l)
[ $? -eq 0 ] || fail "local logon: exit code"
expect local "UserName=Sysop Here" "FirstName=Sysop" "BaudRate=0" "ComPort=0" \
  "MinutesAllowed=60" "DataPath=$WORK/nowhere"

# ---- where the door would stop ----------------------------------------------------------

BULLET=$'\xFE'
run no-argument 1
expect no-argument "$BULLET ERROR: Config file name not specified on command line!"

run missing-config 1 "$WORK/none.cfg"
expect missing-config "$BULLET ERROR: Unable to open file '$WORK/none.cfg'!"

run bad-type 1 "$(config ' GAP' "$WORK/gap")"
expect bad-type "$BULLET Error in configuration--invalid BBS type ' GAP'!"

crlf "$WORK/badrate.cfg" GAP "$WORK/gap" "Test BBS" "The Sysop" fast
run bad-rate 1 "$WORK/badrate.cfg"
expect bad-rate "$BULLET Error in configuration file '$WORK/badrate.cfg'!"

SHOWN="$WORK/sf/"
run missing-drop-file 1 "$(config GAP "$WORK/sf")"
expect missing-drop-file "$BULLET ERROR: ${SHOWN}DOOR.SYS not found!"

table "$WORK/sf/sfdoors.dat" 24 "2=Jane Caller" 11=sixty
run bad-drop-file 1 "$(config SF "$WORK/sf")"
expect bad-drop-file "$BULLET ERROR reading from file: ${SHOWN}SFDOORS.DAT!"

crlf "$WORK/door32/DOOR32.SYS" 3 -1 38400 "A BBS" 1 "Jane Caller" Janie 10 60 1 4
run door32-unknown-comm-type 1 "$(config DOOR32 "$WORK/door32")"
expect door32-unknown-comm-type "$BULLET ERROR reading from file: $WORK/door32/DOOR32.SYS!"

run bad-irq 1 "$(config GAP "$WORK/gap")" 16
expect bad-irq "$BULLET ERROR: Invalid Nonstandard IRQ!"

# ---- the doctor ---------------------------------------------------------------------------

# doctor NAME EXPECTED_CODE PATTERN ARGS...: quorvcheck without --fields, run from the door's
# start-up folder $WORK/door; its output must hold a line matching PATTERN (grep -E).
doctor() {
  local name=$1 expected=$2 pattern=$3
  shift 3
  OUT=$(cd "$WORK/door" && LANG=C.UTF-8 LC_ALL=C.UTF-8 QUORV_RUN_DIR="$WORK/run" "$CHECK" "$@" </dev/null 2>&1)
  local code=$?
  if [ "$code" -ne "$expected" ]; then
    fail "doctor $name: exit code $code, expected $expected: $OUT"
  elif ! grep -qE -- "$pattern" <<<"$OUT"; then
    fail "doctor $name: no line matching '$pattern' in: $OUT"
  else
    ok "doctor $name"
  fi
}
mkdir -p "$WORK/door"
GOOD="$(config DOOR32 "$WORK/node7")"
# A listener that answers, for a connect: line that can be opened now.
python3 -c '
import socket, sys, time
s = socket.socket(); s.bind(("127.0.0.1", 0)); s.listen(4)
print(s.getsockname()[1], flush=True)
time.sleep(30)' >"$WORK/listener.port" &
listener=$!
wait_until 5 test -s "$WORK/listener.port"
LPORT=$(head -1 "$WORK/listener.port")

# The door32.sys hands down descriptor 5, open only under the BBS: the line is given instead.
ARGS=(--drop "$WORK/node7/door32.sys" --line "connect:127.0.0.1:$LPORT" --log "$WORK/door.log")
doctor good 0 "^All checks passed" "$GOOD" "${ARGS[@]}"
for want in "^✓ configuration $WORK/DOOR32.cfg can be read" \
  "^✓ drop file $WORK/node7/door32.sys \(DOOR32.SYS\) read: caller Joe Caller, node 7, 30 minutes" \
  "^✓ wall $WORK/door/quorv.dat will be made at the first quote" \
  "^✓ line connect:127.0.0.1:$LPORT raw can be opened now" "^✓ terminal: the caller's" \
  "^✓ console: $WORK/run will be made" "^✓ log: .*$WORK/door.log"; do
  grep -qE -- "$want" <<<"$OUT" || fail "doctor good: no line matching '$want' in: $OUT"
done
# Without a UTF-8 locale the marks are words.
OUT=$(cd "$WORK/door" && LANG=C LC_ALL=C QUORV_RUN_DIR="$WORK/run" "$CHECK" "$GOOD" "${ARGS[@]}" </dev/null)
grep -q "^ok   terminal" <<<"$OUT" || fail "doctor in the C locale: $OUT"

ln -s "$WORK/shared.dat" "$WORK/door/quorv.dat"
printf 'a quote\r\n' >"$WORK/shared.dat"
doctor shared-wall 0 "^✓ wall $WORK/door/quorv.dat \(a link to $WORK/shared.dat\) can be read and written" \
  "$GOOD" "${ARGS[@]}"
rm "$WORK/door/quorv.dat"

doctor no-config 1 "^✗ configuration $WORK/door/nosuch.cfg: No such file" nosuch.cfg --drop "$WORK/node7/door32.sys"
doctor no-drop-file 1 "^✗ the door would stop at start: .*not found" "$GOOD" --drop "$WORK/node7/nosuch.sys"
doctor bad-type 1 "^✗ the door would stop at start: .*invalid BBS type" "$(config ' GAP' "$WORK/gap")"
doctor refused-line 1 "^✗ line connect:127.0.0.1:1 raw cannot be opened now" "$GOOD" --drop "$WORK/node7/door32.sys" --line connect:127.0.0.1:1
doctor closed-handle 1 "^✗ line fd:5 raw cannot be opened now: descriptor 5 is not open" "$GOOD" --drop "$WORK/node7/door32.sys"
doctor bad-log 1 "^✗ log: .*$WORK/nowhere/door.log" "$GOOD" --drop "$WORK/node7/door32.sys" --log "$WORK/nowhere/door.log"
mkdir "$WORK/door/quorv.dat"
doctor wall-is-a-folder 1 "^✗ the quote wall $WORK/door/quorv.dat cannot be written" "$GOOD" --drop "$WORK/node7/door32.sys"
grep -q "fix: " <<<"$OUT" || fail "doctor wall-is-a-folder: no fix given: $OUT"
rmdir "$WORK/door/quorv.dat"
mkdir -m 0777 "$WORK/run"
doctor loose-run-folder 1 "^✗ console: $WORK/run: " "$GOOD" --drop "$WORK/node7/door32.sys"
rmdir "$WORK/run"
kill "$listener" 2>/dev/null
wait "$listener" 2>/dev/null

if [ "$failures" -ne 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
echo "quorvcheck: all checks passed"
