#!/usr/bin/env bash
# Failing cards end to end: the Release vantrel-scan on cards (scanner/tests/failing_card/
# make_cards.sh) served through FUSE by our own server (failing_image.py), whose chosen 4 KiB
# blocks answer EIO and which can go away (every read answering ENODEV, or EIO) after some bytes.
# Each failing scan is checked against the same card's healthy scan (compare_scans.py): a bad
# block costs only the files over it ("无法验证" with the read error), a pulled card ends the
# scan as a failure at once, also seen through a loop device, as a card in a reader is.
# Needs root, /dev/fuse and loop devices; without them the stage fails, it never skips.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
here="$root/scanner/tests/failing_card"
build="$root/build/release"
started=$(date +%s)

VANTREL_EXTRA_PACKAGES="python3-fusepy" "$root/scripts/install-deps.sh"
# Stage 10 made the Release build; alone, this stage makes it.
[ -f "$build/build.ninja" ] || "$root/scripts/build.sh"
cmake --build "$build" --target vantrel-scan >/dev/null
scan="$build/scanner/vantrel-scan"
compare="$here/compare_scans.py"
cards="$build/failing-card"
"$here/make_cards.sh" "$cards"

work=$(mktemp -d)
mnt="$work/mnt"
mkdir "$mnt"
server=
loop=
cleanup() {
  [ -z "$loop" ] || losetup -d "$loop" || true
  if [ -n "$server" ]; then
    umount "$mnt" 2>/dev/null || umount -l "$mnt" 2>/dev/null || true
    wait "$server" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

broken() {
  echo "FAILED 35-failing-card.sh: $*" >&2
  exit 1
}
[ "$(id -u)" -eq 0 ] || broken "needs root (FUSE mounts and loop devices)"
[ -c /dev/fuse ] || broken "/dev/fuse is missing: FUSE cannot run here (modprobe fuse, or give the container /dev/fuse)"
/usr/bin/python3 -c 'import fusepy' || broken "Debian's python3-fusepy cannot be imported by /usr/bin/python3"

# serve IMAGE [SERVER OPTION...]: the image as $mnt/card.img; what the server saw goes to
# $work/served.json when it is unmounted (unserve).
serve() {
  local image=$1
  shift
  rm -f "$work/served.json"
  "$here/failing_image.py" "$image" "$mnt" --stats "$work/served.json" "$@" 2>"$work/server.err" &
  server=$!
  for _ in $(seq 600); do
    [ -e "$mnt/card.img" ] && return 0
    kill -0 "$server" 2>/dev/null || break
    sleep 0.05
  done
  cat "$work/server.err" >&2
  broken "the FUSE server did not mount $mnt (is FUSE usable here?)"
}
unserve() {
  umount "$mnt"
  wait "$server" || broken "the FUSE server ended with status $?"
  server=
  [ -s "$work/served.json" ] || broken "the FUSE server left no account of its reads"
}
served() {  # served KEY: one figure of the last server's account
  python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))[sys.argv[2]])' "$work/served.json" "$1"
}

# scan LABEL TARGET [OPTION...]: vantrel-scan's JSON in $work/LABEL.json, its stderr in
# $work/LABEL.err, its exit status in $status and its wall time in $took.
scan() {
  local label=$1 target=$2
  shift 2
  local t0
  t0=$(date +%s.%N)
  status=0
  timeout 600 "$scan" "$target" --json --stats "$@" >"$work/$label.json" 2>"$work/$label.err" || status=$?
  took=$(awk "BEGIN{printf \"%.1f\", $(date +%s.%N) - $t0}")
}

# report DESCRIPTION: the case passed when it wrote no problem into $work/problems.
failures=0
report() {
  if [ -s "$work/problems" ]; then
    echo "FAIL  $1"
    sed 's/^/      /' "$work/problems"
    failures=$((failures + 1))
  else
    echo "ok    $1"
  fi
}

