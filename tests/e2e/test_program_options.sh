#!/usr/bin/env bash
# --help and --version of the four programs, anywhere among the arguments and before
# anything else happens (no port is wired, no screen drawn, no file read); an unknown "--"
# option is an error on stderr with exit code 1; "--" ends the options.
set -u

source "$(dirname "$0")/lib.sh"
INST="$BIN/installer/quorvinst"
SYSOP="$BIN/sysop/quorvsysop"
require_programs "$DOOR" "$CHECK" "$INST" "$SYSOP"
make_work options
trap 'rm -rf "$work"' EXIT
version=$(sed -n 's/^project(QuorvBoard VERSION \([0-9.]*\) .*/\1/p' "${QUORV_SRC:?QUORV_SRC must name the source tree}/CMakeLists.txt")
[ -n "$version" ] || { echo "FAIL: no project version in CMakeLists.txt"; exit 1; }

# run NAME PROGRAM ARG...: the program in an empty directory with a wiring that would wait
# for a caller, were it to get that far; out, err, rc.
run() {
  local name=$1
  shift
  mkdir -p "$work/$name"
  (cd "$work/$name" && QUORV_COM1=listen:127.0.0.1:0 QUORV_SCREEN=none timeout 10 "$@" < /dev/null \
    > "$work/$name.out" 2> "$work/$name.err")
  rc=$?
  out=$(cat "$work/$name.out")
  err=$(cat "$work/$name.err")
}

for program in "$DOOR" "$CHECK" "$INST" "$SYSOP"; do
  p=$(basename "$program")
  cases=("--version" "quorv.cfg /L --version" "--help --bogus" "nosuch.cfg --help")
  for args in "${cases[@]}"; do
    # shellcheck disable=SC2086  # the case's words
    run "$p" "$program" $args
    if [ "$rc" != 0 ] || [ -n "$err" ]; then
      fail "$p $args: exit code $rc, stderr '$err'"
    elif [[ "$args" == *--version* ]] && [ "$out" != "$p $version" ]; then
      fail "$p $args: printed '$out', not '$p $version'"
    elif [[ "$args" == *--help* ]] && ! grep -q "^Usage: $p" <<< "$out"; then
      fail "$p $args: no usage line in '$out'"
    else
      ok "$p $args"
    fi
    [ -z "$(ls -A "$work/$p")" ] || fail "$p $args: left files: $(ls -A "$work/$p")"
  done

  run "$p" "$program" quorv.cfg --dorp x
  if [ "$rc" = 1 ] && [ -z "$out" ] && grep -q "^$p: unknown option '--dorp'" <<< "$err"; then
    ok "$p: an unknown option is refused"
  else
    fail "$p --dorp: exit code $rc, stdout '$out', stderr '$err'"
  fi
done

# The launch options of the door and quorvcheck: a value is required.
for program in "$DOOR" "$CHECK"; do
  p=$(basename "$program")
  for args in "quorv.cfg --drop" "quorv.cfg --line" "--line= quorv.cfg" "quorv.cfg --line stdio --line fd:3"; do
    # shellcheck disable=SC2086
    run "$p" "$program" $args
    if [ "$rc" = 1 ] && [ -z "$out" ] && grep -q "^$p: option '--\(drop\|line\)' \(needs a value\|is given twice\)" <<< "$err"; then
      ok "$p $args: refused"
    else
      fail "$p $args: exit code $rc, stdout '$out', stderr '$err'"
    fi
  done
done

# Every usage text fits an 80-column terminal.
for program in "$DOOR" "$CHECK" "$INST" "$SYSOP"; do
  p=$(basename "$program")
  wide=$("$program" --help | awk 'length > 80')
  [ -z "$wide" ] && ok "$p --help fits 80 columns" || fail "$p --help has lines over 80 columns: $wide"
done

# After "--", "--help" is the door's configuration file name: it tries to open it.
run after "$CHECK" --fields -- --help
if [ "$rc" = 1 ] && grep -q "Unable to open file '--help'" <<< "$out"; then
  ok "quorvcheck: '--' ends the options"
else
  fail "quorvcheck --fields -- --help: exit code $rc, stdout '$out'"
fi

[ "$failures" = 0 ] && exit 0 || exit 1
