#!/usr/bin/env bash
# The folders' include order, then the native build and the whole GoogleTest suite (real images,
# real server on loopback).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
"$root/scripts/check-layers.sh"
"$root/scripts/build.sh"
ctest --test-dir "$root/build/release" --output-on-failure -j2 --timeout 600