# One pulled card: exit 1, the failure's message with the system's text, and the disk asked
# little after it went (reads in flight, and through a loop device its own retries).
check_gone() {  # check_gone LABEL TEXT DESCRIPTION
  local after
  after=$(served gone_answers)
  {
    [ "$status" -eq 1 ] || echo "exit status $status, not 1"
    python3 "$compare" gone "$work/$1.json" "$2" || true
    [ "$(tail -n 1 "$work/$1.err")" = "磁盘已停止响应，扫描未完成：$2" ] ||
      echo "stderr does not end with the failure: $(tail -n 1 "$work/$1.err")"
    [ "$after" -le 64 ] || echo "$after reads reached the card after it went"
  } >"$work/problems" 2>&1
  report "$3: exit $status in $took s, $after reads after it went"
}

photos="$cards/photos.img"
formatted="$cards/formatted.img"

# The healthy cards, as image files and through the server: the server serves them faithfully.
scan photos-file "$photos"
serve "$photos"
scan photos-healthy "$mnt/card.img"
unserve
python3 "$compare" same "$work/photos-file.json" "$work/photos-healthy.json" >"$work/problems" 2>&1 || true
report "camera card served healthy: the same result as the image file ($(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["found"])' "$work/photos-healthy.json") items)"

scan formatted-file "$formatted" --deep
serve "$formatted"
scan formatted-healthy "$mnt/card.img" --deep
unserve
python3 "$compare" same "$work/formatted-file.json" "$work/formatted-healthy.json" >"$work/problems" 2>&1 || true
report "formatted card served healthy, deep scan: the same result as the image file"

# Normal scan, five bad blocks among the photos (one holding the end of a photo and the start
# of the next): the photos over them cannot be verified, every other item is unchanged, and
# each of the blocks, all inside photos the scan reads, is counted unreadable.
read -r -a bad <<<"$(python3 "$compare" pick "$photos.extents" "$work/photos-healthy.json" 5)"
mapfile -t hit < <(python3 "$compare" overlapping "$photos.extents" "${bad[@]}")
serve "$photos" --bad "$(IFS=,; echo "${bad[*]}")"
scan photos-bad "$mnt/card.img"
unserve
{
  [ "$status" -eq 0 ] || echo "exit status $status"
  [ "${#bad[@]}" -eq 5 ] || echo "${#bad[@]} bad blocks picked, not 5"
  python3 "$compare" holed "$work/photos-healthy.json" "$work/photos-bad.json" "${hit[@]}" || true
  counted="unreadable sectors: $((8 * ${#bad[@]}))  bytes: $((4096 * ${#bad[@]}))"
  grep -qx "$counted" "$work/photos-bad.err" ||
    echo "--stats says: $(grep '^unreadable' "$work/photos-bad.err"), not: $counted"
  warned=$(python3 -c 'import json, sys; print(json.load(open(sys.argv[1])).get("warning", ""))' "$work/photos-bad.json")
  [ "$warned" = "$((8 * ${#bad[@]})) 个扇区无法读取，其中的数据可能无法检查。" ] || echo "warning: $warned"
} >"$work/problems" 2>&1
report "normal scan, ${#bad[@]} bad blocks among the photos: the ${#hit[@]} photos over them \"无法验证\" with the read error, the rest unchanged, the blocks counted unreadable and warned of ($(served bad_answers) reads failed)"

