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
# start-up folder ($DOOR_DIR if set, else $WORK/door); its output must hold a line matching
# PATTERN (grep -E). With ENDS_WITHIN=SECONDS set, where ending is what is checked, a doctor
# still running then is stopped (exit code 124); with DOCTOR_AS set (words), it runs under it.
doctor() {
  local name=$1 expected=$2 pattern=$3
  shift 3
  local -a bound=() as=()
  [ -n "${ENDS_WITHIN:-}" ] && bound=(timeout "$ENDS_WITHIN")
  [ -n "${DOCTOR_AS:-}" ] && read -ra as <<<"$DOCTOR_AS"
  OUT=$(cd "${DOOR_DIR:-$WORK/door}" && LANG=C.UTF-8 LC_ALL=C.UTF-8 QUORV_RUN_DIR="$WORK/run" "${bound[@]}" "${as[@]}" \
    "$CHECK" "$@" </dev/null 2>&1)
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
# A listener that answers, for a connect: line that can be opened now, as often as asked.
python3 -c '
import socket
s = socket.socket(); s.bind(("127.0.0.1", 0)); s.listen(4)
print(s.getsockname()[1], flush=True)
while True: s.accept()[0].close()' >"$WORK/listener.port" &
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
# Each fault's line and the fix that fits it. Table: NAME|CODE|PATTERN|FIX|ARGS: the output holds
# a line matching PATTERN (grep -E) and FIX whole (grep -F); ARGS are the doctor's words. A port
# the BBS opens for the door, a descriptor it hands down: only its launch has them, and the
# check says it can only pass there.
mkdir -p "$WORK/nodrop"
WORDS="GAP, PCB, SF, RBBS, WC, TRIBBS, WWIV or DOOR32"
BBS_ONLY="(this check can only pass under the BBS)"
UNDER_BBS="have the BBS run quorvcheck in the door's place with the same options and --report FILE (under the BBS its standard output reaches the caller, or nobody), then read FILE"
while IFS='|' read -r name code pattern fix args; do
  eval "set -- $args"
  doctor "$name" "$code" "$pattern" "$@"
  grep -qF -- "$fix" <<<"$OUT" || fail "doctor $name: no '$fix' in: $OUT"
done <<TABLE
no-drop-file|1|^✗ the door would stop at start: ■ ERROR: $WORK/node7/nosuch.sys not found!$|fix: the path came from --drop, not from the configuration: the BBS writes the drop file only when a caller opens the door, so it is not there before. To test now, give --drop a sample: printf '0\n-1\n|"$GOOD" --drop "$WORK/node7/nosuch.sys"
no-drop-in-folder|1|^✗ the door would stop at start: ■ ERROR: $WORK/nodrop/DOOR32.SYS not found!$|fix: the path came from --drop|"$GOOD" --drop "$WORK/nodrop/"
no-drop-configured|1|^✗ the door would stop at start: ■ ERROR: $WORK/nodrop/DOOR.SYS not found!$|fix: the door looks in the folder on the configuration's second line ($WORK/nodrop/): the BBS writes the drop file only|"$(config GAP "$WORK/nodrop")" --log "$WORK/door.log"
bad-type|1|^✗ the door would stop at start: .*invalid BBS type ' GAP'|fix: write the BBS type on the configuration's first line, alone, in any letter case: $WORDS (quorvinst's choice 1)|"$(config ' GAP' "$WORK/gap")"
bad-type-drop-folder|1|^✗ the door would stop at start: .*invalid BBS type 'XYZ'|: $WORDS (|"$(config XYZ "$WORK/gap")" --drop "$WORK/node7"
bad-type-drop-name|0|^! configuration: its BBS type 'xyz' is wrong, and unused here: the drop file's name door32.sys sets the type DOOR32$|fix: write one of $WORDS on its first line (DOOR32 for this drop file): the door reads that type where --drop names a folder or a file whose name tells none|"$(config xyz "$WORK/gap")" "\${ARGS[@]}"
bad-type-summary|0|^All checks passed, 1 warning\.$|!|"$(config xyz "$WORK/gap")" "\${ARGS[@]}"
refused-line|1|^✗ line connect:127.0.0.1:1 raw cannot be opened now: cannot connect to 127.0.0.1:1 \(Connection refused\) \(this check can only pass under the BBS\)$|fix: nothing answers there now. If it is the port the BBS opens for the door (ENiGMA½'s {srvPort}, WWIV's %Z), it is there only while the BBS launches the door; to check it there, $UNDER_BBS. Else start the program that should answer there|"$GOOD" --drop "$WORK/node7/door32.sys" --line connect:127.0.0.1:1 --log "$WORK/door.log"
refused-summary|1|^1 check failed \(it can only pass under the BBS\)\.$|$BBS_ONLY|"$GOOD" --drop "$WORK/node7/door32.sys" --line connect:127.0.0.1:1 --log "$WORK/door.log"
refused-elsewhere|1|^✗ line connect:0.0.0.0:1 raw cannot be opened now: cannot connect to 0.0.0.0:1 \(Connection refused\)$|fix: check the address and port, and that the program that should answer there runs|"$GOOD" --drop "$WORK/node7/door32.sys" --line connect:0.0.0.0:1
srvport|1|^✗ line connect:127.0.0.1:\{srvPort\}: \{srvPort\} is filled in by the BBS, with a port it opens only while it launches the door \(this check can only pass under the BBS\)$|fix: the BBS gives the door the real port; to check it there, $UNDER_BBS|"$GOOD" --drop "$WORK/node7/door32.sys" --line "connect:127.0.0.1:{srvPort}" --log "$WORK/door.log"
wwiv-port|1|^✗ line connect:127.0.0.1:%Z: %Z is filled in by the BBS.*$BBS_ONLY|$UNDER_BBS|"$GOOD" --drop "$WORK/node7/door32.sys" --line "connect:127.0.0.1:%Z"
wwiv-port-and-more|1|^✓ log: |1 check failed (it can only pass under the BBS).|"$GOOD" --drop "$WORK/node7/door32.sys" --line "connect:127.0.0.1:%Z" --log "$WORK/door.log"
closed-handle|1|^✗ line fd:5 raw cannot be opened now: descriptor 5 is not open \(this check can only pass under the BBS\)$|fix: the BBS hands this descriptor down only when it starts the door; to check it there, $UNDER_BBS|"$GOOD" --drop "$WORK/node7/door32.sys"
TABLE
# Out of the table: no warning where the configured type is a right one the name overrides.
doctor other-type-drop-name 0 "^All checks passed\.$" "$(config GAP "$WORK/gap")" "${ARGS[@]}"
# Without a UTF-8 locale a warning's mark is a word too.
OUT=$(cd "$WORK/door" && LANG=C LC_ALL=C QUORV_RUN_DIR="$WORK/run" "$CHECK" "$(config xyz "$WORK/gap")" "${ARGS[@]}" </dev/null)
grep -q "^WARN configuration: its BBS type 'xyz' is wrong" <<<"$OUT" || fail "doctor warning in the C locale: $OUT"
# The sample the missing drop file's fix gives is one the door reads.
doctor no-drop-file 1 "fix: the path came from --drop" "$GOOD" --drop "$WORK/node7/nosuch.sys"
sample=$(grep -o "printf '[^']*' >/tmp/door32.sys" <<<"$OUT")
mkdir -p "$WORK/sample"
eval "${sample%>*}" >"$WORK/sample/door32.sys"
doctor the-sample 0 "^✓ drop file $WORK/sample/door32.sys \(DOOR32.SYS\) read: caller Test Caller, node 1, 60 minutes" \
  "$GOOD" --drop "$WORK/sample/door32.sys" --log "$WORK/door.log"

# --report FILE: the report goes to FILE, nothing to standard output; run by hand so, a check
# only the BBS can pass says what to look at when the BBS ran it.
doctor report 1 "^$" "$GOOD" --drop "$WORK/node7/door32.sys" --log "$WORK/door.log" --report "$WORK/report.txt"
[ -z "$OUT" ] || fail "doctor --report: wrote to standard output: $OUT"
grep -qx "✗ line fd:5 raw cannot be opened now: descriptor 5 is not open $BBS_ONLY" "$WORK/report.txt" &&
  grep -qF "fix: the BBS hands this descriptor down only when it starts the door; if the BBS ran this doctor, it gave nothing there even then" "$WORK/report.txt" &&
  grep -qx "1 check failed (it can only pass under the BBS)." "$WORK/report.txt" ||
  fail "doctor --report: the report: $(cat "$WORK/report.txt")"
# As a BBS runs it: the caller's socket handed down as descriptor 5 and on standard output. The
# report is in the file and the caller is sent nothing.
python3 - "$CHECK" "$GOOD" "$WORK" <<'PY' || fail "doctor under a BBS: $(cat "$WORK/bbs-report.txt" 2>/dev/null)"
import os, socket, subprocess, sys
check, cfg, work = sys.argv[1:]
bbs, caller = socket.socketpair()
handed = caller.fileno() != 5  # descriptor 5, as the drop file names it
if handed:
    os.dup2(caller.fileno(), 5)
env = dict(os.environ, LANG="C.UTF-8", LC_ALL="C.UTF-8", QUORV_RUN_DIR=work + "/run")
code = subprocess.run([check, cfg, "--drop", work + "/node7/door32.sys", "--log", work + "/door.log",
                       "--report", work + "/bbs-report.txt"], cwd=work + "/door", env=env, pass_fds=(5,),
                      stdin=caller, stdout=caller, stderr=caller).returncode
if handed:
    os.close(5)
caller.close()
bbs.settimeout(5)
sent = bbs.recv(4096)
report = open(work + "/bbs-report.txt").read()
ok = code == 0 and sent == b"" and "✓ line fd:5 raw can be opened now\n" in report and "All checks passed.\n" in report
sys.exit(0 if ok else 1)
PY
# A --line wrong in more than its placeholder is refused as any bad wiring is.
err=$("$CHECK" "$GOOD" --drop "$WORK/node7/door32.sys" --line "conect:127.0.0.1:{srvPort}" </dev/null 2>&1)
[ $? -eq 1 ] && grep -qF 'quorvcheck: --line "conect:127.0.0.1:{srvPort}" is not a valid wiring' <<<"$err" ||
  fail "a bad wiring with a placeholder: $err"
"$CHECK" "$GOOD" --report </dev/null >/dev/null 2>&1 && fail "--report without a file: exit code 0"
err=$("$CHECK" "$GOOD" --report "$WORK/nowhere/report.txt" </dev/null 2>&1 >/dev/null)
[ $? -eq 1 ] && grep -qF "quorvcheck: cannot write the report $WORK/nowhere/report.txt: No such file" <<<"$err" ||
  fail "--report into a missing folder: $err"
"$CHECK" --help | grep -qF -- "--report FILE" || fail "--help does not name --report FILE"

# The word filter beside the wall (the shared wall's, links followed): how many words and phrases
# it bars, or that none is used. Table: NAME|CODE|PATTERN|LINES (printf's, "-" for no file,
# "fifo" for a FIFO).
mkdir -p "$WORK/shared"
ln -s "$WORK/shared/quorv.dat" "$WORK/door/quorv.dat"
while IFS='|' read -r name code pattern lines; do
  rm -f "$WORK/shared/quorv.flt"
  case $lines in
  -) ;;
  fifo) mkfifo "$WORK/shared/quorv.flt" ;;
  *) printf "$lines" >"$WORK/shared/quorv.flt" ;;
  esac
  ENDS_WITHIN=20 doctor "filter-$name" "$code" "$pattern" "$GOOD" "${ARGS[@]}"
