#!/usr/bin/env bash
# Installing: `cmake --install` into a prefix puts the programs in bin/, the manual pages
# (each rendering without warnings) in share/man/man1 and the README and licence in
# share/doc/quorv; `cpack -G DEB` makes a package whose dependencies were computed, and the
# door unpacked from it (dpkg -x, nothing installed on this machine) runs.
set -u

source "$(dirname "$0")/lib.sh"
require_programs "$DOOR"
require_tools cmake cpack dpkg-deb man groff
make_work install
trap 'rm -rf "$work"' EXIT
version=$(sed -n 's/^project(QuorvBoard VERSION \([0-9.]*\) .*/\1/p' "${QUORV_SRC:?QUORV_SRC must name the source tree}/CMakeLists.txt")

# ---- cmake --install ------------------------------------------------------------------------
prefix="$work/prefix"
if ! cmake --install "$BIN" --prefix "$prefix" > "$work/install.log" 2>&1; then
  fail "cmake --install failed"; cat "$work/install.log"
fi
for file in bin/quorvdoor bin/quorvinst bin/quorvcheck bin/quorvsysop share/man/man1/quorvdoor.1 \
  share/man/man1/quorvinst.1 share/man/man1/quorvcheck.1 share/man/man1/quorvsysop.1 share/doc/quorv/README.md \
  share/doc/quorv/LICENSE; do
  [ -s "$prefix/$file" ] || fail "install: no $file"
done
for program in quorvdoor quorvinst quorvcheck quorvsysop; do
  got=$("$prefix/bin/$program" --version 2>&1)
  [ "$got" = "$program $version" ] || fail "install: $program --version printed '$got'"
  page="$prefix/share/man/man1/$program.1"
  [ -s "$page" ] || continue
  warnings=$(groff -man -ww -z "$page" 2>&1)
  [ -z "$warnings" ] || fail "$program.1: groff warns: $warnings"
  rendered=$(LANG=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" 2>"$work/man.err")
  [ -s "$work/man.err" ] && fail "$program.1: man warns: $(cat "$work/man.err")"
  grep -q "^NAME" <<< "$rendered" && grep -q -- "--version" <<< "$rendered" ||
    fail "$program.1: renders without its NAME or --version"
  grep -q "$version" <<< "$rendered" || fail "$program.1: does not carry version $version"
done
[ "$failures" = 0 ] && ok "cmake --install: programs, manual pages, README and licence"

# ---- the Debian package ---------------------------------------------------------------------
if ! (cd "$work" && cpack --config "$BIN/CPackConfig.cmake" -G DEB -B "$work/package" > "$work/cpack.log" 2>&1); then
  fail "cpack failed"; cat "$work/cpack.log"
  exit 1
fi
deb=$(ls "$work"/package/*.deb 2>/dev/null | head -1)
if [ -z "$deb" ]; then
  fail "cpack made no .deb"; cat "$work/cpack.log"
  exit 1
fi
depends=$(dpkg-deb -f "$deb" Depends)
# Computed from the programs' libraries: the C library and ncurses at least.
if grep -q "libc6" <<< "$depends" && grep -q "libncurses" <<< "$depends"; then
  ok "package: computed dependencies '$depends'"
else
  fail "package: dependencies '$depends' lack libc6 or ncurses"
fi
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "package: version $(dpkg-deb -f "$deb" Version)"
[ -n "$(dpkg-deb -f "$deb" Maintainer)" ] || fail "package: no maintainer"
dpkg-deb -x "$deb" "$work/root"
got=$("$work/root/usr/bin/quorvdoor" --version 2>&1)
if [ "$got" = "quorvdoor $version" ]; then
  ok "package: the unpacked door runs: $got"
else
  fail "package: the unpacked door printed '$got'"
fi
for file in usr/share/man/man1/quorvdoor.1 usr/share/doc/quorv/LICENSE usr/bin/quorvinst usr/bin/quorvcheck; do
  [ -s "$work/root/$file" ] || fail "package: no $file"
done

[ "$failures" = 0 ] && exit 0 || exit 1
