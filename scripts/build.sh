#!/usr/bin/env bash
# Builds into build/ (Release with debug info): the targets named, or everything when none is.
#   QUORV_DEPS=build       install only the packages the programs need (default: test, the
#                          test tools too; see scripts/deps.sh)
#   QUORV_CMAKE_OPTIONS    more options for the configure step, such as -DQUORV_WERROR=ON
#   CMAKE_BUILD_PARALLEL_LEVEL  how many jobs the build runs at once (default: one per
#                          processor; fewer on a BBS host whose callers share it)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/deps.sh" "${QUORV_DEPS:-test}"
# shellcheck disable=SC2086  # the options are words
cmake -S "$top" -B "$top/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo ${QUORV_CMAKE_OPTIONS:-} >/dev/null
targets=()
for target in "$@"; do targets+=(--target "$target"); done
cmake --build "$top/build" -j"${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" "${targets[@]}"
