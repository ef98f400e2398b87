#!/usr/bin/env bash
# Builds the fuzz targets (clang, libFuzzer, address and undefined-behaviour sanitizers) in
# build-fuzz/ and runs each for SECONDS on a copy of its seed corpus. Inputs that fail are
# saved in tests/fuzz/regressions/<target>/ (replayed by the unit tests from then on).
# Prints one row per target: seconds, executions, coverage, features, findings.
# Exit status: 0 when no target found anything, 1 otherwise, 2 on a usage or build error.
#
#   tests/fuzz/run_fuzzers.sh SECONDS [target...]
set -uo pipefail

fuzz_dir=$(cd "$(dirname "$0")" && pwd)
# Every fuzz_*.cpp here is a target (as the build and the replay test find them too).
all_targets=()
for file in "$fuzz_dir"/fuzz_*.cpp; do
  all_targets+=("$(basename "$file" .cpp)")
done
# Targets that read their input as a file get the longer inputs a file may hold.
file_targets=" fuzz_textfile_config fuzz_installer_load "

if [ $# -lt 1 ] || ! [[ "$1" =~ ^[0-9]+$ ]]; then
  echo "usage: $0 SECONDS [target...]" >&2
  exit 2
fi
seconds=$1
shift
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=("${all_targets[@]}")

src=$(cd "$fuzz_dir/../.." && pwd)
build=${QUORV_FUZZ_BUILD:-$src/build-fuzz}

if ! command -v clang++ >/dev/null 2>&1; then
  echo "clang++ not found" >&2
  exit 2
fi
for t in "${targets[@]}"; do
  [[ " ${all_targets[*]} " == *" $t "* ]] || { echo "unknown target: $t" >&2; exit 2; }
done

mkdir -p "$build"
cmake -S "$src" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQUORV_SANITIZE=ON -DQUORV_FUZZ=ON >"$build/configure.log" 2>&1 ||
  { cat "$build/configure.log" >&2; exit 2; }
nice cmake --build "$build" -j2 --target "${targets[@]}" >"$build/build.log" 2>&1 ||
  { tail -50 "$build/build.log" >&2; exit 2; }

work=$(mktemp -d /tmp/quorv-fuzz-run-XXXXXX)
trap 'rm -rf "$work"' EXIT

# One target's run: its row in $work/$t.row, its findings' count in $work/$t.findings.
run_target() {
  local t=$1
  local corpus="$work/$t-corpus" artifacts="$work/$t-artifacts" log="$work/$t.log"
  mkdir -p "$corpus" "$artifacts" "$fuzz_dir/regressions/$t"
  cp "$fuzz_dir/corpus/$t/"* "$corpus/" 2>/dev/null || true
  local options=(-max_total_time="$seconds" -rss_limit_mb=2048 -timeout=25 -print_final_stats=1
                 -artifact_prefix="$artifacts/")
  [[ "$file_targets" == *" $t "* ]] && options+=(-max_len=65536)
  nice "$build/tests/fuzz/$t" "${options[@]}" "$corpus" >"$log" 2>&1
  local status=$?
  cp "$log" "$build/$t.last.log"

  # Figures: executions and features from the final stats, coverage from the last status line.
  local execs cov ft
  execs=$(grep -E '^stat::number_of_executed_units' "$log" | tail -1 | awk '{print $2}')
  cov=$(grep -oE 'cov: [0-9]+' "$log" | tail -1 | awk '{print $2}')
  ft=$(grep -oE 'ft: [0-9]+' "$log" | tail -1 | awk '{print $2}')
  [ -n "$execs" ] || execs=$(grep -oE '^#[0-9]+' "$log" | tail -1 | tr -d '#')

  local findings=0 f name
  for f in "$artifacts"/*; do
    [ -f "$f" ] || continue
    name=$(basename "$f")
    cp "$f" "$fuzz_dir/regressions/$t/$name"
    echo "finding in $t: tests/fuzz/regressions/$t/$name" >&2
    findings=$((findings + 1))
  done
  if [ "$findings" -eq 0 ] && [ "$status" -ne 0 ]; then
    echo "$t exited with status $status without a saved input; see $build/$t.last.log" >&2
    findings=1
  fi
  echo "$findings" > "$work/$t.findings"
  printf '%-24s %8s %12s %8s %8s %9s\n' "$t" "$seconds" "${execs:-?}" "${cov:-?}" "${ft:-?}" "$findings" > "$work/$t.row"
}

# The targets run side by side, a third of the processors' worth at once (one on a small
# machine), each for its full SECONDS: the brief run costs the time of a few, not of all.
jobs=${QUORV_FUZZ_JOBS:-$(( $(nproc) / 3 ))}
[ "$jobs" -ge 1 ] || jobs=1
running=0
for t in "${targets[@]}"; do
  if [ "$running" -ge "$jobs" ]; then
    wait -n
    running=$((running - 1))
  fi
  run_target "$t" &
  running=$((running + 1))
done
wait

findings_total=0
for t in "${targets[@]}"; do
  if [ -f "$work/$t.findings" ]; then
    findings_total=$((findings_total + $(cat "$work/$t.findings")))
  else
    echo "$t: its run left no result" >&2
    findings_total=$((findings_total + 1))
  fi
done

printf '%-24s %8s %12s %8s %8s %9s\n' target seconds executions coverage features findings
for t in "${targets[@]}"; do cat "$work/$t.row" 2>/dev/null; done
[ "$findings_total" -eq 0 ]
