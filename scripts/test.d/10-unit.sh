#!/usr/bin/env bash
# Native build and the whole GoogleTest suite (real images, real server on loopback).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
"$root/scripts/build.sh"
ctest --test-dir "$root/build/release" --output-on-failure -j2 --timeout 600
