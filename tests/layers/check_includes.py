#!/usr/bin/env python3
"""Checks that every folder of Tarvik includes only what its layer may.

The rules are the table "What each folder may include" in docs/architecture.md:
for each folder, the folders of Tarvik's own whose headers it may include, and
the host libraries whose headers it may include. The C++ standard library's
headers are open to every folder. Include directories cannot keep out headers
in the system's default path (libcurl, X11, POSIX), so this reads every
#include of every folder the table names instead.

Usage: check_includes.py TREE_ROOT [TABLE_FILE]
TABLE_FILE defaults to TREE_ROOT/docs/architecture.md.
Prints each forbidden include as "path:line: include" and exits 1 if there is one.
"""
import pathlib
import re
import sys

SOURCE_SUFFIXES = (".h", ".hpp", ".cpp", ".cc", ".c", ".in")
TABLE_HEADING = "What each folder may include"
NOTHING = {"", "—", "-", "none"}

# The C++20 standard library's headers. The C headers are reached through their
# <cxxx> forms; <xxx.h> names count as POSIX's, as most of them are.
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

# Which host library a system header belongs to; the first match wins, and a
# header that matches none is POSIX's (the C library and the kernel's interface).
HOST_LIBRARIES = (
    ("X11", re.compile(r"^(X11/|gdk/gdkx\.h$|gdk/x11/)")),
    ("Wayland", re.compile(r"^(wayland-|gdk/gdkwayland\.h$|gdk/wayland/)")),
    ("GTK", re.compile(r"^(gtk/|gdk/|gdk-pixbuf/|pango/|cairo|atk/)")),
    ("GLib", re.compile(r"^(glib\.h$|glib-unix\.h$|glib/|gio/|gobject/|gmodule\.h$)")),
    ("libcurl", re.compile(r"^curl/")),
    ("Linux", re.compile(r"^linux/")),
)

INCLUDE = re.compile(r'^\s*#\s*include\s*(?:<([^>]+)>|"([^"]+)")')
ANY_INCLUDE = re.compile(r"^\s*#\s*include\b")


def host_library(header):
    for name, pattern in HOST_LIBRARIES:
        if pattern.search(header):
            return name
    return "POSIX"


def split_cell(cell):
    items = [item.strip().strip("`") for item in cell.split(",")]
    return {item for item in items if item not in NOTHING}


def read_table(path):
    """Returns {folder: (own prefixes, host libraries)} from the table under its heading."""
    rules = {}
    in_section = False
    for line in path.read_text(encoding="utf-8").splitlines():
        if line.startswith("#"):
            in_section = TABLE_HEADING in line
            continue
        if not in_section or not line.startswith("|"):
            continue
        cells = [cell.strip() for cell in line.strip().strip("|").split("|")]
        if len(cells) != 3 or cells[0] in ("Folder", "") or set(cells[0]) <= set("- :"):
            continue
        folder = cells[0].strip("`").rstrip("/")
        rules[folder] = (split_cell(cells[1]), split_cell(cells[2]))
    return rules


def allowed(system_name, quoted_name, own, hosts):
    if system_name is not None:
        return system_name in STANDARD_HEADERS or host_library(system_name) in hosts
    return any(quoted_name == item or quoted_name.startswith(item.rstrip("/") + "/") for item in own)


def forbidden_includes(root, rules):
    found = []
    for folder, (own, hosts) in rules.items():
        for path in sorted((root / folder).rglob("*")):
            if not path.is_file() or not path.name.endswith(SOURCE_SUFFIXES):
                continue
            # A folder's subfolder with rules of its own is checked by those.
            relative = path.relative_to(root).as_posix()
            owner = max((name for name in rules if relative.startswith(name + "/")), key=len)
            if owner != folder:
                continue
            lines = path.read_text(encoding="utf-8", errors="replace").splitlines()
            for number, line in enumerate(lines, start=1):
                if not ANY_INCLUDE.match(line):
                    continue
                match = INCLUDE.match(line)
                # An include of a macro's value cannot be checked, so it is refused too.
                if match is None or not allowed(match.group(1), match.group(2), own, hosts):
                    found.append(f"{relative}:{number}: {line.strip()}")
    return sorted(found, key=lambda entry: (entry.split(":")[0], int(entry.split(":")[1])))


def main():
    if len(sys.argv) not in (2, 3):
        print(__doc__, file=sys.stderr)
        return 2
    root = pathlib.Path(sys.argv[1])
    table = pathlib.Path(sys.argv[2]) if len(sys.argv) == 3 else root / "docs" / "architecture.md"
    rules = read_table(table)
    if not rules:
        print(f"no table '{TABLE_HEADING}' in {table}", file=sys.stderr)
        return 2
    missing = [folder for folder in rules if not (root / folder).is_dir()]
    if missing:
        # A moved folder must not make the check pass by finding nothing.
        print(f"no {', '.join(missing)} folder under {root}", file=sys.stderr)
        return 2
    found = forbidden_includes(root, rules)
    for line in found:
        print(line)
    print(f"{len(found)} forbidden include(s) in {len(rules)} folders")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
