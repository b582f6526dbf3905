#!/usr/bin/env bash
# Builds and starts Vantrel. Usage: scripts/run.sh [DEVICE-OR-IMAGE]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh"
exec "$root/build/release/scanner/vantrel" --elevated
