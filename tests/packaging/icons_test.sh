#!/usr/bin/env bash
# The committed PNG icons from 48 pixels up are what res/icons/render.sh makes of the SVG
# today, so that an edit to the SVG cannot ship without its PNGs.
# Usage: icons_test.sh ICON_SOURCE_DIR
set -uo pipefail
source "$(dirname "$0")/common.sh"

icon_source_dir=$1
require_tool rsvg-convert

work=$(mktemp -d "${TMPDIR:-/tmp}/tarvik-icons-test.XXXXXX")
trap 'rm -rf "$work"' EXIT

if ! bash "$icon_source_dir/render.sh" "$work" >"$work/render.log" 2>&1; then
  cat "$work/render.log" >&2
  echo "FAIL: res/icons/render.sh failed" >&2
  exit 1
fi
for size in 48 64 128 256; do
  [ "$(png_size "$work/tarvik-$size.png")" = "${size}x${size}" ] ||
    fail "render.sh made no ${size}x${size} PNG"
  cmp -s "$work/tarvik-$size.png" "$icon_source_dir/tarvik-$size.png" ||
    fail "res/icons/tarvik-$size.png is not the rendered tarvik.svg; run res/icons/render.sh"
done

finish
