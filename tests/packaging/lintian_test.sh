#!/usr/bin/env bash
# lintian, Debian's package checker, finds no error, no warning and no missing hardening
# flag in Tarvik's .deb, made here under umask 002 from a tree that is group-writable, as a
# checkout made under that umask is (lintian rejects a 0775 folder or a 0664 file).
# Every tag it reports is printed, the informational and pedantic ones too, so that
# a new finding shows in the log before it grows into a warning.
# Usage: lintian_test.sh CPACK BUILD_DIR LINTIAN fortified|unfortified SOURCE_DIR
# (unfortified: a debug or sanitizer build, which has no checked functions to expect)
set -uo pipefail
source "$(dirname "$0")/common.sh"

cpack=$1 build_dir=$2 lintian=$3 fortify=$4 source_dir=$5
require_tool "$cpack"
require_tool "$lintian"

case $fortify in
  fortified | unfortified) ;;
  *) echo "FAIL: the last argument is '$fortify', not fortified or unfortified" >&2; exit 1 ;;
esac

work=$(mktemp -d "${TMPDIR:-/tmp}/tarvik-lintian-test.XXXXXX")
trap 'rm -rf "$work"' EXIT
build_deb "$cpack" "$build_dir" "$work" 002 "$source_dir"

# Exit status 0 or 2 is a finished check (2: a tag at or above --fail-on); 1 means
# lintian itself failed.
"$lintian" --display-level '>=pedantic' --display-experimental --show-overrides \
  --fail-on error,warning --tag-display-limit 0 "$deb" >"$work/lintian.out" 2>"$work/lintian.err"
status=$?
echo "lintian $("$lintian" --print-version) on $(basename "$deb") (exit status $status):"
if [ -s "$work/lintian.out" ]; then
  sed 's/^/    /' "$work/lintian.out"
else
  echo "    (no tags)"
fi
if [ "$status" -ne 0 ] && [ "$status" -ne 2 ]; then
  fail "lintian did not finish its checks:"
  sed 's/^/    /' "$work/lintian.err" >&2
fi

# Each line of the report is "SEVERITY: package[ type]: tag [details]"; overridden
# tags start with "O:" and count as dealt with. A missing hardening flag is only
# information to lintian, but the build promises every one of them, so it counts too.
serious=$(grep -E '^[EW]: |^[IPX]: [^:]*: hardening-' "$work/lintian.out")
if [ "$fortify" = unfortified ]; then
  serious=$(grep -v ': hardening-no-fortify-functions' <<<"$serious")
fi
if [ -n "$serious" ]; then
  fail "lintian reports $(wc -l <<<"$serious") error, warning or hardening tag(s):"
  sed 's/^/    /' <<<"$serious" >&2
elif [ "$status" -ne 0 ]; then
  fail "lintian failed (exit status $status) without an error or warning tag:"
  sed 's/^/    /' "$work/lintian.err" >&2
fi

finish
