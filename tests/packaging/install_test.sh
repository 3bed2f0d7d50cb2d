#!/usr/bin/env bash
# "cmake --install" lays Tarvik out as a desktop application: the program, its desktop
# entry, its icon in the hicolor theme at every size, its AppStream metainfo, its manual
# page and the Debian copyright file and changelog, each where desktops and Debian look
# for them, and all of them valid; every file and folder has Debian's mode, whatever the
# umask of the install or of the checkout.
# Usage: install_test.sh CMAKE BUILD_DIR PROGRAM APP_ID ICON_SOURCE_DIR DESKTOP_FILE_VALIDATE APPSTREAMCLI LICENSE
#        SOURCE_DIR
set -uo pipefail
source "$(dirname "$0")/common.sh"

cmake=$1 build_dir=$2 program=$3 app_id=$4 icon_source_dir=$5 desktop_file_validate=$6 appstreamcli=$7
license=$8 source_dir=$9
require_tool "$cmake"
require_tool "$desktop_file_validate"
require_tool "$appstreamcli"
require_tool man
require_tool python3
[ -f "$program" ] || { echo "FAIL: $program has not been built" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/tarvik-install-test.XXXXXX")
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

# install_under UMASK PREFIX [COMMAND...]: cmake --install under that umask, through the
# command given (on_group_writable_tree) if any; ends the test when the install fails.
install_under() {
  local mask=$1 target=$2
  shift 2
  if ! (umask "$mask" && "$@" "$cmake" --install "$build_dir" --prefix "$target") >"$work/install.log" 2>&1; then
    cat "$work/install.log" >&2
    echo "FAIL: cmake --install under umask $mask failed" >&2
    exit 1
  fi
  grep '^note: ' "$work/install.log"
}

# installed_modes PREFIX: "PERMISSIONS PATH" of everything below the prefix, and the
# prefix itself, which the install made.
installed_modes() {
  find "$1" -printf '%M %P\n' | sed 's/ $/ ./'
}

# Under umask 077 the folders would be 0700, and under 002 0775, and a checkout made under
# umask 002 has group-writable files, which files copied as they are would keep.
install_under 077 "$prefix"
check_debian_modes "installed under umask 077" "$(installed_modes "$prefix")"
install_under 002 "$work/prefix-002" on_group_writable_tree "$work/tree" "$source_dir"
check_debian_modes "installed under umask 002 from a group-writable tree" "$(installed_modes "$work/prefix-002")"

desktop_file=share/applications/$app_id.desktop
metainfo=share/metainfo/$app_id.metainfo.xml
icon_sizes=(16 32 48 64 128 256)
icons=()
for size in "${icon_sizes[@]}"; do
  icons+=("share/icons/hicolor/${size}x${size}/apps/$app_id.png")
done
scalable_icon=share/icons/hicolor/scalable/apps/$app_id.svg
manual_page=share/man/man1/tarvik.1.gz
copyright=share/doc/tarvik/copyright
changelog=share/doc/tarvik/changelog.gz

# Exactly these files, so that nothing else (a test program, a header) slips in.
fetch_files="bin/tarvik-fetch share/man/man1/tarvik-fetch.1.gz lib/systemd/user/tarvik-fetch.service lib/systemd/user/tarvik-fetch.timer lib/systemd/user/tarvik-watch.service"
expected_files=$(printf '%s\n' bin/tarvik "$desktop_file" "$metainfo" "${icons[@]}" "$scalable_icon" \
                   "$manual_page" "$copyright" "$changelog" $fetch_files | sort)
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

# Every icon size is its own image from res/icons: 16 and 32 are the ones the program
# carries, the others are rendered from the SVG, which is installed as the scalable icon.
for size in "${icon_sizes[@]}"; do
  icon=share/icons/hicolor/${size}x${size}/apps/$app_id.png
  [ -f "$prefix/$icon" ] || continue
  actual=$(png_size "$prefix/$icon")
  [ "$actual" = "${size}x${size}" ] || fail "$icon is ${actual:-not a PNG}, not ${size}x${size}"
  cmp -s "$prefix/$icon" "$icon_source_dir/tarvik-$size.png" ||
    fail "$icon is not the icon res/icons/tarvik-$size.png"
done
if [ -f "$prefix/$scalable_icon" ]; then
  cmp -s "$prefix/$scalable_icon" "$icon_source_dir/tarvik.svg" ||
    fail "$scalable_icon is not the icon res/icons/tarvik.svg"
  python3 -c 'import sys, xml.etree.ElementTree as ET
root = ET.parse(sys.argv[1]).getroot()
sys.exit(root.tag != "{http://www.w3.org/2000/svg}svg")' "$prefix/$scalable_icon" ||
    fail "$scalable_icon is not an SVG image"
fi

# The manual page: compressed as Debian wants it, free of man's own warnings, for this
# version, and with every section a user looks for.
if [ -f "$prefix/$manual_page" ]; then
  gzip_is_debian_clean "$prefix/$manual_page" || fail "$manual_page is not compressed with gzip -9n"
  page=$(gzip -dc "$prefix/$manual_page")
  # man --warnings prints what groff finds wrong in the page (the check lintian runs).
  warnings=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z \
               "$prefix/$manual_page" 2>&1 >/dev/null)
  [ -z "$warnings" ] || { fail "man finds faults in $manual_page:"; sed 's/^/    /' <<<"$warnings" >&2; }
  grep -q '^\.TH TARVIK 1 "[0-9-]*" "Tarvik 1\.0\.0\.1"' <<<"$page" ||
    fail "$manual_page does not name section 1 and version 1.0.0.1 in its .TH line"
  # whatis and apropos read the line after .SH NAME.
  [ "$(sed -n '/^\.SH NAME/{n;p;q}' <<<"$page")" = "tarvik \\- refresh a GPS receiver's assistance-data files" ] ||
    fail "$manual_page has no whatis line 'tarvik \\- ...' after .SH NAME"
  for section in SYNOPSIS DESCRIPTION ENVIRONMENT FILES 'EXIT STATUS' 'BUILD SETTINGS'; do
    grep -qx "\.SH $section" <<<"$page" || fail "$manual_page has no section $section"
  done
  grep -q '@' <<<"$page" && fail "$manual_page holds an unreplaced @VARIABLE@"
  for word in TARVIK_DEVICE_ROOT XDG_DATA_HOME http_proxy https_proxy all_proxy no_proxy \
              TARVIK_VENDOR_HOST TARVIK_MIRROR_HOST TARVIK_MAKER_SITE kestrune.txt \
              DownloadTime.txt NtpList.txt lto.dat svstatus.txt; do
    grep -q -- "$word" <<<"$page" || fail "$manual_page does not mention $word"
  done
  # The exit statuses, each as its own item.
  exit_section=$(awk '/^\.SH /{inside = ($0 == ".SH EXIT STATUS")} inside' <<<"$page")
  for status in 0 1 255; do
    grep -qx "\.B $status" <<<"$exit_section" ||
      fail "$manual_page does not describe exit status $status"
  done
