#!/usr/bin/env bash
# Files shared between nodes and users, as a multi-node BBS sets them up: node folders whose
# quorv.dat is a link to one wall, a wall owned by another user of the same group, a wall the
# door may write in a folder it may not, and a screen dump in a folder others can write.
#
# Environment: QUORV_BIN, the build directory.
set -u

source "$(dirname "$0")/lib.sh"
require_programs "$DOOR"
make_work shared
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"  # the doors run as other users below must reach it

printf 'GAP\r\n%s\r\nTest BBS\r\nSysop\r\n0\r\n' "$work" > "$work/quorv.cfg"
chmod 644 "$work/quorv.cfg"
mkdir -m 777 "$work/shared" "$work/node1" "$work/node2"
# Before the first quote the shared wall does not exist: both links dangle.
ln -s ../shared/quorv.dat "$work/node1/quorv.dat"
ln -s "$work/shared/quorv.dat" "$work/node2/quorv.dat"

# run_node N QUOTE [COMMAND PREFIX...]: a local caller on node N leaves QUOTE; sets rc.
run_node() {
  local node=$1 quote=$2
  shift 2
  printf 'Caller\ny%s\n' "$quote" | (cd "$work/node$node" &&
    QUORV_SCREEN=none timeout 20 "$@" "$DOOR" ../quorv.cfg /L > "$work/out$node" 2>&1)
  rc=$?
}

# expect_links: both node folders still hold their links, and nothing else.
expect_links() {
  local node
  for node in 1 2; do
    if [ ! -L "$work/node$node/quorv.dat" ]; then
      fail "$1: node $node's quorv.dat is no longer a link"
    elif [ "$(ls -A "$work/node$node")" != quorv.dat ]; then
      fail "$1: node $node's folder holds $(ls -A "$work/node$node" | tr '\n' ' ')"
    fi
  done
  # The wall's history goes beside the real file; nothing else does.
  [ "$(ls -A "$work/shared" | grep -vx quorv.dat.history)" = quorv.dat ] ||
    fail "$1: the shared folder holds $(ls -A "$work/shared" | tr '\n' ' ')"
}

# wall_ends_with LINE...: the shared wall's last lines, CR LF ended.
wall_ends_with() {
  local expected="" line
  for line in "$@"; do expected+="$line"$'\r\n'; done
  [ "$(tail -c ${#expected} "$work/shared/quorv.dat" 2>/dev/null)" = "${expected%$'\n'}" ]
}

# ---- two nodes, one wall through links -------------------------------------------------------

run_node 1 "from node 1"
[ "$rc" = 0 ] || fail "node 1 (dangling link): exit code $rc: $(cat "$work/out1")"
run_node 2 "from node 2"
[ "$rc" = 0 ] || fail "node 2: exit code $rc: $(cat "$work/out2")"
if wall_ends_with "from node 1" "from node 2"; then ok "both nodes' quotes are on the shared wall"; else
  fail "the shared wall lacks a node's quote"
  od -c "$work/shared/quorv.dat" 2>&1 | tail -8
fi
[ "$(grep -c $'\r$' "$work/shared/quorv.dat")" = 14 ] || fail "the shared wall is not fourteen lines"
expect_links "after two saves"

# ---- the wall's owner, group and mode --------------------------------------------------------

if [ "$(id -u)" != 0 ] || ! command -v setpriv > /dev/null; then
  echo "SKIP: saves as other users need root and setpriv"
