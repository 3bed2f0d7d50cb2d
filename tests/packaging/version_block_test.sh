#!/usr/bin/env bash
# The built program carries its version block where readelf finds it.
# Usage: version_block_test.sh READELF PROGRAM
set -uo pipefail
source "$(dirname "$0")/common.sh"

readelf=$1 program=$2
require_tool "$readelf"
[ -f "$program" ] || { echo "FAIL: $program has not been built" >&2; exit 1; }

check_version_block "$readelf" "$program"

finish
