#!/usr/bin/env bash
# Benchmarks, never run by the tests (needs root: loop devices, FUSE, cgroup throttling, cache
# drops). Builds the scanner and the benchmark programs into build/<flavour> (release), makes
# the big images under build/bench-images (scanner/bench/images; sizes through BENCH_IMAGE_MIB,
# BENCH_PHOTOS, BENCH_DELETED, BENCH_SMALL_FILES) and prints, per image:
#   - warm cache: vantrel-scan wall and CPU time the plain way and the fast way (best and
#     median of BENCH_RUNS), peak RSS, disk reads and bytes, whether both gave the same items,
#     and a plain sequential read of the bytes the scan must read as the reference;
#   - throttled: the image on a read-only loop device limited through cgroup v1 blkio
#     (BENCH_THROTTLE_BPS, BENCH_THROTTLE_IOPS; 90 MB/s and 900 reads/s), page cache dropped:
#     our wall time against the ideal (bytes that must be read / rate) and against the
#     sequential read of those bytes on the same device (the plain walk too with
#     BENCH_THROTTLED_PLAIN=1: it takes minutes);
# then the deep scan of a quick-formatted card (scanner/bench/images/make_formatted_image.sh):
# warm and throttled as above against one sequential read of the whole volume, and its peak
# RSS on a 64 GiB sparse card (BENCH_SPARSE_GIB); then the Google Benchmark programs, and a wrk
# load test of /api/status during a scan; then the phone pictures: a card of 200 12 MP HEIC
# photos (512x512 tiles) and one of 500 WebP pictures (scanner/bench/images/make_picture_cards.sh;
# BENCH_HEIC, BENCH_WEBP) and one of pictures claiming sides no decode could hold among intact
# ones (BENCH_CLAIMS; its peak RSS stays under 300 MiB whatever the claims), each scan against
# the decode floor (the same decoders over the files
# held in memory, each decoded once on all cores) and its peak RSS; then a failing card: the
# exFAT image with BENCH_BAD_BLOCKS (1000) 4 KiB blocks scattered over its volume answering
# EIO, served through the FUSE server of the tests (scanner/tests/failing_card/failing_image.py),
# normal and deep scan against the same card served healthy: reads, bytes and unreadable
# sectors (warm), and the wall time with the server reading a throttled loop device (a bad
# block costs it the same read as a good one).
# Then the video card: BENCH_CLIPS (50) deleted camera clips of 200 MB on a FAT32 card
# (scanner/bench/images/make_video_card.sh), scanned warm (median of BENCH_RUNS) and throttled,
# each clip judged from its index and sampled frames; with BENCH_BASELINE_SCAN set to a
# vantrel-scan built before videos were read, the same scans by it and the ratio.
# Then a 2000 MiB FAT16 card against a FAT32 card of the same size holding the same photos
# (scanner/bench/images/make_fat_cards.sh; BENCH_FAT_MIB, BENCH_FAT_PHOTOS, BENCH_FAT_DELETED),
# both scanned as the big images are: the fraction of the throttled device's speed each reaches.
# Then a FAT32 card of 100,000 files whose folders lie in pieces (part of BENCH_ONLY=scans, or
# BENCH_ONLY=fragmented alone): its throttled scan against reading the folders' clusters and the
# deleted photos once each.
# Then the volume search with an unreadable start: the NTFS, exFAT and FAT32 fixture cards (made
# by scanner/tests/fixtures/make_images.sh) with the 4 KiB block of their volume's boot sector
# answering EIO through the FUSE server, so the volume is found through its backup copy (NTFS's
# after a sweep over the card), or, for FAT32, whose copy lies in the same block, through its
# FATs: the reads of the whole scan against the card served healthy.
# Then a slow card with one bad block: a smaller quick-formatted card (BENCH_SLOW_MIB, 512;
# BENCH_SLOW_PHOTOS, 250) served by the FUSE server answering each read after 5 ms and attached
# as a read-only loop device, so the scan reads a real block device: its deep scan with one
# unreadable 4 KiB block in the middle of the volume against the same card healthy.
# BENCH_ONLY=scans|fragmented|deep|micro|load|pictures|failing|videos|fat|search|slowcard runs
# one part.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
flavour=${VANTREL_BUILD_FLAVOUR:-release}
build="$root/build/$flavour"
runs=${BENCH_RUNS:-3}
bps=${BENCH_THROTTLE_BPS:-90000000}
iops=${BENCH_THROTTLE_IOPS:-900}
only=${BENCH_ONLY:-}
images="$root/build/bench-images"
work=$(mktemp -d)
loop=
fuse=
cgroup=/sys/fs/cgroup/blkio/vantrel-bench
cleanup() {
  if [ -n "$fuse" ]; then
    umount "$work/mnt" 2>/dev/null || umount -l "$work/mnt" 2>/dev/null || true
    wait "$fuse" 2>/dev/null || true
  fi
  if [ -n "$loop" ]; then
    local dev
    dev=$(lsblk -dno MAJ:MIN "$loop" | tr -d ' ')
    echo "$dev 0" >"$cgroup/blkio.throttle.read_bps_device" 2>/dev/null || true
    echo "$dev 0" >"$cgroup/blkio.throttle.read_iops_device" 2>/dev/null || true
    losetup -d "$loop"
  fi
  rmdir "$cgroup" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

if [ ! -f "$build/build.ninja" ]; then
  VANTREL_BUILD_FLAVOUR=$flavour "$root/scripts/build.sh" >/dev/null
fi
cmake --build "$build" --target vantrel-scan vantrel-status-load thumbnail_bench \
  scan_walk_bench status_json_bench picture-decode-floor >/dev/null
scan="$build/scanner/vantrel-scan"
ranges="$root/scanner/bench/images/read_ranges.py"

# run LABEL ARGS...: one scan; sets wall user sys rss reads bytes and keeps its JSON.
run() {
  local label=$1
  shift
  /usr/bin/time -f '%e %U %S %M' -o "$work/time" "$@" --json --stats >"$work/$label.json" \
    2>"$work/err"
  read -r wall user sys rss <"$work/time"
  reads=$(sed -n 's/^disk reads: \([0-9]*\).*/\1/p' "$work/err")
  bytes=$(sed -n 's/.*bytes read: \([0-9]*\).*/\1/p' "$work/err")
  unreadable=$(sed -n 's/^unreadable sectors: \([0-9]*\).*/\1/p' "$work/err")
}

# Same items, statuses, notes and counters: thumbnail names differ between runs, and the
# device name between the image file and its loop device.
same_result() {
  python3 - "$1" "$2" <<'PY'
import json, re, sys
a, b = (json.loads(re.sub(r"/preview/thumb-[0-9]+\.jpg", "/preview/*", open(p).read()))
        for p in sys.argv[1:3])
a.pop("device", None)
b.pop("device", None)
print("yes" if a == b else "NO")
PY
}

# The same items with the same statuses and notes (thumbnail names aside).
same_items() {
  python3 - "$1" "$2" <<'PY'
import json, re, sys
a, b = (json.loads(re.sub(r"/preview/thumb-[0-9]+\.jpg", "/preview/*", open(p).read()))["items"]
        for p in sys.argv[1:3])
print("yes" if a == b else "NO")
PY
}

# in_group CMD...: runs CMD inside the throttled group, the page cache dropped first.
in_group() {
  sync
  echo 3 >/proc/sys/vm/drop_caches
  bash -c 'echo $$ >"$0/cgroup.procs" && exec "$@"' "$cgroup" "$@"
}

# throttled_loop IMAGE: attaches the image read-only as $loop, limited to $bps and $iops.
throttled_loop() {
  loop=$(losetup -r -f --show "$1")
  local dev
  dev=$(lsblk -dno MAJ:MIN "$loop" | tr -d ' ')
  mkdir -p "$cgroup"
  echo "$dev $bps" >"$cgroup/blkio.throttle.read_bps_device"
  echo "$dev $iops" >"$cgroup/blkio.throttle.read_iops_device"
}

release_loop() {
  local dev
  dev=$(lsblk -dno MAJ:MIN "$loop" | tr -d ' ')
  echo "$dev 0" >"$cgroup/blkio.throttle.read_bps_device"
  echo "$dev 0" >"$cgroup/blkio.throttle.read_iops_device"
  losetup -d "$loop"
  loop=
}

median() { sort -g | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'; }

scans() {
  "$root/scanner/bench/images/make_bench_images.sh" "$images"
  for img in exfat ntfs; do scan_image "$img"; done
  fragmented
}

# A FAT32 card of BENCH_FRAG_FILES (100000) files whose folders lie in pieces, with
# BENCH_FRAG_PHOTOS (200) deleted photos (scanner/bench/images/make_fragmented_card.sh), scanned
# as the big images are; then the fast scan's throttled wall time against reading once each the
# bytes the scan must read: the folders' clusters, the FAT blocks along their chains and the
# deleted photos (goal: at most 1.5x), and against the floor of a walk, which can read no photo
# before the folder listing it: the folders' clusters and FAT blocks read first, the photos
# after them, each in disk order (what the walk must pay on this throttle, which charges reads
# and bytes apart and reads in disk order the larger of the two). Twice: the photos all in the
# folder the walk reads last, then dealt out over every folder.
fragmented() {
  local card spread
  for card in fragmented fragmented-spread; do
    spread=0
    [ "$card" = fragmented-spread ] && spread=1
    BENCH_FRAG_SPREAD=$spread "$root/scanner/bench/images/make_fragmented_card.sh" "$images"
    scan_image "$card"
    local photoBytes
    photoBytes=$(awk -F'\t' '$1 == "deleted" {n += $2} END {print n + 0}' "$images/$card.img.manifest")
    echo "== $card: bytes the scan must read $mustRead, of which deleted photos $photoBytes and folders' clusters with their FAT blocks $((mustRead - photoBytes))"
    echo "   throttled fast scan x$(awk "BEGIN{printf \"%.2f\", 1 / $fraction}") the sequential read of those bytes (goal: at most 1.5)"
    throttled_loop "$images/$card.img"
    # A photo is read in one request; a folder cluster or FAT block is at most a cluster.
    in_group python3 "$ranges" "$work/$card.ranges" "$loop" 65536 >"$work/phases"
    release_loop
    local floor
    floor=$(sed -n 's/^seconds //p' "$work/phases")
    echo "   the walk's floor: folders and FAT blocks $(sed -n 's/^seconds_bookkeeping //p' "$work/phases") s, then the photos $(sed -n 's/^seconds_data //p' "$work/phases") s: $floor s; fast scan x$(awk "BEGIN{printf \"%.2f\", $throttledWall / $floor}") of it"
  done
}

# scan_image NAME: the warm and throttled figures of $images/NAME.img; leaves the fraction of
# the throttled device's speed the fast scan reached (the sequential read of the bytes it must
# read, against its wall time) in $fraction.
scan_image() {
  local img=$1
  local image="$images/$img.img"
  echo "== $img ($(du -h --apparent-size "$image" | cut -f1), $(grep -c '^deleted' "$image.manifest") deleted photos)"
  run plain "$scan" "$image" --plain --read-log "$work/$img.ranges"
  local plainWall=$wall plainUser=$user plainSys=$sys plainRss=$rss plainReads=$reads plainBytes=$bytes
  local needed seqWall
  needed=$(python3 "$ranges" "$work/$img.ranges" | sed -n 's/^distinct_bytes //p')
  seqWall=$(python3 "$ranges" "$work/$img.ranges" "$image" | sed -n 's/^seconds //p')
  : >"$work/walls"
  local best=
  for ((i = 0; i < runs; i++)); do
    run fast "$scan" "$image"
    echo "$wall" >>"$work/walls"
    if [ -z "$best" ] || awk "BEGIN{exit !($wall < $best)}"; then
      best=$wall fastUser=$user fastSys=$sys fastRss=$rss fastReads=$reads fastBytes=$bytes
    fi
  done
  printf '%-34s %10s %10s\n' "warm cache" plain fast
  printf '%-34s %10s %10s\n' "wall s (fast: best / median)" "$plainWall" "$best / $(median <"$work/walls")"
  printf '%-34s %10s %10s\n' "CPU user+sys s" "$plainUser+$plainSys" "$fastUser+$fastSys"
  printf '%-34s %10s %10s\n' "peak RSS MiB" "$((plainRss / 1024))" "$((fastRss / 1024))"
  printf '%-34s %10s %10s\n' "disk reads" "$plainReads" "$fastReads"
  printf '%-34s %10s %10s\n' "bytes read" "$plainBytes" "$fastBytes"
  echo "same items, statuses and notes: $(same_result "$work/plain.json" "$work/fast.json")"
  echo "bytes the scan must read: $needed; sequential read of them (warm): ${seqWall} s"

  throttled_loop "$image"
  local ideal
  ideal=$(awk "BEGIN{printf \"%.1f\", $needed / $bps}")
  local seqThrottled
  seqThrottled=$(in_group python3 "$ranges" "$work/$img.ranges" "$loop" | sed -n 's/^seconds //p')
  sync
  echo 3 >/proc/sys/vm/drop_caches
  run tfast bash -c 'echo $$ >"$0/cgroup.procs" && exec "$@"' "$cgroup" "$scan" "$loop"
  throttledWall=$wall
  echo "throttled to $bps B/s and $iops reads/s: ideal ${ideal} s; sequential read of the same bytes ${seqThrottled} s"
  echo "  fast: wall $wall s (x$(awk "BEGIN{printf \"%.2f\", $wall / $ideal}") of ideal), CPU $user+$sys s, RSS $((rss / 1024)) MiB, $reads reads, $bytes bytes; same result: $(same_result "$work/plain.json" "$work/tfast.json")"
  if [ "${BENCH_THROTTLED_PLAIN:-0}" = 1 ]; then
    sync
    echo 3 >/proc/sys/vm/drop_caches
    run tplain bash -c 'echo $$ >"$0/cgroup.procs" && exec "$@"' "$cgroup" "$scan" "$loop" --plain
    echo "  plain: wall $wall s (x$(awk "BEGIN{printf \"%.2f\", $wall / $ideal}") of ideal), CPU $user+$sys s, $reads reads, $bytes bytes"
  fi
  fraction=$(awk "BEGIN{printf \"%.2f\", $seqThrottled / $wall}")
  mustRead=$needed
  echo "  fraction of the device's speed (sequential read of the same bytes / scan wall): $fraction"
  release_loop
}

