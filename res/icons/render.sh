#!/usr/bin/env bash
# Renders tarvik.svg into the hicolor PNGs tarvik-48.png ... tarvik-256.png, beside it or
# into the folder given. The PNGs are committed, so that building needs no SVG renderer;
# run this after changing the SVG and commit the result. rsvg-convert (librsvg2-bin)
# writes no time stamp, so the same SVG and librsvg give the same bytes, which the
# packaging test packaging.icons checks.
#
# The 16- and 32-pixel images are drawn by hand on the pixel grid in the same design,
# with the same three colours, and the program carries them as its window icon; they are
# not rendered here.
#
# Usage: res/icons/render.sh [OUTPUT_DIR]
set -euo pipefail
source_dir=$(cd "$(dirname "$0")" && pwd)
output_dir=${1:-$source_dir}

for size in 48 64 128 256; do
  rsvg-convert --width "$size" --height "$size" --format png \
    --output "$output_dir/tarvik-$size.png" "$source_dir/tarvik.svg"
done
