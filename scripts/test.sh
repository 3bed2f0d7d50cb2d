#!/usr/bin/env bash
# Builds Tarvik with warnings as errors and runs every test suite.
# Usage: scripts/test.sh            (after scripts/setup-debian.sh)
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=$(nproc)

echo "== build (warnings are errors)"
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARVIK_WERROR=ON >/dev/null
cmake --build build -j "$jobs"

echo "== tests"
ctest --test-dir build --output-on-failure -j "$jobs" --timeout 300