# A 2000 MiB FAT16 card against a FAT32 card of the same size and photos: each scanned as the
# big images are, then the two fractions of the device's speed side by side.
fat() {
  "$root/scanner/bench/images/make_fat_cards.sh" "$images"
  scan_image fat16
  local fat16=$fraction
  scan_image fat32
  echo "== FAT16 against FAT32: fraction of the device's speed $fat16 against $fraction (x$(awk "BEGIN{printf \"%.2f\", $fat16 / $fraction}"))"
}

# seq_read DEVICE-OR-IMAGE START LENGTH: seconds for one sequential read of those bytes.
seq_read() {
  echo "$2 $3" >"$work/volume.ranges"
  python3 "$ranges" "$work/volume.ranges" "$1" | sed -n 's/^seconds //p'
}

# side_by_side IMAGE OUR-JSON OUR-WALL: PhotoRec on the same image (warm): its time and how many
# of the photos put on the card each of us gives back whole (a file of a photo's exact size;
# ours judged "高概率可恢复").
side_by_side() {
  command -v photorec >/dev/null || { echo "PhotoRec: not installed (Debian package testdisk)"; return; }
  rm -rf "$work/photorec" "$work/photorec".*
  /usr/bin/time -f '%e' -o "$work/time" photorec /log /d "$work/photorec" /cmd "$1" \
    options,paranoid,search >/dev/null 2>&1 || true
  local theirs
  theirs=$(cat "$work/time")
  python3 - "$1.manifest" "$2" "$work" "$theirs" "$3" <<'PY'
import json, os, sys
manifest, ours, work, their_wall, our_wall = sys.argv[1:]
sizes = {}
for line in open(manifest, encoding="utf-8"):
    fields = line.rstrip("\n").split("\t")
    for f in fields:
        if f.isdigit():
            sizes[int(f)] = sizes.get(int(f), 0) + 1
            break
def whole(found):
    left, n = dict(sizes), 0
    for size in found:
        if left.get(size, 0) > 0:
            left[size] -= 1
            n += 1
    return n
state = json.load(open(ours, encoding="utf-8"))
mine = [i["size"] for i in state.get("items") or [] if i["status"] == "高概率可恢复"]
theirs = [os.path.getsize(os.path.join(d, f)) for d, _, fs in os.walk(work)
          if os.path.basename(d).startswith("photorec.") for f in fs]
print(f"side by side with PhotoRec: {sum(sizes.values())} files put on the card; PhotoRec {whole(theirs)} whole "
      f"of {len(theirs)} files in {their_wall} s; ours {whole(mine)} whole of {len(mine)} likely "
      f"recoverable in {our_wall} s (x{float(our_wall) / max(float(their_wall), 0.01):.2f} its time)")
PY
}

