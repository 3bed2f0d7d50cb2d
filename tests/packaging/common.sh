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
  # The section list is read whole first: "grep -q" stops at its first match, and with
  # pipefail the writer's broken pipe would count as a failure.
  if ! grep -q ' \.tarvik\.version ' <<<"$("$readelf" -W -S "$file")"; then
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

# on_group_writable_tree SCRATCH SOURCE_DIR COMMAND...: runs the command with the source
# tree's data/ and res/icons/ (what an install reads from the tree) seen group-writable, as
# a checkout made under umask 002 has them, without touching the tree: in a mount namespace
# of the command's own, copies made writable in SCRATCH are bound over them. That needs
# root; elsewhere the command runs on the tree as it is, and a note says so.
on_group_writable_tree() {
  local scratch=$1 source_dir=$2 dir
  shift 2
  if [ "$(id -u)" -ne 0 ] || ! unshare --mount true 2>/dev/null; then
    echo "note: not root, or no mount namespace: the tree's files keep the modes they have" >&2
    "$@"
    return
  fi
  for dir in data res/icons; do
    mkdir -p "$scratch/$dir"
    cp -R "$source_dir/$dir/." "$scratch/$dir/"
    chmod -R g+w "$scratch/$dir"
  done
  unshare --mount bash -c 'scratch=$1 source_dir=$2
    shift 2
    for dir in data res/icons; do mount --bind "$scratch/$dir" "$source_dir/$dir" || exit 1; done
    exec "$@"' bash "$scratch" "$source_dir" "$@"
}

# check_debian_modes WHAT LISTING: each line of LISTING is "PERMISSIONS PATH", the permissions
# as "ls -l" writes them. Debian's policy wants drwxr-xr-x for a folder, -rwxr-xr-x for a
# program in a bin folder and -rw-r--r-- for any other file, whatever the umask was.
check_debian_modes() {
  local what=$1 listing=$2 permissions path want
  while read -r permissions path; do
    [ -n "$permissions" ] || continue
    case $permissions in
      d*) want=drwxr-xr-x ;;
      -*)
        case $path in
          bin/* | */bin/*) want=-rwxr-xr-x ;;
          *) want=-rw-r--r-- ;;
        esac
        ;;
      *) fail "$what: $path is neither a file nor a folder ($permissions)"; continue ;;
    esac
    [ "$permissions" = "$want" ] || fail "$what: $path is $permissions, not $want"
  done <<<"$listing"
}

# build_deb CPACK BUILD_DIR WORK UMASK [SOURCE_DIR]: packs the build into WORK under that
# umask and sets deb to the one .deb made; ends the test when packing fails or makes
# anything else than one file. With SOURCE_DIR, the tree is seen group-writable while
# packing (on_group_writable_tree).
build_deb() {
  local cpack=$1 build_dir=$2 work=$3 mask=$4 source_dir=${5:-} debs
  local pack=("$cpack" --config "$build_dir/CPackConfig.cmake" -G DEB -B "$work")
  [ -f "$build_dir/CPackConfig.cmake" ] || { echo "FAIL: $build_dir has no CPackConfig.cmake" >&2; exit 1; }
  if [ -n "$source_dir" ]; then
    pack=(on_group_writable_tree "$work/tree" "$source_dir" "${pack[@]}")
  fi
  # The package and CPack's staging folders go to the work folder.
  if ! (umask "$mask" && "${pack[@]}") >"$work/cpack.log" 2>&1; then
    cat "$work/cpack.log" >&2
    echo "FAIL: cpack -G DEB failed" >&2
    exit 1
  fi
  grep '^note: ' "$work/cpack.log"
  debs=("$work"/*.deb)
  if [ ${#debs[@]} -ne 1 ] || [ ! -f "${debs[0]}" ]; then
    echo "FAIL: cpack made ${#debs[@]} .deb files instead of one: ${debs[*]}" >&2
    exit 1
  fi
  deb=${debs[0]}
}

# gzip_is_debian_clean FILE: the file is gzip data made with "gzip -9n": the header's
# flags (byte 3) announce no file name, its time stamp (bytes 4-7) is zero, and its extra
# flags (byte 8) say maximum compression.
gzip_is_debian_clean() {
  local header
  header=$(od -An -tx1 -N10 "$1" | tr -d ' \n')
  [ "${header:0:4}" = 1f8b ] && [ "${header:6:2}" = 00 ] && [ "${header:8:8}" = 00000000 ] &&
    [ "${header:16:2}" = 02 ]
}
