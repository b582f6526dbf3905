#!/usr/bin/env bash
# Configures and builds into build/<preset> (default: build/release). Extra arguments go to cmake.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
flavour=${VANTREL_BUILD_FLAVOUR:-release}
build="$root/build/$flavour"
"$root/scripts/fetch-httplib.sh" "$root/build/third_party/httplib"
extra=()
[ "$flavour" = asan ] && extra+=(-DVANTREL_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug)
[ "$flavour" = release ] && extra+=(-DCMAKE_BUILD_TYPE=RelWithDebInfo)
cmake -S "$root" -B "$build" -G Ninja -DVANTREL_WERROR=ON -DVANTREL_HTTPLIB_DIR="$root/build/third_party/httplib" "${extra[@]}" "$@" >/dev/null
cmake --build "$build"
