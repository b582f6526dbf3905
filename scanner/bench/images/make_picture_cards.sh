#!/usr/bin/env bash
# FAT32 cards of phone pictures for the picture-decoding benchmark, made by the encoders:
#   heic-card.img  BENCH_HEIC (200) HEIC photos of 4032x3024 (12 MP) as phones write them, a grid
#                  of 512x512 HEVC tiles (heif-enc per tile, joined by fixtures/heif_grid.py)
#   webp-card.img  BENCH_WEBP (500) lossy WebP pictures of 1280x960 (cwebp)
# All written, then deleted. A few distinct pictures are made (BENCH_DISTINCT, 4 HEIC and 25
# WebP) and copied under different names: decoding cost is the same for each copy. The files
# stay in heic/ and webp/ beside the cards. Remade only when the settings or this script change:
# usage make_picture_cards.sh OUTPUT-DIR
set -euo pipefail
out=${1:?usage: make_picture_cards.sh OUTPUT-DIR}
heic_count=${BENCH_HEIC:-200}
webp_count=${BENCH_WEBP:-500}
here=$(cd "$(dirname "$0")" && pwd)
grid="$here/../../tests/fixtures/heif_grid.py"
python=/usr/bin/python3  # with python3-pil
export LC_ALL=C.UTF-8 MTOOLS_SKIP_CHECK=1
recipe="$(sha256sum "$0" "$grid" | cut -d' ' -f1 | tr -d '\n') $heic_count $webp_count"
if [ -f "$out/.pictures-made-from" ] && [ "$(cat "$out/.pictures-made-from")" = "$recipe" ]; then exit 0; fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$out"
rm -rf "$out/heic" "$out/webp"
mkdir -p "$out/heic" "$out/webp"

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

card() {  # card IMAGE FOLDER
  local bytes
  bytes=$(du -sb "$2" | cut -f1)
  rm -f "$1"
  truncate -s $((bytes * 5 / 4 + (256 << 20))) "$1"
  mkfs.fat -F 32 -s 8 -n PICTURES "$1" >/dev/null
  mmd -i "$1" ::DCIM
  for f in "$2"/*; do mcopy -i "$1" "$f" "::DCIM/$(basename "$f")"; done
  for f in "$2"/*; do mdel -i "$1" "::DCIM/$(basename "$f")"; done
}
card "$out/heic-card.img" "$out/heic"
card "$out/webp-card.img" "$out/webp"
echo "$recipe" >"$out/.pictures-made-from"
