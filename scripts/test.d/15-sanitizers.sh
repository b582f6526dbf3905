#!/usr/bin/env bash
# The whole GoogleTest suite again, built with AddressSanitizer and UndefinedBehaviorSanitizer
# (build/asan). Any report ends its test with a failure. Left out here, because they add
# nothing under the sanitizers and cost minutes on two cores: the desktop scenarios (browser
# windows under Xvfb, timing-driven, run by 10-unit.sh).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
VANTREL_BUILD_FLAVOUR=asan CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-2} \
  "$root/scripts/build.sh"
# The test images are the same for every build: use the ones stage 10 made when they exist.
made="$root/build/release/fixtures"
if [ -d "$made" ] && [ ! -e "$root/build/asan/fixtures" ]; then ln -s "$made" "$root/build/asan/fixtures"; fi
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0:strict_string_checks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
ctest --test-dir "$root/build/asan" --output-on-failure -j2 --timeout 900 \
  -E '^desktop_scenarios$'
