#!/usr/bin/env python3
"""Checks that every DLL a Windows program or library imports can be found.

Follows the imports of the given PE files (objdump -p) recursively and
resolves each DLL name, case-insensitively as Windows does, first beside the
file, then in the given search folders (the dependencies' prefix, the MinGW
runtime), then among the system DLLs that Wine ships. Exit status 1 names
every import that resolves nowhere: Wine would refuse to start such a
program with status 53, and a user's Windows with a message box.

  check-imports.py --search DIR ... [--list] FILE...
      --list prints the resolved DLLs that are not the system's, one path a
      line: what a deployed folder must hold beside the program.
  check-imports.py --search DIR ... --all DIR
      checks every .dll and .exe below DIR (the built prefix).

Called by scripts/windows/deps.sh (after a build) and deploy.sh.
"""
import argparse
import os
import re
import subprocess
import sys

TRIPLE = "x86_64-w64-mingw32"
WINE_SYSTEM = "/usr/lib/x86_64-linux-gnu/wine/x86_64-windows"
DLL_NAME = re.compile(r"^\s*DLL Name:\s*(\S+)", re.M)


def imports_of(path):
    out = subprocess.run([f"{TRIPLE}-objdump", "-p", path], check=True, capture_output=True, text=True).stdout
    return DLL_NAME.findall(out)


def index(folder):
    """Lower-case file name -> path of the DLLs directly in folder."""
    found = {}
    if os.path.isdir(folder):
        for name in os.listdir(folder):
            if name.lower().endswith(".dll"):
                found.setdefault(name.lower(), os.path.join(folder, name))
    return found


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--search", action="append", default=[])
    ap.add_argument("--list", action="store_true")
    ap.add_argument("--all")
    ap.add_argument("files", nargs="*")
    args = ap.parse_args()

    files = list(args.files)
    if args.all:
        for base, _, names in os.walk(args.all):
            files += [os.path.join(base, n) for n in names if n.lower().endswith((".dll", ".exe"))]
    if not files:
        ap.error("no file to check")

    searched = [index(d) for d in args.search]
    system = index(WINE_SYSTEM)
    if not system:
        sys.exit(f"check-imports: no Wine system DLLs in {WINE_SYSTEM} (apt-get install wine64)")

    ours = {}  # resolved non-system DLLs, by lower-case name
    missing = []  # (importer, name)
    todo = [os.path.abspath(f) for f in files]
    seen = set()
    while todo:
        path = todo.pop()
        if path in seen:
            continue
        seen.add(path)
        beside = index(os.path.dirname(path))
        for name in imports_of(path):
            key = name.lower()
            hit = beside.get(key) or next((s[key] for s in searched if key in s), None)
            if hit:
                ours.setdefault(key, hit)
                todo.append(os.path.abspath(hit))
            elif key in system or key.startswith(("api-ms-win-", "ext-ms-")):
                continue
            else:
                missing.append((path, name))

    for importer, name in sorted(set(missing)):
        print(f"check-imports: {name} (imported by {importer}) is found nowhere", file=sys.stderr)
    if args.list:
        for key in sorted(ours):
            print(ours[key])
    if missing:
        sys.exit(1)
    if not args.list:
        print(f"check-imports: the imports of {len(files)} files resolve ({len(ours)} DLLs of our own)")


if __name__ == "__main__":
    main()
