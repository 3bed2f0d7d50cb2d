#!/usr/bin/env bash
# The shipped programs carry no test seam: no symbol of theirs names testing.
# Usage: no_test_seams_test.sh NM PROGRAM...
set -uo pipefail
source "$(dirname "$0")/common.sh"

nm=$1
shift
require_tool "$nm"
for program in "$@"; do
  [ -f "$program" ] || { fail "$program has not been built"; continue; }
  symbols=$("$nm" -C "$program" 2>/dev/null)
  # A program without its symbol table would pass the check below unseen.
  if ! grep -q 'InternetOpenW' <<<"$symbols"; then
    fail "$program has no symbol table to check"
    continue
  fi
  seams=$(grep -i 'testing' <<<"$symbols")
  if [ -n "$seams" ]; then
    fail "$program carries test seams:"
    echo "$seams" >&2
  fi
done

finish
