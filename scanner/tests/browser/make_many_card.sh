#!/usr/bin/env bash
# A card of many deleted files, for the page's toolbar and its 显示更多: a 96 MiB disk with an MBR
# partition at 1 MiB holding a FAT32 volume made by mkfs.fat and filled through mtools (no
# mount), then with everything but two files deleted. About three hundred photos, pictures
# (PNG, GIF) and documents (PDF, DOCX), one photo much larger than the rest, a few photos cut
# short (damaged), one document whose name the browser test searches for. Written to $1:
#   many-files.img           the disk image
#   many-files.img.manifest  one line per file written, tab-separated, as the demo card's:
#                            state ("deleted" or "live"), size in bytes, the name the scanner
#                            reports, the status a scan must give it ("-" for live files), and
#                            the path on the card
# The image is made again only when this script changed.
set -euo pipefail
out=${1:?usage: make_many_card.sh OUTPUT-DIR}
img="$out/many-files.img"
manifest="$img.manifest"
stamp="$out/.made-from"
sum=$(sha256sum "$0" | cut -d' ' -f1)
if [ -f "$img" ] && [ -f "$manifest" ] && [ "$(cat "$stamp" 2>/dev/null)" = "$sum" ]; then exit 0; fi
mkdir -p "$out"
rm -f "$stamp"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export LC_ALL=C.UTF-8 MTOOLS_SKIP_CHECK=1
src="$work/src"
mkdir -p "$src/photos" "$src/pictures" "$src/stickers" "$src/docs" "$src/large" "$src/cut"

ok="高概率可恢复"
bad="疑似损坏"

# --- Contents -------------------------------------------------------------------------------
# Photos: the tiles of one plasma picture (210 small JPEGs in one call), and a few larger ones.
convert -size 1500x1050 -seed 41 plasma:orange-navy -blur 0x1 -crop 100x75 +repage -quality 84 \
  "$src/photos/tile-%03d.jpg"
i=0
for sizeq in 640x480:80 1024x768:85 1280x960:88 1600x1200:90 2048x1536:92; do
  i=$((i + 1))
  convert -size "${sizeq%:*}" -seed $((50 + i)) plasma:skyblue-seagreen -quality "${sizeq#*:}" \
    "$src/large/photo-$i.jpg"
done
# The largest file on the card, by far.
convert -size 2400x1800 -seed 57 plasma:gold-maroon -quality 97 "$src/large/panorama.jpg"
# Photos cut short, as when their last clusters were reused: the data stops early.
for n in $(seq 1 8); do
  tile="$src/photos/tile-$(printf %03d $((n * 20)))".jpg
  head -c $(($(stat -c %s "$tile") * 55 / 100)) "$tile" >"$src/cut/cut-$n.jpg"
done
# Pictures: screenshots (PNG) and stickers (GIF).
convert -size 960x360 -seed 43 plasma:white-steelblue -crop 120x90 +repage "PNG24:$src/pictures/shot-%02d.png"
convert -size 480x240 -seed 44 plasma:pink-purple -crop 80x80 +repage -colors 48 "$src/stickers/sticker-%02d.gif"

# Documents: one-page PDFs with their cross-reference tables, and minimal Word documents.
python3 - "$src/docs" <<'PY'
import sys, zipfile

docs = sys.argv[1]

def pdf(path, text, lines):
    stream = b"BT /F1 14 Tf 72 780 Td 16 TL " + b"".join(
        b"(%s) Tj T* " % f"{text} - line {n}".encode() for n in range(lines)) + b"ET"
    objects = [
        b"<< /Type /Catalog /Pages 2 0 R >>",
        b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R "
        b"/Resources << /Font << /F1 5 0 R >> >> >>",
        b"<< /Length %d >>\nstream\n" % len(stream) + stream + b"\nendstream",
        b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
    ]
    out, offsets = bytearray(b"%PDF-1.4\n%\xe2\xe3\xcf\xd3\n"), []
    for n, body in enumerate(objects, 1):
        offsets.append(len(out))
        out += b"%d 0 obj\n" % n + body + b"\nendobj\n"
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    out += b"".join(b"%010d 00000 n \n" % o for o in offsets)
    out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, xref)
    open(path, "wb").write(bytes(out))

W = "http://schemas.openxmlformats.org/wordprocessingml/2006/main"
def docx(path, title, paragraphs):
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("[Content_Types].xml",
            '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>'
            '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
            '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
            '<Default Extension="xml" ContentType="application/xml"/>'
            '<Override PartName="/word/document.xml" ContentType="application/'
            'vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/></Types>')
        z.writestr("_rels/.rels",
            '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>'
            '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
            '<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/'
            'relationships/officeDocument" Target="word/document.xml"/></Relationships>')
        z.writestr("word/document.xml",
            f'<?xml version="1.0" encoding="UTF-8" standalone="yes"?><w:document xmlns:w="{W}">'
            f'<w:body><w:p><w:r><w:t>{title}</w:t></w:r></w:p>'
            + "".join(f"<w:p><w:r><w:t>Point {i}: noted.</w:t></w:r></w:p>" for i in range(paragraphs))
            + '</w:body></w:document>')

