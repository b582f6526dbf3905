#!/usr/bin/env bash
# Configures and builds into build/<flavour> (default: build/release). Extra arguments go to cmake.
# VANTREL_BUILD_TARGETS, when set, names the only targets built (space-separated, with what they
# need); otherwise everything is built, test programs included.
#   release  the plain Release configure a packager types first (GCC at -O3), warnings as errors
#   asan     AddressSanitizer + UndefinedBehaviorSanitizer at -O1 with line tables, asserts on;
#            warnings are the release build's to check: GCC's flow warnings go wrong under the
#            sanitizers' instrumentation (uninitialised-use reports inside libstdc++'s regex)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
flavour=${VANTREL_BUILD_FLAVOUR:-release}
build="$root/build/$flavour"
# Where the configure looks for cpp-httplib's header by default.
"$root/scripts/fetch-httplib.sh" "$root/build/third_party/httplib"
extra=()
werror=ON
[ "$flavour" = asan ] && werror=OFF extra+=(-DVANTREL_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
                                 -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" -DCMAKE_C_FLAGS_DEBUG="-O1 -g1")
[ "$flavour" = release ] && extra+=(-DCMAKE_BUILD_TYPE=Release)
cmake -S "$root" -B "$build" -G Ninja -DVANTREL_WERROR=$werror "${extra[@]}" "$@" >/dev/null
targets=()
[ -n "${VANTREL_BUILD_TARGETS:-}" ] && read -r -a targets <<<"$VANTREL_BUILD_TARGETS"
cmake --build "$build" ${targets[@]+--target "${targets[@]}"}
