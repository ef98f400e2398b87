#!/usr/bin/env bash
# Every fuzz target for a few seconds from its seeds (clang, libFuzzer and the sanitizers):
# fails when any finds an input that breaks its checks, and leaves that input in
# tests/fuzz/regressions/. Skipped only when there is no clang++.
set -u

SRC="${QUORV_SRC:-$(cd "$(dirname "$0")/../.." && pwd)}"
if ! command -v clang++ >/dev/null 2>&1; then
  echo "SKIP: clang++ not found; the fuzz targets need clang and libFuzzer"
  exit 77  # ctest's skipped
fi
if ! bash "$SRC/tests/fuzz/run_fuzzers.sh" 15; then
  echo "FAIL: a fuzz target found an input that breaks its checks (or did not build)"
  exit 1
fi
echo "PASS: every fuzz target ran 15 seconds without a finding"
