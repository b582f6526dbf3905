#!/usr/bin/env bash
# Configures and builds into build/<flavour> (default: build/release). Extra arguments go to cmake.
#   release  the plain Release configure a packager types first (GCC at -O3), warnings as errors
#   asan     AddressSanitizer + UndefinedBehaviorSanitizer at -O1 with line tables, asserts on
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
flavour=${VANTREL_BUILD_FLAVOUR:-release}
build="$root/build/$flavour"
# Where the configure looks for cpp-httplib's header by default.
"$root/scripts/fetch-httplib.sh" "$root/build/third_party/httplib"
extra=()
[ "$flavour" = asan ] && extra+=(-DVANTREL_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
                                 -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" -DCMAKE_C_FLAGS_DEBUG="-O1 -g1")
[ "$flavour" = release ] && extra+=(-DCMAKE_BUILD_TYPE=Release)
cmake -S "$root" -B "$build" -G Ninja -DVANTREL_WERROR=ON "${extra[@]}" "$@" >/dev/null
cmake --build "$build"
