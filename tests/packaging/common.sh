# Helpers shared by the packaging tests; sourced, not run.

failures=0

fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# Ends the test with the number of failed checks as its verdict.
finish() {
  if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed" >&2
    exit 1
  fi
  echo "all checks passed"
}

require_tool() {
  if ! command -v "$1" >/dev/null 2>&1; then
    echo "FAIL: the tool '$1' is not installed (scripts/setup-debian.sh installs it)" >&2
    exit 1
  fi
}

# The version block exactly as the program must carry it, one string per line, in order.
# The two spaces in the file description are part of the value.
expected_version_block() {
  cat <<'BLOCK'
FILEVERSION=1.0.0.1
PRODUCTVERSION=1.0.0.1
FILEFLAGS=0
FILEOS=VOS__WINDOWS32
FILETYPE=VFT_APP
StringFileInfo=040904b0
Comments=
FileDescription=Tarvik  Application
FileVersion=1, 0, 0, 1
InternalName=Tarvik
LegalTrademarks=
OriginalFilename=tarvik.exe
PrivateBuild=
ProductName=Tarvik Application
ProductVersion=1, 0, 0, 1
SpecialBuild=
BLOCK
}

# check_version_block READELF FILE: the strings that readelf finds in the file's
# .tarvik.version section must be the expected block, nothing more or less.
check_version_block() {
  local readelf=$1 file=$2 dump actual
  if ! "$readelf" -W -S "$file" | grep -q ' \.tarvik\.version '; then
    fail "$file has no .tarvik.version section"
    return
  fi
  if ! dump=$("$readelf" -W -p .tarvik.version "$file" 2>&1); then
    fail "readelf could not read $file: $dump"
    return
  fi
  # readelf prints each string as "  [offset]  text"; keep the text exactly.
  actual=$(printf '%s\n' "$dump" | sed -n 's/^ *\[ *[0-9a-f]*\]  //p')
  if [ "$actual" != "$(expected_version_block)" ]; then
    fail "the version block of $file differs from the expected one (< expected, > found):"
    diff <(expected_version_block) <(printf '%s\n' "$actual") | sed 's/^/    /' >&2
  fi
}
