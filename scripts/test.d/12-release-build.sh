#!/usr/bin/env bash
# The build a packager or a new contributor types first: a plain CMake configure for Release
# (GCC at -O3, no build folder or httplib location passed by a script), with warnings as errors
# so that a warning only the optimiser raises fails this stage. The two programs are enough to
# compile every library at -O3; the test programs would add minutes and nothing of the product.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build="$root/build/plain-release"
started=$(date +%s)
# Where a plain configure looks for cpp-httplib's header (a no-op once stage 10 fetched it).
"$root/scripts/fetch-httplib.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVANTREL_WERROR=ON >/dev/null
cmake --build "$build" --target vantrel vantrel-scan
[ "$("$build/scanner/vantrel-scan" --version)" = "vantrel-scan 0.3.6-mvp" ] ||
  { echo "FAILED: the Release vantrel-scan does not run" >&2; exit 1; }
echo "12-release-build.sh: $(( $(date +%s) - started )) s"