done <<TABLE
none|0|^✓ word filter: none used \(no $WORK/shared/quorv.flt\): the wall takes every quote$|-
one|0|^✓ word filter $WORK/shared/quorv.flt: 1 word or phrase the wall will not take$|spam\r\n
three|0|^✓ word filter $WORK/shared/quorv.flt: 3 words or phrases the wall will not take$|spam\r\n\r\n  buy now  \r\n\t\r\nlinks\n
empty|0|^✓ word filter $WORK/shared/quorv.flt: holds no words, so none is used$|\r\n  \r\n
fifo|1|^✗ word filter $WORK/shared/quorv.flt cannot be read \(.*\): the door would take every quote|fifo
TABLE
rm -f "$WORK/door/quorv.dat" "$WORK/shared/quorv.flt"

# [InterBBS]: the five settings a packet needs, the two addresses, the area's tag, the two
# folders (there, folders, writable) and what waits in Inbound=. The configuration $IB/quorv.cfg
# has the case's quorv.ini beside it. Table: NAME|CODE|PATTERN|FIX|SETTINGS (printf's format,
# "-" for no quorv.ini; FIX "-" for a passed check). $IB/in holds a flow file naming a packet
# in the tosser's own folder, and two packets laid there.
IB="$WORK/ibbs"
mkdir -p "$IB/in" "$IB/out" "$IB/tosser"
touch "$IB/afile" "$IB/tosser/3b322500.pkt" "$IB/in/00000001.pkt" "$IB/in/5a3e0c11.pkt"
printf '^%s\n' "$IB/tosser/3b322500.pkt" >"$IB/in/00000001.hlo"  # the flow file of point 2:999/2.1
crlf "$IB/quorv.cfg" DOOR32 "$WORK/node7" "Test BBS" "The Sysop" 0
# ib_settings AREA ADDRESS UPLINK OUTBOUND INBOUND: a table's SETTINGS, its line ends as \n.
ib_settings() { printf '[InterBBS]\\nArea = %s\\nAddress = %s\\nUplink = %s\\nPassword = league\\nOutbound = %s\\nInbound = %s\\n' "$@"; }
IB_GOOD=$(ib_settings QUORV_TEST 2:999/2.1 2:999/2 "$IB/out" "$IB/in")
IB_LONG=$(printf 'A%.0s' $(seq 36))
# ib_doctor NAME CODE PATTERN FIX: the doctor on $IB/quorv.cfg with its quorv.ini as it stands.
ib_doctor() {
  doctor "interbbs-$1" "$2" "$3" "$IB/quorv.cfg" "${ARGS[@]}"
  [ "$4" = - ] || grep -qF -- "$4" <<<"$OUT" || fail "doctor interbbs-$1: no '$4' in: $OUT"
}
while IFS='|' read -r name code pattern fix settings; do
  rm -f "$IB/quorv.ini"
  [ "$settings" = - ] || printf "$settings" >"$IB/quorv.ini"
  ib_doctor "$name" "$code" "$pattern" "$fix"
