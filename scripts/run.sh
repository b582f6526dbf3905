#!/usr/bin/env bash
# Builds Vantrel and shows a real scan.
# Usage: scripts/run.sh [DEVICE-OR-IMAGE]
# Without an argument the target is the demo SD-card image (made with mkfs.fat and mtools:
# deleted photos, a RAW file, documents, a video, a damaged photo). As root the target is
# served: an image file is attached read-only as a loop device, the server starts on
# http://127.0.0.1:17891 (it opens its own app window when a display and a browser exist) and
# this script prints which disk to choose; Ctrl-C ends it and detaches the loop device.
# Otherwise, or when the server program is not built, the headless vantrel-scan prints the
# scan of the target instead.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
# Only the two programs this script runs: the test programs are scripts/test.sh's to build.
VANTREL_BUILD_TARGETS="vantrel vantrel-scan" "$root/scripts/build.sh"
bin="$root/build/release/scanner"

target=${1:-}
[ -n "$target" ] || target=$("$root/scripts/make-demo-image.sh")

if [ "$(id -u)" -ne 0 ] || [ ! -x "$bin/vantrel" ]; then
  exec "$bin/vantrel-scan" "$target"
fi

device=$target
loop=""
server=""
cleanup() {
  if [ -n "$server" ]; then kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true; fi
  if [ -n "$loop" ]; then losetup -d "$loop" || true; fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM
if [ -f "$target" ]; then
  loop=$(losetup -r -f --show "$target")
  device=$loop
fi

"$bin/vantrel" --elevated &
server=$!
url=http://127.0.0.1:17891
for _ in $(seq 1 100); do
  curl -fsS "$url/api/ping" >/dev/null 2>&1 && break
  kill -0 "$server" 2>/dev/null || exit 1
  sleep 0.1
done
drive=$(curl -fsS "$url/api/drives" | python3 -c '
import json, os, sys
reply, device = json.load(sys.stdin), os.path.realpath(sys.argv[1])
for d in reply.get("drives") or []:
    if os.path.realpath(d["DeviceID"]) == device:
        print("PhysicalDrive%d · %s" % (d["Index"], d["Model"]))
' "$device" || true)
echo
echo "Vantrel is serving $url"
if [ -n "$drive" ]; then
  echo "Open it in a browser, choose \"$drive\" ($device) and press 开始检测已删除文件."
else
  echo "Open it in a browser and choose $device."
fi
echo "Ctrl-C stops the server."
wait "$server"
