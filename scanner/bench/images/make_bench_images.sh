#!/usr/bin/env bash
# Big disk images for the whole-scan benchmark, made with the real tools (mkfs.exfat with
# exfat-fuse, mkntfs with ntfs-3g; needs root for the loop devices and FUSE mounts):
#   exfat.img  an exFAT partition at sector 2048 of an MBR disk
#   ntfs.img   an NTFS partition at sector 2048 of an MBR disk, with many small live files too
# Each holds photo-like JPEGs (noise over gradients, so they neither compress nor decode
# trivially) written in camera folders, most of them deleted after every write so no
# deleted file's clusters or record are reused. <image>.manifest says what was written.
#
# Settings (environment): BENCH_IMAGE_MIB (4096), BENCH_PHOTOS (2000), BENCH_DELETED (1500),
# BENCH_SMALL_FILES (20000, NTFS only). The images are remade only when the settings or this
# script changed: usage make_bench_images.sh OUTPUT-DIR
set -euo pipefail
out=${1:?usage: make_bench_images.sh OUTPUT-DIR}
mib=${BENCH_IMAGE_MIB:-4096}
photos=${BENCH_PHOTOS:-2000}
deleted=${BENCH_DELETED:-1500}
small=${BENCH_SMALL_FILES:-20000}
here=$(cd "$(dirname "$0")" && pwd)
export LC_ALL=C.UTF-8

recipe="$(sha256sum "$0" "$here/photo_set.py" | cut -d' ' -f1 | tr -d '\n') $mib $photos $deleted $small"
if [ -f "$out/.made-from" ] && [ "$(cat "$out/.made-from")" = "$recipe" ]; then exit 0; fi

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
rm -f "$out/.made-from"

# A few base pictures; every file is one of them with its own comment segment, which changes
# its bytes and size but not its pixels.
i=0
for look in "1600x1200 0.8 92 navy-orange" "1500x1000 0.9 92 teal-gold" "1800x1200 0.7 90 plum-khaki" \
  "1400x1050 1.0 93 maroon-skyblue" "1700x1275 0.8 91 darkgreen-pink" "1600x1067 0.9 90 indigo-wheat"; do
  read -r size noise quality colours <<<"$look"
  convert -seed $((i + 5)) -size "$size" "gradient:$colours" -attenuate "$noise" +noise Gaussian \
    -quality "$quality" "$work/bases/base$i.jpg"
  i=$((i + 1))
done

# make_image NAME FILESYSTEM SMALL-FILES
make_image() {
  local name=$1 fs=$2 smallFiles=$3
  local img="$out/$name.img" start=2048
  rm -f "$img"
  truncate -s "${mib}M" "$img"
  printf 'label: dos\nstart=%s, type=7\n' "$start" | sfdisk -q "$img"
  loop=$(losetup --find --show --offset $((start * 512)) "$img")
  if [ "$fs" = exfat ]; then
    mkfs.exfat -L BENCH "$loop" >/dev/null
    mount.exfat-fuse -o big_writes "$loop" "$mnt" 2>/dev/null
  else
    mkntfs -q -F -Q -p "$start" -H 255 -S 63 -L BENCH "$loop"
    ntfs-3g -o big_writes "$loop" "$mnt"
  fi
  python3 "$here/photo_set.py" "$mnt" "$work/bases" "$photos" "$deleted" "$smallFiles" \
    >"$img.manifest"
  umount "$mnt"
  losetup -d "$loop"
  loop=
  printf 'base\t%d\n' $((start * 512)) >>"$img.manifest"
}

make_image exfat exfat 0
make_image ntfs ntfs "$small"
echo "$recipe" >"$out/.made-from"
