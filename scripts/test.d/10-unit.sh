#!/usr/bin/env bash
# The folders' include order, then the native build and the whole GoogleTest suite (real images,
# real server on loopback). The build is the plain Release configure a packager or a new
# contributor types first (GCC at -O3, no build folder or httplib location passed), with
# warnings as errors, so a warning only the optimiser raises fails here.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
"$root/scripts/check-layers.sh"
"$root/scripts/build.sh"
[ "$("$root/build/release/scanner/vantrel-scan" --version)" = "vantrel-scan 0.3.6-mvp" ] ||
  { echo "FAILED: the Release vantrel-scan does not run" >&2; exit 1; }
ctest --test-dir "$root/build/release" --output-on-failure -j2 --timeout 600
