#!/usr/bin/env bash
# FAT32 cards of phone pictures for the picture-decoding benchmark, made by the encoders:
#   heic-card.img  BENCH_HEIC (200) HEIC photos of 4032x3024 (12 MP) as phones write them, a grid
#                  of 512x512 HEVC tiles (heif-enc per tile, joined by fixtures/heif_grid.py)
#   webp-card.img  BENCH_WEBP (500) lossy WebP pictures of 1280x960 (cwebp)
#   claims-card.img  BENCH_CLAIMS (200) pictures whose headers claim sides no decode could hold
#                  (WebP 16383x16383 in 38 bytes, still and animated; HEIC, AVIF, PNG and TIFF
#                  made by their encoders with their sides patched to 16000x16000 or more),
#                  among as many intact ones, for the peak memory of judging them
# All written, then deleted. A few distinct pictures are made (BENCH_DISTINCT, 4 HEIC and 25
# WebP) and copied under different names: decoding cost is the same for each copy. The files
# stay in heic/ and webp/ beside the cards. Remade only when the settings or this script change:
# usage make_picture_cards.sh OUTPUT-DIR
set -euo pipefail
out=${1:?usage: make_picture_cards.sh OUTPUT-DIR}
heic_count=${BENCH_HEIC:-200}
webp_count=${BENCH_WEBP:-500}
claims_count=${BENCH_CLAIMS:-200}
here=$(cd "$(dirname "$0")" && pwd)
grid="$here/../../tests/fixtures/heif_grid.py"
python=/usr/bin/python3  # with python3-pil
export LC_ALL=C.UTF-8 MTOOLS_SKIP_CHECK=1
recipe="$(sha256sum "$0" "$grid" | cut -d' ' -f1 | tr -d '\n') $heic_count $webp_count $claims_count"
if [ -f "$out/.pictures-made-from" ] && [ "$(cat "$out/.pictures-made-from")" = "$recipe" ]; then exit 0; fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$out"
rm -rf "$out/heic" "$out/webp" "$out/claims"
mkdir -p "$out/heic" "$out/webp" "$out/claims"

