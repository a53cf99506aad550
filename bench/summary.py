#!/usr/bin/env python3
"""The summary table of a bench/run.sh run: every figure beside its goal, read
from the JSON files the benchmarks wrote into one directory.

    summary.py DIR
"""

from __future__ import annotations

import json
import math
import os
import sys


def load(directory: str, name: str):
    path = os.path.join(directory, name)
    if not os.path.exists(path):
        return None
    with open(path) as data:
        return json.load(data)


def benchmark_figures(passes) -> dict[str, dict]:
    """Each benchmark's entry: the median aggregate when there are repetitions."""
    figures: dict[str, dict] = {}
    for entry in passes.get("benchmarks", []) if passes else []:
        name = entry.get("run_name", entry["name"])
        if entry.get("run_type") == "aggregate":
            if entry.get("aggregate_name") == "median":
                figures[name] = entry
        else:
            figures.setdefault(name, entry)
    return figures


def verdict(ok: bool | None) -> str:
    return "-" if ok is None else "met" if ok else "MISSED"


def main() -> int:
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    directory = sys.argv[1]
    rows: list[tuple[str, str, str, str]] = []

    def latency_rows(label: str, data) -> None:
        if not data:
            return
        for partner in ("eventsync", "bare flag_echo"):
            figures = data.get(partner)
            if not figures:
                continue
            for key, what in (("node", "node: write 2 -> reads 1"),
                              ("down_reaction", "down: write 1 -> file closed"),
                              ("down_exit", "down: write 1 -> exited")):
                stats = figures[key]
                text = (f"{stats['median']:.1f} / {stats['p99']:.1f} / {stats['max']:.1f} us")
                goal, ok = "", None
                if partner == "eventsync":
                    goal = "median < 50 us, p99 < 1 ms"
                    ok = stats["median"] < 50 and stats["p99"] < 1000
                rows.append((f"hand-off{label}, {partner}, {what} (median/p99/max)", text, goal,
                             verdict(ok)))

    latency_rows("", load(directory, "handoff.json"))
    latency_rows(" on 2 cpus", load(directory, "handoff-2cpu.json"))

    passes = benchmark_figures(load(directory, "passes.json"))
    for name, label in (("BM_WaitForHoldPaired", "WaitForHold"), ("BM_AckWaitPaired", "AckWait")):
        if name in passes:
            figures = passes[name]
            rows.append((f"{label} passes/s (bare pread loop beside it)",
                         f"{figures['loop_per_second']:,.0f} ({figures['bare_per_second']:,.0f})",
                         "", "-"))
            rows.append((f"{label} passes / bare pread loop", f"{figures['ratio']:.3f}", ">= 0.9",
                         verdict(figures["ratio"] >= 0.9)))
    if "BM_BoundedHostPaired" in passes:
        rows.append(("counting host / real host, per read (wrapper cost)",
                     f"{passes['BM_BoundedHostPaired']['ratio']:.3f}", "", "-"))
    for name, label in (("BM_WaitForHoldWithoutIo", "WaitForHold pass without the read"),
                        ("BM_AckWaitWithoutIo", "AckWait pass without the read"),
                        ("BM_HoldingSlice", "holding slice pass")):
        if name in passes:
            rows.append((f"{label}, CPU per pass", f"{1e9 / passes[name]['items_per_second']:.1f} ns",
                         "", "-"))

    syscalls = load(directory, "syscalls.json")
    if syscalls:
        for name, limit in (("WaitForHold", 1), ("AckWait", 1), ("Holding", 2)):
            figures = syscalls.get(name)
            if not figures:
                continue
            per_pass = figures["per_pass"]
            goal = f"{'=' if limit == 1 else '<='} {limit} per pass"
            ok = not math.isnan(per_pass) and (per_pass <= limit + 1e-9)
            if limit == 1:
                ok = ok and abs(per_pass - 1) < 0.01
            rows.append((f"system calls per pass, {name}",
                         f"{per_pass:.6f} ({figures['calls_per_second']:.1f}/s)", goal,
                         verdict(ok)))

    traffic = load(directory, "traffic.json")
    if traffic:
        rate = traffic["bytes_per_second"]
        rows.append(("terminal bytes per second while holding", f"{rate:.1f} B/s", "< 100 B/s",
                     verdict(rate < 100)))

    startup = load(directory, "startup.json")
    if startup:
        for name in ("eventsync", "printf"):
            stats = startup[name]["banner"]
            rows.append((f"start-up, exec -> banner on screen, {name} (median/p99)",
                         f"{stats['median'] / 1000:.2f} / {stats['p99'] / 1000:.2f} ms", "", "-"))
        for mode, kinds in startup["peak_rss_kib"].items():
            kib = max(kinds.values())
            rows.append((f"peak resident memory, {mode}", f"{kib} KiB", "", "-"))

    width = max(len(row[0]) for row in rows) if rows else 10
    value_width = max(len(row[1]) for row in rows) if rows else 10
    goal_width = max(len(row[2]) for row in rows) if rows else 4
    print()
    print(f"{'benchmark':<{width}}  {'figure':<{value_width}}  {'goal':<{goal_width}}  result")
    print(f"{'-' * width}  {'-' * value_width}  {'-' * goal_width}  ------")
    for what, value, goal, result in rows:
        print(f"{what:<{width}}  {value:<{value_width}}  {goal:<{goal_width}}  {result}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
