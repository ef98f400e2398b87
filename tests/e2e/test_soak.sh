#!/usr/bin/env bash
# Sessions one after another, each a real door serving a caller over TCP who answers "y" and
# leaves a quote or answers "n" (soak.py): every session ends with exit 0, the wall stays 14
# lines, the door's descriptors and peak memory at the question do not grow from the first
# session to the last, and nothing is left running. QUORV_SOAK_SESSIONS sets the count (200
# here; tests/e2e/soak_full.sh runs 1000).
#
# Environment: QUORV_BIN, the build directory (the program is app/quorvdoor in it).
set -u

source "$(dirname "$0")/lib.sh"
require_programs "$DOOR"
require_tools python3
make_work soak
trap 'rm -rf "$work"' EXIT

python_interpreter
"$python" "$here/caller.py" node "$work/node" || { echo "FAIL: could not write the node"; exit 1; }
if "$python" "$here/soak.py" "$work/node" --sessions "${QUORV_SOAK_SESSIONS:-200}"; then
  echo "all soak checks passed"
  exit 0
fi
echo "soak failed (above)"
exit 1
