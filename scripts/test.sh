#!/usr/bin/env bash
# Installs what the tests need, builds, and runs every test stage in scripts/test.d in order.
# Each stage is a script of its own, so a stage can be run alone while working on it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
failed=()
for stage in "$root"/scripts/test.d/*.sh; do
  echo "=== $(basename "$stage")"
  if ! bash "$stage"; then failed+=("$(basename "$stage")"); fi
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "FAILED stages: ${failed[*]}"
  exit 1
fi
echo "all test stages passed"
