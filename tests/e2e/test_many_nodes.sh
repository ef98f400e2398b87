#!/usr/bin/env bash
# Fourteen doors on fourteen nodes save to one quorv.dat at the same moment: every quote
# must be in the file afterwards, none lost to another node's save.
#
# Environment: QUORV_BIN, the build directory.
set -u
source "$(dirname "$0")/lib.sh"
# The doors start in the work directory.
DOOR="$(cd "$BIN" && pwd)/app/quorvdoor"
require_programs "$DOOR"
make_work nodes
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT

printf 'GAP\r\n%s\r\nTest BBS\r\nSysop\r\n0\r\n' "$work" > "$work/quorv.cfg"
nodes=14
# Each door gets its name and answer at once, then waits on its own pipe for the quote,
# so all fourteen are typing when the quotes are released together.
for n in $(seq 1 $nodes); do
  mkfifo "$work/keys$n"
  (cd "$work" && QUORV_SCREEN=none exec "$DOOR" quorv.cfg /L < "keys$n" > /dev/null 2>&1) &
  pids+=($!)
done
for n in $(seq 1 $nodes); do
  exec {fd}> "$work/keys$n"
  eval "fd$n=$fd"
  printf 'Caller %s\ny' "$n" >&"$fd"
done
sleep 1
for n in $(seq 1 $nodes); do
  eval "fd=\$fd$n"
  printf 'quote from node %s\n' "$n" >&"$fd"
done
failures=0
for p in "${pids[@]}"; do
  if ! wait "$p"; then echo "FAIL: a door exited non-zero"; failures=$((failures + 1)); fi
done
pids=()
lines=$(grep -c $'\r$' "$work/quorv.dat")
[ "$lines" = 14 ] || { echo "FAIL: quorv.dat has $lines CR LF lines"; failures=$((failures + 1)); }
for n in $(seq 1 $nodes); do
  grep -qx "quote from node $n"$'\r' "$work/quorv.dat" || {
    echo "FAIL: the quote of node $n was lost"
    failures=$((failures + 1))
  }
done
if [ "$failures" -gt 0 ]; then
  od -c "$work/quorv.dat" | head -40
  echo "$failures failures"
  exit 1
fi
echo "ok: all $nodes quotes saved"
