#!/usr/bin/env bash
# Installs the Debian packages that are missing: `deps.sh build` those the programs' build
# needs, `deps.sh test` (the default) those and the test tools too.
set -euo pipefail
set_name="${1:-test}"
build_packages=(g++ cmake ninja-build pkg-config libncurses-dev libinih-dev nlohmann-json3-dev)
# The tests: GoogleTest, the benchmarks' library, the terminal and telnet clients of the
# end-to-end scripts, clang for the fuzz targets, and what the package test uses (dpkg-dev
# computes a package's dependencies, lintian checks the package as Debian would, man-db and
# groff check the manual pages), strace to count a waiting door's system calls, and tzdata for
# the zones the door's own reading of the time zone is checked against; crashmail's crashwrite
# made the FTN packets the packet reader's tests read, and crashmail (the tosser) and binkd
# (the mailer) are the loopback FTN network's boards and hub. The binkd package may start a
# daemon of its own on port 24554; the tests never use it, each runs binkd with its own
# configuration on ports of its own.
test_packages=(libgtest-dev libgmock-dev libbenchmark-dev tmux telnet procps tzdata clang
               dpkg-dev lintian man-db groff-base strace crashmail binkd)
case "$set_name" in
  build) packages=("${build_packages[@]}") ;;
  test) packages=("${build_packages[@]}" "${test_packages[@]}") ;;
  *) echo "usage: $0 [build|test]" >&2; exit 2 ;;
esac

installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }

install() {
  [ $# -gt 0 ] || return 0
  echo "Installing: $*"
  local sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq "$@"
}

missing=()
for p in "${packages[@]}"; do
  installed "$p" || missing+=("$p")
done
# The end-to-end tests' callers are small python3 scripts; any python3 on the PATH will do.
if [ "$set_name" = test ] && ! command -v python3 >/dev/null 2>&1; then missing+=(python3); fi
install "${missing[@]}"

# The fuzzing runtime is packaged per clang release: take the one of the clang installed.
if [ "$set_name" = test ]; then
  major=$(clang -dumpversion | cut -d. -f1)
  installed "libclang-rt-$major-dev" || install "libclang-rt-$major-dev"
fi
