#!/usr/bin/env bash
# Hostile and broken input to the real door, each with a clear outcome and nothing lost:
#  - a caller who floods the line (10 MB, raw TCP) at the question and at the quote prompt,
#    or sends telnet garbage (commands, negotiations of every option, IAC IAC, an endless
#    subnegotiation): the door still answers and ends normally, its memory stays flat and
#    the wall is whole (hostile.py plays these callers);
#  - configuration and drop files that are empty, random bytes, a 100 MB single line, a
#    directory, a FIFO or /dev/zero (and the quote file as either of the last two): the door's own message or the outcome the text-file rules give, exit 0, no
#    quote file, within seconds and small memory; quorvcheck on the same files ends too;
#  - a full disk (a file-size limit) and a read-only directory and wall (immutable) when saving the
#    wall: a runtime I/O error with the DOS error number, the old wall whole, no temp file; a
#    writable wall in a read-only directory is saved in place.
#
# Environment: QUORV_BIN, the build directory. HOSTILE_FLOOD_MB sets the flood (10).
set -u

source "$(dirname "$0")/lib.sh"
require_programs "$DOOR" "$CHECK"
require_tools python3
make_work hostile
cleanup() {
  command -v chattr > /dev/null && chattr -R -i "$work" 2> /dev/null
  rm -rf "$work"
}
trap cleanup EXIT
python_interpreter
caller() { "$python" "$here/caller.py" "$@"; }
hostile() { "$python" "$here/hostile.py" "$@"; }

# Memory a door may use on any input, in kB.
MEMORY_LIMIT_KB=8192
# Every broken-file case must end well within this many seconds.
END_WITHIN=10

# ---- callers who flood the line --------------------------------------------------------------

flood_mb=${HOSTILE_FLOOD_MB:-10}
for scenario in flood-question-no flood-question-yes flood-quote telnet-garbage-question telnet-garbage-quote; do
  node="$work/$scenario"
  caller node "$node" || { fail "could not write node $scenario"; continue; }
  hostile "$scenario" "$node" --megabytes "$flood_mb" || fail "$scenario: the session went wrong (above)"
done

# ---- broken configuration and drop files -----------------------------------------------------

# One 100 MB line with no line end, made here and linked under each name that needs it.
big="$work/one_huge_line"
head -c 100000000 /dev/zero | tr '\0' 'x' > "$big"

# random_bytes SEED COUNT: the same random bytes on every run.
random_bytes() {
  "$python" -c "import random, sys; r = random.Random($1); sys.stdout.buffer.write(bytes(r.randrange(256) for _ in range($2)))"
}

# node_for TYPE NAME: a node directory whose quorv.cfg names BBS type TYPE and itself.
node_for() {
  local dir="$work/$2"
  mkdir -p "$dir"
  printf '%s\r\n%s\r\nTest BBS\r\nSam Sysop\r\n0\r\n' "$1" "$dir" > "$dir/quorv.cfg"
  echo "$dir"
}

# make_broken DIR FILE KIND: FILE in DIR made empty, random, huge, a directory, a FIFO or a
# link to /dev/zero (neither may block the door or feed it for ever).
make_broken() {
  rm -rf "${1:?}/$2"
  case $3 in
    empty) : > "$1/$2" ;;
    random*) random_bytes "${3#random}" 4000 > "$1/$2" ;;
    huge) ln "$big" "$1/$2" ;;
    directory) mkdir "$1/$2" ;;
    fifo) mkfifo "$1/$2" ;;
    zero) ln -s /dev/zero "$1/$2" ;;
  esac
}

