#!/usr/bin/env bash
# Makes the demo SD-card image with the real tools (mkfs.fat, mtools; the recipe is the test
# image script scanner/tests/fixtures/images.d/demo.sh) and prints the image's path. The image
# is made again only when the recipe changed.
# Usage: scripts/make-demo-image.sh [OUTPUT-DIR]   (default: build/demo)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$root/build/demo}
recipe="$root/scanner/tests/fixtures/images.d/demo.sh"
stamp="$out/.made-from"
sum=$(sha256sum "$recipe" | cut -d' ' -f1)
if [ ! -f "$out/demo-sd.img" ] || [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "$sum" ]; then
  echo "making the demo SD-card image in $out ..." >&2
  rm -rf "$out"
  mkdir -p "$out"
  bash "$recipe" "$out" >&2
  echo "$sum" >"$stamp"
fi
echo "$out/demo-sd.img"
