#!/usr/bin/env python3
"""Checks that every resource in platform/ has an owner that releases it.

A view, a GLib object, a GDK event, a Pango font or a descriptor is released by
the destructor of what holds it: a std::unique_ptr with a deleter, UniqueFd, or
GLib's g_autoptr/g_autofree. So a `delete` statement, or a call of one of the
release functions below, may stand only in a deleter: a line that defines an
`operator()`. `= delete` on a member is no release, and a release function
handed over as a pointer (a GDestroyNotify) is not called here.

Usage: check_owners.py TREE_ROOT [EXEMPT_FOLDER ...]
Reads every source file under TREE_ROOT/platform except the exempt folders
(paths relative to TREE_ROOT). Prints each release outside a deleter as
"path:line: text" and exits 1 if there is one.
"""
import pathlib
import re
import sys

SOURCE_SUFFIXES = (".h", ".hpp", ".cpp", ".cc", ".c")

RELEASES = (
    "g_free", "g_object_unref", "gdk_event_free", "g_list_free", "g_list_free_full",
    "g_slist_free", "g_slist_free_full", "g_strfreev", "g_error_free", "g_clear_error",
    "g_clear_object", "g_clear_pointer", "g_key_file_free", "g_variant_unref",
    "pango_font_description_free", "pango_font_metrics_unref", "closedir", "close",
)
# A word boundary before the name keeps gdk_pixbuf_loader_close and the like out.
RELEASE_CALL = re.compile(r"\b(" + "|".join(RELEASES) + r")\s*\(")
DELETED_MEMBER = re.compile(r"=\s*delete\b")
DELETER = re.compile(r"\boperator\(\)\s*\(")
COMMENT = re.compile(r"//.*$")
STRING = re.compile(r'"(?:[^"\\]|\\.)*"|\'(?:[^\'\\]|\\.)*\'')


def code_of(line):
    """The line without its comment and the contents of its literals."""
    return COMMENT.sub("", STRING.sub('""', line))


def releases_outside_deleters(root, exempt):
    found = []
    platform = root / "platform"
    for path in sorted(platform.rglob("*")):
        if not path.is_file() or path.suffix not in SOURCE_SUFFIXES:
            continue
        relative = path.relative_to(root).as_posix()
        if any(relative == folder or relative.startswith(folder.rstrip("/") + "/") for folder in exempt):
            continue
        for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
            code = code_of(line)
            if DELETER.search(code):
                continue
            deletes = re.search(r"\bdelete\b", DELETED_MEMBER.sub("", code)) is not None
            if deletes or RELEASE_CALL.search(code):
                found.append(f"{relative}:{number}: {line.strip()}")
    return found


def main():
    if len(sys.argv) < 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    root = pathlib.Path(sys.argv[1])
    found = releases_outside_deleters(root, sys.argv[2:])
    for line in found:
        print(line)
    if found:
        print(f"{len(found)} release(s) outside a deleter")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
