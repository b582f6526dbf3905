#!/usr/bin/env bash
# The page in a real browser: Debian's chromium, headless, driven by Playwright (the npm package
# playwright-core, kept inside the build folder) against the real server, which serves the demo
# card from a read-only loop device and gets its session from a loopback stand-in; then a
# formatted card (deep scan; served through the failing card's FUSE server with one unreadable
# block, so the scan has a warning to show) and a card of about three hundred deleted files (the
# results' toolbar and 显示更多). Screenshots at 1180x820 and 600 px wide go to
# build/browser-test/screenshots.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
flavour=${VANTREL_BUILD_FLAVOUR:-release}
work="$root/build/browser-test"

extra="chromium python3-fusepy"
command -v node >/dev/null && command -v npm >/dev/null || extra="$extra nodejs npm"
VANTREL_EXTRA_PACKAGES="$extra" "$root/scripts/install-deps.sh"
# The two programs this stage runs (stage 10 builds the rest).
VANTREL_BUILD_TARGETS="vantrel vantrel-scan" "$root/scripts/build.sh"

mkdir -p "$work"
cat >"$work/package.json" <<'JSON'
{ "private": true, "dependencies": { "playwright-core": "1.56.1" } }
JSON
(cd "$work" && npm install --no-audit --no-fund --loglevel=error)

image=$("$root/scripts/make-demo-image.sh")
sum=$(sha256sum "$image" | cut -d' ' -f1)

# The server runs from a folder of its own, so its scanner-config.json is the test's alone.
mkdir -p "$work/bin"
cp "$root/build/$flavour/scanner/vantrel" "$work/bin/vantrel"

# A formatted card for the deep scan, and what the headless scanner finds on it.
"$root/scanner/tests/fixtures/make_images.sh" "$root/build/$flavour/fixtures"
formatted="$root/build/$flavour/fixtures/formatted/formatted-fat32.img"
formatted_sum=$(sha256sum "$formatted" | cut -d' ' -f1)

# A card of about three hundred deleted files, for the toolbar and 显示更多.
"$root/scanner/tests/browser/make_many_card.sh" "$work/many"
many="$work/many/many-files.img"
many_sum=$(sha256sum "$many" | cut -d' ' -f1)

loop=$(losetup -r -f --show "$image")
loop2=
loop3=
server=
mnt="$work/mnt"
cleanup() {
  losetup -d "$loop"
  [ -z "$loop2" ] || losetup -d "$loop2"
  [ -z "$loop3" ] || losetup -d "$loop3"
  if [ -n "$server" ]; then
    umount "$mnt" 2>/dev/null || umount -l "$mnt" 2>/dev/null || true
    wait "$server" 2>/dev/null || true
  fi
}
trap cleanup EXIT
mkdir -p "$mnt"
"$root/scanner/tests/failing_card/failing_image.py" "$formatted" "$mnt" \
  --bad $(( $(stat -c %s "$formatted") / 4096 / 2 )) &
server=$!
for _ in $(seq 600); do
  [ -e "$mnt/card.img" ] && break
  sleep 0.05
done
[ -e "$mnt/card.img" ] || { echo "FAIL the FUSE server did not serve the formatted card"; exit 1; }
loop2=$(losetup -r -f --show "$mnt/card.img")
loop3=$(losetup -r -f --show "$many")
"$root/build/$flavour/scanner/vantrel-scan" --deep --json "$loop2" >"$work/deep.json"
status=0
VANTREL_FORMATTED="$loop2" VANTREL_DEEP_JSON="$work/deep.json" \
VANTREL_MANY="$loop3" VANTREL_MANY_MANIFEST="$many.manifest" \
VANTREL_SERVER="$work/bin/vantrel" VANTREL_DEVICE="$loop" VANTREL_MANIFEST="$image.manifest" \
  VANTREL_SHOTS="$work/screenshots" CHROMIUM="$(command -v chromium)" \
  PLAYWRIGHT_MODULE="$work/node_modules/playwright-core/index.mjs" \
  node "$root/scanner/tests/browser/page_test.mjs" || status=$?

if [ "$(sha256sum "$formatted" | cut -d' ' -f1)" != "$formatted_sum" ]; then
  echo "FAIL the formatted image changed during the browser test"
  status=1
fi
if [ "$(sha256sum "$many" | cut -d' ' -f1)" != "$many_sum" ]; then
  echo "FAIL the many-files image changed during the browser test"
  status=1
fi
if [ "$(sha256sum "$image" | cut -d' ' -f1)" != "$sum" ]; then
  echo "FAIL the demo image changed during the browser test"
  status=1
fi
exit $status
