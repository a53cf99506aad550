#!/usr/bin/env python3
"""The summary tables of a bench/run.sh run, read from the JSON files the
benchmarks wrote into one directory: every figure beside its floors (the bare
partner, spinning and sleeping) and its goal; then the many nodes' and the
mounts' figures (nodes.py) beside the anchor, an earlier build that looks every
2 ms through a mount, and their goals; then a controller of many nodes
(controller.py) beside its floor or anchor.

    summary.py DIR
"""

from __future__ import annotations

import json
import os
import sys

SPINNING, SLEEPING = "bare, spinning", "bare, sleeping"
CALLS_LIMIT = 20  # calls a second on the flag file of a node waiting through a mount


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
        ("node, 2 mounts", "reply", "node, 2 bindfs mounts: 2 written -> 1 read", (None, 100000)),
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
            parts, ok = [], True
            if median:
                parts.append(f"median <= {median / 1000:g} ms")
                ok = stats["median"] <= median
            if p99:
                parts.append(f"p99 <= {p99 / 1000:g} ms")
                ok = ok and stats["p99"] <= p99
            goal_text = ", ".join(parts)
        rows.append((f"{what}, n={stats['n']}", latency(stats), *floors,
                     goal_text, verdict(ok)))
    return rows


def share(figures: dict) -> float:
    """A span's processor share: from the ticks or, where finer, the run time."""
    return max(figures["share"], figures.get("run_share", 0.0))


def looks_text(figures: dict | None) -> str:
    """A span through a mount: looks a second of each program, all its calls on
    files, and the requests the server answered."""
    if not figures:
        return ""
    text = f"{figures['looks_per_second']:.1f}"
    if figures.get("programs", 1) > 1:
        text += f" (max {figures['looks_per_second_max']:.1f})"
    return (text + f" looks/s, {figures['calls_per_second']:.1f} calls/s;"
            f" server {figures['requests_per_second']:.0f} req/s")


def servers_text(figures: dict | None) -> str:
    if not figures:
        return ""
    return ", ".join(f"{name.split(',')[0]}{' (nodes)' if 'nodes' in name else ''}"
                     f" {100 * value:.2f} %" for name, value in figures["servers"].items()
                     if "controller" not in name)


def wait_rows(looks_name: str, servers_name: str, figures: dict,
              anchor: dict | None) -> list[tuple]:
    """A wait through a mount beside the anchor's: its looks against CALLS_LIMIT,
    and the servers' CPU."""
    return [
        (looks_name, looks_text(figures), looks_text(anchor), f"<= {CALLS_LIMIT} calls/s",
         verdict(figures["calls_per_second"] <= CALLS_LIMIT)),
        (servers_name, servers_text(figures), servers_text(anchor), "", "-"),
    ]


def p99_verdict(stats: dict | None, limit_ms: float) -> str:
    return verdict(stats["p99"] <= limit_ms * 1000) if stats else "-"


def nodes_rows(nodes) -> list[tuple]:
    """The 20 nodes on one flag file, one wait through a mount, and hand-offs after
    minutes of waiting: (benchmark, measured, anchor, goal, result)."""
    rows = []
    local = nodes.get("local", {}).get("many")
    if local:
        rounds = local["rounds"]
        rows += [
            (f"20 nodes, local: last answer -> controller gone, n={rounds}",
             latency(local["end"]), "", "median <= 5 ms",
             verdict(local["end"]["median"] <= 5000)),
            (f"20 nodes, local: requests -> each answer, n={local['answer']['n']}",
             latency(local["answer"]), "", "", "-"),
            (f"20 nodes, local: first request -> controller gone, n={rounds}",
             latency(local["hand-off"]), "", "", "-"),
        ]
        for state in ("waiting", "holding"):
            figures = local[state]
            rows.append((f"20 nodes, local: CPU of all 20 {state} ({figures['seconds']:.0f} s)",
                         share_text(figures), "", "<= 1 %",
                         verdict(100 * share(figures) <= 1)))
    for place in ("bindfs", "smbnetfs"):
        figures = nodes.get(place)
        if not figures:
            continue
        many, one = figures["many"], figures["one"]
        anchor_one = one.get("anchor")
        after = figures["after"]
        anchor_after = after.get("anchor", {})
        anchor_node = anchor_after.get("node", {})
        anchor_controller = anchor_after.get("controller", {})
        waiting = many["waiting"]
        rows += wait_rows(f"20 nodes, {place}: each node waiting ({waiting['seconds']:.0f} s)",
                          f"20 nodes, {place}: servers' CPU, waiting", waiting, anchor_one)
        if anchor_one:
            ratio = waiting["requests_per_second"] / anchor_one["requests_per_second"]
            rows.append((f"20 nodes, {place}: server requests against one anchor node",
                         f"x {ratio:.2f}", "x 1", "", "-"))
        rows += [
            (f"20 nodes, {place}: each node holding", looks_text(many["holding"]), "", "",
             "-"),
            (f"20 nodes, {place}: request -> each answer, n={many['answer']['n']}",
             latency(many["answer"]), latency(anchor_node.get("answer")), "", "-"),
            (f"20 nodes, {place}: last answer -> controller gone, n={many['rounds']}",
             latency(many["end"]), latency(anchor_node.get("end")), "", "-"),
            (f"20 nodes, {place}: first request -> controller gone, n={many['rounds']}",
             latency(many["hand-off"]), latency(anchor_node.get("hand-off")), "", "-"),
        ]
        wait = one["eventsync"]
        rows += wait_rows(f"one /NODE:2, {place}: seconds 1-{wait['seconds'] + 1:.0f} of its wait",
                          f"one /NODE:2, {place}: servers' CPU", wait, anchor_one)
        minutes = f"{nodes['waits']['minutes']:g} min"
        node, controller = after["eventsync"]["node"], after["eventsync"]["controller"]
        rows += [
            (f"{place}: node waited {minutes}, request -> controller gone,"
             f" n={node['hand-off']['n']}", latency(node["hand-off"]),
             latency(anchor_node.get("hand-off")), "p99 <= 100 ms",
             p99_verdict(node["hand-off"], 100)),
            (f"{place}: controller waited {minutes}, answer -> controller gone,"
             f" n={controller['end']['n']}", latency(controller["end"]),
             latency(anchor_controller.get("end")), "p99 <= 100 ms",
             p99_verdict(controller["end"], 100)),
            ("  the same from the node's start", latency(controller["node started -> gone"]),
             latency(anchor_controller.get("node started -> gone")), "", "-"),
        ]
    return rows


