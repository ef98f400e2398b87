#!/usr/bin/env bash
# The board's own art on the wall. A header with a SAUCE record and a comment block reaches a
# caller on a telnet line and on a utf8 line without SAUCE00, without 0x1A and without the
# sequences that would break the wall, and the sysop's screen dump shows it; an over-tall
# header is refused by the doctor, naming its size, and the door draws the built-in title. A
# fault in quorv.ini is a warning in the door's log and in the doctor's report.
#
# Environment: QUORV_BIN, the build directory.
set -u

source "$(dirname "$0")/lib.sh"
require_programs "$DOOR" "$CHECK"
require_tools python3
make_work wall_art
trap cleanup_e2e EXIT

export LANG=C.UTF-8 LC_ALL=C.UTF-8
python_interpreter
for scenario in telnet utf8 too-tall; do
  dir="$work/$scenario"
  "$python" "$here/caller.py" node "$dir" || { fail "could not write the node for $scenario"; continue; }
  "$python" "$here/wall_art_call.py" "$scenario" "$dir" || { echo "FAIL: $scenario (above)"; failures=$((failures + 1)); }
done

# The doctor on the over-tall header: refused with its size, and the door's built-in title.
out=$(cd "$work/too-tall" && QUORV_LOG="$work/too-tall/log" "$CHECK" quorv.cfg --drop DOOR.SYS 2>&1)
code=$?
if grep -qF "header art $work/too-tall/quorvhdr.ans (callers with ANSI) refused: 5 rows x 9 columns" <<<"$out" &&
  grep -qF "the door draws the built-in title row instead" <<<"$out" && [ "$code" = 1 ]; then
  ok "the doctor refuses the 5-row header, naming its size, and fails"
else
  fail "the doctor did not refuse the header (exit $code)"; echo "$out"
fi
# The door that drew the built-in title said why in its log.
if grep -qF "warning header art $work/too-tall/quorvhdr.ans not drawn (5 rows x 9 columns:" "$work/too-tall/log" 2>/dev/null; then
  ok "the door's log says the header was not drawn"
else
  fail "no warning in the door's log"; cat "$work/too-tall/log" 2>/dev/null
fi

# The settings file's fault: a warning line in the door's log and a ! line in the doctor's.
warning="$work/too-tall/quorv.ini line 2: [Art] Bogus is not a setting (Art has Header, Footer); it is ignored"
if grep -qF "warning $warning" "$work/too-tall/log" 2>/dev/null; then
  ok "the door logs the settings file's fault as a warning and starts all the same"
else
  fail "no settings warning in the door's log"; cat "$work/too-tall/log" 2>/dev/null
fi
out=$(cd "$work/too-tall" && QUORV_LOG="$work/too-tall/log" "$CHECK" quorv.cfg --drop DOOR.SYS 2>&1)
if grep -qxF "! $warning" <<<"$out" && grep -qF "[Art] Header = the start-up folder's quorvhdr.ans if present (default)" <<<"$out"; then
  ok "the doctor shows the warning marked ! and the settings in force"
else
  fail "the doctor's settings lines are wrong"; echo "$out"
fi

# The doctor on the drawn header: its file, size and SAUCE.
out=$(cd "$work/telnet" && QUORV_LOG="$work/telnet/log" "$CHECK" quorv.cfg --drop DOOR.SYS 2>&1)
if grep -qF "header art $work/telnet/quorvhdr.ans (callers with ANSI): 2 rows x 22 columns, SAUCE title \"Quorv wall header\" by \"Sam Sysop\"" <<<"$out"; then
  ok "the doctor reports the header's file, size and SAUCE"
else
  fail "the doctor's art line is wrong"; echo "$out"
fi

if [ "$failures" = 0 ]; then
  echo "all wall art checks passed"
  exit 0
fi
echo "$failures failure(s)"
exit 1
