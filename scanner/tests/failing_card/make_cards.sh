#!/usr/bin/env bash
# The failing-card stage's cards, made by mkfs.fat and mtools (no mount), FAT32 in an MBR
# partition at sector 2048:
#   photos.img     a camera card of 64 MiB: 60 photos in DCIM/100CAMERA, 55 of them deleted
#   formatted.img  a card of FORMATTED_MIB (64) MiB whose photos, documents and root pictures
#                  were formatted away by mkfs.fat
# Each <image>.extents lists, tab-separated, where a file's bytes lie in the image: byte offset,
# size, and the name a scan reports it under (a root picture of the formatted card is carved
# and named after its cluster). Usage: make_cards.sh OUTPUT-DIR [FORMATTED_MIB]; the cards are
# remade only when this script or the size changed.
set -euo pipefail
out=${1:?usage: make_cards.sh OUTPUT-DIR [FORMATTED_MIB]}
formattedMib=${2:-64}
recipe="$(sha256sum "$0" | cut -d' ' -f1) $formattedMib"
if [ -f "$out/.made-from" ] && [ "$(cat "$out/.made-from")" = "$recipe" ]; then exit 0; fi
mkdir -p "$out"
rm -f "$out/.made-from"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export LC_ALL=C.UTF-8 MTOOLS_SKIP_CHECK=1
src="$work/src"
mkdir -p "$src/photos" "$src/old" "$src/root"

# Four base pictures; every photo is one of them with a comment segment of its own, so files
# differ in bytes and size while the pixels stay those of a real camera-sized JPEG.
for i in 0 1 2 3; do
  convert -seed $((40 + i)) -size 720x540 "plasma:" -quality $((84 + i * 3)) "$work/base$i.jpg"
done
python3 - "$work" <<'PY'
import io, random, sys, zipfile
work = sys.argv[1]
rng = random.Random(20)
bases = [open(f"{work}/base{i}.jpg", "rb").read() for i in range(4)]

def photo(n, tag):
    payload = b"%s %d " % (tag, n) + rng.randbytes(rng.randrange(500, 40000))
    return bases[n % 4][:2] + b"\xff\xfe" + (len(payload) + 2).to_bytes(2, "big") + payload + bases[n % 4][2:]

for n in range(60):
    open(f"{work}/src/photos/IMG_20240512_{101500 + n}.jpg", "wb").write(photo(n, b"camera"))
for n in range(12):
    open(f"{work}/src/old/IMG_20230801_{90000 + n}.jpg", "wb").write(photo(n, b"old card"))
for n in range(4):
    open(f"{work}/src/root/root{n}.jpg", "wb").write(photo(n, b"root picture"))

objects = [b"<< /Type /Catalog /Pages 2 0 R >>", b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
           b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>"]
pdf, offsets = bytearray(b"%PDF-1.4\n"), []
for n, body in enumerate(objects, 1):
    offsets.append(len(pdf))
    pdf += b"%d 0 obj\n" % n + body + b"\nendobj\n" + b"% padding\n" * 300
xref = len(pdf)
pdf += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
pdf += b"".join(b"%010d 00000 n \n" % off for off in offsets)
pdf += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, xref)
open(f"{work}/src/old/合同 2024.pdf", "wb").write(pdf)
buf = io.BytesIO()
with zipfile.ZipFile(buf, "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr("[Content_Types].xml", '<?xml version="1.0"?><Types/>')
    z.writestr("word/document.xml", '<?xml version="1.0"?><w:document/>')
    z.writestr("word/media/noise.bin", rng.randbytes(30000))
open(f"{work}/src/old/notes.docx", "wb").write(buf.getvalue())
PY
convert -seed 50 -size 200x150 plasma: "$src/old/chart.png"

# extents IMAGE PARTITION-START FILE... : where each file's bytes lie, found by content (every
# file is unique); a root picture is listed under the name its carve gets.
extents() {
  python3 - "$@" <<'PY'
import os, struct, sys
image, base, files = sys.argv[1], int(sys.argv[2]), sys.argv[3:]
data = open(image, "rb").read()
boot = data[base:base + 512]
bps, spc, res, nfat = struct.unpack_from("<HBHB", boot, 11)
area = base + bps * (res + nfat * struct.unpack_from("<I", boot, 36)[0])
for path in files:
    body = open(path, "rb").read()
    at = data.find(body)
    if at < 0:
        sys.exit(f"{path}: not found whole in {image}")
    name = os.path.basename(path)
    if "/root/" in path:
        name = "未命名_%d.jpg" % ((at - area) // (bps * spc) + 2)
    print(f"{at}\t{len(body)}\t{name}")
PY
}

# in_mbr PARTITION-IMAGE DISK-IMAGE
in_mbr() {
  truncate -s $(($(stat -c %s "$1") + 1048576)) "$2"
  echo "start=2048, type=c" | sfdisk -q "$2"
  dd if="$1" of="$2" bs=1M seek=1 conv=notrunc status=none
}

# The camera card: 60 photos written in one go, then all but five deleted (fewer than a scan
# gives thumbnails to, so a photo that cannot be read frees no thumbnail for another).
part="$work/photos.part"
rm -f "$part"
truncate -s 64M "$part"
mkfs.fat -F 32 -s 1 -n CAMERA "$part" >/dev/null
mmd -i "$part" ::DCIM ::DCIM/100CAMERA
mcopy -i "$part" "$src"/photos/*.jpg ::DCIM/100CAMERA/
mapfile -t kept < <(cd "$src/photos" && ls | sed -n '10p;25p;40p;50p;60p')
for f in "$src"/photos/*.jpg; do
  name=$(basename "$f")
  [[ " ${kept[*]} " == *" $name "* ]] || echo "::DCIM/100CAMERA/$name"
done | xargs -d '\n' mdel -i "$part"
rm -f "$out/photos.img"
in_mbr "$part" "$out/photos.img"
for name in "${kept[@]}"; do rm "$src/photos/$name"; done
extents "$out/photos.img" 1048576 "$src"/photos/*.jpg >"$out/photos.img.extents"

# The old card, formatted: root pictures and folders of photos and documents, written in an
# order that puts named files and carved pictures into the same pieces of the sweep.
part="$work/formatted.part"
rm -f "$part"
truncate -s "${formattedMib}M" "$part"
mkfs.fat -F 32 -s 1 -n OLDCARD "$part" >/dev/null
mmd -i "$part" ::DCIM ::DCIM/100OLD ::文档
mcopy -i "$part" "$src/root/root0.jpg" "$src/root/root1.jpg" ::
mcopy -i "$part" "$src/old/合同 2024.pdf" "$src/old/notes.docx" "$src/old/chart.png" ::文档/
mcopy -i "$part" "$src/root/root2.jpg" ::
mcopy -i "$part" "$src"/old/IMG_*.jpg ::DCIM/100OLD/
mcopy -i "$part" "$src/root/root3.jpg" ::
mkfs.fat -F 32 -s 1 -n NEWCARD "$part" >/dev/null
rm -f "$out/formatted.img"
in_mbr "$part" "$out/formatted.img"
extents "$out/formatted.img" 1048576 "$src"/root/*.jpg "$src"/old/* >"$out/formatted.img.extents"
echo "$recipe" >"$out/.made-from"