deep() {
  "$root/scanner/bench/images/make_formatted_image.sh" "$images"
  local image="$images/formatted.img" start=$((2048 * 512))
  local length=$(($(stat -c %s "$image") - start))
  echo "== deep scan of a quick-formatted card ($(du -h --apparent-size "$image" | cut -f1), $(wc -l <"$image.manifest") photos before the format)"
  local seqWarm
  seq_read "$image" "$start" "$length" >/dev/null  # into the page cache
  seqWarm=$(seq_read "$image" "$start" "$length")
  : >"$work/walls"
  for ((i = 0; i < runs; i++)); do
    run deep "$scan" "$image" --deep
    echo "$wall" >>"$work/walls"
  done
  local found
  found=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["found"])' "$work/deep.json")
  echo "warm: deep scan wall s (median of $runs) $(median <"$work/walls"), CPU $user+$sys s, peak RSS $((rss / 1024)) MiB, $reads reads, $bytes bytes, $found items; sequential read of the volume ${seqWarm} s"
  side_by_side "$image" "$work/deep.json" "$(median <"$work/walls")"

  throttled_loop "$image"
  local seqThrottled
  seqThrottled=$(in_group python3 "$ranges" "$work/volume.ranges" "$loop" | sed -n 's/^seconds //p')
  sync
  echo 3 >/proc/sys/vm/drop_caches
  run tdeep bash -c 'echo $$ >"$0/cgroup.procs" && exec "$@"' "$cgroup" "$scan" "$loop" --deep
  echo "throttled to $bps B/s and $iops reads/s: sequential read of the volume ${seqThrottled} s; deep scan $wall s (x$(awk "BEGIN{printf \"%.2f\", $wall / $seqThrottled}")), CPU $user+$sys s, RSS $((rss / 1024)) MiB, $reads reads; same result as warm: $(same_result "$work/deep.json" "$work/tdeep.json")"
  release_loop

  local gib=${BENCH_SPARSE_GIB:-64}
  local sparse="$work/sparse.img"
  truncate -s "${gib}G" "$sparse"
  mkfs.exfat -L SPARSE "$sparse" >/dev/null
  loop=$(losetup -r -f --show "$sparse")
  run sparse "$scan" "$loop" --deep
  echo "a ${gib} GiB sparse card on a loop device: deep scan $wall s, peak RSS $((rss / 1024)) MiB, $bytes bytes read"
  losetup -d "$loop"
  loop=
  rm -f "$sparse"
}