else
  # Node 2's door runs as user 4444 of group 4545, also a member of the wall's group 4343.
  as_node_user=(setpriv --reuid 4444 --regid 4545 --groups 4343)
  chown 4242:4343 "$work/shared/quorv.dat"
  chmod 664 "$work/shared/quorv.dat"
  chgrp 4343 "$work/shared"
  chmod 775 "$work/shared"
  run_node 1 "root's node"
  [ "$rc" = 0 ] || fail "root's node: exit code $rc"
  [ "$(stat -c '%u:%g %a' "$work/shared/quorv.dat")" = "4242:4343 664" ] ||
    fail "a save by root changed the wall to $(stat -c '%u:%g %a' "$work/shared/quorv.dat")"
  run_node 2 "a group member's node" "${as_node_user[@]}"
  [ "$rc" = 0 ] || fail "a member of the wall's group: exit code $rc: $(cat "$work/out2")"
  [ "$(stat -c '%g %a' "$work/shared/quorv.dat")" = "4343 664" ] ||
    fail "a group member's save changed the wall to $(stat -c '%u:%g %a' "$work/shared/quorv.dat")"
  if wall_ends_with "root's node" "a group member's node"; then ok "saves keep the wall's group and mode"; else
    fail "a save as another user lost a quote"
  fi
  expect_links "after saves as other users"

  # The sysop's folder, the node user's wall: the door may write the file but not the folder.
  chown 4444:4343 "$work/shared/quorv.dat"
  chown root:root "$work/shared"
  chmod 755 "$work/shared"
  inode=$(stat -c %i "$work/shared/quorv.dat")
  run_node 2 "written in place" "${as_node_user[@]}"
  [ "$rc" = 0 ] || fail "a wall in a closed folder: exit code $rc: $(cat "$work/out2")"
  if wall_ends_with "a group member's node" "written in place" &&
    [ "$(stat -c '%i %u:%g %a' "$work/shared/quorv.dat")" = "$inode 4444:4343 664" ]; then
    ok "a writable wall in a folder the door may not write is rewritten in place"
  else
    fail "the in-place save: $(stat -c '%i %u:%g %a' "$work/shared/quorv.dat"), inode was $inode"
  fi
  expect_links "after the in-place save"
  chmod 777 "$work/shared"
fi

# ---- root's quorvsysop wall among links the BBS user planted -----------------------------------

SYSOP="$BIN/sysop/quorvsysop"
if [ "$(id -u)" != 0 ] || ! command -v setpriv > /dev/null || [ ! -x "$SYSOP" ]; then
  echo "SKIP: root's wall tool among another user's links needs root, setpriv and quorvsysop"