# Normal scan, the first 4 KiB of the first FAT bad: the photo folder's cluster chain runs
# through it, and the second FAT gives the same entries. Every photo is found as on the healthy
# card; the warning tells of the unreadable sectors only, not of a FAT block lost.
fat_block=$(python3 -c '
import struct, sys
boot = open(sys.argv[1], "rb").read(1048576 + 512)[1048576:]
print((1048576 + struct.unpack_from("<H", boot, 14)[0] * struct.unpack_from("<H", boot, 11)[0]) // 4096)' "$photos")
serve "$photos" --bad "$fat_block"
scan photos-fat "$mnt/card.img"
unserve
{
  [ "$status" -eq 0 ] || echo "exit status $status"
  python3 "$compare" recovered "$work/photos-healthy.json" "$work/photos-fat.json" || true
  warned=$(python3 -c 'import json, sys; print(json.load(open(sys.argv[1])).get("warning", ""))' "$work/photos-fat.json")
  [ "$warned" = "8 个扇区无法读取，其中的数据可能无法检查。" ] || echo "warning: $warned"
} >"$work/problems" 2>&1
report "normal scan, the first FAT's first block bad: the second FAT stands in, every photo found as healthy ($(served bad_answers) reads failed)"

# Deep scan of the formatted card, one bad block inside its largest carved picture: that carve
# cannot be verified; the named files and carves read in the same piece are judged as on the
# healthy card, and the one block is all that is counted unreadable.
read -r block carve < <(python3 -c '
import sys
rows = [l.rstrip("\n").split("\t") for l in open(sys.argv[1], encoding="utf-8")]
offset, size, name = max((r for r in rows if r[2].startswith("未命名_")), key=lambda r: int(r[1]))
print((int(offset) + int(size) // 2) // 4096, name)' "$formatted.extents")
serve "$formatted" --bad "$block"
scan formatted-bad "$mnt/card.img" --deep
unserve
{
  [ "$status" -eq 0 ] || echo "exit status $status"
  python3 "$compare" holed "$work/formatted-healthy.json" "$work/formatted-bad.json" "$carve" || true
  grep -qx "unreadable sectors: 8  bytes: 4096" "$work/formatted-bad.err" ||
    echo "--stats says: $(grep '^unreadable' "$work/formatted-bad.err")"
} >"$work/problems" 2>&1
report "deep scan, one bad block inside the carved $carve: it alone \"无法验证\", one block counted unreadable ($(served bad_answers) reads failed)"

# A weak area (each read 20 ms late) over the first MiB of photos changes nothing.
first=$(sort -n "$photos.extents" | head -1 | cut -f1)
serve "$photos" --slow "$first:1048576:0.02"
scan photos-slow "$mnt/card.img"
unserve
python3 "$compare" same "$work/photos-healthy.json" "$work/photos-slow.json" >"$work/problems" 2>&1 || true
report "normal scan over a slow area: the same result as healthy"

# Pulled cards: during the normal scan's verdicts (it reads about 9 MB), during the deep sweep,
# answered with I/O errors instead, and through a loop device, read unbuffered as every block
# device is, which passes on the vanished file's own answer.
serve "$photos" --gone-after 5000000
scan photos-gone "$mnt/card.img"
unserve
check_gone photos-gone "No such device" "normal scan, card pulled after 5 MB"

serve "$formatted" --gone-after 40000000
scan formatted-gone "$mnt/card.img" --deep
unserve
check_gone formatted-gone "No such device" "deep scan, card pulled after 40 MB of the sweep"

serve "$formatted" --gone-after 40000000 --gone-errno EIO
scan formatted-gone-eio "$mnt/card.img" --deep
unserve
check_gone formatted-gone-eio "Input/output error" "deep scan, card pulled after 40 MB, answering I/O errors"

for mode in normal deep; do
  serve "$photos" --gone-after 5000000
  loop=$(losetup -r -f --show "$mnt/card.img") || broken "no loop device could be attached"
  if [ "$mode" = deep ]; then scan "loop-$mode" "$loop" --deep; else scan "loop-$mode" "$loop"; fi
  losetup -d "$loop"
  loop=
  unserve
  check_gone "loop-$mode" "No such device" "$mode scan through a loop device, card pulled after 5 MB"
done

echo "35-failing-card.sh: $(( $(date +%s) - started )) s"
[ "$failures" -eq 0 ] || { echo "$failures failing-card case(s) failed"; exit 1; }