micro() {
  echo "== microbenchmarks"
  for b in thumbnail_bench scan_walk_bench status_json_bench; do
    "$build/scanner/bench/$b" --benchmark_min_time=0.5 2>/dev/null | grep -v '^-\|^Running\|^Run on\|CPU Caches\|L[123] \|Load Average\|^\*\*\*'
  done
}

load() {
  "$root/scanner/bench/images/make_bench_images.sh" "$images"
  echo "== /api/status under wrk while the NTFS image is scanned (5000 items in every reply)"
  if ! command -v wrk >/dev/null; then
    echo "wrk is not installed (Debian package wrk)"
    return
  fi
  "$build/scanner/bench/vantrel-status-load" "$images/ntfs.img" >"$work/load" &
  local server=$!
  for _ in $(seq 50); do grep -q '^port' "$work/load" && break; sleep 0.1; done
  local port
  port=$(sed -n 's/^port //p' "$work/load")
  # One connection is a page polling; four keep both cores busy answering besides the scan.
  for connections in 1 4; do
    echo "-- $connections connection(s), as fast as they are answered"
    wrk -t1 -c"$connections" -d8s --latency "http://127.0.0.1:$port/api/status" |
      sed -n '/Latency Distribution/,/Requests\/sec/p'
  done
  wait "$server"
  sed -n 's/^scan/scan took/p' "$work/load"
}

