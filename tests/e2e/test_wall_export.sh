#!/usr/bin/env bash
# The wall on the board's web page: two callers on two nodes save into one shared wall with
# [Export] set; the JSON (quorvsysop wall --json and the export file) parses and names each
# quote's author, the HTML fragment escapes a hostile quote, a web server's reads never meet
# half a file while doors and the wall tool rewrite them, and a failed export stops no save.
#
# Environment: QUORV_BIN, the build directory.
set -u

source "$(dirname "$0")/lib.sh"
SYSOP="$BIN/sysop/quorvsysop"
require_programs "$DOOR" "$SYSOP"
require_tools python3
make_work export
trap cleanup_e2e EXIT
export LANG=C.UTF-8

printf 'GAP\r\n.\r\nQuorv BBS\r\nSam Sysop\r\n0\r\n' > "$work/quorv.cfg"
mkdir "$work/shared" "$work/node1" "$work/node2" "$work/web"
printf '\r\n%.0s' $(seq 13) > "$work/shared/quorv.dat"
printf 'old one\r\n' >> "$work/shared/quorv.dat"
door_sys "Gail Gapper" 1 "gail" > "$work/node1/DOOR.SYS"
door_sys "Bob Caller" 2 > "$work/node2/DOOR.SYS"
for n in 1 2; do
  ln -s ../shared/quorv.dat "$work/node$n/quorv.dat"
  cp "$work/quorv.cfg" "$work/node$n/"
  # Relative to the settings file's folder, as the sysop writes them.
  printf '[Export]\nJson = ../web/wall.json\nHtml = ../web/wall.html\n' > "$work/node$n/quorv.ini"
done
json="$work/web/wall.json"
html="$work/web/wall.html"
wall_tool() { (cd "$work/node1" && "$SYSOP" wall "$@"); }

# both_save QUOTE1 QUOTE2: the two nodes' callers answer together, their saves meeting at the lock.
both_save() {
  rm -f "$work/in1" "$work/in2"
  start_node 1
  start_node 2
  printf 'y%s\r' "$1" >&3 &
  printf 'y%s\r' "$2" >&4 &
  wait_until 10 bash -c "! kill -0 $door1 2> /dev/null && ! kill -0 $door2 2> /dev/null" || fail "the doors did not end"
  exec 3>&- 4>&-
  wait "$door1" "$door2"
}

# ---- the door's saves, then --json and the files ----------------------------------------------
[ -e "$json" ] && fail "an export before any change"
both_save "from gail" "<b>bob</b> & co"
# author_in FILE QUOTE: the author the JSON document FILE (- for standard input) gives QUOTE.
author_in() {
  python3 -c 'import json, sys
doc = json.load(sys.stdin if sys.argv[1] == "-" else open(sys.argv[1], encoding="utf-8"))
found = [l for l in doc["lines"] if l["text"] == sys.argv[2]]
print(found[0]["author"] if found else "missing", found[0]["board"] if found else "", sep="|")' "$@"
}
listed=$(wall_tool --json) || fail "--json failed"
for doc in - "$json"; do
  [ "$(author_in "$doc" "from gail" <<< "$listed")" = "gail|Quorv BBS" ] || fail "$doc: gail's quote: $(author_in "$doc" "from gail" <<< "$listed")"
  [ "$(author_in "$doc" "<b>bob</b> & co" <<< "$listed")" = "Bob Caller|Quorv BBS" ] || fail "$doc: bob's quote"
  [ "$(author_in "$doc" "old one" <<< "$listed")" = "None|None" ] || fail "$doc: a quote older than the history"
done
cmp -s <(printf '%s\n' "$listed") "$json" || fail "the export file differs from --json: $(diff <(printf '%s\n' "$listed") "$json")"
python3 -c 'import json, sys
times = [l["time"] for l in json.load(open(sys.argv[1]))["lines"] if l["author"]]
assert len(times) == 2 and all(t.endswith("Z") for t in times), times' "$json" || fail "the times: $(cat "$json")"
grep -qF '<span class="quorv-text">&lt;b&gt;bob&lt;/b&gt; &amp; co</span>' "$html" || fail "the door's HTML: $(cat "$html")"
[ "$failures" = 0 ] && ok "two nodes' saves: --json and the export files parse and name each quote's author and board"

# ---- the wall tool's changes, a hostile quote ---------------------------------------------------
chmod 0640 "$html"
wall_tool --add '<script>alert(1)</script> & Ä' > /dev/null || fail "--add failed"
grep -qF '<span class="quorv-text">&lt;script&gt;alert(1)&lt;/script&gt; &amp; &#196;</span> <span class="quorv-author">Sam Sysop</span>' "$html" ||
  fail "the HTML of the hostile quote: $(cat "$html")"