# check_run DIR WHAT PROGRAM EXPECT: runs the door (or quorvcheck) on DIR with no caller and
# stdin at /dev/null (the keyboard has ended); checks that it ends in time, in little memory,
# with the exit code allowed, and for the door that it wrote no quote file. EXPECT is a
# pattern the screen dump (door) or output (quorvcheck) must match, or "" for any outcome.
# Prints the outcome line so the run documents what each input does.
sampled=""  # the programs with a run whose memory was sampled
check_run() {
  local dir=$1 what=$2 program=$3 expect=$4 result code seconds peak shown
  result=$(hostile run "$dir" --program "$program" --timeout "$END_WITHIN")
  code=$(sed -n 's/.*code=\([^ ]*\).*/\1/p' <<< "$result")
  seconds=$(sed -n 's/.*seconds=\([^ ]*\).*/\1/p' <<< "$result")
  peak=$(sed -n 's/.*peak_kb=\([^ ]*\).*/\1/p' <<< "$result")
  if [ "$program" = door ]; then
    # The screen's rows joined (a long message wraps) with runs of blanks as one.
    shown=$(tr -d '\n' < "$dir/screen.txt" 2> /dev/null | sed 's/  */ /g')
  else
    shown=$(tr -d '\r' < "$dir/stdout" | head -1)
  fi
  local outcome
  outcome=$(grep -a -o -E '■ .{0,80}|Sorry, your time has expired!|Loss of Carrier Detected!' <<< "$shown" | head -1)
  echo "   ($what: $program exit $code after ${seconds} s, VmHWM ${peak} kB: ${outcome:-${shown:0:80}})"
  if [ "$code" = timeout ]; then
    fail "$what: $program was still running after $END_WITHIN s"
    return
  fi
  if [ "$program" = door ]; then
    [ "$code" = 0 ] && ok "$what: the door ends by itself with exit 0" || fail "$what: the door's exit code is $code"
    [ -e "$dir/quorv.dat" ] && fail "$what: the door created quorv.dat" || ok "$what: nothing was written"
  else
    case $code in 0 | 1) ok "$what: quorvcheck ends with exit $code" ;; *) fail "$what: quorvcheck's exit code is $code" ;; esac
  fi
  if [ "$peak" = None ]; then
    # Under load a run of a few milliseconds can end between two samples: nothing to judge
    # (at least one run of each program must be sampled, checked at the end).
    echo "   ($what: $program ended before its memory could be sampled)"
  elif [ -n "$peak" ] && [ "$peak" -lt "$MEMORY_LIMIT_KB" ]; then
    sampled="$sampled $program"
    ok "$what: $program's memory stays under $MEMORY_LIMIT_KB kB"
  else
    fail "$what: $program's peak memory is ${peak} kB"
  fi
  if [ -n "$expect" ]; then
    if grep -a -q -E "$expect" <<< "$shown"; then ok "$what: $program says /$expect/"; else fail "$what: expected /$expect/, got '${outcome:-$shown}'"; fi
  fi
}

# The configuration file itself. Every broken form is the door's own message.
for kind in empty random1 random2 huge directory fifo zero; do
  dir=$(node_for GAP "config_$kind")
  make_broken "$dir" DOOR.SYS empty
  make_broken "$dir" quorv.cfg "$kind"
  case $kind in
    directory | fifo | zero) expect="■ ERROR: Unable to open file 'quorv.cfg'!" ;;
    huge) expect="■ Error in configuration--invalid BBS type 'X{40}" ;;  # the first 255 bytes, upper case
    *) expect="■ Error in configuration" ;;
  esac
  check_run "$dir" "configuration $kind" door "$expect"
  check_run "$dir" "configuration $kind" check ""
done

# Drop files of three families. By the text-file rules an empty or huge file reads as all
# fields empty or 0 (reading past the end is no error): a caller on no port, with 0 minutes
# left, so the door shows the wall and ends on the time limit at once (a CALLINFO.BBS caller
# is remote with no carrier, so the door ends on the lost carrier). A directory, a FIFO or a
# device is there but not a file the door can read and write, and the message says so. Random bytes end in the reader's own message or in one of those ends; any of them
# is fine as long as the door ends by itself, exit 0, having written nothing.
ends='Sorry, your time has expired!|Loss of Carrier Detected!'
for family in GAP:DOOR.SYS RBBS:DORINFO1.DEF WC:CALLINFO.BBS; do
  type=${family%%:*} file=${family#*:}
  for kind in empty random1 random2 random3 huge directory fifo zero; do
    dir=$(node_for "$type" "drop_${type}_$kind")
    make_broken "$dir" "$file" "$kind"
    case $kind in
      directory | fifo | zero) expect="■ ERROR opening file: +.*$file" ;;
      random*) expect="■ ERROR|$ends" ;;
      *) expect="$ends" ;;
    esac
    check_run "$dir" "$file $kind" door "$expect"
    check_run "$dir" "$file $kind" check ""
  done
done
rm -f "$big"

# The quote file as a FIFO or a link to /dev/zero: no wall to show (as with none), and, since
# no quote could be saved there, the door says so in place of the question instead of
# blocking or reading for ever; a local caller's key ends it.
for kind in fifo zero; do
  dir=$(node_for GAP "wall_$kind")
  make_broken "$dir" DOOR.SYS empty
  make_broken "$dir" quorv.dat "$kind"
  result=$(hostile run "$dir" --program door --timeout "$END_WITHIN" --local --keys 'Sam Sysop\nn')
  code=$(sed -n 's/.*code=\([^ ]*\).*/\1/p' <<< "$result")
  echo "   (quorv.dat $kind: $result)"
  [ "$code" = 0 ] && ok "quorv.dat $kind: the door ends by itself with exit 0" || fail "quorv.dat $kind: the door's exit code is $code"
  grep -a -q "The wall takes no new quotes just now" "$dir/screen.txt" && ok "quorv.dat $kind: the door told the caller, not asked" \
    || fail "quorv.dat $kind: the door never reached the wall's end"
