#!/usr/bin/env bash
# CPack builds a Debian package of Tarvik that names its runtime dependencies and
# holds the installed program and desktop entry.
# Usage: deb_test.sh CPACK BUILD_DIR APP_ID DPKG_DEB READELF
set -uo pipefail
source "$(dirname "$0")/common.sh"

cpack=$1 build_dir=$2 app_id=$3 dpkg_deb=$4 readelf=$5
require_tool "$cpack"
require_tool "$dpkg_deb"
require_tool "$readelf"
[ -f "$build_dir/CPackConfig.cmake" ] || { echo "FAIL: $build_dir has no CPackConfig.cmake" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/tarvik-deb-test.XXXXXX")
trap 'rm -rf "$work"' EXIT

# The package and CPack's staging folders go to the temporary folder.
if ! "$cpack" --config "$build_dir/CPackConfig.cmake" -G DEB -B "$work" >"$work/cpack.log" 2>&1; then
  cat "$work/cpack.log" >&2
  echo "FAIL: cpack -G DEB failed" >&2
  exit 1
fi
debs=("$work"/*.deb)
if [ ${#debs[@]} -ne 1 ] || [ ! -f "${debs[0]}" ]; then
  echo "FAIL: cpack made ${#debs[@]} .deb files instead of one: ${debs[*]}" >&2
  exit 1
fi
deb=${debs[0]}

field() { "$dpkg_deb" -f "$deb" "$1"; }

[ "$(field Package)" = tarvik ] || fail "Package is '$(field Package)', not 'tarvik'"
[ "$(field Version)" = 1.0.0.1 ] || fail "Version is '$(field Version)', not '1.0.0.1'"
[ -n "$(field Maintainer)" ] || fail "the package names no maintainer"
[ -n "$(field Description)" ] || fail "the package has no description"
[ -n "$(field Section)" ] || fail "the package names no section"

# Depends is a comma-separated list of "name (version)" alternatives; compare whole names.
depends=$(field Depends)
depend_names=$(printf '%s\n' "$depends" | tr ',|' '\n\n' | sed 's/^ *//; s/[ (].*//' | sort -u)
for package in libgtk-3-0 libcurl4 libc6; do
  grep -qx "$package" <<<"$depend_names" || fail "Depends does not name $package: $depends"
done

contents=$("$dpkg_deb" -c "$deb" | awk '{print $NF}')
for path in ./usr/bin/tarvik "./usr/share/applications/$app_id.desktop" \
            "./usr/share/metainfo/$app_id.metainfo.xml" \
            "./usr/share/icons/hicolor/16x16/apps/$app_id.png" \
            "./usr/share/icons/hicolor/32x32/apps/$app_id.png"; do
  grep -qx -- "$path" <<<"$contents" || fail "the package does not hold $path"
done

# The package's program is stripped; its version block must survive that.
"$dpkg_deb" -x "$deb" "$work/root"
if [ -f "$work/root/usr/bin/tarvik" ]; then
  check_version_block "$readelf" "$work/root/usr/bin/tarvik"
fi

finish
