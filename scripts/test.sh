#!/usr/bin/env bash
# Installs what the tests need, builds, and runs every test stage in scripts/test.d in order.
# Each stage is a script of its own, so a stage can be run alone while working on it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
failed=()
timings=
for stage in "$root"/scripts/test.d/*.sh; do
  echo "=== $(basename "$stage")"
  started=$(date +%s)
  if ! bash "$stage"; then failed+=("$(basename "$stage")"); fi
  timings+="$(basename "$stage") $(( $(date +%s) - started )) s; "
done
echo "stage times: $timings"
if [ ${#failed[@]} -gt 0 ]; then
  echo "FAILED stages: ${failed[*]}"
  exit 1
fi
echo "all test stages passed"
