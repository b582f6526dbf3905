#!/usr/bin/env bash
# Builds the libFuzzer targets (build/fuzz, clang++-14) and runs each for SECONDS (default 60),
# as many at once as there are cores (VANTREL_JOBS):  scripts/fuzz.sh [SECONDS] [TARGET...]
# The build is the usual one for fuzzing: -O1 with line tables only, enough for the stacks of a
# report and much quicker to compile than a full debug build.
# Seeds come from the real-tool fixture images and crafted cases (make_seeds.py); what a run
# adds to a corpus stays in build/fuzz/corpus, and a crash input is written to
# build/fuzz/artifacts. Fixture images: $VANTREL_FIXTURES, else build/release/fixtures when it
# has them, else they are made into build/fuzz/fixtures.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
shift || true
build="$root/build/fuzz"
fuzz_src="$root/scanner/tests/fuzz"

"$root/scripts/fetch-httplib.sh" "$root/build/third_party/httplib"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -gline-tables-only" \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -gline-tables-only" \
  -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 -DVANTREL_FUZZ=ON \
  -DVANTREL_BUILD_TESTS=OFF -DVANTREL_BUILD_BENCH=OFF -DVANTREL_WERROR=ON \
  -DVANTREL_HTTPLIB_DIR="$root/build/third_party/httplib" >/dev/null

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for f in "$fuzz_src"/*_fuzz.cpp; do targets+=("$(basename "$f" .cpp)"); done
fi
jobs=${VANTREL_JOBS:-$(nproc)}
cmake --build "$build" -j"$jobs" --target "${targets[@]}"

fixtures=${VANTREL_FIXTURES:-}
if [ -z "$fixtures" ]; then
  if ls "$root"/build/release/fixtures/*/*.img >/dev/null 2>&1; then
    fixtures="$root/build/release/fixtures"
  else
    fixtures="$build/fixtures"
    "$root/scanner/tests/fixtures/make_images.sh" "$fixtures"
  fi
fi
seeds="$build/seeds"
rm -rf "$seeds"
python3 "$fuzz_src/make_seeds.py" "$fixtures" "$seeds"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:allocator_may_return_null=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
mkdir -p "$build/artifacts"
# fuzz TARGET: one round of one target; its summary (or its log's end on failure) goes to
# $build/TARGET.summary, shown when it ends.
fuzz() {
  local t=$1 corpus="$build/corpus/$1" status=0
  mkdir -p "$corpus" "$seeds/$t"
  # rss_limit_mb: the scan of any input must stay far below this; malloc_limit_mb catches a
  # single allocation taken from an unchecked size.
  "$build/scanner/tests/fuzz/$t" "$corpus" "$seeds/$t" -max_total_time="$seconds" \
    -rss_limit_mb=1024 -malloc_limit_mb=400 -timeout=20 -max_len=1100000 -print_final_stats=1 \
    -artifact_prefix="$build/artifacts/$t-" 2>"$build/$t.log" || status=$?
  {
    echo "=== $t (${seconds}s)"
    [ "$status" = 0 ] || tail -n 60 "$build/$t.log"
    grep -E '^stat::number_of_executed_units|^stat::peak_rss_mb' "$build/$t.log" | tr '\n' ' '  || true
    echo
  } >"$build/$t.summary"
  return "$status"
}
pool_size=$jobs
source "$root/scripts/lib/job_pool.sh"
pool_ended() { cat "$build/$1.summary"; }
for t in "${targets[@]}"; do pool_run "$t" fuzz "$t"; done
pool_wait
if [ ${#pool_failed[@]} -gt 0 ]; then
  echo "FAILED fuzz targets: ${pool_failed[*]}"
  exit 1
fi
