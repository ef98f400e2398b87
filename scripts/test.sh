#!/usr/bin/env bash
# Builds everything and runs every test: unit and end-to-end tests on the normal build, then
# the unit tests again under the address and undefined-behaviour sanitizers. Every stage
# runs even when an earlier one failed; the summary at the end names each stage's result,
# and the exit code is non-zero when any failed.
#
# Tests that need the real drop files in ../shared/testdata (beside the repository) are
# skipped where that folder is absent, as on a fresh clone. With CI=true they must run:
# a missing folder is then a failure.
#   QUORV_CLANG=1 (set by CI): also build the programs with clang++ in build-clang.
#   CMAKE_BUILD_PARALLEL_LEVEL: how many build jobs and tests run at once (default: one per
#   processor).
set -uo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
log=$(mktemp /tmp/quorv_test.XXXXXX)
trap 'rm -f "$log"' EXIT
results=()
failed=0

# stage NAME COMMAND...: runs the command, notes whether it passed.
stage() {
  local name=$1
  shift
  echo "==== $name"
  if "$@"; then
    results+=("ok      $name")
  else
    results+=("FAILED  $name")
    failed=1
  fi
}

shared="${QUORV_SHARED:-$top/../shared}"
if [ "${CI:-}" = true ] && [ ! -d "$shared/testdata" ]; then
  results+=("FAILED  CI needs the real drop files: $shared/testdata is missing")
  failed=1
fi

# Warnings are errors, except where ./scripts/door.sh already built build/ without that:
# changing the flag would rebuild everything, so its build is reused as it is (set
# QUORV_WERROR=1 to insist). CI starts from a fresh clone, where they are always errors.
werror=ON
if [ -z "${QUORV_WERROR:-}" ] && [ "${CI:-}" != true ] &&
  grep -q '^QUORV_WERROR:BOOL=OFF' "$top/build/CMakeCache.txt" 2>/dev/null; then
  werror=OFF
  results+=("note    warnings were not errors: build/ from ./scripts/door.sh was reused (QUORV_WERROR=1 makes them errors)")
fi
build_all() { QUORV_CMAKE_OPTIONS="-DQUORV_WERROR=$werror" "$top/scripts/build.sh"; }
run_tests() {
  ctest --test-dir "$top/build" --output-on-failure --no-tests=error -j"$jobs" 2>&1 | tee "$log"
}
sanitized() {
  cmake -S "$top" -B "$top/build-asan" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQUORV_SANITIZE=ON -DQUORV_WERROR=ON \
    >/dev/null &&
    cmake --build "$top/build-asan" -j"$jobs" --target unit_tests installer_tests &&
    ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 LSAN_OPTIONS=suppressions=$top/tests/lsan.supp \
      ctest --test-dir "$top/build-asan" --output-on-failure --no-tests=error -j"$jobs" -L unit
}
clang_programs() {
  cmake -S "$top" -B "$top/build-clang" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_COMPILER=clang++ -DQUORV_TESTS=OFF -DQUORV_WERROR=ON >/dev/null &&
    cmake --build "$top/build-clang" -j"$jobs" --target quorvdoor quorvinst quorvcheck quorvsysop quorvnet
}

stage "build (g++$([ $werror = ON ] && echo ", warnings are errors"))" build_all
stage "unit and end-to-end tests" run_tests
stage "unit tests under the sanitizers" sanitized
if [ "${QUORV_CLANG:-}" = 1 ]; then stage "programs built with clang++" clang_programs; fi

echo "==== summary"
printf '%s\n' "${results[@]}"
# Each skipped test, named where it ends (ctest names them again in its closing list).
skipped=$(grep -E '^ *[0-9]+/[0-9]+ Test +#[0-9]+: .*\*\*\*Skipped' "$log" | sed -E 's/.*Test +#[0-9]+: ([^ ]+).*/\1/')
if [ -n "$skipped" ]; then
  total=$(wc -l <<< "$skipped")
  echo "skipped: $total tests"
  need_shared=$(grep -cE '^(RealDropFiles\.|e2e\.real_dropfiles$)' <<< "$skipped" || true)
  if [ "$need_shared" -gt 0 ]; then
    echo "  $need_shared need the real drop files in ../shared/testdata, which is not beside the repository ($shared)"
  fi
  others=$(grep -vE '^(RealDropFiles\.|e2e\.real_dropfiles$)' <<< "$skipped" | tr '\n' ' ' || true)
  [ -z "$others" ] || echo "  $((total - need_shared)) for other reasons (ctest --test-dir build -R NAME -V says why): $others"
fi
exit "$failed"
