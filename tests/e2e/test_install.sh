#!/usr/bin/env bash
# Installing: `cmake --install` into a prefix puts the programs in bin/, the compressed manual
# pages (each rendering without warnings, naming every option its program's --help names and
# the files and settings it takes) in share/man/man1, the README and the copyright in
# share/doc/quorv and the sysop's examples in share/doc/quorv/examples, and no Debian
# packaging file; `cpack -G DEB` makes a package whose dependencies were computed (libc6 named
# once), with Debian's changelog and lintian override, that Debian's lintian passes without an
# error or a warning, and whose door unpacked (dpkg -x, nothing installed on this machine) runs.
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
examples="quorv.cfg start.sh install-xtrn.ini enigma-menu.hjson quorv.ini binkd.conf crashmail.prefs"
for file in bin/quorvdoor bin/quorvinst bin/quorvcheck bin/quorvsysop bin/quorvnet share/man/man1/quorvdoor.1.gz \
  share/man/man1/quorvinst.1.gz share/man/man1/quorvcheck.1.gz share/man/man1/quorvsysop.1.gz share/man/man1/quorvnet.1.gz \
  share/doc/quorv/README.md share/doc/quorv/copyright; do
  [ -s "$prefix/$file" ] || fail "install: no $file"
done
for file in $examples; do
  cmp -s "$QUORV_SRC/packaging/examples/$file" "$prefix/share/doc/quorv/examples/$file" ||
    fail "install: share/doc/quorv/examples/$file is not packaging/examples/$file"
done
# Debian's packaging files are the package's alone: none lands in a prefix such as /usr/local.
debian_files=$(cd "$prefix" && find . \( -name 'changelog.Debian*' -o -path '*lintian*' \) -print)
[ -z "$debian_files" ] || fail "install: Debian packaging files outside a package: $debian_files"
for program in quorvdoor quorvinst quorvcheck quorvsysop quorvnet; do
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
# The settings file's page, which belongs to no program: installed in section 5.
page="$prefix/share/man/man5/quorv.ini.5.gz"
[ -s "$page" ] || fail "install: no share/man/man5/quorv.ini.5.gz"
warnings=$(gzip -dc "$page" | groff -man -ww -z 2>&1)
[ -z "$warnings" ] || fail "quorv.ini.5: groff warns: $warnings"
rendered=$(LANG=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" 2>"$work/man.err")
[ -s "$work/man.err" ] && fail "quorv.ini.5: man warns: $(cat "$work/man.err")"
grep -q "^NAME" <<< "$rendered" && grep -q "$version" <<< "$rendered" ||
  fail "quorv.ini.5: renders without its NAME or version $version"
[ "$failures" = 0 ] && ok "cmake --install: programs, manual pages, README, copyright and examples, no Debian files"

# ---- each manual page names what its program takes --------------------------------------------
# Every option the program's --help (and quorvsysop wall --help) names, and the words of a
# table: the files, settings and types the program reads.
rendered_page() { LANG=C.UTF-8 MANWIDTH=200 man -l "$prefix/share/man/man1/$1.1.gz" 2>/dev/null; }
while read -r program words; do
  page=$(rendered_page "$program")
  help=$("$prefix/bin/$program" --help)
  [ "$program" = quorvsysop ] && help="$help $("$prefix/bin/$program" wall --help)"
  missing=""
  for option in $(grep -oE -- '--[a-z][a-z-]*' <<< "$help" | sort -u) $words; do
    grep -qF -- "$option" <<< "$page" || missing="$missing $option"
  done
  if [ -z "$missing" ]; then
    ok "$program.1 names every option of --help and $words"
  else
    fail "$program.1 does not name:$missing"
  fi
done <<'TABLE'
quorvdoor /L IRQ FILES EXAMPLES quorv.cfg quorv.dat quorv.dat.tmp- quorv.flt quorv.dat.removed quorv.dat.history quorv.ini quorvhdr.ans quorvftr.ans quorvhdr.asc QUORV_RUN_DIR XDG_RUNTIME_DIR QUORV_COM1 QUORV_SCREEN QUORV_SCREEN_DUMP QUORV_LOG QUORV_SYSLOG_SOCKET QUORV_VIDEO COMSPEC SHELL QUORV_TEST_NOW
quorvinst GAP PCB SF RBBS WC TRIBBS WWIV DOOR32 quorv.cfg FILES
quorvcheck ✓ ✗ QUORV_RUN_DIR QUORV_COM1 QUORV_LOG FILES quorv.ini quorvhdr.ans
quorvsysop wall quorv.dat quorv.dat.removed quorv.dat.history pushed-off quorv.flt QUORV_RUN_DIR XDG_RUNTIME_DIR COMSPEC FILES
quorvnet toss status quorv.ini quorv.dat quorv.flt quorv.dat.toss bad/ imported FILES
TABLE
# Among the examples, the command line a BBS gives the door.
grep -qF -- "quorvdoor quorv.cfg --drop %f" <<< "$(rendered_page quorvdoor)" ||
  fail "quorvdoor.1: no BBS's command line among the examples"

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
# The packed relocations' C library and the computed one are one dependency.
libc_entries=$(tr ',' '\n' <<< "$depends" | grep -c '^ *libc6\( \|$\)')
[ "$libc_entries" = 1 ] || fail "package: libc6 named $libc_entries times in '$depends'"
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
for file in usr/share/man/man1/quorvdoor.1.gz usr/share/man/man5/quorv.ini.5.gz usr/share/doc/quorv/copyright \
  usr/bin/quorvinst usr/bin/quorvcheck usr/share/doc/quorv/changelog.Debian.gz usr/share/lintian/overrides/quorv; do
  [ -s "$work/root/$file" ] || fail "package: no $file"
done
for file in $examples; do
  cmp -s "$QUORV_SRC/packaging/examples/$file" "$work/root/usr/share/doc/quorv/examples/$file" ||
    fail "package: usr/share/doc/quorv/examples/$file is not packaging/examples/$file"
done

[ "$failures" = 0 ] && exit 0 || exit 1