fi

# The copyright file, in Debian's machine-readable format, carries LICENSE's notice.
if [ -f "$prefix/$copyright" ]; then
  python3 - "$prefix/$copyright" "$license" <<'PY' || fail "$copyright is not LICENSE in Debian's copyright format"
import sys

copyright_path, license_path = sys.argv[1:]
content = open(copyright_path, encoding="utf-8").read()
if not content.endswith("\n") or content.endswith("\n\n"):
    sys.exit("the file does not end with exactly one newline")
paragraphs = content[:-1].split("\n\n")

def fields(paragraph):
    result, name = {}, None
    for line in paragraph.split("\n"):
        # The format writes an empty line of a text as " ."; a line of blanks is not allowed.
        if not line.strip():
            sys.exit(f"a line of {name!r} holds only blanks")
        if line.startswith(" "):
            result[name] += "\n" + line[1:]
        else:
            name, _, value = line.partition(":")
            result[name] = value.strip()
    return result

header, *rest = [fields(p) for p in paragraphs]
if header.get("Format") != "https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/":
    sys.exit(f"the first paragraph's Format is {header.get('Format')!r}")
files = [p for p in rest if "Files" in p]
if [p["Files"] for p in files] != ["*"] or "the Tarvik developers" not in files[0].get("Copyright", ""):
    sys.exit("no single 'Files: *' paragraph with the copyright of the Tarvik developers")
short_name = files[0].get("License")
texts = [p["License"] for p in rest if "Files" not in p and "License" in p]
if len(texts) != 1 or texts[0].split("\n", 1)[0] != short_name:
    sys.exit(f"no stand-alone paragraph with the text of the licence {short_name!r}")
# In the format an empty line is written as ".".
text = "\n".join("" if line == "." else line for line in texts[0].split("\n")[1:])
license_text = open(license_path, encoding="utf-8").read()
notice = license_text[license_text.index("Permission is hereby granted"):].strip()
if text != notice:
    sys.exit("the licence text differs from LICENSE's permission notice")
PY
fi

# The Debian changelog: compressed as Debian wants it, its latest entry this version.
if [ -f "$prefix/$changelog" ]; then
  gzip_is_debian_clean "$prefix/$changelog" || fail "$changelog is not compressed with gzip -9n"
  [ "$(gzip -dc "$prefix/$changelog" | head -n 1)" = "tarvik (1.0.0.1) unstable; urgency=medium" ] ||
    fail "$changelog does not start with the entry for tarvik 1.0.0.1"
fi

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
  for pair in Type=Application Name=Tarvik Exec=tarvik "Icon=$app_id" Terminal=false "StartupWMClass=$app_id"; do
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
  for binary in tarvik tarvik-fetch; do
    grep -q "<binary>$binary</binary>" "$prefix/$metainfo" || fail "$metainfo does not provide the binary $binary"
  done
  grep -q '<project_license>MIT</project_license>' "$prefix/$metainfo" || fail "$metainfo does not name the licence MIT"
  grep -Eq '<release version="1\.0\.0\.1" date="[0-9]{4}-[0-9]{2}-[0-9]{2}"' "$prefix/$metainfo" ||
    fail "$metainfo names no release 1.0.0.1 with a date"
fi

finish