for n in range(1, 19):
    pdf(f"{docs}/invoice-{n:02d}.pdf", f"Invoice {n}", 3 + 4 * n)
pdf(f"{docs}/passport.pdf", "Application form", 40)
for n in range(1, 9):
    docx(f"{docs}/report-{n:02d}.docx", f"Weekly report {n}", 20 * n)
docx(f"{docs}/summary.docx", "年度总结", 120)
PY
printf '这张卡用于测试：很多删除的文件。\n' >"$src/readme.txt"

# --- The card -------------------------------------------------------------------------------
rm -f "$img"
truncate -s 96M "$img"
printf 'label: dos\nstart=2048, type=c\n' | sfdisk -q "$img"
mkfs.fat -F 32 -s 2 -n MANY_FILES --offset 2048 "$img" >/dev/null
vol="$img@@1M"
mmd -i "$vol" ::DCIM ::DCIM/100MEDIA ::DCIM/101CUT ::Pictures ::Documents

# Sources are staged under the names they get on the card, so that each folder is written by
# one mcopy; every name is a long one, which the deleted entries keep whole. The list is written
# first (source, folder, name, status) and staged, with the manifest, by one program.
list="$work/list"
: >"$list"
place() {  # place SOURCE FOLDER NAME STATUS
  printf '%s\t%s\t%s\t%s\n' "$1" "$2" "$3" "$4" >>"$list"
}
n=0
for f in "$src"/photos/tile-*.jpg; do
  n=$((n + 1))
  printf -v name 'IMG_20240701_%04d.jpg' "$n"
  place "$f" DCIM/100MEDIA "$name" "$ok"
done
for i in 1 2 3 4 5; do place "$src/large/photo-$i.jpg" DCIM/100MEDIA "IMG_20240702_big_$i.jpg" "$ok"; done
place "$src/large/panorama.jpg" DCIM/100MEDIA "panorama_west_lake.jpg" "$ok"
place "$src/photos/tile-000.jpg" DCIM/100MEDIA "kept_on_card.jpg" -
for i in 1 2 3 4 5 6 7 8; do place "$src/cut/cut-$i.jpg" DCIM/101CUT "IMG_20240703_0${i}_cut.jpg" "$bad"; done
for f in "$src"/pictures/shot-*.png; do
  k=${f##*/shot-}; place "$f" Pictures "Screenshot_20240704_${k%.png}.png" "$ok"
done
for f in "$src"/stickers/sticker-*.gif; do
  k=${f##*/sticker-}; place "$f" Pictures "Sticker_${k%.gif}.gif" "$ok"
done
for i in 01 02 03 04 05 06 07 08 09 10 11 12 13 14 15 16 17 18; do
  place "$src/docs/invoice-$i.pdf" Documents "Invoice_2024_$i.pdf" "$ok"
done
place "$src/docs/passport.pdf" Documents "Passport_Renewal_Form.pdf" "$ok"
for i in 01 02 03 04 05 06 07 08; do place "$src/docs/report-$i.docx" Documents "Weekly report $i.docx" "$ok"; done
place "$src/docs/summary.docx" Documents "年度总结.docx" "$ok"
place "$src/readme.txt" Documents "readme.txt" -
stage="$work/stage"
python3 - "$list" "$stage" "$manifest" "$work/deletions" <<'PY'
import os, shutil, sys
listing, stage, manifest, deletions = sys.argv[1:]
with open(manifest, "w", encoding="utf-8") as m, open(deletions, "w", encoding="utf-8") as d:
    for line in open(listing, encoding="utf-8"):
        source, folder, name, status = line.rstrip("\n").split("\t")
        os.makedirs(f"{stage}/{folder}", exist_ok=True)
        shutil.copyfile(source, f"{stage}/{folder}/{name}")
        state = "live" if status == "-" else "deleted"
        m.write(f"{state}\t{os.path.getsize(source)}\t{name}\t{status}\t{folder}/{name}\n")
        if state == "deleted":
            d.write(f"{folder}\t::{folder}/{name}\n")
PY

for folder in DCIM/100MEDIA DCIM/101CUT Pictures Documents; do
  mcopy -o -i "$vol" "$stage/$folder"/* "::$folder/"
done
# Everything but the live files is deleted, one mdel per folder.
for folder in DCIM/100MEDIA DCIM/101CUT Pictures Documents; do
  mapfile -t paths < <(awk -F'\t' -v f="$folder" '$1 == f { print $2 }' "$work/deletions")
  mdel -i "$vol" "${paths[@]}"
done
echo "$sum" >"$stamp"
echo "made $(grep -c '^deleted' "$manifest") deleted files on $img" >&2
