#!/usr/bin/env bash
# The product is compiled hardened, and a build given no type is the hardened, optimised one:
# every source of the programs gets the stack protector, stack clash protection, control-flow
# protection and the checked functions at the highest level that the toolchain offers, as the
# build's compile_commands.json records them. What the compiler supports is asked of the
# compiler here, not taken from the build. The programs carry the processor's control-flow
# marks (IBT, SHSTK) only as far as the C library's start files do, so the marks were not
# forced onto a program whose start code lacks them.
# Usage: hardening_test.sh SOURCE_DIR BUILD_DIR CMAKE GENERATOR C_COMPILER CXX_COMPILER READELF
#        fortified|unfortified PROGRAM...
# (unfortified: a debug or sanitizer build, which has no checked functions to expect)
set -uo pipefail
source "$(dirname "$0")/common.sh"

source_dir=$1 build_dir=$2 cmake=$3 generator=$4 cc=$5 cxx=$6 readelf=$7 fortify=$8
shift 8
programs=("$@")
require_tool "$cmake"
require_tool "$cxx"
require_tool "$readelf"
require_tool python3

case $fortify in
  fortified | unfortified) ;;
  *) echo "FAIL: the eighth argument is '$fortify', not fortified or unfortified" >&2; exit 1 ;;
esac

work=$(mktemp -d "${TMPDIR:-/tmp}/tarvik-hardening-test.XXXXXX")
trap 'rm -rf "$work"' EXIT

# The flags this compiler takes without a warning.
flags=(-fstack-protector-strong)
for flag in -fstack-clash-protection -fcf-protection=full; do
  if "$cxx" -Werror "$flag" -x c++ -c -o /dev/null - <<<'int main() { return 0; }' >/dev/null 2>&1; then
    flags+=("$flag")
  else
    echo "note: $cxx does not take $flag; not expected"
  fi
done

# The level of checked functions that the compiler and C library give for
# _FORTIFY_SOURCE=3 in optimised code: 3 where both support it, else 2.
level=$(printf '#include <cstring>\n' |
          "$cxx" -x c++ -O2 -U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=3 -dM -E - 2>/dev/null |
          sed -n 's/^#define __USE_FORTIFY_LEVEL //p')
if [ -z "$level" ] || [ "$level" -lt 2 ]; then
  echo "FAIL: $cxx and its C library offer no _FORTIFY_SOURCE level 2 or 3" >&2
  exit 1
fi
echo "expected: ${flags[*]}, _FORTIFY_SOURCE=$level in optimised builds"

