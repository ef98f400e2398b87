#!/usr/bin/env bash
# Installing: `cmake --install` into a prefix puts the programs in bin/, the compressed manual
# pages (each rendering without warnings) in share/man/man1 and the README, the copyright
# and the changelog in share/doc/quorv; `cpack -G DEB` makes a package whose dependencies
# were computed, that Debian's lintian passes without an error or a warning, and whose door
# unpacked (dpkg -x, nothing installed on this machine) runs.
set -u

source "$(dirname "$0")/lib.sh"
require_programs "$DOOR"
require_tools cmake cpack dpkg-deb man groff lintian
make_work install
trap 'rm -rf "$work"' EXIT
version=$(sed -n 's/^project(QuorvBoard VERSION \([0-9.]*\) .*/\1/p' "${QUORV_SRC:?QUORV_SRC must name the source tree}/CMakeLists.txt")

# ---- cmake --install ------------------------------------------------------------------------
prefix="$work/prefix"
if ! cmake --install "$BIN" --prefix "$prefix" > "$work/install.log" 2>&1; then
  fail "cmake --install failed"; cat "$work/install.log"
fi
for file in bin/quorvdoor bin/quorvinst bin/quorvcheck bin/quorvsysop share/man/man1/quorvdoor.1.gz \
  share/man/man1/quorvinst.1.gz share/man/man1/quorvcheck.1.gz share/man/man1/quorvsysop.1.gz \
  share/doc/quorv/README.md share/doc/quorv/copyright share/doc/quorv/changelog.Debian.gz; do
  [ -s "$prefix/$file" ] || fail "install: no $file"
done
for program in quorvdoor quorvinst quorvcheck quorvsysop; do
  got=$("$prefix/bin/$program" --version 2>&1)
  [ "$got" = "$program $version" ] || fail "install: $program --version printed '$got'"
  page="$prefix/share/man/man1/$program.1.gz"
  [ -s "$page" ] || continue
  warnings=$(gzip -dc "$page" | groff -man -ww -z 2>&1)
  [ -z "$warnings" ] || fail "$program.1: groff warns: $warnings"
  rendered=$(LANG=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" 2>"$work/man.err")
  [ -s "$work/man.err" ] && fail "$program.1: man warns: $(cat "$work/man.err")"
  grep -q "^NAME" <<< "$rendered" && grep -q -- "--version" <<< "$rendered" ||
    fail "$program.1: renders without its NAME or --version"
  grep -q "$version" <<< "$rendered" || fail "$program.1: does not carry version $version"
done
[ "$failures" = 0 ] && ok "cmake --install: programs, manual pages, README, copyright and changelog"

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
# A Debian revision after the version: the package is not native to Debian.
[[ "$(dpkg-deb -f "$deb" Version)" == "$version"-[0-9]* ]] || fail "package: version $(dpkg-deb -f "$deb" Version)"
[[ "$(dpkg-deb -f "$deb" Maintainer)" == *\ \<*@*\> ]] || fail "package: maintainer '$(dpkg-deb -f "$deb" Maintainer)' has no address"
# Every tag, down to the informational ones, is listed; only errors and warnings fail.
lintian --tag-display-limit 0 -I "$deb" > "$work/lintian.txt" 2>&1
if grep -q '^[EW]: ' "$work/lintian.txt"; then
  fail "package: lintian reports errors or warnings:"; grep '^[EW]: ' "$work/lintian.txt"
else
  ok "package: lintian reports no error and no warning"
fi
# The hardening a Debian program has: read-only relocations bound at start, checked buffer
# functions, position-independent code (the tags above cover them; say it once plainly).
grep -q 'hardening-\|binary-has-unneeded-section' "$work/lintian.txt" &&
  fail "package: not hardened: $(grep 'hardening-\|unneeded-section' "$work/lintian.txt" | head -3)"
dpkg-deb -x "$deb" "$work/root"
got=$("$work/root/usr/bin/quorvdoor" --version 2>&1)
if [ "$got" = "quorvdoor $version" ]; then
  ok "package: the unpacked door runs: $got"
else
  fail "package: the unpacked door printed '$got'"
fi
for file in usr/share/man/man1/quorvdoor.1.gz usr/share/doc/quorv/copyright usr/bin/quorvinst usr/bin/quorvcheck; do
  [ -s "$work/root/$file" ] || fail "package: no $file"
done

[ "$failures" = 0 ] && exit 0 || exit 1