done

# ---- saving the wall when the disk says no ---------------------------------------------------

# save_fails WHAT DIR CODE [limit]: a local caller says yes and types a quote; the save must
# fail with runtime error CODE, leave the old wall whole and no temp file beside it.
save_fails() {
  local what=$1 dir=$2 code=$3 limit=${4:-unlimited} rc
  (
    cd "$dir" || exit 99
    trap '' XFSZ  # an ignored signal stays ignored in the door: the write fails with EFBIG
    ulimit -f "$limit"
    printf 'Sam Sysop\nyhello world\n' | QUORV_SCREEN=none QUORV_SCREEN_DUMP="$work/$what.screen" \
      timeout "$END_WITHIN" "$DOOR" quorv.cfg /L > "$work/$what.out" 2> "$work/$what.err"
  )
  rc=$?
  [ "$rc" = "$code" ] && ok "$what: the door ends with runtime error $code" \
    || fail "$what: exit code $rc, expected $code (stderr: $(cat "$work/$what.err"))"
  grep -q "^Runtime error $code: " "$work/$what.err" && ok "$what: stderr names the error" \
    || fail "$what: stderr is '$(cat "$work/$what.err")'"
  cmp -s "$dir/quorv.dat" "$work/wall.before" && ok "$what: the old quorv.dat is whole" || fail "$what: quorv.dat changed"
  local left
  left=$(find "$dir" -name 'quorv.dat?*' | wc -l)
  [ "$left" = 0 ] && ok "$what: no temp file is left behind" || fail "$what: $left temp file(s) left: $(ls "$dir")"
}

# 14 lines of 100 characters: the new wall (the same size) is over the 1 KB limit.
for k in $(seq 14); do printf '%0100d\r\n' "$k"; done > "$work/wall.before"

dir=$(node_for GAP full_disk)
cp "$work/wall.before" "$dir/quorv.dat"
save_fails "full disk" "$dir" 101 1

dir=$(node_for GAP read_only)
cp "$work/wall.before" "$dir/quorv.dat"
# Root writes through permissions; an immutable directory stops even root.
if command -v chattr > /dev/null && chattr +i "$dir" 2> /dev/null; then
  if touch "$dir/probe" 2> /dev/null; then
    rm -f "$dir/probe"
    chattr -i "$dir"
    echo "SKIP: read-only directory: the immutable flag does not stop writes on this filesystem"
  else
    # The wall itself can still be written: the save rewrites it in place.
    (cd "$dir" && printf 'Sam Sysop\nyhello world\n' | QUORV_SCREEN=none timeout "$END_WITHIN" "$DOOR" quorv.cfg /L \
      > "$work/in-place.out" 2>&1) && ok "read-only directory: a writable wall is saved in place" \
      || fail "read-only directory, writable wall: $(cat "$work/in-place.out")"
    { tail -n 13 "$work/wall.before"; printf 'hello world\r\n'; } > "$work/wall.in-place"
    cmp -s "$dir/quorv.dat" "$work/wall.in-place" || fail "read-only directory: the wall saved in place is wrong"
    # With the wall immutable too, the door finds it at start: the caller is not asked for a
    # quote that would be lost, and the wall stays as it was.
    cp "$work/wall.before" "$dir/quorv.dat"
    if chattr +i "$dir/quorv.dat" 2> /dev/null; then
      (cd "$dir" && printf 'Sam Sysop\nyhello world\n' | QUORV_SCREEN=none QUORV_SCREEN_DUMP="$work/immutable.screen" \
        timeout "$END_WITHIN" "$DOOR" quorv.cfg /L > /dev/null 2>&1)
      rc=$?
      [ "$rc" = 0 ] && ok "read-only wall: the door ends normally" || fail "read-only wall: exit code $rc"
      grep -a -q "The wall takes no new quotes just now" "$work/immutable.screen" \
        && ! grep -a -q "word of wisdom" "$work/immutable.screen" \
        && ok "read-only wall: the caller is told, not asked" || fail "read-only wall: $(cat "$work/immutable.screen")"
      cmp -s "$dir/quorv.dat" "$work/wall.before" && ok "read-only wall: unchanged" || fail "read-only wall: changed"
      chattr -i "$dir/quorv.dat"
    fi
    chattr -i "$dir"
  fi
else
  echo "SKIP: read-only directory: chattr +i is not available here (no such tool, or not permitted)"
fi

for program in door check; do
  case " $sampled " in
    *" $program "*) ;;
    *) fail "no run of $program had its memory sampled (the sampler is broken)" ;;
  esac
done

if [ "$failures" = 0 ]; then
  echo "all hostile input checks passed"
  exit 0
fi
echo "$failures failure(s)"
exit 1