done <<TABLE
good-address|0|^✓ InterBBS Address 2:999/2.1: the door's FTN address$|-|$IB_GOOD
good-uplink|0|^✓ InterBBS Uplink 2:999/2: the tosser's FTN address$|-|$IB_GOOD
good-area|0|^✓ InterBBS Area QUORV_TEST: an echo tag$|-|$IB_GOOD
good-outbound|0|^✓ InterBBS Outbound $IB/out: a folder .*, this doctor's user, may write; 0 packets the tosser has not taken yet$|-|$IB_GOOD
good-inbound|0|^✓ InterBBS Inbound $IB/in: a folder .*, this doctor's user, may write; 3 packets wait there \(1 named by 1 flow file of the door's link and 2 laid in the folder\)$|-|$IB_GOOD
bad-address|1|^✗ InterBBS Address 2:999 \(quorv.ini line 3\) is not an FTN address, so the door sends no quote and takes none$|fix: write the door's address as zone:net/node, with .point for a point|$(ib_settings QUORV_TEST 2:999 2:999/2 "$IB/out" "$IB/in")
bad-address-count|1|^✓ InterBBS Inbound $IB/in: .*; its packets are not counted: the door's address is not set or does not parse$|-|$(ib_settings QUORV_TEST 2:999 2:999/2 "$IB/out" "$IB/in")
bad-uplink|1|^✗ InterBBS Uplink 0:999/2 \(quorv.ini line 4\) is not an FTN address, so the door sends no quote$|fix: write the tosser's address as zone:net/node|$(ib_settings QUORV_TEST 2:999/2.1 0:999/2 "$IB/out" "$IB/in")
bad-area|1|^✗ InterBBS Area \(quorv.ini line 2\) is not a valid echo tag: "FSX DAT" is not an area tag \(letters, digits and _-.! only\)$|fix: write the echo tag the league uses (FSX_DAT for InterBBS Oneliners on fsxNet)|$(ib_settings "FSX DAT" 2:999/2.1 2:999/2 "$IB/out" "$IB/in")
bad-area-is-off|1|^✗ InterBBS is off: \[InterBBS\] \(quorv.ini line 1\) has no Area \(line 2's value refused\), so the door sends no quote to other boards and takes none$|fix: set Area= in [InterBBS] of $IB/quorv.ini|$(ib_settings "FSX DAT" 2:999/2.1 2:999/2 "$IB/out" "$IB/in")
long-area|1|^✗ InterBBS Area \(quorv.ini line 2\) is not a valid echo tag: "$IB_LONG" is longer than an area tag's 35 characters$|at most 35|$(ib_settings "$IB_LONG" 2:999/2.1 2:999/2 "$IB/out" "$IB/in")
missing-folder|1|^✗ InterBBS Outbound $IB/nosuch does not exist: the door leaves each saved quote's packet there, for the board's tosser$|fix: make it, for the door's user: mkdir -p $IB/nosuch && chown |$(ib_settings QUORV_TEST 2:999/2.1 2:999/2 "$IB/nosuch" "$IB/in")
file-for-folder|1|^✗ InterBBS Inbound $IB/afile is a file, not a folder: quorvnet toss and the door at start read the tosser's packets there|fix: name the folder itself in [InterBBS] Inbound=|$(ib_settings QUORV_TEST 2:999/2.1 2:999/2 "$IB/out" "$IB/afile")
missing-settings|1|^✗ InterBBS is off: \[InterBBS\] \(quorv.ini line 1\) has no Uplink, Outbound and Inbound, so the door sends no quote to other boards and takes none$|fix: set Uplink=, Outbound= and Inbound= in [InterBBS] of $IB/quorv.ini (all five|[InterBBS]\nArea = QUORV_TEST\nAddress = 2:999/2.1\n
empty-section|1|^✗ InterBBS is off: \[InterBBS\] \(quorv.ini line 2\) has no Area, Address, Uplink, Outbound and Inbound, so|or remove the section to stay out of InterBBS|[Wall]\n[InterBBS]\nIgnore = Spam BBS\n
no-section|0|^✓ InterBBS: off \(no \[InterBBS\] in $IB/quorv.ini\): the door sends no quote to other boards and takes none$|-|[Wall]\nShowAuthors = yes\n
no-settings-file|0|^✓ InterBBS: off \(no \[InterBBS\] in $IB/quorv.ini\)|-|-
TABLE
grep -q "InterBBS" <<<"$(grep -v '^      \[InterBBS\]' <<<"$OUT" | grep -v '^✓ InterBBS: off')" &&
  fail "doctor interbbs-no-settings-file: more than the one InterBBS line: $OUT"

# Rights, where another user is needed: a folder the door's user may not write (the doctor run
# as that user: uid 4444 under root), and, run as root, a folder the wall's owner may not write,
# which quorvnet run as root works in as that owner. Each fix is then run and lets them in.
printf "$(ib_settings QUORV_TEST 2:999/2.1 2:999/2 "$IB/shut" "$IB/in")" >"$IB/quorv.ini"
mkdir -m 0555 "$IB/shut"
as_other=""
if [ "$(id -u)" = 0 ]; then
  if command -v setpriv >/dev/null; then
    as_other="setpriv --reuid 4444 --regid 4545 --clear-groups"
    chown 4444:4545 "$IB/shut"
    chmod 0755 "$WORK"
  fi
fi
if [ "$(id -u)" = 0 ] && [ -z "$as_other" ]; then
  echo "SKIP: a folder the door's user may not write needs setpriv under root"
else
  DOCTOR_AS=$as_other ib_doctor unwritable 1 "^✗ InterBBS Outbound $IB/shut cannot be written by the door's user: the door leaves each saved quote's packet there, for the board's tosser; it has owner .*, mode 0555; the door's user \(this doctor's\) is " \
    "fix: chmod u+rwx $IB/shut"
  chmod u+rwx "$IB/shut"
  # Run as uid 4444, the doctor also finds the log and the run folder shut to it.
  DOCTOR_AS=$as_other ib_doctor unwritable-fixed "$([ -n "$as_other" ] && echo 1 || echo 0)" "^✓ InterBBS Outbound $IB/shut: a folder " -
fi
chmod 0700 "$WORK"
printf "$IB_GOOD" >"$IB/quorv.ini"
if [ "$(id -u)" != 0 ]; then
  echo "SKIP: a folder the wall's owner may not write, as root's quorvnet would work in it, needs root"
else
  mkdir -m 0755 "$IB/owned" && chown 4444:4545 "$IB/owned"
  DOOR_DIR="$IB/owned" ib_doctor owner-may-not 1 "^✗ InterBBS Inbound $IB/in: a folder root \(uid 0\), this doctor's user, may write, but not the wall's owner, uid 4444, whom quorvnet run as root acts as: it has owner root \(uid 0\), group root \(gid 0\), mode 0755$" \
    "fix: chgrp 4545 $IB/in && chmod g+rwxs $IB/in (the group of the wall's owner)"
  chgrp 4545 "$IB/in" && chmod g+rwxs "$IB/in"
  DOOR_DIR="$IB/owned" ib_doctor owner-may 0 \
    "^✓ InterBBS Inbound $IB/in: a folder root \(uid 0\), this doctor's user, may write, and so may the wall's owner, uid 4444; 3 packets wait there" -
fi

# A wall the door's user cannot write: its owner, group and mode and the door's uid, and the
# chgrp/chmod that lets the door in, which then does. Table: NAME|OWNER|MODE|PATTERN|FIX; a
# MODE of "-" is a wall not yet made in a folder of OWNER (0755).
if [ "$(id -u)" != 0 ] || ! command -v setpriv >/dev/null; then
  echo "SKIP: a wall another user cannot write needs root and setpriv"
else
  as_bbs=(setpriv --reuid 4444 --regid 4545 --clear-groups)
  chmod 0755 "$WORK"
  mkdir -p "$WORK/rights/node"
  cp "$WORK/node7/door32.sys" "$WORK/rights/node/door32.sys"
  chown 4444:4545 "$WORK/rights/node/door32.sys"
  # The doctor as the BBS's user, in the door's folder.
  rights() {
    OUT=$(cd "$WORK/rights/door" && LANG=C.UTF-8 LC_ALL=C.UTF-8 QUORV_RUN_DIR="$WORK/rights/run" "${as_bbs[@]}" \
      "$CHECK" "$GOOD" --drop "$WORK/rights/node/door32.sys" --line stdio --log "$WORK/rights/door.log" </dev/null 2>&1)
  }
  while IFS='|' read -r name owner mode pattern fix; do
    rm -rf "$WORK/rights/door" && mkdir -m 0755 "$WORK/rights/door"
    if [ "$mode" = - ]; then
      chown "$owner" "$WORK/rights/door"
    else
      printf 'a quote\r\n' >"$WORK/rights/door/quorv.dat"
      chown "$owner" "$WORK/rights/door/quorv.dat" && chmod "$mode" "$WORK/rights/door/quorv.dat"
    fi
    rights
    if ! grep -qE -- "$pattern" <<<"$OUT" || ! grep -qxF -- "      fix: $fix" <<<"$OUT"; then
      fail "doctor wall-rights-$name: not '$pattern' and '$fix' in: $OUT"
      continue
    fi
    # The commands as given (the sysop's words around them left out), run as root.
    commands=${fix#as root or its owner: }
    (cd "$WORK" && eval "${commands% (*}") || fail "doctor wall-rights-$name: the fix did not run: $fix"
    rights
    if grep -qE "^✓ wall $WORK/rights/door/quorv.dat (can be read and written|will be made)" <<<"$OUT"; then
      ok "doctor wall-rights-$name"
    else
      fail "doctor wall-rights-$name: the fix did not let the door in: $OUT"
    fi
  done <<TABLE
other-user|0:0|0644|^✗ the quote wall $WORK/rights/door/quorv.dat cannot be written: File access denied; callers are not asked for a quote; it has owner root \(uid 0\), group root \(gid 0\), mode 0644; the door's user \(this doctor's\) is uid 4444$|as root or its owner: chgrp 4545 $WORK/rights/door/quorv.dat && chmod g+rw $WORK/rights/door/quorv.dat (the group of the door's user; run quorvcheck as the BBS's user)
in-group|0:4545|0640|; it has owner root \(uid 0\), group gid 4545, mode 0640; the door's user|chmod g+rw $WORK/rights/door/quorv.dat
own-read-only|4444:4545|0444|; it has owner uid 4444, group gid 4545, mode 0444;|chmod u+rw $WORK/rights/door/quorv.dat
folder|0:0|-|^✗ the quote wall $WORK/rights/door/quorv.dat cannot be written: .*; its folder $WORK/rights/door has owner root \(uid 0\), group root \(gid 0\), mode 0755; the door's user \(this doctor's\) is uid 4444$|as root or its owner: chgrp 4545 $WORK/rights/door && chmod g+rwxs $WORK/rights/door (the group of the door's user; run quorvcheck as the BBS's user)
TABLE
  chmod 0700 "$WORK"
fi
doctor bad-log 1 "^✗ log: .*$WORK/nowhere/door.log" "$GOOD" --drop "$WORK/node7/door32.sys" --log "$WORK/nowhere/door.log"
mkdir "$WORK/door/quorv.dat"
doctor wall-is-a-folder 1 "^✗ the quote wall $WORK/door/quorv.dat cannot be written" "$GOOD" --drop "$WORK/node7/door32.sys"
grep -q "fix: " <<<"$OUT" || fail "doctor wall-is-a-folder: no fix given: $OUT"
rmdir "$WORK/door/quorv.dat"
mkdir -m 0777 "$WORK/run"
doctor loose-run-folder 1 "^✗ console: $WORK/run: " "$GOOD" --drop "$WORK/node7/door32.sys"
rmdir "$WORK/run"

# A file the doctor opens that is not a regular one is refused, never waited on: a FIFO would
# hold an open() or a read until someone writes to it. Table: NAME|PATTERN|ARGS (the drop
# file is looked for by name, so its FIFO stands in a folder of its own).
mkfifo "$WORK/fifo.cfg" "$WORK/fifo.wall" "$WORK/fifo.device"
mkdir "$WORK/fifodrop" && mkfifo "$WORK/fifodrop/door32.sys"
while IFS='|' read -r name pattern args; do
  eval "set -- $args"
  ENDS_WITHIN=20 doctor "$name" 1 "$pattern" "$@"
done <<TABLE
config-fifo|^✗ configuration $WORK/fifo.cfg is a FIFO, not a regular file|"$WORK/fifo.cfg" --drop "$WORK/node7/door32.sys"
config-folder|^✗ configuration $WORK/node7 is a folder, not a regular file|"$WORK/node7" --drop "$WORK/node7/door32.sys"
config-device|^✗ configuration /dev/null is a character device, not a regular file|/dev/null --drop "$WORK/node7/door32.sys"
drop-fifo|^✗ the door would stop at start: .*door32.sys|"$GOOD" --drop "$WORK/fifodrop/door32.sys"
device-fifo|^✗ line device:$WORK/fifo.device raw cannot be opened now|"$GOOD" --drop "$WORK/node7/door32.sys" --line "device:$WORK/fifo.device"
TABLE
ln -s "$WORK/fifo.wall" "$WORK/door/quorv.dat"
ENDS_WITHIN=20 doctor wall-fifo 1 "^✗ the quote wall $WORK/fifo.wall cannot be written" "$GOOD" "${ARGS[@]}"
rm "$WORK/door/quorv.dat"

# Control bytes in what the doctor names (a link's target, a charset name a BBS filled in, a
# run folder) reach the terminal as their glyphs, as the console shows them, never as commands.
ln -s "$WORK/evil"$'\e]0;owned\a'".dat" "$WORK/door/quorv.dat"
EVIL_LINE=$'stdio,\e]0;x\a'
for mode in doctor fields; do
  flag=()
  [ "$mode" = fields ] && flag=(--fields)
  OUT=$(cd "$WORK/door" && LANG=C.UTF-8 LC_ALL=C.UTF-8 QUORV_RUN_DIR="$WORK/run"$'\e[31m' "$CHECK" "${flag[@]}" "$GOOD" \
    --drop "$WORK/node7/door32.sys" --line "$EVIL_LINE" --log "$WORK/door.log" </dev/null)
  # The record's fields are its raw bytes by design; the doctor's own words are checked.
  words=$(grep -v '^[A-Za-z0-9]*=' <<<"$OUT"; grep '^Line' <<<"$OUT")
  if LC_ALL=C grep -q $'[\x01-\x08\x0b-\x1f\x7f]' <<<"$words"; then
    fail "$mode: a control byte reached the terminal: $(od -c <<<"$words" | head -20)"
  else
    ok "$mode: no control bytes"
  fi
done
grep -qxF 'LineWarning=charset "←]0;x•" is not known; taken as cp437' <<<"$OUT" ||
  fail "fields: the charset not shown as its glyphs: $OUT"
doctor wall-target-glyphs 0 "^✓ wall $WORK/door/quorv.dat \(a link to $WORK/evil←\]0;owned•\.dat\) will be made" \
  "$GOOD" --drop "$WORK/node7/door32.sys" --line "$EVIL_LINE" --log "$WORK/door.log"
grep -qF '✓ line stdio (charset "←]0;x•" is not known; taken as cp437)' <<<"$OUT" ||
  fail "doctor: the charset not shown as its glyphs: $OUT"
rm "$WORK/door/quorv.dat"

# Started by hand with a drop file that puts a caller on a line with nothing wired: the door
# ends at once on the lost carrier, and the doctor says so; a local caller (no rate) is at the
# sysop's keyboard. Table: NAME|CODE|PATTERN|TYPE|FILE|PORT|RATE.
mkdir -p "$WORK/hand"
while IFS='|' read -r name code pattern type file port rate; do
  rm -f "$WORK/hand/"*
  if [ "$type" = GAP ]; then
    table "$WORK/hand/$file" 38 "1=$port" "2=$rate" 4=1 "10=Hand Caller" 15=10 19=45 20=GR
  else
    printf 'My BBS\nSYSOP\nNAME\n%s\n%s BAUD,N,8,1\n0\nHAND\nCALLER\nBERGEN\n1\n20\n30\n' "$port" "$rate" \
      >"$WORK/hand/$file"
  fi
  cfg=$(config "$type" "$WORK/hand")
  doctor "hand-$name" "$code" "$pattern" "$cfg" --log "$WORK/door.log"
  [ "$code" -eq 0 ] && continue
  grep -q "fix: start the door as the BBS will" <<<"$OUT" || fail "doctor hand-$name: no fix given: $OUT"
  # The verdict is the door's: the same launch ends at once with that message.
  rm -rf "$WORK/handrun" && mkdir "$WORK/handrun"
  (cd "$WORK/handrun" && QUORV_SCREEN=none QUORV_SCREEN_DUMP="$WORK/handrun/screen.txt" \
    QUORV_LOG="$WORK/handrun/log" QUORV_RUN_DIR="$WORK/run" "$DOOR" "$cfg" </dev/null >/dev/null 2>&1)
  grep -q "Loss of Carrier Detected!  Returning to BBS!" "$WORK/handrun/screen.txt" ||
    fail "door hand-$name: did not end on the lost carrier: $(cat "$WORK/handrun/screen.txt" 2>/dev/null)"
done <<TABLE
com1-unwired|1|^✗ line unwired: the drop file puts a caller at 2400 bps on COM1, and nothing is wired to it; the door would end at once with "Loss of Carrier Detected!  Returning to BBS!"|GAP|DOOR.SYS|COM1:|2400
com0-remote|1|^✗ line local: the drop file puts a caller at 2400 bps on COM0, not a port 1-4; the door would end at once with "Loss of Carrier|RBBS|DORINFO1.DEF|COM0:|2400
com0-local|0|^✓ line local: the caller is at the sysop's keyboard|GAP|DOOR.SYS|COM0:|0
TABLE
OUT=$(cd "$WORK/door" && echo "Sysop Sam" | LANG=C.UTF-8 QUORV_RUN_DIR="$WORK/run" "$CHECK" "$(config GAP "$WORK/hand")" /L)
grep -q "^✓ line local: the caller is at the sysop's keyboard" <<<"$OUT" || fail "doctor /L: $OUT"

# The line is opened with the door's own wait. slow_target SECONDS FILE: a target whose
# accept queue is full, so a connect's SYN goes unanswered until it takes its callers after
# SECONDS; its port is written to FILE, its pid left in $!.
slow_target() {
  python3 -c '
import socket, sys, time
s = socket.socket(); s.bind(("127.0.0.1", 0)); s.listen(0)
port = s.getsockname()[1]
fillers = []
for _ in range(3):
    c = socket.socket(); c.setblocking(False)
    c.connect_ex(("127.0.0.1", port)); fillers.append(c)
time.sleep(0.3)
print(port, flush=True)
time.sleep(float(sys.argv[1]))
s.setblocking(False)
try:
    while True: fillers.append(s.accept()[0])
except BlockingIOError:
    pass
time.sleep(60)' "$1" >"$2" &
}
slow_target 600 "$WORK/stalled.port"
stalled=$!
slow_target 5 "$WORK/slow.port"
slow=$!
wait_until 5 test -s "$WORK/stalled.port" && wait_until 5 test -s "$WORK/slow.port" || fail "the targets did not start"
SPORT=$(head -1 "$WORK/stalled.port")
WPORT=$(head -1 "$WORK/slow.port")
# Each line leaves as it is found: while the doctor waits for the target, what it found before
# is already out, and a signal then loses none of it.
for run in waits signalled; do
  (cd "$WORK/door" && exec env LANG=C.UTF-8 QUORV_RUN_DIR="$WORK/run" "$CHECK" "$GOOD" --drop "$WORK/node7/door32.sys" \
    --line "connect:127.0.0.1:$SPORT" --log "$WORK/door.log" </dev/null >"$WORK/$run.out" 2>&1) &
  eval "${run}_pid=$!"
done
early() { grep -q "^✓ wall" "$1" && ! grep -q "line connect" "$1"; }
for run in waits signalled; do
  wait_until 10 early "$WORK/$run.out" || fail "doctor $run: the first lines not out while it waits: $(cat "$WORK/$run.out")"
done
kill -TERM "$signalled_pid"
wait "$signalled_pid"
code=$?
[ "$code" -eq 143 ] || fail "doctor signalled: exit code $code, expected 143 (SIGTERM)"
for want in "^✓ configuration" "^✓ drop file" "^✓ wall"; do
  grep -q -- "$want" "$WORK/signalled.out" || fail "doctor signalled: '$want' lost: $(cat "$WORK/signalled.out")"
done
# A target answering after 5 s is one the door would reach (it waits 15 s).
doctor slow-target 0 "^✓ line connect:127.0.0.1:$WPORT raw can be opened now" \
  "$GOOD" --drop "$WORK/node7/door32.sys" --line "connect:127.0.0.1:$WPORT" --log "$WORK/door.log"
# One that never answers gets the door's own verdict once the door's wait is over.
wait "$waits_pid"
code=$?
[ "$code" -eq 1 ] || fail "doctor waits: exit code $code, expected 1"
grep -qF "✗ line connect:127.0.0.1:$SPORT raw cannot be opened now: cannot connect to 127.0.0.1:$SPORT (no answer in 15 s)" \
  "$WORK/waits.out" || fail "doctor waits: not the door's verdict: $(cat "$WORK/waits.out")"
kill "$stalled" "$slow" 2>/dev/null
wait "$stalled" "$slow" 2>/dev/null
kill "$listener" 2>/dev/null
wait "$listener" 2>/dev/null

if [ "$failures" -ne 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
echo "quorvcheck: all checks passed"
