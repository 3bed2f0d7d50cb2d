#!/usr/bin/env bash
# CPack builds a Debian package of Tarvik that names its runtime dependencies and
# holds the installed program, desktop entry, icons, manual page and Debian documents,
# each with Debian's mode although the package is made under umask 077.
# Usage: deb_test.sh CPACK BUILD_DIR APP_ID DPKG_DEB READELF fortified|unfortified
# (unfortified: a debug or sanitizer build, which has no checked functions to expect)
set -uo pipefail
source "$(dirname "$0")/common.sh"

cpack=$1 build_dir=$2 app_id=$3 dpkg_deb=$4 readelf=$5 fortify=$6
require_tool "$cpack"
require_tool "$dpkg_deb"
require_tool "$readelf"
require_tool dpkg-parsechangelog

case $fortify in
  fortified | unfortified) ;;
  *) echo "FAIL: the last argument is '$fortify', not fortified or unfortified" >&2; exit 1 ;;
esac

work=$(mktemp -d "${TMPDIR:-/tmp}/tarvik-deb-test.XXXXXX")
trap 'rm -rf "$work"' EXIT
build_deb "$cpack" "$build_dir" "$work" 077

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
icons=()
for size in 16 32 48 64 128 256; do
  icons+=("./usr/share/icons/hicolor/${size}x${size}/apps/$app_id.png")
done
for path in ./usr/bin/tarvik "./usr/share/applications/$app_id.desktop" \
            "./usr/share/metainfo/$app_id.metainfo.xml" "${icons[@]}" \
            "./usr/share/icons/hicolor/scalable/apps/$app_id.svg" \
            ./usr/share/man/man1/tarvik.1.gz ./usr/share/doc/tarvik/copyright \
            ./usr/share/doc/tarvik/changelog.gz; do
  grep -qx -- "$path" <<<"$contents" || fail "the package does not hold $path"
done

# "dpkg-deb -c" lists like "tar tv": permissions, owner, size, date, time, path.
check_debian_modes "the package made under umask 077" \
  "$("$dpkg_deb" -c "$deb" | awk '{ path = $NF; sub(/^\.\//, "", path); print $1, path }')"

# The package's program is stripped; its version block must survive that.
"$dpkg_deb" -x "$deb" "$work/root"
if [ -f "$work/root/usr/bin/tarvik" ]; then
  check_version_block "$readelf" "$work/root/usr/bin/tarvik"
fi

# The hardening the build promises, read from the packaged program: position-independent,
# with a read-only relocation table bound at start-up (full RELRO), the stack protector
# and the checked string and memory functions (_FORTIFY_SOURCE). lintian checks most of
# these too, but only as information, and not the stack protector.
program=$work/root/usr/bin/tarvik
if [ -f "$program" ]; then
  header=$("$readelf" -W -h "$program") dynamic=$("$readelf" -W -d "$program")
  segments=$("$readelf" -W -l "$program") imports=$("$readelf" -W --dyn-syms "$program")
  grep -Eq 'Type: +DYN' <<<"$header" && grep -Eq 'FLAGS_1.*\<PIE\>' <<<"$dynamic" ||
    fail "the packaged program is not position-independent (PIE)"
  grep -q GNU_RELRO <<<"$segments" || fail "the packaged program has no RELRO segment"
  grep -Eq '\(FLAGS\).*\<BIND_NOW\>|\(FLAGS_1\).*\<NOW\>' <<<"$dynamic" ||
    fail "the packaged program is not bound at start-up (BIND_NOW)"
  grep -q ' __stack_chk_fail@' <<<"$imports" || fail "the packaged program has no stack protector"
  if [ "$fortify" = fortified ]; then
    grep -Eq ' __[a-z0-9_]+_chk@' <<<"$(grep -v __stack_chk_fail <<<"$imports")" ||
      fail "the packaged program calls no checked function (_FORTIFY_SOURCE)"
  fi
fi

# The Debian changelog's latest entry is this package: its name, its version and the
# maintainer who made it.
changelog=$work/root/usr/share/doc/tarvik/changelog.gz
if [ -f "$changelog" ]; then
  gzip -dc "$changelog" >"$work/changelog"
  if ! entry=$(dpkg-parsechangelog -l "$work/changelog" 2>&1); then
    fail "dpkg-parsechangelog cannot read the changelog: $entry"
  else
    entry_field() { sed -n "s/^$1: //p" <<<"$entry"; }
    for pair in "Source=Package" "Version=Version" "Maintainer=Maintainer"; do
      key=${pair%%=*} control=${pair#*=}
      [ "$(entry_field "$key")" = "$(field "$control")" ] ||
        fail "the changelog's $key is '$(entry_field "$key")', the package's $control '$(field "$control")'"
    done
    # The release is the same day in the changelog as in the AppStream metainfo.
    changelog_day=$(date -u -d "$(entry_field Date)" +%F)
    metainfo_day=$(sed -n 's/.*<release version="[^"]*" date="\([0-9-]*\)".*/\1/p' \
                     "$work/root/usr/share/metainfo/$app_id.metainfo.xml" | head -n 1)
    [ "$changelog_day" = "$metainfo_day" ] ||
      fail "the changelog dates the release $changelog_day, the metainfo $metainfo_day"
  fi
fi

finish