# Photo-like sources: gradients, discs and grain (numpy-free, drawn by PIL at a reduced size and
# scaled up, then grain at full size, so that the encoders have real work).
"$python" - "$work" <<'PY'
import random, sys
from PIL import Image, ImageDraw, ImageFilter
work = sys.argv[1]
def photo(path, w, h, seed):
    rnd = random.Random(seed)
    small = Image.linear_gradient("L").resize((w // 8, h // 8)).convert("RGB")
    d = ImageDraw.Draw(small)
    for _ in range(60):
        x, y, r = rnd.randrange(w // 8), rnd.randrange(h // 8), rnd.randrange(3, w // 40)
        d.ellipse((x - r, y - r, x + r, y + r), fill=tuple(rnd.randrange(256) for _ in range(3)))
    im = small.resize((w, h), Image.BICUBIC).filter(ImageFilter.GaussianBlur(2))
    grain = Image.effect_noise((w, h), 30).convert("RGB")
    Image.blend(im, grain, 0.12).save(path)
for i in range(4):
    photo(f"{work}/heic{i}.png", 4096, 3072, 100 + i)  # whole tiles; the grid shows 4032x3024
for i in range(25):
    photo(f"{work}/webp{i}.png", 1280, 960, 200 + i)
PY

for i in 0 1 2 3; do
  tiles=()
  for r in $(seq 0 5); do
    for c in $(seq 0 7); do
      convert "$work/heic$i.png" -crop "512x512+$((c * 512))+$((r * 512))" +repage "PNG24:$work/t.png"
      heif-enc -q 50 -p preset=fast -o "$work/t$i-$r-$c.heic" "$work/t.png" >/dev/null
      tiles+=("$work/t$i-$r-$c.heic")
    done
  done
  "$python" "$grid" "$work/photo$i.heic" 4032 3024 8 6 "${tiles[@]}"
done
for i in $(seq 0 24); do cwebp -quiet -q 80 "$work/webp$i.png" -o "$work/picture$i.webp"; done
for n in $(seq 1 "$heic_count"); do cp "$work/photo$((n % 4)).heic" "$out/heic/IMG_$(printf %04d "$n").HEIC"; done
for n in $(seq 1 "$webp_count"); do cp "$work/picture$((n % 25)).webp" "$out/webp/chat_$(printf %04d "$n").webp"; done

# Claimed sizes: intact pictures of each kind, and the same with their sides patched.
convert "$work/webp0.png" -resize 640x480 "$work/claim.png"
convert "$work/claim.png" "$work/claim.tif"
heif-enc -q 50 -o "$work/claim.heic" "$work/claim.png" >/dev/null
avifenc -j 1 -s 8 "$work/claim.png" "$work/claim.avif" >/dev/null
"$python" - "$work" <<'PY'
import struct, sys, zlib
work = sys.argv[1]
def patch_ispe(name, side):
    data = bytearray(open(f"{work}/claim.{name}", "rb").read())
    at = data.find(b"ispe")
    while at >= 0:
        data[at + 8:at + 16] = struct.pack(">II", side, side)
        at = data.find(b"ispe", at + 4)
    open(f"{work}/claimed.{name}", "wb").write(data)
patch_ispe("heic", 16000)
patch_ispe("avif", 16000)
png = bytearray(open(f"{work}/claim.png", "rb").read())
png[16:24] = struct.pack(">II", 50000, 50000)
png[29:33] = struct.pack(">I", zlib.crc32(bytes(png[12:29])))
open(f"{work}/claimed.png", "wb").write(png)
def webp(flags, chunk):
    body = b"WEBP" + b"VP8X" + struct.pack("<I", 10) + struct.pack("<I", flags)
    body += (16382).to_bytes(3, "little") * 2 + chunk + struct.pack("<I", 0)
    return b"RIFF" + struct.pack("<I", len(body)) + body
open(f"{work}/claimed-animated.webp", "wb").write(webp(0x02, b"ANIM"))
open(f"{work}/claimed-still.webp", "wb").write(webp(0x10, b"VP8L"))
PY
tiffset -s 256 40000 "$work/claim.tif" && cp "$work/claim.tif" "$work/claimed.tif"
tiffset -s 256 640 "$work/claim.tif"
claims=("$work"/claimed*)
intact=("$work/claim.heic" "$work/claim.avif" "$work/claim.png" "$work/picture0.webp")
for n in $(seq 1 "$claims_count"); do
  f=${claims[$((n % ${#claims[@]}))]}
  cp "$f" "$out/claims/claim_$(printf %04d "$n").${f##*.}"
  f=${intact[$((n % ${#intact[@]}))]}
  cp "$f" "$out/claims/intact_$(printf %04d "$n").${f##*.}"
done

card() {  # card IMAGE FOLDER
  local bytes
  bytes=$(du -sb "$2" | cut -f1)
  rm -f "$1"
  # Whole MiB (mtools refuses a volume that ends inside a sector), and enough clusters of 4 KiB
  # for FAT32 however few the pictures.
  truncate -s $(((bytes * 5 / 4 + (1 << 30)) >> 20 << 20)) "$1"
  mkfs.fat -F 32 -s 8 -n PICTURES "$1" >/dev/null
  mmd -i "$1" ::DCIM
  for f in "$2"/*; do mcopy -i "$1" "$f" "::DCIM/$(basename "$f")"; done
  for f in "$2"/*; do mdel -i "$1" "::DCIM/$(basename "$f")"; done
}
card "$out/heic-card.img" "$out/heic"
card "$out/webp-card.img" "$out/webp"
card "$out/claims-card.img" "$out/claims"
echo "$recipe" >"$out/.pictures-made-from"
