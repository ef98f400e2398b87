# Sourced by the end-to-end scripts: where the programs are, the tools a script needs, its
# work directory and the fail/ok count.
#
# Environment: QUORV_BIN, the build directory (the programs are app/quorvdoor,
# app/quorvcheck and installer/quorvinst in it).

here="$(cd "$(dirname "${BASH_SOURCE[1]}")" && pwd)"
BIN="${QUORV_BIN:?QUORV_BIN must name the build directory}"
DOOR="$BIN/app/quorvdoor"
CHECK="$BIN/app/quorvcheck"

# require_programs PROGRAM...: each is built, or the script fails at once.
require_programs() {
  local program
  for program in "$@"; do
    [ -x "$program" ] || { echo "FAIL: $program is not built"; exit 1; }
  done
}

# require_tools TOOL...: each is installed (scripts/deps.sh installs them), or the script fails.
require_tools() {
  local tool
  for tool in "$@"; do
    command -v "$tool" > /dev/null || { echo "FAIL: $tool is not installed (scripts/deps.sh installs it)"; exit 1; }
  done
}

# make_work NAME: a fresh work directory in $work; the script removes it in its own trap.
make_work() { work="$(mktemp -d "/tmp/quorvdoor_$1_e2e.XXXXXX")"; }

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
ok() { echo "ok: $*"; }

# wait_until SECONDS COMMAND...: runs COMMAND every tenth of a second until it succeeds;
# fails when SECONDS have passed without.
wait_until() {
  local seconds=$1
  shift
  local i
  for ((i = 0; i < seconds * 10; i++)); do
    "$@" && return 0
    sleep 0.1
  done
  return 1
}

# expect_bytes FILE PRINTF-FORMAT WHAT: the file holds exactly these bytes.
expect_bytes() {
  printf "$2" > "$work/expected"
  if [ ! -f "$1" ]; then
    fail "$3: $1 was not written"
  elif ! cmp -s "$1" "$work/expected"; then
    fail "$3: wrong bytes"
    echo "got:"; od -c "$1" | head -20
    echo "expected:"; od -c "$work/expected" | head -20
  else
    ok "$3"
  fi
}

# The interpreter itself, not a version manager's shim in front of it: it starts many times.
python_interpreter() { python=$(python3 -c 'import sys; print(sys.executable)'); }
