#!/usr/bin/env python3
"""Two sets of bench/run.sh runs side by side: for every figure of their JSON files
(medians, p99s, rates, shares) the spread of the runs before (min - max) and
each run after, flagged "above" or "below" where it falls outside that spread.

    compare.py --before DIR... --after DIR...
"""

from __future__ import annotations

import argparse
import glob
import json
import os
import sys

# The figures compared: the leaves of the JSON files with these names.
FIGURES = {"median", "p99", "requests_per_second", "looks_per_second", "calls_per_second",
           "share", "servers_share", "mean"}


def figures(directory: str) -> dict[str, float]:
    """Every figure of the JSON files in `directory`, by its path ("nodes: smbnetfs: ...")."""
    found: dict[str, float] = {}

    def walk(path: str, value) -> None:
        if isinstance(value, dict):
            for key, inner in value.items():
                walk(f"{path}: {key}", inner)
        elif isinstance(value, (int, float)) and path.rpartition(": ")[2] in FIGURES:
            found[path] = value

    for name in sorted(glob.glob(os.path.join(directory, "*.json"))):
        with open(name) as data:
            walk(os.path.basename(name)[:-5], json.load(data))
    return found


def main() -> int:
    arguments = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    arguments.add_argument("--before", nargs="+", required=True, help="the runs before")
    arguments.add_argument("--after", nargs="+", required=True, help="the runs after")
    args = arguments.parse_args()
    before = [figures(directory) for directory in args.before]
    after = [figures(directory) for directory in args.after]
    outside = 0
    for path in sorted(set().union(*before, *after)):
        spread = [run[path] for run in before if path in run]
        values = [run.get(path) for run in after]
        low, high = (min(spread), max(spread)) if spread else (None, None)
        cells = []
        for value in values:
            flag = ""
            if value is not None and spread:
                flag = " above" if value > high else " below" if value < low else ""
            outside += bool(flag)
            cells.append("-" if value is None else f"{value:.4g}{flag}")
        before_text = f"{low:.4g} - {high:.4g}" if spread else "-"
        print(f"{path:<70} before {before_text:<22} after {', '.join(cells)}")
    print(f"({outside} figures after outside the spread before, of"
          f" {len(before)} runs before and {len(after)} after)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
