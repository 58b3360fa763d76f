#!/usr/bin/env python3
"""Fails when a file under src/ includes a folder above its own or beside it.

The folders of src/ are layers, bottom first; a file may include its own
folder and folders on lower rows only. src/main.cpp stands above all.
  --graph  prints the folder-to-folder include counts instead.
"""
import collections
import pathlib
import re
import sys

ROWS = [
    ["text"],
    ["json"],
    ["errors"],
    ["platform"],
    ["steam", "commands"],
    ["service", "shell"],
    ["proton"],
    ["game"],
    ["diagnostics"],
    ["modpack", "plugins"],
    ["launch", "update"],
    ["app"],
]
ROW_OF = {folder: number for number, row in enumerate(ROWS, 1) for folder in row}
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
SOURCE_SUFFIXES = {".cpp", ".hpp", ".h", ".inc"}


def includes(src):
    """(file, line number, own folder, included folder) for every quoted include."""
    for path in sorted(src.rglob("*")):
        if path.suffix not in SOURCE_SUFFIXES or not path.is_file():
            continue
        relative = path.relative_to(src)
        if len(relative.parts) == 1:
            continue  # main.cpp and anything else at the top stands above all
        own = relative.parts[0]
        text = path.read_text(encoding="utf-8", errors="replace")
        for number, line in enumerate(text.splitlines(), 1):
            match = INCLUDE.match(line)
            if not match:
                continue
            target = match.group(1)
            # An include without a folder, or one that climbs, names a file
            # beside this one; the compiler finds only those in its own folder.
            if "/" not in target:
                included = own
            elif target.startswith(".."):
                included = None
            else:
                included = target.split("/", 1)[0]
            yield relative, number, own, included, target


def main():
    root = pathlib.Path(__file__).resolve().parent.parent
    src = root / "src"
    problems = []
    graph = collections.Counter()
    for relative, number, own, included, target in includes(src):
        where = f"src/{relative}:{number}"
        if own not in ROW_OF:
            problems.append(f"{where}: the folder {own}/ has no row in scripts/check-layers.py; give it one")
            continue
        if included is None:
            problems.append(f'{where}: "{target}" climbs out of its folder; include it by its folder')
            continue
        if included == own:
            continue
        graph[(own, included)] += 1
        if included not in ROW_OF:
            # A header that is not ours (a platform SDK's, say) is not a layer.
            if (src / included).is_dir():
                problems.append(f"{where}: the folder {included}/ has no row in scripts/check-layers.py")
            continue
        if ROW_OF[included] == ROW_OF[own]:
            problems.append(f'{where}: "{target}" is beside {own}/ on row {ROW_OF[own]}; '
                            "move what both need down a row")
        elif ROW_OF[included] > ROW_OF[own]:
            problems.append(f'{where}: "{target}" is above {own}/ (row {ROW_OF[included]} > row {ROW_OF[own]})')

    if "--graph" in sys.argv[1:]:
        for (own, included), count in sorted(graph.items(), key=lambda item: (ROW_OF.get(item[0][0], 99), item[0])):
            print(f"{own} -> {included}: {count}")
        return 0
    for problem in problems:
        print(f"check-layers: {problem}", file=sys.stderr)
    if problems:
        print(f"check-layers: {len(problems)} include(s) against the layers of src/ "
              "(rows, bottom first: " + " | ".join(", ".join(row) for row in ROWS) + ")", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
