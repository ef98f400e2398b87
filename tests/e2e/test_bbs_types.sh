#!/usr/bin/env bash
# The door on each of the eight BBS types. For each, a drop file naming COM1 at a speed, a
# caller, a security level and a time left, spelt in the letter case a BBS might write it;
# quorvcheck must read the key fields, and the real door, started on it with COM1 listening
# on raw TCP, must show them on the sysop's status line while the caller sits at the question
# (status_call.py: SIGUSR1 screen dump) and end with exit code 0 on "n". With the argument
# "real": real drop files from BBS packages through quorvcheck instead.
#
# Environment: QUORV_BIN, the build directory; QUORV_SHARED, the shared directory holding
# testdata/dropfiles (default: ../shared beside the repository).
set -u

source "$(dirname "$0")/lib.sh"
require_programs "$DOOR" "$CHECK"
require_tools python3
python_interpreter
make_work bbs
trap 'rm -rf "$work"' EXIT

# lines FILE LINE...: the file holds these lines, each ended by CR LF.
lines() {
  local file=$1
  shift
  : > "$file"
  local text
  for text in "$@"; do printf '%s\r\n' "$text" >> "$file"; done
}

# table FILE COUNT N=TEXT...: COUNT CR LF lines, empty but for those set.
table() {
  local file=$1 count=$2
  shift 2
  local -a rows
  local k set
  for ((k = 1; k <= count; k++)); do rows[k]=""; done
  for set in "$@"; do rows[${set%%=*}]=${set#*=}; done
  lines "$file" "${rows[@]:1}"
}

# node TYPE: a node directory with the door's configuration for a BBS of that type.
node() {
  local dir="$work/$1"
  mkdir -p "$dir"
  lines "$dir/quorv.cfg" "$1" "$dir" "Test BBS" "Sam Sysop" 0
  echo "$dir"
}

# check TYPE FIELD=VALUE...: quorvcheck on the node's configuration exits 0 with these lines.
check() {
  local type=$1
  shift
  local out code
  out=$("$CHECK" --fields "$work/$type/quorv.cfg" < /dev/null)
  code=$?
  if [ "$code" != 0 ]; then
    fail "$type: quorvcheck exit code $code: $out"
    return
  fi
  local field missing=0
  for field in "$@"; do
    grep -qxF -- "$field" <<< "$out" || { fail "$type: quorvcheck has no line '$field'"; missing=1; }
  done
  [ "$missing" = 0 ] && ok "$type: quorvcheck reads $*"
}

# visit TYPE NAME SECURITY SPEED MINUTES: the door on the node, seen from the status line.
visit() {
  "$python" "$here/status_call.py" "$work/$1" --name "$2" --security "$3" --speed "$4" --minutes "$5" \
    --what "$1 door" || fail "$1: the door's visit (above)"
}

# ---- real drop files, copied into the node at run time -------------------------------------------
# Run as `test_bbs_types.sh real`: a test of its own, skipped (exit code 77) where the shared
# test data is not beside the repository, as on a fresh clone.

if [ "${1:-}" = real ]; then
  shared="${QUORV_SHARED:-$here/../../../shared}"
  dropfiles="$shared/testdata/dropfiles"
  if [ ! -d "$dropfiles" ]; then
    echo "SKIP: no real drop files: ../shared/testdata/dropfiles is not beside the repository ($dropfiles; QUORV_SHARED names another place)"
    exit 77
  fi
  # real TYPE SOURCE FIELD=VALUE...: a node of TYPE holding a copy of SOURCE.
  real() {
    local type=$1 source=$2
    shift 2
    rm -rf "$work/$type"
    local dir
    dir=$(node "$type")
    cp "$dropfiles/$source" "$dir/" && chmod u+w "$dir/$(basename "$source")"
    check "$type" "$@"
  }
  real WWIV wwiv-dominion/CHAIN.TXT "UserName=MARK S. ATKINSON" "UserAlias=ANTONIN ARTAUD" SecurityLevel=90 \
    BaudRate=2400 MinutesAllowed=37 ComPort=1 AnsiEnabled=true
  real GAP gap-roo/DOOR.SYS "UserName=Frank Boyd" CallerCity=Lsiefj SecurityLevel=9 BaudRate=19200 \
    MinutesAllowed=998 ComPort=4 AnsiEnabled=true
  [ "$failures" = 0 ] && echo "all real drop file checks passed"
  exit $((failures > 0))
fi

# ---- one drop file of each type, as the BBS spells it -------------------------------------------

# DOOR.SYS, written in lower case.
dir=$(node GAP)
table "$dir/door.sys" 38 1=COM1: 2=19200 4=1 "10=Gail Gapper" 11=Oslo 15=110 19=45 20=GR
check GAP "UserName=Gail Gapper" SecurityLevel=110 BaudRate=19200 MinutesAllowed=45 ComPort=1 AnsiEnabled=true
visit GAP "Gail Gapper" 110 19200 45

# DORINFO1.DEF: the name in two parts, the speed followed by the line settings.
dir=$(node RBBS)
lines "$dir/DORINFO1.DEF" "Test BBS" Sam Sysop COM1 "9600 BAUD,N,8,1" 0 Rob Banks Bergen 0 20 30
check RBBS "UserName=Rob Banks" SecurityLevel=20 BaudRate=9600 MinutesAllowed=30 ComPort=1 AnsiEnabled=false
visit RBBS "Rob Banks" 20 9600 30

# CALLINFO.BBS in mixed case: speed code 4 is 19200, the port on line 29.
dir=$(node WC)
table "$dir/Callinfo.Bbs" 35 "1=Wendy Cat" 2=4 3=Cardiff 4=50 5=25 6=COLOR 17=555-0101 29=COM1 \
  "33=Normal Connection" 35=2
check WC "UserName=Wendy Cat" SecurityLevel=50 BaudRate=19200 MinutesAllowed=25 ComPort=1 AnsiEnabled=true \
  NodeNumber=2
visit WC "Wendy Cat" 50 19200 25

# SFDOORS.DAT: the port as a whole number.
dir=$(node SF)
table "$dir/SFDOORS.DAT" 24 1=7 "2=Sam Fire" 5=14400 6=1 7=40 10=TRUE 11=75 21=FALSE 24=1
check SF "UserName=Sam Fire" SecurityLevel=75 BaudRate=14400 MinutesAllowed=40 ComPort=1 AnsiEnabled=true
visit SF "Sam Fire" 75 14400 40

# PCBOARD.SYS and USERS: binary records at fixed offsets; the caller is record 2 of "Users".
dir=$(node PCB)
"$python" - "$dir" << 'EOF' || fail "PCB: could not write the binary drop files"
import struct, sys
directory = sys.argv[1]
board = bytearray(b" " * 128)
board[10:11] = b"1"                              # error-correcting connection
board[11:12] = b"Y"                              # ANSI graphics
board[18:23] = b"2400 "                          # connect speed, space padded
board[23:25] = struct.pack("<h", 2)              # the caller's record in USERS
board[84:109] = b"Pat Board".ljust(25)           # name, space padded
board[109:111] = struct.pack("<h", 50)           # minutes left
board[111] = 3                                   # node
board[125:126] = b"1"                            # COM1
with open(f"{directory}/PCBOARD.SYS", "wb") as f:
    f.write(board)
records = bytearray()
for city, phone, security in ((b"Nowhere", b"000-0000", 10), (b"Leeds", b"555-0102", 90)):
    record = bytearray(b" " * 400)
    record[25:49] = city.ljust(24)
    record[61:74] = phone.ljust(13)
    record[107] = security
    records += record
with open(f"{directory}/Users", "wb") as f:
    f.write(records)
EOF
check PCB "UserName=Pat Board" SecurityLevel=90 BaudRate=2400 MinutesAllowed=50 ComPort=1 AnsiEnabled=true \
  CallerCity=Leeds CallerPhone=555-0102 NodeNumber=3 ErrorCorrecting=true
visit PCB "Pat Board" 90 2400 50

# CHAIN.TXT: the time left in seconds with a fraction, 2700.50 s being 45 minutes.
dir=$(node WWIV)
table "$dir/CHAIN.TXT" 21 1=12 2=WILLY "3=Will Wiv" 11=60 14=1 16=2700.50 20=28800 21=1
check WWIV "UserName=Will Wiv" UserAlias=WILLY SecurityLevel=60 BaudRate=28800 MinutesAllowed=45 ComPort=1 \
  AnsiEnabled=true
visit WWIV "Will Wiv" 60 28800 45

# TRIBBS.SYS without ANSI: the port and the speed on lines 12 and 13.
dir=$(node TRIBBS)
table "$dir/TRIBBS.SYS" 19 1=5 "2=Trish Tribbs" 4=35 6=N 7=20 11=1 12=1 13=57600 16=Y 19=Trish
check TRIBBS "UserName=Trish Tribbs" SecurityLevel=35 BaudRate=57600 MinutesAllowed=20 ComPort=1 \
  AnsiEnabled=false UserAlias=Trish ErrorCorrecting=true
visit TRIBBS "Trish Tribbs" 35 57600 20

# DOOR32.SYS as Synchronet writes it for a native standard-I/O door: lower-case name, LF ends,
# comm type 0 with handle -1 and no rate (a remote caller all the same, taken at 38400).
dir=$(node DOOR32)
printf '%s\n' 0 -1 0 "Synchronet 3.20a" 7 "Dora Thirtytwo" Dora 80 45 1 2 > "$dir/door32.sys"
check DOOR32 "UserName=Dora Thirtytwo" UserAlias=Dora SecurityLevel=80 BaudRate=38400 MinutesAllowed=45 \
  ComPort=1 AnsiEnabled=true NodeNumber=2 Door32CommType=0 Door32Handle=-1
visit DOOR32 "Dora Thirtytwo" 80 38400 45

if [ "$failures" = 0 ]; then
  echo "all BBS type checks passed"
  exit 0
fi
echo "$failures failure(s)"
exit 1
