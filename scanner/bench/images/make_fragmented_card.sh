#!/usr/bin/env bash
# A FAT32 card whose folders lie in pieces, as a camera leaves them: files written to several
# folders in turn, so each folder grows a cluster at a time between the other folders' clusters
# and the files' data. Made by mkfs.fat (4 KiB clusters) and written with mtools (no kernel
# driver needed), a partition at sector 2048 of an MBR disk:
#   fragmented.img  BENCH_FRAG_FILES live files of one cluster each in BENCH_FRAG_FOLDERS
#                   folders, and BENCH_FRAG_PHOTOS photos among them, deleted at the end; with the
#                   default settings every photo lands in the last folder (as in a camera's
#                   newest folder): the walk meets them only after every other folder was read
#   fragmented-spread.img  the same with BENCH_FRAG_SPREAD=1, the photos dealt out over all
#                   folders in turn
# <image>.manifest says what was deleted ("deleted<TAB>size<TAB>name") and where the volume
# starts, as make_bench_images.sh's. Remade only when the settings or this script changed:
# make_fragmented_card.sh OUTPUT-DIR
set -euo pipefail
out=${1:?usage: make_fragmented_card.sh OUTPUT-DIR}
spread=${BENCH_FRAG_SPREAD:-0}
name=fragmented
[ "$spread" = 1 ] && name=fragmented-spread
files=${BENCH_FRAG_FILES:-100000}
folders=${BENCH_FRAG_FOLDERS:-20}
photos=${BENCH_FRAG_PHOTOS:-200}
batch=${BENCH_FRAG_BATCH:-50}  # files written to one folder before the next folder's turn
export LC_ALL=C.UTF-8 MTOOLS_SKIP_CHECK=1

recipe="$(sha256sum "$0" | cut -d' ' -f1) $files $folders $photos $batch"
stamp="$out/.$name-made-from"
if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$recipe" ]; then exit 0; fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$out" "$work/bases"
rm -f "$stamp"

# Photo-like JPEGs (noise over gradients: they neither compress nor decode trivially).
i=0
for look in "800x600 0.8 90 navy-orange" "900x600 0.9 90 teal-gold" "800x533 0.7 88 plum-khaki"; do
  read -r size noise quality colours <<<"$look"
  convert -seed $((i + 7)) -size "$size" "gradient:$colours" -attenuate "$noise" +noise Gaussian \
    -quality "$quality" "$work/bases/base$i.jpg"
  i=$((i + 1))
done

# Every folder's turns as source folders of hard links (8.3 names: one entry per file), a
# photo every so often among the small files: the last file of each stretch of `every`, or,
# spread, the file of that stretch's last `folders` files that lies in the photo's turn of
# folder.
photoEvery=$((files / (photos > 0 ? photos : 1)))
python3 - "$work" "$files" "$folders" "$batch" "$photoEvery" "$photos" "$spread" <<'PY'
import os, sys
work, files, folders, batch, every, photos, spread = sys.argv[1], *map(int, sys.argv[2:])
assert every >= folders, "fewer files than folders between two photos"
def photo_at(n, photo):
    if photo >= photos or n // every != photo:
        return False
    if spread:
        return n % every >= every - folders and n % folders == photo % folders
    return n % every == every - 1
bases = [f"{work}/bases/base{i}.jpg" for i in range(3)]
turns = {}
written = photo = 0
deleted = open(f"{work}/deleted.list", "w")
manifest = open(f"{work}/manifest", "w")
for n in range(files):
    folder = n % folders
    index = n // folders
    turn = index // batch
    d = f"{work}/turns/{turn:05d}/{folder:03d}"
    os.makedirs(d, exist_ok=True)
    if photo_at(n, photo):
        name = f"P{n:07d}.JPG"
        os.link(bases[photo % 3], f"{d}/{name}")
        size = os.path.getsize(bases[photo % 3])
        deleted.write(f"::D{folder:03d}/{name}\n")
        manifest.write(f"deleted\t{size}\t{name}\n")
        photo += 1
    else:
        # A file system allows only so many links to one file.
        small = f"{work}/bases/small{n // 50000}.dat"
        if not os.path.exists(small):
            open(small, "w").write("x" * 100)
        os.link(small, f"{d}/F{n:07d}.DAT")
PY

# FAT32 wants at least 65525 clusters: 256 MiB of 4 KiB clusters.
mib=$((files * 4 / 1024 * 11 / 10 + photos / 4 + 64))
[ "$mib" -lt 300 ] && mib=300
img="$out/$name.img" part="$work/part.img"
rm -f "$img"
truncate -s "${mib}M" "$part"
mkfs.fat -F 32 -s 8 -S 512 -n FRAGMENTED "$part" >/dev/null
for ((f = 0; f < folders; f++)); do mmd -i "$part" "$(printf '::D%03d' "$f")"; done
for turn in "$work"/turns/*; do
  for dir in "$turn"/*; do
    mcopy -i "$part" "$dir"/* "::D$(basename "$dir")/"
  done
done
xargs -r -d '\n' mdel -i "$part" <"$work/deleted.list"
truncate -s "$((mib + 1))M" "$img"
echo "start=2048, type=c" | sfdisk -q "$img"
dd if="$part" of="$img" bs=4M seek=1M oflag=seek_bytes conv=notrunc,sparse status=none
cp "$work/manifest" "$img.manifest"
printf 'base\t%d\n' $((2048 * 512)) >>"$img.manifest"
echo "$recipe" >"$stamp"
