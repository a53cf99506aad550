#!/usr/bin/env python3
"""The summary table of a bench/run.sh run: every figure beside its floors (the
bare partner, spinning and sleeping) and its goal, read from the JSON files the
benchmarks wrote into one directory.

    summary.py DIR
"""

from __future__ import annotations

import json
import os
import sys

SPINNING, SLEEPING = "bare, spinning", "bare, sleeping"


def load(directory: str, name: str):
    path = os.path.join(directory, name)
    if not os.path.exists(path):
        return None
    with open(path) as data:
        return json.load(data)


def verdict(ok: bool | None) -> str:
    return "-" if ok is None else "met" if ok else "MISSED"


def latency(stats: dict | None) -> str:
    """median / p99 / max, in microseconds below 10 ms, else in milliseconds."""
    if not stats:
        return ""
    values = (stats["median"], stats["p99"], stats["max"])
    if max(values) < 10_000:
        return " / ".join(f"{v:.0f}" for v in values) + " us"
    return " / ".join(f"{v / 1000:.2f}" for v in values) + " ms"


def share_text(figures: dict | None) -> str:
    """The share from the ticks, from the run time, and the wake-ups per second."""
    if not figures:
        return ""
    text = f"{100 * figures['share']:.2f} %"
    if "run_share" in figures:
        text += f" (run {100 * figures['run_share']:.3f} %)"
    return text + f", {figures['wakeups_per_second']:.0f} wake-ups/s"


def cpu_rows(cpu) -> list[tuple]:
    """The share of one processor over the span of each wait (utime + stime)."""
    rows = []
    goals = {("WaitForHold", "local"): 1, ("AckWait", "local"): 1, ("WaitForHold", "FUSE"): 3,
             ("AckWait", "FUSE"): 3, ("Holding", "local"): 0.2, ("trap", "local"): 0.2}
    for (wait, place), limit in goals.items():
        figures = cpu.get(wait, {}).get(place, {}).get("eventsync")
        if not figures:
            continue
        share = 100 * figures["share"]
        rows.append((f"CPU, {wait}, {place}", share_text(figures), "", share_text(
            cpu[wait][place].get("bare")), f"<= {limit:g} %", verdict(share <= limit)))
        if "daemon_share" in figures:
            rows.append((f"CPU, {wait}, {place}: its bindfs daemon",
                         f"{100 * figures['daemon_share']:.2f} %", "",
                         f"{100 * cpu[wait][place].get('bare', {}).get('daemon_share', 0):.2f} %",
                         "", "-"))
    return rows


def latency_rows(handoff) -> list[tuple]:
    rows = []
    plan = [
        ("node", "reply", "node, local: 2 written -> 1 read", (100, 1000)),
        ("node", "reply, idle machine", "  the same, first after an idle second", (100, None)),
        ("node, 2 mounts", "reply", "node, 2 bindfs mounts: 2 written -> 1 read", (5000, None)),
        ("controller", "gone", "controller: 1 written -> process gone", (2000, None)),
        ("controller", "gone, idle machine", "  the same, first after an idle second", (2000, None)),
        ("controller", "closed", "controller: 1 written -> file closed", None),
        ("key, holding", "gone", "holding: key -> process gone", None),
        ("key, trap", "gone", "error trap: key -> process gone", None),
    ]
    for case, key, what, goal in plan:
        partners = handoff.get(case)
        if not partners or "eventsync" not in partners:
            continue
        stats = partners["eventsync"][key]
        floors = [latency(partners.get(name, {}).get(key)) for name in (SPINNING, SLEEPING)]
        goal_text, ok = "", None
        if goal:
            median, p99 = goal
            goal_text = f"median <= {median / 1000:g} ms"
            ok = stats["median"] <= median
            if p99:
                goal_text += f", p99 <= {p99 / 1000:g} ms"
                ok = ok and stats["p99"] <= p99
        rows.append((f"{what}, n={stats['n']}", latency(stats), *floors,
                     goal_text, verdict(ok)))
    return rows


def main() -> int:
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    directory = sys.argv[1]
    rows: list[tuple] = []

    cpu = load(directory, "cpu.json")
    if cpu:
        rows += cpu_rows(cpu)
    handoff = load(directory, "handoff.json")
    if handoff:
        rows += latency_rows(handoff)

    traffic = load(directory, "traffic.json")
    if traffic:
        rate = traffic["bytes_per_second"]
        rows.append(("terminal bytes per second while holding", f"{rate:.1f} B/s", "", "",
                     "< 100 B/s", verdict(rate < 100)))

    startup = load(directory, "startup.json")
    if startup:
        banner = startup["eventsync"]["banner"]
        floor = startup["printf"]["banner"]
        rows.append(("start-up: exec -> banner (median / p99; printf)",
                     f"{banner['median'] / 1000:.2f} / {banner['p99'] / 1000:.2f} ms",
                     f"{floor['median'] / 1000:.2f} / {floor['p99'] / 1000:.2f} ms", "", "", "-"))
        for mode, kinds in startup["peak_rss_kib"].items():
            rows.append((f"peak resident memory, {mode}", f"{max(kinds.values())} KiB", "", "", "",
                         "-"))

    header = ("benchmark", "measured", "floor: bare, spinning", "floor: bare, sleeping", "goal",
              "result")
    widths = [max(len(row[i]) for row in rows + [header]) for i in range(len(header))]
    print()
    print(f"Latencies are median / p99 / max; CPU is the share of one core over"
          f" {cpu['seconds']:g} s (utime + stime)." if cpu else "")
    for row in [header, tuple("-" * width for width in widths)] + rows:
        print("  ".join(cell.ljust(width) for cell, width in zip(row, widths)).rstrip())
    return 0


if __name__ == "__main__":
    sys.exit(main())
