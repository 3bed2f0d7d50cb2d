#!/usr/bin/env bash
# "cmake --install" lays Tarvik out as a desktop application: the program, its desktop
# entry, its icon in the hicolor theme and its AppStream metainfo, each where desktops
# look for them, and all of them valid.
# Usage: install_test.sh CMAKE BUILD_DIR PROGRAM APP_ID ICON_SOURCE_DIR DESKTOP_FILE_VALIDATE APPSTREAMCLI
set -uo pipefail
source "$(dirname "$0")/common.sh"

cmake=$1 build_dir=$2 program=$3 app_id=$4 icon_source_dir=$5 desktop_file_validate=$6 appstreamcli=$7
require_tool "$cmake"
require_tool "$desktop_file_validate"
require_tool "$appstreamcli"
[ -f "$program" ] || { echo "FAIL: $program has not been built" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/tarvik-install-test.XXXXXX")
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

if ! "$cmake" --install "$build_dir" --prefix "$prefix" >"$work/install.log" 2>&1; then
  cat "$work/install.log" >&2
  echo "FAIL: cmake --install failed" >&2
  exit 1
fi

desktop_file=share/applications/$app_id.desktop
metainfo=share/metainfo/$app_id.metainfo.xml
icon_16=share/icons/hicolor/16x16/apps/$app_id.png
icon_32=share/icons/hicolor/32x32/apps/$app_id.png

# Exactly these files, so that nothing else (a test program, a header) slips in.
fetch_files="bin/tarvik-fetch share/man/man1/tarvik-fetch.1.gz lib/systemd/user/tarvik-fetch.service lib/systemd/user/tarvik-fetch.timer"
expected_files=$(printf '%s\n' bin/tarvik "$desktop_file" "$metainfo" "$icon_16" "$icon_32" $fetch_files | sort)
installed_files=$(cd "$prefix" && find . -type f -printf '%P\n' | sort)
if [ "$installed_files" != "$expected_files" ]; then
  fail "the installed files differ from the expected ones (< expected, > installed):"
  diff <(printf '%s\n' "$expected_files") <(printf '%s\n' "$installed_files") | sed 's/^/    /' >&2
fi

# The program.
if [ ! -x "$prefix/bin/tarvik" ]; then
  fail "bin/tarvik is missing or not executable"
elif [ "$(head -c 4 "$prefix/bin/tarvik" | od -An -tx1 | tr -d ' \n')" != 7f454c46 ]; then
  fail "bin/tarvik is not an ELF program file"
fi

# png_size FILE: prints "WIDTHxHEIGHT" from the PNG's IHDR chunk, or nothing if the file
# does not start with a PNG signature and an IHDR chunk.
png_size() {
  local bytes
  bytes=$(od -An -tx1 -N24 "$1" | tr -d ' \n')
  # Signature (8 bytes), the first chunk's length (4), its type "IHDR" (4), width (4), height (4).
  [ "${bytes:0:16}" = 89504e470d0a1a0a ] || return
  [ "${bytes:24:8}" = 49484452 ] || return
  echo "$((16#${bytes:32:8}))x$((16#${bytes:40:8}))"
}

for size in 16 32; do
  icon=share/icons/hicolor/${size}x${size}/apps/$app_id.png
  [ -f "$prefix/$icon" ] || continue
  actual=$(png_size "$prefix/$icon")
  [ "$actual" = "${size}x${size}" ] || fail "$icon is ${actual:-not a PNG}, not ${size}x${size}"
  cmp -s "$prefix/$icon" "$icon_source_dir/tarvik-$size.png" ||
    fail "$icon is not the program's own $size-pixel icon (res/icons/tarvik-$size.png)"
done

# desktop_key KEY: the value of KEY in the desktop entry's main group.
desktop_key() {
  sed -n '/^\[Desktop Entry\]/,/^\[/{s/^'"$1"'=//p}' "$prefix/$desktop_file"
}

if [ -f "$prefix/$desktop_file" ]; then
  # desktop-file-validate prints warnings and hints but fails only on errors; take any
  # output as a failure.
  if ! report=$("$desktop_file_validate" "$prefix/$desktop_file" 2>&1) || [ -n "$report" ]; then
    fail "desktop-file-validate rejects $desktop_file:"
    sed 's/^/    /' <<<"$report" >&2
  fi
  for pair in Type=Application Name=Tarvik Exec=tarvik "Icon=$app_id" Terminal=false StartupWMClass=tarvik; do
    key=${pair%%=*} want=${pair#*=}
    got=$(desktop_key "$key")
    [ "$got" = "$want" ] || fail "$desktop_file: $key is '$got', not '$want'"
  done
  [ -n "$(desktop_key Comment)" ] || fail "$desktop_file has no Comment"
  case ";$(desktop_key Categories)" in
    *";Utility;"*) ;;
    *) fail "$desktop_file is not in the Utility category" ;;
  esac
  # Exec and Icon must name what was installed beside the entry.
  exec_program=$(desktop_key Exec)
  [ -x "$prefix/bin/${exec_program%% *}" ] || fail "Exec=$exec_program names no installed program"
  icon_name=$(desktop_key Icon)
  compgen -G "$prefix/share/icons/hicolor/*/apps/$icon_name.png" >/dev/null ||
    fail "Icon=$icon_name names no installed hicolor icon"
fi

if [ -f "$prefix/$metainfo" ]; then
  # --strict fails on informational issues as well as on warnings and errors.
  if ! report=$("$appstreamcli" validate --no-net --strict --pedantic "$prefix/$metainfo" 2>&1); then
    fail "appstreamcli validate rejects $metainfo:"
    sed 's/^/    /' <<<"$report" >&2
  fi
  # validate-tree also checks that the metainfo's launchable desktop entry is installed.
  if ! report=$("$appstreamcli" validate-tree --no-net --strict "$prefix" 2>&1); then
    fail "appstreamcli validate-tree rejects the installed tree:"
    sed 's/^/    /' <<<"$report" >&2
  fi
  grep -q "<id>$app_id</id>" "$prefix/$metainfo" || fail "$metainfo does not carry the ID $app_id"
  grep -q "<launchable type=\"desktop-id\">$app_id.desktop</launchable>" "$prefix/$metainfo" ||
    fail "$metainfo does not launch $app_id.desktop"
  grep -q '<binary>tarvik</binary>' "$prefix/$metainfo" || fail "$metainfo does not provide the binary tarvik"
  grep -Eq '<release version="1\.0\.0\.1" date="[0-9]{4}-[0-9]{2}-[0-9]{2}"' "$prefix/$metainfo" ||
    fail "$metainfo names no release 1.0.0.1 with a date"
fi

finish
