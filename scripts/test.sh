#!/usr/bin/env bash
# Builds everything and runs every test: unit and end-to-end tests on the normal build, then
# the unit tests again under the address and undefined-behaviour sanitizers.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/build.sh"
jobs=$(nproc)
ctest --test-dir "$top/build" --output-on-failure -j"$jobs"
cmake -S "$top" -B "$top/build-asan" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQUORV_SANITIZE=ON >/dev/null
cmake --build "$top/build-asan" -j"$jobs" --target unit_tests installer_tests
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir "$top/build-asan" --output-on-failure -j"$jobs" -L unit
