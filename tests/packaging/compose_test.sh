#!/usr/bin/env bash
# "appstreamcli compose", the tool that builds a software centre's catalogue from
# installed packages, takes Tarvik from its installed tree: the catalogue holds the
# application with its icon, as GNOME Software would list it.
# Usage: compose_test.sh CMAKE BUILD_DIR APP_ID APPSTREAMCLI
set -uo pipefail
source "$(dirname "$0")/common.sh"

cmake=$1 build_dir=$2 app_id=$3 appstreamcli=$4
require_tool "$cmake"
require_tool "$appstreamcli"

work=$(mktemp -d "${TMPDIR:-/tmp}/tarvik-compose-test.XXXXXX")
trap 'rm -rf "$work"' EXIT

# Installed as a package installs it, below /usr of a root folder.
if ! "$cmake" --install "$build_dir" --prefix "$work/root/usr" >"$work/install.log" 2>&1; then
  cat "$work/install.log" >&2
  echo "FAIL: cmake --install failed" >&2
  exit 1
fi

if ! grep -q -- --result-root <<<"$("$appstreamcli" compose --help 2>&1)"; then
  echo "FAIL: appstreamcli has no compose command (the package appstream-compose holds it)" >&2
  exit 1
fi

"$appstreamcli" compose --no-net --no-color --print-report=full --origin tarvik \
  --result-root="$work/out" "$work/root" >"$work/compose.log" 2>&1
status=$?
# The report is coloured even with --no-color; the checks below read plain text.
sed -i 's/\x1b\[[0-9;]*m//g' "$work/compose.log"
echo "appstreamcli compose (exit status $status):"
sed 's/^/    /' "$work/compose.log"
[ "$status" -eq 0 ] || fail "appstreamcli compose failed"
# The report lists each hint as "  E: tag" (or W:, I:) under the component's ID.
# A dropped icon is an error of its own, whatever the exit status says.
if grep -q 'icon-not-found' "$work/compose.log"; then
  fail "compose found no icon for $app_id (icon-not-found)"
fi
if grep -Eq '^ *[EW]: ' "$work/compose.log"; then
  fail "compose reports errors or warnings about the installed tree"
fi

catalogue=$(find "$work/out" -name 'tarvik.xml.gz' -print -quit)
if [ -z "$catalogue" ]; then
  fail "compose wrote no catalogue"
  finish
fi
gzip -dc "$catalogue" >"$work/catalogue.xml"

# The catalogue holds exactly one component, Tarvik, with its cached icons.
python3 - "$work/catalogue.xml" "$app_id" "$(dirname "$catalogue")/../icons/tarvik" <<'PY' || fail "the catalogue does not list Tarvik with its icon"
import os, struct, sys
import xml.etree.ElementTree as ET

path, app_id, icon_root = sys.argv[1:]
try:
    components = ET.parse(path).getroot().findall("component")
except ET.ParseError as error:
    sys.exit(f"the catalogue is not XML: {error}")
ids = [c.findtext("id") for c in components]
if ids != [app_id]:
    sys.exit(f"the catalogue holds {ids}, not [{app_id!r}]")
component = components[0]
if component.get("type") != "desktop-application" or component.findtext("name") != "Tarvik":
    sys.exit("the component is not the desktop application Tarvik")
cached = {(int(i.get("width")), int(i.get("height"))): i.text
          for i in component.findall("icon") if i.get("type") == "cached"}
# Software centres show the 64 and 128 pixel icons.
for size in (64, 128):
    name = cached.get((size, size))
    if name is None:
        sys.exit(f"the component has no cached {size}x{size} icon: {sorted(cached)}")
    icon = os.path.join(icon_root, f"{size}x{size}", name)
    try:
        with open(icon, "rb") as f:
            head = f.read(24)
    except OSError as error:
        sys.exit(f"the cached icon {icon} is missing: {error}")
    if head[:8] != b"\x89PNG\r\n\x1a\n" or struct.unpack(">II", head[16:24]) != (size, size):
        sys.exit(f"the cached icon {icon} is not a {size}x{size} PNG")
print(f"catalogue: {app_id} with cached icons {sorted(cached)}")
PY

finish
