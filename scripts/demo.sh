#!/usr/bin/env bash
# Builds Tarvik and opens it against a local assistance-data server with
# sample files, so that a press of Connect runs to "Done.".
set -euo pipefail
cd "$(dirname "$0")/.."

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target tarvik

exec ./build/tarvik