def controller_rows(controller) -> list[tuple]:
    """A controller of many nodes (controller.py): (benchmark, measured, beside it,
    goal, result)."""
    rows = []
    waiting = controller.get("999 waiting")
    if waiting:
        wait, one, key = waiting["waiting"], waiting["one /NODE:2"], waiting["key"]
        rate = wait["requests_per_second"]
        rows += [
            (f"/DOWN:999 waiting, Samba: server after its first second ({wait['seconds']:.0f} s)",
             f"{rate:.1f} req/s; smbd + smbnetfs {100 * wait['servers_share']:.2f} %",
             f"one /NODE:2: {one['requests_per_second']:.1f} req/s", "<= 25 req/s",
             verdict(rate <= 25)),
            (f"/DOWN:999 waiting, Samba: key -> process gone, n={key['n']}", latency(key), "",
             "median <= 10 ms", verdict(key["median"] <= 10_000)),
        ]
    local = controller.get("300 local")
    if local:
        stats, floor = local["eventsync"], local.get("bare, sleeping")
        reads = local["reads"]
        rows += [
            (f"300 nodes, local: first request -> controller gone, n={stats['n']}",
             latency(stats), f"bare nodes: {latency(floor)}" if floor else "",
             "median <= 2 x floor",
             verdict(stats["median"] <= 2 * floor["median"]) if floor else "-"),
            ("300 nodes, local: pread64 per node, first request -> controller gone",
             f"{reads['mean']:.1f} (max {reads['max']})", "", "<= 3",
             verdict(reads["max"] <= 3)),
        ]
    samba = controller.get("samba")
    if samba:
        one = samba["one"]
        for count in ("20", "100"):
            stats = samba[count]
            limit = one["p99"] + 60_000
            rows.append((f"{count} nodes, Samba: last answer -> controller gone, n={stats['n']}",
                         latency(stats), f"/NODE:2, /DOWN:2: {latency(one)}",
                         f"p99 <= {limit / 1000:.1f} ms", verdict(stats["p99"] <= limit)))
    return rows


def print_table(header: tuple, rows: list[tuple]) -> None:
    widths = [max(len(row[i]) for row in rows + [header]) for i in range(len(header))]
    for row in [header, tuple("-" * width for width in widths)] + rows:
        print("  ".join(cell.ljust(width) for cell, width in zip(row, widths)).rstrip())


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

    if rows:
        print()
        print(f"Latencies are median / p99 / max; CPU is the share of one core over"
              f" {cpu['seconds']:g} s (utime + stime)." if cpu else "")
        print_table(("benchmark", "measured", "floor: bare, spinning", "floor: bare, sleeping",
                     "goal", "result"), rows)

    nodes = load(directory, "nodes.json")
    if nodes:
        waits = nodes["waits"]
        print()
        print(f"{nodes['nodes']} nodes on one flag file, and waits through mounts, beside the"
              f" anchor{' (' + nodes['anchor'] + ')' if nodes['anchor'] else ': none given'}."
              f" Looks are pread64 calls, calls all calls on the flag file (strace -c);"
              f" the anchor's pairs waited {waits['anchor_wait']:g} s. CPU is the share of"
              f" one core (utime + stime, or the run time where finer).")
        print_table(("benchmark", "measured", "anchor: 2 ms looks", "goal", "result"),
                    nodes_rows(nodes))
        print("(" + "; ".join(f"{name} {seconds:.0f} s"
                              for name, seconds in nodes["took"].items()) + ")")

    controller = load(directory, "controller.json")
    if controller:
        print()
        print(f"A controller of many nodes ({controller['cpus']} cpus), beside its floor or"
              f" its anchor measured in the same run; latencies median / p99 / max, CPU the"
              f" share of one core (utime + stime).")
        print_table(("benchmark", "measured", "beside", "goal", "result"),
                    controller_rows(controller))
    return 0


if __name__ == "__main__":
    sys.exit(main())
