#!/usr/bin/env bash
# The door's figures beside their limits on this machine, in one run, as a table with PASS or
# MISS against each goal (bench/figures.py). Builds the benchmark programs first.
# Usage: bench/run_figures.sh [--quick]   (QUORV_BIN: the build directory, default build-bench)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
export QUORV_BIN=${QUORV_BIN:-$top/build-bench}
export QUORV_SRC=${QUORV_SRC:-$top}
cmake -S "$top" -B "$QUORV_BIN" -G Ninja -DQUORV_BENCH=ON -DQUORV_TESTS=OFF > /dev/null
cmake --build "$QUORV_BIN" -j2 --target quorvdoor trivial_start write_throughput echo_server peak_rss > /dev/null
exec python3 "$top/bench/figures.py" "$@"
