#!/usr/bin/env bash
# A fresh clone as a sysop takes it: ./scripts/door.sh builds and starts the demo door (a local
# logon, its keys on standard input: a name, then "n", which ends it), then the README's install
# command (into a prefix of the test's, never /usr/local) and its package command succeed.
# door.sh builds what it and the install need and nothing more (no test program), with as
# many jobs as CMAKE_BUILD_PARALLEL_LEVEL asks.
#
# Environment: QUORV_SRC, the source tree (a git checkout: its HEAD is cloned).
set -u

source "$(dirname "$0")/lib.sh"
require_tools git cmake cpack dpkg-deb
: "${QUORV_SRC:?QUORV_SRC must name the source tree}"
git -C "$QUORV_SRC" rev-parse HEAD > /dev/null 2>&1 || { echo "skip: $QUORV_SRC is not a git checkout"; exit 77; }
make_work fresh_clone
trap 'rm -rf "$work"' EXIT
clone="$work/clone"
git clone -q "$QUORV_SRC" "$clone" || { echo "FAIL: git clone $QUORV_SRC"; exit 1; }
version=$(sed -n 's/^project(QuorvBoard VERSION \([0-9.]*\) .*/\1/p' "$clone/CMakeLists.txt")

# The README's words, so that the test runs what a sysop reads.
install_command="cmake --install build --strip --prefix /usr/local"
package_command="cd build && cpack -G DEB"
for command in "./scripts/door.sh" "$install_command" "$package_command"; do
  grep -qF -- "$command" "$clone/README.md" || fail "README.md no longer says '$command'"
done

# Every cmake call door.sh makes is noted, to see the jobs it asks the build for.
real_cmake=$(command -v cmake)
mkdir -p "$work/bin"
printf '#!/bin/sh\necho "$*" >> "%s/cmake.calls"\nexec "%s" "$@"\n' "$work" "$real_cmake" > "$work/bin/cmake"
chmod +x "$work/bin/cmake"

printf 'Sysop Sam\nn\n' | (cd "$clone" && PATH="$work/bin:$PATH" CMAKE_BUILD_PARALLEL_LEVEL=3 \
  timeout 600 ./scripts/door.sh > "$work/door.log" 2>&1)
rc=$?
if [ "$rc" = 0 ]; then
  ok "door.sh built the programs and the demo door ended after the keys (exit 0)"
else
  fail "door.sh exited $rc"; tail -30 "$work/door.log"
fi
[ -e "$clone/demo/quorv.dat" ] && fail "door.sh: the demo door saved a quote after \"n\""
if grep -q -- '--build .* -j3' "$work/cmake.calls"; then
  ok "door.sh builds with the jobs CMAKE_BUILD_PARALLEL_LEVEL asks"
else
  fail "door.sh did not build with -j3: $(grep -- '--build' "$work/cmake.calls")"
fi
# A first run stays quick: the tests are not built.
built_tests=$(find "$clone/build" -type f \( -name unit_tests -o -name installer_tests \) | head -3)
[ -z "$built_tests" ] || fail "door.sh built test programs: $built_tests"

prefix="$work/prefix"
read -ra install_words <<< "${install_command% /usr/local}"
if (cd "$clone" && "${install_words[@]}" "$prefix" > "$work/install.log" 2>&1); then
  ok "after door.sh: $install_command (into the test's prefix)"
else
  fail "after door.sh: $install_command failed"; tail -20 "$work/install.log"
fi
for file in bin/quorvdoor bin/quorvsysop share/man/man1/quorvdoor.1.gz share/doc/quorv/examples/quorv.cfg; do
  [ -s "$prefix/$file" ] || fail "install: no $file"
done
got=$("$prefix/bin/quorvdoor" --version 2>&1)
[ "$got" = "quorvdoor $version" ] || fail "install: the installed door printed '$got'"

if (cd "$clone" && eval "$package_command" > "$work/cpack.log" 2>&1); then
  deb="$clone/build/quorv_${version}-1_$(dpkg --print-architecture).deb"
  if [ -s "$deb" ] && [ "$(dpkg-deb -f "$deb" Package)" = quorv ]; then
    ok "after door.sh: $package_command made $(basename "$deb")"
  else
    fail "$package_command made no $(basename "$deb"): $(ls "$clone/build"/*.deb 2>/dev/null)"
  fi
else
  fail "after door.sh: $package_command failed"; tail -20 "$work/cpack.log"
fi

[ "$failures" = 0 ] && exit 0 || exit 1
