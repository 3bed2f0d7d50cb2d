#!/usr/bin/env python3
"""Checks that Tarvik's own code stays off the host's libraries.

app/, download/ and res/ may include only Tarvik's platform (platform/...), the
resources (res/...), the application's own headers (app/...), the generated
build_settings.h and the C++ standard library. Include directories cannot keep
out headers in the system's default path (libcurl, X11, POSIX), so this reads
every #include in those folders instead.

Usage: check_includes.py TREE_ROOT
Prints each forbidden include as "path:line: include" and exits 1 if there is one.
"""
import pathlib
import re
import sys

CHECKED_FOLDERS = ("app", "download", "res")
SOURCE_SUFFIXES = (".h", ".hpp", ".cpp", ".cc", ".in")
OWN_PREFIXES = ("platform/", "res/", "app/")
GENERATED = {"build_settings.h"}

# The C++20 standard library's headers. The C headers are reached through their
# <cxxx> forms; <xxx.h> names are not allowed, as most of them are POSIX's too.
STANDARD_HEADERS = {
    "algorithm", "any", "array", "atomic", "barrier", "bit", "bitset", "cassert",
    "cctype", "cerrno", "cfenv", "cfloat", "charconv", "chrono", "cinttypes",
    "climits", "clocale", "cmath", "codecvt", "compare", "complex", "concepts",
    "condition_variable", "coroutine", "csetjmp", "csignal", "cstdarg", "cstddef",
    "cstdint", "cstdio", "cstdlib", "cstring", "ctime", "cuchar", "cwchar", "cwctype",
    "deque", "exception", "execution", "expected", "filesystem", "format",
    "forward_list", "fstream", "functional", "future", "initializer_list", "iomanip",
    "ios", "iosfwd", "iostream", "istream", "iterator", "latch", "limits", "list",
    "locale", "map", "memory", "memory_resource", "mutex", "new", "numbers",
    "numeric", "optional", "ostream", "queue", "random", "ranges", "ratio", "regex",
    "scoped_allocator", "semaphore", "set", "shared_mutex", "source_location", "span",
    "sstream", "stack", "stdexcept", "stop_token", "streambuf", "string",
    "string_view", "syncstream", "system_error", "thread", "tuple", "type_traits",
    "typeindex", "typeinfo", "unordered_map", "unordered_set", "utility", "valarray",
    "variant", "vector", "version",
}

INCLUDE = re.compile(r'^\s*#\s*include\s*(?:<([^>]+)>|"([^"]+)")')
ANY_INCLUDE = re.compile(r"^\s*#\s*include\b")


def allowed(system_name, quoted_name):
    if system_name is not None:
        return system_name in STANDARD_HEADERS
    return quoted_name in GENERATED or quoted_name.startswith(OWN_PREFIXES)


def forbidden_includes(root):
    found = []
    for folder in CHECKED_FOLDERS:
        for path in sorted((root / folder).rglob("*")):
            if not path.is_file() or not path.name.endswith(SOURCE_SUFFIXES):
                continue
            lines = path.read_text(encoding="utf-8", errors="replace").splitlines()
            for number, line in enumerate(lines, start=1):
                if not ANY_INCLUDE.match(line):
                    continue
                match = INCLUDE.match(line)
                # An include of a macro's value cannot be checked, so it is refused too.
                if match is None or not allowed(match.group(1), match.group(2)):
                    found.append(f"{path.relative_to(root)}:{number}: {line.strip()}")
    return found


def main():
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    root = pathlib.Path(sys.argv[1])
    missing = [folder for folder in CHECKED_FOLDERS if not (root / folder).is_dir()]
    if missing:
        # A moved folder must not make the check pass by finding nothing.
        print(f"no {', '.join(missing)} folder under {root}", file=sys.stderr)
        return 2
    found = forbidden_includes(root)
    for line in found:
        print(line)
    print(f"{len(found)} forbidden include(s) in {', '.join(CHECKED_FOLDERS)}")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
