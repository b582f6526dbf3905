#!/usr/bin/env bash
# The deep scan's benchmark card: BENCH_IMAGE_MIB (4096) MiB, an exFAT partition at sector 2048
# of an MBR disk, filled with BENCH_PHOTOS (2000) camera photos (photo_set.py) through
# exfat-fuse, then quick-formatted by mkfs.exfat and given two new files. Remade only when the
# settings or this script changed (needs root): usage make_formatted_image.sh OUTPUT-DIR
set -euo pipefail
out=${1:?usage: make_formatted_image.sh OUTPUT-DIR}
mib=${BENCH_IMAGE_MIB:-4096}
photos=${BENCH_PHOTOS:-2000}
here=$(cd "$(dirname "$0")" && pwd)
export LC_ALL=C.UTF-8

img="$out/formatted.img"
recipe="$(sha256sum "$0" "$here/photo_set.py" | cut -d' ' -f1 | tr -d '\n') $mib $photos"
if [ -f "$img.made-from" ] && [ "$(cat "$img.made-from")" = "$recipe" ]; then exit 0; fi

work=$(mktemp -d)
mnt="$work/mnt"
loop=
cleanup() {
  mountpoint -q "$mnt" 2>/dev/null && umount "$mnt"
  [ -n "$loop" ] && losetup -d "$loop"
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$out" "$mnt" "$work/bases"
rm -f "$img.made-from"

i=0
for look in "1600x1200 0.8 92 navy-orange" "1500x1000 0.9 92 teal-gold" "1800x1200 0.7 90 plum-khaki"; do
  read -r size noise quality colours <<<"$look"
  convert -seed $((i + 5)) -size "$size" "gradient:$colours" -attenuate "$noise" +noise Gaussian \
    -quality "$quality" "$work/bases/base$i.jpg"
  i=$((i + 1))
done

rm -f "$img"
truncate -s "${mib}M" "$img"
printf 'label: dos\nstart=2048, type=7\n' | sfdisk -q "$img"
loop=$(losetup --find --show --offset $((2048 * 512)) "$img")
mkfs.exfat -L OLDCARD "$loop" >/dev/null
mount.exfat-fuse -o big_writes "$loop" "$mnt" 2>/dev/null
python3 "$here/photo_set.py" "$mnt" "$work/bases" "$photos" 0 0 >"$img.manifest"
umount "$mnt"
mkfs.exfat -L NEWCARD "$loop" >/dev/null
mount.exfat-fuse "$loop" "$mnt" 2>/dev/null
cp "$work/bases/base0.jpg" "$mnt/new photo.jpg"
echo "new card" >"$mnt/readme.txt"
umount "$mnt"
losetup -d "$loop"
loop=
echo "$recipe" >"$img.made-from"