pictures() {
  "$root/scanner/bench/images/make_picture_cards.sh" "$images"
  local kind
  for kind in heic webp claims; do
    local card="$images/$kind-card.img" count
    count=$(ls "$images/$kind" | wc -l)
    # The floor and the scan in turn, each the median of its runs: the machine's speed drifts
    # by a few percent from minute to minute.
    : >"$work/walls"
    : >"$work/floors"
    for ((i = 0; i < runs; i++)); do
      "$build/scanner/bench/picture-decode-floor" "$images/$kind"/* >"$work/floor"
      sed -n 's/^seconds //p' "$work/floor" >>"$work/floors"
      run "$kind" "$scan" "$card"
      echo "$wall" >>"$work/walls"
    done
    local scanWall floor
    scanWall=$(median <"$work/walls")
    floor=$(median <"$work/floors")
    local verdicts
    verdicts=$(python3 -c 'import json,sys,collections; s=json.load(open(sys.argv[1])); print(dict(collections.Counter(i["status"] for i in s["items"])))' "$work/$kind.json")
    echo "== $count $kind pictures on a FAT32 card ($(du -h --apparent-size "$card" | cut -f1)), deleted"
    echo "decode floor (files in memory, $(sed -n 's/^cores //p' "$work/floor") cores, $(sed -n 's/^failures //p' "$work/floor") failed, median of $runs): ${floor} s"
    echo "scan (warm cache, median of $runs): ${scanWall} s = x$(awk "BEGIN{printf \"%.2f\", $scanWall / $floor}") of the floor; CPU $user+$sys s; peak RSS $((rss / 1024)) MiB; verdicts $verdicts"
  done
}

# serve SOURCE [SERVER OPTION...]: SOURCE as $work/mnt/card.img through the failing-card FUSE
# server; with BENCH_IN_GROUP=1 the server runs in the throttled group.
serve() {
  local source=$1
  shift
  mkdir -p "$work/mnt"
  local server=("$root/scanner/tests/failing_card/failing_image.py" "$source" "$work/mnt" "$@")
  if [ "${BENCH_IN_GROUP:-0}" = 1 ]; then
    bash -c 'echo $$ >"$0/cgroup.procs" && exec "$@"' "$cgroup" "${server[@]}" 2>"$work/server.err" &
  else
    "${server[@]}" 2>"$work/server.err" &
  fi
  fuse=$!
  for _ in $(seq 600); do
    [ -e "$work/mnt/card.img" ] && return 0
    kill -0 "$fuse" 2>/dev/null || break
    sleep 0.05
  done
  cat "$work/server.err" >&2
  echo "the failing-card FUSE server did not start (needs /dev/fuse and python3-fusepy)" >&2
  exit 1
}

unserve() {
  umount "$work/mnt"
  wait "$fuse"
  fuse=
}

# statuses JSON: how many items of each status.
statuses() {
  python3 -c 'import json,sys,collections; s=json.load(open(sys.argv[1])); print(dict(collections.Counter(i["status"] for i in s["items"] or [])))' "$1"
}

failing() {
  "$root/scanner/bench/images/make_bench_images.sh" "$images"
  local image="$images/exfat.img" count=${BENCH_BAD_BLOCKS:-1000}
  local start
  start=$(sed -n 's/^base\t//p' "$image.manifest")
  python3 - "$image" "$start" "$count" >"$work/bad.list" <<'PY'
import os, random, sys
image, start, count = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
first, last = start // 4096, os.path.getsize(image) // 4096 - 1
for block in sorted(random.Random(1000).sample(range(first, last + 1), count)):
    print(block)
PY
  echo "== failing card: $(du -h --apparent-size "$image" | cut -f1) exFAT ($(grep -c '^deleted' "$image.manifest") deleted photos), $count unreadable 4 KiB blocks scattered over the volume, through the FUSE server"
  local mode
  for mode in normal deep; do
    local flags=()
    [ "$mode" = deep ] && flags=(--deep)
    serve "$image"
    run "$mode-healthy" "$scan" "$work/mnt/card.img" "${flags[@]}"
    unserve
    local hWall=$wall hReads=$reads hBytes=$bytes
    serve "$image" --bad-list "$work/bad.list" --stats "$work/served.json"
    run "$mode-failing" "$scan" "$work/mnt/card.img" "${flags[@]}"
    unserve
    local failedReads
    failedReads=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["bad_answers"])' "$work/served.json")
    echo "-- $mode scan, warm cache"
    printf '%-30s %14s %14s\n' "" healthy failing
    printf '%-30s %14s %14s\n' "wall s" "$hWall" "$wall"
    printf '%-30s %14s %14s\n' "disk reads" "$hReads" "$reads"
    printf '%-30s %14s %14s\n' "bytes read" "$hBytes" "$bytes"
    printf '%-30s %14s %14s\n' "unreadable sectors" 0 "$unreadable"
    echo "extra reads per bad block: $(awk "BEGIN{printf \"%.1f\", ($reads - $hReads) / $count}") (goal: at most 16); reads the server failed: $failedReads"
    echo "healthy: $(statuses "$work/$mode-healthy.json")"
    echo "failing: $(statuses "$work/$mode-failing.json")"

    # Healthy and failing in turn, BENCH_RUNS times each, the page cache dropped before each.
    throttled_loop "$image"
    : >"$work/walls.healthy"
    : >"$work/walls.failing"
    local kind
    for ((i = 0; i < runs; i++)); do
      for kind in healthy failing; do
        sync
        echo 3 >/proc/sys/vm/drop_caches
        if [ "$kind" = failing ]; then
          BENCH_IN_GROUP=1 serve "$loop" --bad-list "$work/bad.list"
        else
          BENCH_IN_GROUP=1 serve "$loop"
        fi
        run "t$mode" "$scan" "$work/mnt/card.img" "${flags[@]}"
        unserve
        echo "$wall" >>"$work/walls.$kind"
      done
    done
    release_loop
    local tHealthy tFailing
    tHealthy=$(median <"$work/walls.healthy")
    tFailing=$(median <"$work/walls.failing")
    echo "throttled to $bps B/s and $iops reads/s (the server reads the loop device), median of $runs: healthy $tHealthy s ($(tr '\n' ' ' <"$work/walls.healthy")), failing $tFailing s ($(tr '\n' ' ' <"$work/walls.failing")) = x$(awk "BEGIN{printf \"%.2f\", $tFailing / $tHealthy}") (goal: at most x1.3)"
  done
}

search() {
  local card
  for card in ntfs/ntfs-mbr.img exfat/exfat-mbr.img fat32/fat32-mbr.img; do
    local image="$build/fixtures/$card"
    [ -f "$image" ] || "$root/scanner/tests/fixtures/make_images.sh" "$build/fixtures"
    # The volume starts at sector 2048: its boot sector lies in 4 KiB block 256.
    serve "$image"
    run search-healthy "$scan" "$work/mnt/card.img"
    unserve
    local hReads=$reads
    serve "$image" --bad 256
    run search-failing "$scan" "$work/mnt/card.img"
    unserve
    echo "== volume search, $card with its boot block unreadable: $reads reads for the whole scan against $hReads healthy (+$((reads - hReads)); goal: the search at most 2000 reads); same items: $(same_items "$work/search-healthy.json" "$work/search-failing.json")"
  done
}

slowcard() {
  local dir="$images/slow"
  BENCH_IMAGE_MIB=${BENCH_SLOW_MIB:-512} BENCH_PHOTOS=${BENCH_SLOW_PHOTOS:-250} \
    "$root/scanner/bench/images/make_formatted_image.sh" "$dir"
  local image="$dir/formatted.img" size start=$((2048 * 512))
  size=$(stat -c %s "$image")
  local bad=$(((start + (size - start) / 2) / 4096))
  echo "== slow card: $(du -h --apparent-size "$image" | cut -f1) quick-formatted exFAT, every read answered after 5 ms, through a loop device; the failing one with 4 KiB block $bad unreadable"
  local kind
  for kind in healthy failing; do
    local flags=(--slow "0:$size:0.005")
    [ "$kind" = failing ] && flags+=(--bad "$bad")
    serve "$image" "${flags[@]}"
    loop=$(losetup -r -f --show "$work/mnt/card.img")
    sync
    echo 3 >/proc/sys/vm/drop_caches
    run "slow-$kind" "$scan" "$loop" --deep
    losetup -d "$loop"
    loop=
    unserve
    echo "$kind: deep scan $wall s, $reads reads, $bytes bytes, $unreadable unreadable sectors; $(statuses "$work/slow-$kind.json")"
    [ "$kind" = healthy ] && local hWall=$wall
  done
  echo "failing against healthy: x$(awk "BEGIN{printf \"%.2f\", $wall / $hWall}") (goal: at most x2)"
}

videos() {
  "$root/scanner/bench/images/make_video_card.sh" "$images"
  local card="$images/videos-card.img" baseline=${BENCH_BASELINE_SCAN:-}
  echo "== $(ls -s --block-size=1M "$card" | cut -d' ' -f1) MiB held of a $(du -h --apparent-size "$card" | cut -f1) FAT32 card: ${BENCH_CLIPS:-50} deleted clips of 200 MB"
  local labels=(current) scanners=("$scan")
  if [ -n "$baseline" ]; then labels=(baseline current); scanners=("$baseline" "$scan"); fi
  local i warmWall=() tWall=()
  for i in "${!labels[@]}"; do
    local label=${labels[$i]} program=${scanners[$i]}
    : >"$work/walls"
    for ((r = 0; r < runs; r++)); do
      run "video-$label" "$program" "$card"
      echo "$wall" >>"$work/walls"
    done
    warmWall[$i]=$(median <"$work/walls")
    local verdicts
    verdicts=$(python3 -c 'import json,sys,collections; s=json.load(open(sys.argv[1])); print(dict(collections.Counter(i["status"] for i in s["items"] or [])))' "$work/video-$label.json")
    echo "$label, warm: wall ${warmWall[$i]} s (median of $runs), CPU $user+$sys s, RSS $((rss / 1024)) MiB, $reads reads, $bytes bytes; verdicts $verdicts"
    throttled_loop "$card"
    sync
    echo 3 >/proc/sys/vm/drop_caches
    run "tvideo-$label" bash -c 'echo $$ >"$0/cgroup.procs" && exec "$@"' "$cgroup" "$program" "$loop"
    tWall[$i]=$wall
    echo "$label, throttled to $bps B/s and $iops reads/s: wall $wall s, $reads reads, $bytes bytes"
    release_loop
  done
  if [ -n "$baseline" ]; then
    echo "current against baseline: warm x$(awk "BEGIN{printf \"%.2f\", ${warmWall[1]} / ${warmWall[0]}}"), throttled x$(awk "BEGIN{printf \"%.2f\", ${tWall[1]} / ${tWall[0]}}") (+$(awk "BEGIN{printf \"%.2f\", ${tWall[1]} - ${tWall[0]}}") s)"
  fi
}

case "$only" in
  scans) scans ;;
  fragmented) fragmented ;;
  deep) deep ;;
  micro) micro ;;
  load) load ;;
  pictures) pictures ;;
  failing) failing ;;
  videos) videos ;;
  fat) fat ;;
  search) search ;;
  slowcard) slowcard ;;
  *) scans; deep; micro; load; pictures; failing; videos; fat; search; slowcard ;;
esac
