#!/usr/bin/env bash
# Builds Tarvik and runs every test: the fuzzers for a bounded time, the whole
# suite under AddressSanitizer and UndefinedBehaviorSanitizer, then the whole
# suite in the ordinary build with warnings as errors. Any failure or sanitizer
# finding fails the run.
#
# Usage: scripts/test.sh   (after scripts/setup-debian.sh)
# TARVIK_FUZZ_SECONDS sets how long each fuzzer runs (default 45; 0 skips them).
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=$(nproc)
fuzz_seconds=${TARVIK_FUZZ_SECONDS:-45}
fuzz_targets=(crack_url device_path reply_head whole_reply)

if [ "$fuzz_seconds" -gt 0 ]; then
  echo "== fuzzers (clang, libFuzzer, ${fuzz_seconds}s each)"
  CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARVIK_FUZZ=ON \
    -DTARVIK_BUILD_BENCH=OFF >/dev/null
  cmake --build build-fuzz -j "$jobs" --target "${fuzz_targets[@]/%/_fuzzer}"
  for target in "${fuzz_targets[@]}"; do
    # The fuzzer grows a scratch copy of the seeds; an input that finds a fault
    # is kept in regressions/, which every build replays as a test.
    scratch=$(mktemp -d)
    cp tests/fuzz/corpus/$target/* "$scratch"/
    ./build-fuzz/tests/fuzz/${target}_fuzzer -max_total_time="$fuzz_seconds" -print_final_stats=1 \
      -artifact_prefix=tests/fuzz/regressions/$target/ "$scratch" 2>&1 | tail -n 12
    rm -rf "$scratch"
  done
fi

echo "== build and tests under AddressSanitizer and UndefinedBehaviorSanitizer"
cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=Debug -DTARVIK_SANITIZE=ON -DTARVIK_WERROR=ON \
  -DTARVIK_BUILD_BENCH=OFF >/dev/null
cmake --build build-sanitize -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1 \
LSAN_OPTIONS=suppressions=$PWD/tests/sanitizers/lsan.supp:print_suppressions=0 \
UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  ctest --test-dir build-sanitize --output-on-failure -j "$jobs" --timeout 600

echo "== build (warnings are errors) and tests"
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARVIK_WERROR=ON >/dev/null
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs" --timeout 300
