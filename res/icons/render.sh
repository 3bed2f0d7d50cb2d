#!/usr/bin/env bash
# Renders tarvik.svg into the hicolor PNGs tarvik-48.png ... tarvik-256.png beside it.
# The PNGs are committed, so that building needs no SVG renderer; run this after changing
# the SVG and commit the result. rsvg-convert (librsvg2-bin) writes no time stamp, so the
# same SVG and librsvg give the same bytes.
#
# The 16- and 32-pixel images are drawn by hand on the pixel grid in the same design,
# with the same three colours, and the program carries them as its window icon; they are
# not rendered here.
set -euo pipefail
cd "$(dirname "$0")"

for size in 48 64 128 256; do
  rsvg-convert --width "$size" --height "$size" --format png --output "tarvik-$size.png" tarvik.svg
done
