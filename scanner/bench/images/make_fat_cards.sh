#!/usr/bin/env bash
# Two cards of the same size for the FAT16 against FAT32 benchmark, made by mkfs.fat and written
# with mtools (no kernel driver needed), each a partition at sector 2048 of an MBR disk:
#   fat16.img  FAT16 (type 0x06); at 2000 MiB mkfs.fat takes 32 KiB clusters, FAT16's largest
#   fat32.img  FAT32 (type 0x0C), mkfs.fat's own cluster size
# Both hold the same photo set (photo_set.py, camera folders of 200), of which a sample is
# deleted after every write. <image>.manifest says what was written, as make_bench_images.sh's.
# Settings (environment): BENCH_FAT_MIB (2000), BENCH_FAT_PHOTOS (1000), BENCH_FAT_DELETED
# (750). Remade only when the settings or this script changed: make_fat_cards.sh OUTPUT-DIR
set -euo pipefail
out=${1:?usage: make_fat_cards.sh OUTPUT-DIR}
mib=${BENCH_FAT_MIB:-2000}
photos=${BENCH_FAT_PHOTOS:-1000}
deleted=${BENCH_FAT_DELETED:-750}
here=$(cd "$(dirname "$0")" && pwd)
export LC_ALL=C.UTF-8 MTOOLS_SKIP_CHECK=1

recipe="$(sha256sum "$0" "$here/photo_set.py" | cut -d' ' -f1 | tr -d '\n') $mib $photos $deleted"
if [ -f "$out/.fat-made-from" ] && [ "$(cat "$out/.fat-made-from")" = "$recipe" ]; then exit 0; fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$out" "$work/bases" "$work/set"
rm -f "$out/.fat-made-from"

i=0
for look in "1600x1200 0.8 92 navy-orange" "1500x1000 0.9 92 teal-gold" "1800x1200 0.7 90 plum-khaki"; do
  read -r size noise quality colours <<<"$look"
  convert -seed $((i + 5)) -size "$size" "gradient:$colours" -attenuate "$noise" +noise Gaussian \
    -quality "$quality" "$work/bases/base$i.jpg"
  i=$((i + 1))
done
# Every photo written live; which are deleted is chosen here, since the files go onto the card
# only after all of them exist.
python3 "$here/photo_set.py" "$work/set" "$work/bases" "$photos" 0 0 >"$work/all.manifest"
python3 - "$work/all.manifest" "$deleted" "$work/deleted.list" "$work/manifest" <<'PY'
import random, sys
lines = [l.rstrip("\n").split("\t") for l in open(sys.argv[1])]
gone = set(random.Random(2024).sample(range(len(lines)), min(int(sys.argv[2]), len(lines))))
with open(sys.argv[3], "w") as d, open(sys.argv[4], "w") as m:
    for n, (_, size, name) in enumerate(lines):
        m.write(f"{'deleted' if n in gone else 'live'}\t{size}\t{name}\n")
        if n in gone:
            d.write(f"::DCIM/{100 + n // 200}BENCH/{name}\n")
PY

# make_card NAME BITS TYPE
make_card() {
  local img="$out/$1.img" part="$work/part.img"
  rm -f "$img" "$part"
  truncate -s "${mib}M" "$part"
  mkfs.fat -F "$2" -n BENCH "$part" >/dev/null
  mcopy -s -i "$part" "$work/set/DCIM" ::
  xargs -d '\n' mdel -i "$part" <"$work/deleted.list"
  truncate -s "$((mib + 1))M" "$img"
  echo "start=2048, type=$3" | sfdisk -q "$img"
  dd if="$part" of="$img" bs=4M seek=1M oflag=seek_bytes conv=notrunc,sparse status=none
  rm -f "$part"
  cp "$work/manifest" "$img.manifest"
  printf 'base\t%d\n' $((2048 * 512)) >>"$img.manifest"
}

make_card fat16 16 6
make_card fat32 32 c
echo "$recipe" >"$out/.fat-made-from"