else
  as_bbs=(setpriv --reuid 4444 --regid 4545 --clear-groups)
  mkdir -m 0700 "$work/root-only"
  : > "$work/root.txt"
  for k in $(seq 40); do printf 'root line %d\n' "$k" >> "$work/root.txt"; done
  chmod 644 "$work/root.txt"
  cp "$work/root.txt" "$work/root.before"
  printf 'root secret\n' > "$work/root-secret.txt"
  chmod 600 "$work/root-secret.txt"
  # bbs_node NAME: a node folder of the BBS user with a wall of its own, three quotes on it.
  bbs_node() {
    mkdir "$work/$1"
    chown 4444:4545 "$work/$1"
    (cd "$work/$1" && "${as_bbs[@]}" sh -c 'printf "\r\n%.0s" $(seq 11) > quorv.dat && printf "one\r\ntwo\r\nthree\r\n" >> quorv.dat')
  }
  # root_wall NODE ARGS...: root runs quorvsysop wall ARGS in the node folder; sets rc and out.
  root_wall() {
    local node=$1
    shift
    out=$(cd "$work/$node" && "$SYSOP" wall "$@" 2>&1)
    rc=$?
  }

  # A dangling history link into a root-only folder.
  bbs_node dangling
  (cd "$work/dangling" && "${as_bbs[@]}" ln -s "$work/root-only/planted" quorv.dat.history)
  root_wall dangling --delete 14
  [ -e "$work/root-only/planted" ] && fail "root created a file through a dangling link: $(ls -l "$work/root-only")"
  [ "$rc" = 1 ] || fail "a history that is a link: exit code $rc: $out"
  grep -q "could not be recorded" <<< "$out" || fail "a history that is a link: $out"

  # History links to a root file, for the sysop's removal and own quote.
  bbs_node linked
  (cd "$work/linked" && "${as_bbs[@]}" ln -s "$work/root.txt" quorv.dat.history)
  root_wall linked --delete 14
  root_wall linked --add "root's own"
  cmp -s "$work/root.txt" "$work/root.before" || fail "root appended to its own file through a planted link"
  # An earlier version's removal file that is a link is not read for a restore.
  (cd "$work/linked" && "${as_bbs[@]}" ln -s "$work/root.txt" quorv.dat.removed)
  root_wall linked --restore
  [ "$rc" = 1 ] || fail "a restore through a planted removal-file link: exit code $rc: $out"

  # quorv.dat a link to root's files: not listed where the owner may not read, never rewritten.
  mkdir "$work/wall-link"
  chown 4444:4545 "$work/wall-link"
  (cd "$work/wall-link" && "${as_bbs[@]}" ln -s "$work/root-secret.txt" quorv.dat)
  root_wall wall-link
  [ "$rc" = 1 ] || fail "root listed a file only root may read through a planted link: $out"
  grep -q "secret" <<< "$out" && fail "the listing showed root's file: $out"
  grep -q "as the wall's owner, uid 4444" <<< "$out" || fail "the refusal does not name the owner: $out"
  (cd "$work/wall-link" && rm quorv.dat && "${as_bbs[@]}" ln -s "$work/root.txt" quorv.dat)
  root_wall wall-link --delete 1
  [ "$rc" = 1 ] || fail "root's --delete through a planted link: exit code $rc: $out"
  cmp -s "$work/root.txt" "$work/root.before" || fail "root rewrote its own file through a planted quorv.dat link"
  [ "$(ls -A "$work/wall-link")" = quorv.dat ] || fail "the node folder holds $(ls -A "$work/wall-link")"

  # The BBS user's own wall: root's change is made, as the owner, and so is its removal file.
  bbs_node own
  root_wall own --delete 13
  [ "$rc" = 0 ] || fail "root removing from the BBS user's wall: exit code $rc: $out"
  grep -q two "$work/own/quorv.dat" && fail "the quote was not removed"
  [ "$(stat -c '%u:%g' "$work/own/quorv.dat" "$work/own/quorv.dat.history" | sort -u)" = "4444:4545" ] ||
    fail "root's change left $(stat -c '%n %u:%g' "$work/own/"*)"
  grep -qP "^removed\t[-0-9T:Z]+\t\t\t\ttwo\tby=root\tline=13\t" "$work/own/quorv.dat.history" ||
    fail "the history: $(cat "$work/own/quorv.dat.history")"
  [ "$failures" = 0 ] && ok "root's quorvsysop wall acts as the wall's owner and follows no planted link"
fi

# ---- the screen dump in a folder others can write --------------------------------------------

mkdir -m 1777 "$work/dumps"
printf 'not yours\n' > "$work/victim"
# Another user plants links where a fixed temporary name would be.
ln -s "$work/victim" "$work/dumps/screen.txt.partial"
printf 'Caller\nn' | (cd "$work/node1" &&
  QUORV_SCREEN=none QUORV_SCREEN_DUMP="$work/dumps/screen.txt" timeout 20 "$DOOR" ../quorv.cfg /L > /dev/null 2>&1)
rc=$?
[ "$rc" = 0 ] || fail "the door with a screen dump: exit code $rc"
if [ "$(cat "$work/victim")" != "not yours" ]; then
  fail "the screen dump was written through a planted link"
elif [ "$(wc -l < "$work/dumps/screen.txt" 2>/dev/null)" != 25 ]; then
  fail "the screen dump was not written"
elif [ "$(ls -A "$work/dumps" | tr '\n' ' ')" != "screen.txt screen.txt.partial " ]; then
  fail "the dump's folder holds $(ls -A "$work/dumps" | tr '\n' ' ')"
else
  ok "the screen dump follows no planted link and leaves no temporary file"
fi

[ "$failures" = 0 ] || { echo "$failures failures"; exit 1; }
