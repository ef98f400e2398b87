#!/usr/bin/env bash
# The ends of a remote call that are not the caller's choice: the caller hangs up (while
# typing a quote, or at the question), the BBS hangs up (SIGHUP) or stops the door (SIGTERM),
# and the BBS hands the door its own connection (fd:N) and takes it back afterwards.
# caller.py plays the caller and the BBS and checks the line and the exit; this script checks
# that the quote file is untouched by every end before the save.
#
# Environment: QUORV_BIN, the build directory (the program is app/quorvdoor in it).
set -u

source "$(dirname "$0")/lib.sh"
require_programs "$DOOR"
require_tools python3
make_work hangup
trap 'rm -rf "$work"' EXIT
python_interpreter
caller() { "$python" "$here/caller.py" "$@"; }

new_node() {
  caller node "$work/$1" || { echo "FAIL: could not write node $1"; exit 1; }
  echo "$work/$1"
}

# with_wall DIR: a full quote file, and a copy of it to compare with afterwards.
with_wall() {
  : > "$1/quorv.dat"
  for k in $(seq 14); do printf 'old quote %d\r\n' "$k" >> "$1/quorv.dat"; done
  cp "$1/quorv.dat" "$1/quorv.dat.before"
}

# expect_wall_kept DIR WHAT: the quote file is as it was (or still absent).
expect_wall_kept() {
  if [ -e "$1/quorv.dat.before" ]; then
    if cmp -s "$1/quorv.dat" "$1/quorv.dat.before"; then ok "$2: quorv.dat is unchanged"; else fail "$2: quorv.dat changed"; fi
  elif [ -e "$1/quorv.dat" ]; then
    fail "$2: quorv.dat was created"
  else
    ok "$2: no quorv.dat was created"
  fi
}

# run SCENARIO no_wall|with_wall WHAT: a node for the scenario, played, then the file checked.
run() {
  local node
  node=$(new_node "$1_$2")
  [ "$2" = with_wall ] && with_wall "$node"
  caller "$1" "$node" --what "$3" || fail "$3: the session went wrong (above)"
  expect_wall_kept "$node" "$3"
}

run hangup-typing no_wall "caller hangs up while typing, no quote file"
run hangup-typing with_wall "caller hangs up while typing, a full quote file"
run hangup-question with_wall "caller hangs up at the question"
run sighup with_wall "BBS hangs up (SIGHUP) while the caller types"
run sigterm with_wall "SIGTERM at the question"

# fd:N: the session is whole, and the BBS's copy of the connection outlives the door.
node=$(new_node inherited)
caller inherited-socket "$node" --what "inherited socket" --type 'passed down' \
  || fail "inherited socket: the session went wrong (above)"
printf "$(printf '\\r\\n%.0s' $(seq 13))passed down\\r\\n" > "$work/expected"
if cmp -s "$node/quorv.dat" "$work/expected"; then
  ok "inherited socket: quorv.dat holds 13 empty lines and the quote"
else
  fail "inherited socket: quorv.dat is wrong"; od -c "$node/quorv.dat" 2>&1 | tail -5
fi

if [ "$failures" = 0 ]; then
  echo "all hang-up checks passed"
  exit 0
fi
echo "$failures failure(s)"
exit 1