grep -q '<script>' "$html" && fail "markup reached the fragment"
[ "$(stat -c %a "$html")" = 640 ] || fail "the fragment's mode was not kept: $(stat -c %a "$html")"
[ "$(author_in "$json" '<script>alert(1)</script> & Ä')" = "Sam Sysop|Quorv BBS" ] || fail "the sysop's quote in the JSON"
wall_tool --delete-by gail --expect 1 > /dev/null || fail "--delete-by failed"
[ "$(author_in "$json" "from gail")" = "missing|" ] || fail "--delete-by did not reach the export"
wall_tool --restore > /dev/null || fail "--restore failed"
[ "$(author_in "$json" "from gail")" = "gail|Quorv BBS" ] || fail "the restored quote in the export: $(cat "$json")"
line=$(wall_tool | awk '$0 ~ /^ *[0-9]+  from gail$/ { print $1 }')
wall_tool --delete "$line" > /dev/null || fail "--delete failed"
[ "$(author_in "$json" "from gail")" = "missing|" ] || fail "--delete did not reach the export"
wall_tool --json --history | python3 -c 'import json, sys
events = json.load(sys.stdin)["history"]
kinds = [(e["event"], e["author"]) for e in events]
for want in [("posted", "gail"), ("posted", "Bob Caller"), ("removed", "gail"), ("restored", "gail")]:
    assert want in kinds, (want, kinds)
assert all(e["node"] in (1, 2, None) for e in events), events' || fail "--json --history"
[ "$(wall_tool --json --history --author GAIL | python3 -c 'import json, sys; print(len(json.load(sys.stdin)["history"]))')" = 4 ] ||
  fail "--json --history --author"
wall_tool --json --delete 1 > /dev/null 2>&1 && fail "--json with a change was taken"
[ "$failures" = 0 ] && ok "the wall tool's add, delete-by, restore and delete rewrite the exports; the fragment escapes every text"

# ---- a web server's reads while the files are rewritten -----------------------------------------
python3 "$here/export_reader.py" "$json" "$html" "$work/ready" "$work/stop" "$work/report" &
reader=$!
wait_until 10 test -e "$work/ready" || fail "the reader never read"
for i in $(seq 10); do wall_tool --add "filler $i" > /dev/null || fail "--add filler $i"; done
both_save "gail again" "bob again"
touch "$work/stop"
wait "$reader"
read -r reads bad versions < <(sed -n '1s/[a-z]*=//gp' "$work/report")
[ "$bad" = 0 ] || fail "a reader met half a file: $(cat "$work/report")"
[ "$versions" -ge 2 ] || fail "the reader saw no change: $(cat "$work/report")"
[ "$(author_in "$json" "bob again")" = "Bob Caller|Quorv BBS" ] || fail "the last save's export: $(cat "$json")"
ls "$work/web" | grep -q 'tmp-' && fail "a temporary file was left: $(ls "$work/web")"
[ "$failures" = 0 ] && ok "$reads reads of files rewritten by doors and the wall tool: every one whole ($versions versions)"

# ---- an export that cannot be written ----------------------------------------------------------
printf '[Export]\nJson = ../nowhere/wall.json\n' > "$work/node2/quorv.ini"
printf '[Export]\nJson = ../nowhere/wall.json\n' > "$work/node1/quorv.ini"
both_save "saved anyway" "also saved"
grep -q $'^saved anyway\r$' "$work/shared/quorv.dat" && grep -q $'^also saved\r$' "$work/shared/quorv.dat" || fail "a failed export lost a save"
grep -q "JSON export $work/nowhere/wall.json: .*; the quote is saved" "$work/door1.log" || fail "the door's log: $(cat "$work/door1.log")"
grep -q 'how="quote saved"' "$work/door2.log" || fail "node 2's save: $(cat "$work/door2.log")"
err=$(wall_tool --add "tool saved" 2>&1 >/dev/null)
status=$?
[ "$status" = 0 ] || fail "a failed export made the wall tool fail ($status)"
grep -q "^quorvsysop wall: JSON export $work/nowhere/wall.json: " <<< "$err" || fail "the wall tool's report: $err"
grep -q $'^tool saved\r$' "$work/shared/quorv.dat" || fail "the wall tool's change did not stand"
[ "$failures" = 0 ] && ok "an export that cannot be written is logged and stops no save"

[ "$failures" = 0 ] || { echo "$failures failures"; exit 1; }
