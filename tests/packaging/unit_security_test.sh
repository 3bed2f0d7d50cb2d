#!/usr/bin/env bash
# The installed tarvik-fetch.service and tarvik-watch.service take the sandbox a user service can take: each one's overall
# exposure in "systemd-analyze security" is at most 4.9, the highest score systemd still
# rates "OK". The unit is read from its installed place, as the user manager would load it.
# Usage: unit_security_test.sh CMAKE BUILD_DIR SYSTEMD_ANALYZE
# Exits 77 (skipped) when systemd-analyze is not installed.
set -uo pipefail
source "$(dirname "$0")/common.sh"

cmake=$1 build_dir=$2 systemd_analyze=$3
highest_ok_exposure=4.9

if ! command -v "$systemd_analyze" >/dev/null 2>&1; then
  echo "SKIP: systemd-analyze is not installed, so the service's exposure cannot be rated"
  exit 77
fi
require_tool "$cmake"

work=$(mktemp -d "${TMPDIR:-/tmp}/tarvik-unit-security-test.XXXXXX")
trap 'rm -rf "$work"' EXIT
if ! "$cmake" --install "$build_dir" --prefix "$work/prefix" >"$work/install.log" 2>&1; then
  cat "$work/install.log" >&2
  echo "FAIL: cmake --install failed" >&2
  exit 1
fi
# The offline review needs no running manager, but a user manager's view of the unit still
# wants a runtime folder.
mkdir -m 0700 "$work/runtime"
for name in tarvik-fetch.service tarvik-watch.service; do
  service=$work/prefix/lib/systemd/user/$name
  [ -f "$service" ] || { echo "FAIL: the install made no $service" >&2; exit 1; }
  if ! report=$(XDG_RUNTIME_DIR=$work/runtime "$systemd_analyze" security --offline=true --user "$service" 2>&1); then
    printf '%s\n' "$report" >&2
    echo "FAIL: systemd-analyze security could not rate $service" >&2
    exit 1
  fi
  # "→ Overall exposure level for tarvik-fetch.service: 1.9 OK 🙂"
  exposure=$(printf '%s\n' "$report" |
    sed -n "s/.*Overall exposure level for ${name//./\\.}: \([0-9][0-9]*\.[0-9]\) .*/\1/p")
  if [ -z "$exposure" ]; then
    printf '%s\n' "$report" >&2
    fail "no overall exposure level for $name in the report above"
  elif ! awk -v e="$exposure" -v m="$highest_ok_exposure" 'BEGIN { exit !(e <= m) }'; then
    printf '%s\n' "$report" | grep '✗' >&2
    fail "the exposure of $name is $exposure, above $highest_ok_exposure (the settings above are open)"
  else
    echo "exposure of $name: $exposure"
  fi
done
finish
