#!/usr/bin/env bash
# The files a sysop copies from packaging/examples (installed in share/doc/quorv/examples) start
# a door that serves a caller: the sample configuration as shipped, the start-up script of the
# Mystic, Maximus and WWIV "DOOR32 (Socket)" recipes, the command and folder of Synchronet's install-xtrn.ini and
# ENiGMA's menu entry, each with only its paths mended as the sysop mends them. The BBS starts
# each from a folder of its own, so the wall lands in the door's folder only by the example.
#
# Environment: QUORV_BIN, the build directory; QUORV_SRC, the source tree.
set -u

source "$(dirname "$0")/lib.sh"
require_programs "$DOOR"
require_tools python3
: "${QUORV_SRC:?QUORV_SRC must name the source tree}"
make_work examples
trap 'rm -rf "$work"' EXIT
python_interpreter

for recipe in example-mystic example-maximus example-wwiv-socket example-synchronet example-enigma; do
  if ! QUORV_SRC="$QUORV_SRC" "$python" "$here/bbs_launch.py" "$recipe" "$work/$recipe"; then
    fail "$recipe"
  fi
done

[ "$failures" -eq 0 ] || { echo "$failures failure(s)"; exit 1; }
echo "examples: all checks passed"
