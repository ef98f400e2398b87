#!/usr/bin/env bash
# Builds the door and starts it for a local logon on this terminal. With arguments, they are
# passed to the door as they are (quorvdoor CONFIG [/L | IRQ]); without, a demo directory is
# made under ./demo with a configuration and the door is started there with /L.
# Only the programs and the compressed manual pages and changelog that `cmake --install` and
# `cpack` take are built (not the tests or benchmarks), and only their packages installed.
# CMAKE_BUILD_PARALLEL_LEVEL sets how many jobs the build runs at once (default: one per
# processor).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
QUORV_DEPS=build "$top/scripts/build.sh" quorvdoor quorvinst quorvcheck quorvsysop quorvnet compressed_docs
if [ $# -gt 0 ]; then
  exec "$top/build/app/quorvdoor" "$@"
fi
mkdir -p "$top/demo"
cd "$top/demo"
[ -f quorv.cfg ] || printf 'GAP\r\n%s\r\nDemo BBS\r\nThe Sysop\r\n0\r\n' "$top/demo" > quorv.cfg
exec "$top/build/app/quorvdoor" quorv.cfg /L