# check_commands BUILD_DIR fortified|unfortified [FLAG...]: every product source in the
# build's compile_commands.json is compiled with the expected flags (and the given ones),
# none of them undone by a later flag.
check_commands() {
  local dir=$1 fortified=$2 report
  shift 2
  if ! report=$(python3 - "$source_dir" "$dir" "$fortified" "$level" "${flags[@]}" "$@" 2>&1 <<'PY'
import json, os, shlex, sys

source_dir, build_dir, fortified, level, *wanted = sys.argv[1:]
source_dir = os.path.realpath(source_dir)
build_dir = os.path.realpath(build_dir)
product = [os.path.join(source_dir, part) + os.sep for part in ("app", "download", "platform", "res")]
product.append(os.path.join(build_dir, "generated") + os.sep)

try:
    entries = json.load(open(os.path.join(build_dir, "compile_commands.json")))
except (OSError, ValueError) as error:
    sys.exit(f"no compile_commands.json to read in {build_dir}: {error}")

# The flag that wins when several of one kind are given: the last one.
def last(tokens, prefixes):
    found = [t for t in tokens if t.startswith(prefixes)]
    return found[-1] if found else None

faults = {}
seen = set()
for entry in entries:
    path = os.path.realpath(os.path.join(entry.get("directory", ""), entry["file"]))
    if not path.startswith(tuple(product)):
        continue
    seen.add(next(p for p in product if path.startswith(p)))
    tokens = entry["arguments"] if "arguments" in entry else shlex.split(entry["command"])
    problems = []
    for flag in wanted:
        if flag == "-fstack-clash-protection":
            if last(tokens, ("-fstack-clash-protection", "-fno-stack-clash-protection")) != flag:
                problems.append(f"no {flag}")
        elif flag.startswith("-fcf-protection"):
            if last(tokens, ("-fcf-protection", "-fno-cf-protection")) != flag:
                problems.append(f"no {flag}")
        elif flag.startswith("-fstack-protector"):
            if last(tokens, ("-fstack-protector", "-fno-stack-protector")) != flag:
                problems.append(f"no {flag}")
        elif flag not in tokens:
            problems.append(f"no {flag}")
    if fortified == "fortified":
        define = last(tokens, ("-D_FORTIFY_SOURCE",))
        if define != f"-D_FORTIFY_SOURCE={level}":
            problems.append(f"-D_FORTIFY_SOURCE={level} is {define or 'missing'}")
        elif "-U_FORTIFY_SOURCE" not in tokens[: len(tokens) - tokens[::-1].index(define)]:
            problems.append("_FORTIFY_SOURCE is not undefined before it is defined")
        optimisation = last(tokens, ("-O",))
        if optimisation in (None, "-O0"):
            problems.append(f"the checked functions need optimisation, and the level is {optimisation or 'not given'}")
    for problem in problems:
        faults.setdefault(problem, []).append(os.path.relpath(path, source_dir))

missing = [os.path.relpath(p, source_dir) for p in product[:-1] if p not in seen]
if missing:
    print(f"no product source of {', '.join(missing)} in compile_commands.json")
for problem, files in sorted(faults.items()):
    shown = ", ".join(files[:4]) + (f" and {len(files) - 4} more" if len(files) > 4 else "")
    print(f"{problem}: {shown}")
sys.exit(1 if missing or faults else 0)
PY
  ); then
    fail "the compile commands in $dir lack hardening:"
    sed 's/^/    /' <<<"$report" >&2
  fi
}

# This build, as it was configured.
check_commands "$build_dir" "$fortify"

# A build configured as README's "A real build" shows, with no type, must be the hardened,
# optimised one. Configuring writes the compile commands; nothing needs building.
plain=$work/plain
if ! env -u CMAKE_BUILD_TYPE "$cmake" -S "$source_dir" -B "$plain" -G "$generator" \
       -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" >"$work/configure.log" 2>&1; then
  sed 's/^/    /' "$work/configure.log" >&2
  fail "a build with no type given does not configure"
else
  build_type=$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$plain/CMakeCache.txt")
  [ "$build_type" = RelWithDebInfo ] ||
    fail "a build with no type given is of type '$build_type', not RelWithDebInfo"
  check_commands "$plain" fortified -O2 -g
fi

# x86_features FILE: the control-flow marks in the file's GNU property note, one a line.
x86_features() {
  "$readelf" -W -n "$1" 2>/dev/null | grep 'x86 feature' | grep -oE '\<(IBT|SHSTK)\>' | sort -u
}

# The marks the start files give: those that every one of them has.
start_marks=
first=1
for object in Scrt1.o crti.o crtn.o; do
  path=$("$cxx" -print-file-name="$object")
  [ -f "$path" ] || { fail "$cxx knows no start file $object"; continue; }
  marks=$(x86_features "$path")
  if [ "$first" = 1 ]; then start_marks=$marks first=0; else start_marks=$(comm -12 <(echo "$start_marks") <(echo "$marks")); fi
done
echo "control-flow marks of the C library's start files: ${start_marks:-none}"
for program in "${programs[@]}"; do
  [ -f "$program" ] || { fail "$program has not been built"; continue; }
  forced=$(comm -23 <(x86_features "$program") <(echo "$start_marks") | sed '/^$/d')
  [ -z "$forced" ] ||
    fail "$(basename "$program") carries the marks $(echo $forced) that the start files lack: forced by the linker"
done

finish
