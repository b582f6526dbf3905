#!/usr/bin/env bash
# Cross-builds the Windows programs and test binaries into build/windows (or $VANTREL_WINDOWS_BUILD):
# installs the MinGW-w64 toolchain, Wine and the icon tools, builds the library prefix (cached),
# configures with Wine as the emulator (through run-test.sh) so that ctest runs the .exe tests,
# and builds. Extra arguments go to cmake.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${VANTREL_WINDOWS_BUILD:-$root/build/windows}
prefix="$root/build/windows-deps/prefix"

VANTREL_EXTRA_PACKAGES="g++-mingw-w64-x86-64-posix libz-mingw-w64-dev nasm meson wine wine64 xvfb librsvg2-bin icoutils ${VANTREL_EXTRA_PACKAGES:-}" \
  "$root/scripts/install-deps.sh"
"$root/scripts/fetch-httplib.sh" "$root/build/third_party/httplib"
"$root/scripts/windows/build-deps.sh" "$prefix"

cmake -S "$root" -B "$build" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
  -DVANTREL_WINDOWS_PREFIX="$prefix" \
  -DCMAKE_CROSSCOMPILING_EMULATOR="$root/scripts/windows/run-test.sh" \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" -DCMAKE_C_FLAGS_RELEASE="-O2 -DNDEBUG" \
  -DVANTREL_BUILD_BENCH=OFF -DVANTREL_WERROR=ON \
  -DVANTREL_HTTPLIB_DIR="$root/build/third_party/httplib" "$@" >/dev/null
# VANTREL_KEEP_GOING=1 builds every target that can be built even when one fails (the exit
# status still tells), so that a test stage can run what did build.
keep_going=()
[ "${VANTREL_KEEP_GOING:-}" = 1 ] && keep_going=(-- -k 0)
cmake --build "$build" -j 2 "${keep_going[@]}"
