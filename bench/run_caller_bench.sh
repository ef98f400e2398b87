#!/usr/bin/env bash
# The caller benchmarks: keystroke-to-echo latency over loopback TCP (keys back to back and
# at a typist's pace) beside a bare loopback echo process, and whole caller sessions from the
# door's spawn to its exit. Prints a table.
# Usage: bench/run_caller_bench.sh [--keys N] [--paced-keys N] [--pace MS] [--sessions N]
#        (build first: scripts/build.sh; QUORV_BIN names another build directory)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
export QUORV_BIN=${QUORV_BIN:-$top/build}
export QUORV_SRC=${QUORV_SRC:-$top}
if [ ! -x "$QUORV_BIN/app/quorvdoor" ]; then
  echo "run_caller_bench: $QUORV_BIN/app/quorvdoor is not built (scripts/build.sh)" >&2
  exit 1
fi
exec python3 "$top/bench/caller_bench.py" "$@"
