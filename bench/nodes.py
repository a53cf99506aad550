#!/usr/bin/env python3
"""Many nodes on one flag file, and waits through mounts: what 20 nodes and their
controller take and cost, and what one wait costs a file server.

  20 nodes       `eventsync /NODE:k /NODES:21` for k = 2..21 and one
                 `/DOWN:21 /NODES:21` on one flag file: on a local disk, through
                 two bindfs mounts and through two smbnetfs mounts of a private
                 Samba server's share (the nodes through the first mount, the
                 controller through the second). Over a span while the nodes
                 wait for the request and one while they hold: on a local disk
                 their processor use together; through mounts the looks a second
                 of each (its pread64 calls, and all its calls on the file,
                 counted by strace -c), the requests a second that the file
                 server answers and the processor use of its processes. Then in
                 every round, after the nodes have waited a while (through
                 mounts 3 s by default, on a local disk 1 s): each node's
                 request written -> its answer, the last answer -> the
                 controller gone, and the first request -> the controller gone.
  one wait       a `/NODE:2` through each kind of mount, over seconds 1 to 30 of
                 its wait for the request: its looks a second, the server's
                 requests a second and the processor use of its processes.
  after minutes  hand-offs of pairs that have waited for minutes (2 by default)
                 through the two mounts: a `/NODE:2` waiting, then `/DOWN:2`
                 through the other mount (request written -> answer ->
                 controller gone); a `/DOWN:2` waiting, then `/NODE:2` starts
                 (answer written -> controller gone). The pairs of a batch wait
                 together, each on a flag file of its own; their hand-offs
                 follow one another.

The driver reads the records from the folder itself, at each inotify event of
the flag file there, and learns of the controller's end from a pidfd; it sleeps
in between, so that the programs have the processors to themselves: a change's
time is that of the driver's waking to it.

--anchor names an earlier build to measure beside the program (091c120: it looks
every 2 ms through a mount, always, and knows no /NODES:): one `/NODE:2`'s wait,
and the hand-offs of pairs that have waited a few seconds one at a time, its
looks being as quick after minutes as after seconds.
"""

from __future__ import annotations

import os
import select
import signal
import subprocess
import sys
import tempfile
import time

import harness
# From tests/e2e, which harness puts on the path.
from processes import processor_ticks
from screens import FORCE_EXIT

NODES = 21  # /NODES:21: the controller and nodes 2 to 21
TRACED = "pread64,pwrite64,statx,openat,newfstatat"  # the calls on the flag file
PLACES = {"local": None, "bindfs": harness.TwoMounts, "smbnetfs": harness.SambaMounts}
LOOK_SPAN_START = 1.0  # seconds into the one wait that its span starts
LOCAL_SETTLE = 1.0  # seconds the 20 nodes wait before each hand-off on a local disk


class Calls:
    """The calls of process `pid` on files (TRACED), counted by strace -c from now
    until stop()."""

    def __init__(self, pid: int):
        self.out = tempfile.NamedTemporaryFile(prefix="eventsync-strace-", mode="r")
        self.strace = subprocess.Popen(["strace", "-c", "-qq", "-o", self.out.name,
                                        "-e", f"trace={TRACED}", "-p", str(pid)],
                                       stdin=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.start = time.monotonic()

    def stop(self) -> dict[str, float]:
        """The calls a second, by name, and "total"."""
        self.strace.send_signal(signal.SIGINT)
        self.strace.wait(timeout=harness.TIMEOUT)
        seconds = time.monotonic() - self.start
        rates = {"total": 0.0}
        for line in self.out.read().splitlines():
            fields = line.split()
            # % time, seconds, usecs/call, calls, [errors,] syscall
            if len(fields) >= 5 and fields[3].isdigit() and fields[-1] != "total":
                rates[fields[-1]] = int(fields[3]) / seconds
                rates["total"] += int(fields[3]) / seconds
        self.out.close()
        return rates


def ticks(pids: list[int]) -> int:
    """utime + stime of those of `pids` that still run, in clock ticks."""
    return sum(processor_ticks(pid) or 0 for pid in pids)


class Span:
    """What the `programs` (their pids) and the file server behind `mounts` do
    from now until end(): on a local disk the programs' processor use together;
    through mounts each program's calls on files, the requests that the server
    answers and the processor use of its processes (the programs' own would
    count strace's stops)."""

    def __init__(self, programs: list[int], mounts):
        self.mounts = mounts
        self.start = time.monotonic()
        if mounts:
            self.calls = [Calls(pid) for pid in programs]
            self.servers = mounts.servers()
            self.server_ticks = {name: ticks(pids) for name, pids in self.servers.items()}
            self.requests = mounts.requests()
        else:
            self.cpu = {pid: harness.CpuUse(pid) for pid in programs}

    def end(self) -> dict:
        if not self.mounts:
            shares = [harness.CpuUse(pid).since(before) for pid, before in self.cpu.items()]
            return {"seconds": shares[0]["seconds"],
                    **{key: sum(share.get(key, 0.0) for share in shares)
                       for key in ("share", "run_share", "wakeups_per_second")}}
        rates = [calls.stop() for calls in self.calls]
        seconds = time.monotonic() - self.start
        looks = [rate.get("pread64", 0.0) for rate in rates]
        return {
            "seconds": seconds,
            "programs": len(rates),
            "looks_per_second": sum(looks) / len(looks),
            "looks_per_second_max": max(looks),
            "calls_per_second": sum(rate["total"] for rate in rates) / len(rates),
            "calls": {name: sum(rate.get(name, 0.0) for rate in rates) / len(rates)
                      for name in TRACED.split(",")},
            "requests_per_second": (self.mounts.requests() - self.requests) / seconds,
            "servers": {name: (ticks(pids) - self.server_ticks[name]) / harness.CpuUse.TICK
                        / seconds for name, pids in self.servers.items()},
        }


class Records:
    """The first `count` records of the flag file at `path` (in the folder itself)
    as they change: each record's first "2" and its first "1", read at every
    inotify event of the file; and a controller's end, told by its pidfd."""

    def __init__(self, path: str, count: int = NODES):
        self.notify = harness.Inotify(path, harness.Inotify.IN_MODIFY)
        self.fd = os.open(path, os.O_RDONLY)
        self.count = count

    def follow(self, controller: harness.Run, terminal: bool = False) -> dict:
        """Until `controller` has gone: {"request": {record: ns}, "answer":
        {record: ns}, "first": ns of the first change seen, "gone": ns}, on the
        clock of time.perf_counter_ns(). A node that answers before the driver
        has read its request has no "request". `terminal`: the controller's
        terminal is read meanwhile, for one of many nodes writes more than a
        terminal holds."""
        pidfd = os.pidfd_open(controller.pid)
        before = os.pread(self.fd, self.count, 0)
        times: dict = {"request": {}, "answer": {}, "first": None}
        deadline = time.monotonic() + harness.TIMEOUT
        try:
            while True:
                left = deadline - time.monotonic()
                if left <= 0:
                    raise TimeoutError("the controller did not end; answers from"
                                       f" {sorted(times['answer'])}")
                sources = [self.notify.fd, pidfd]
                if terminal and not controller.closed:
                    sources.append(controller.master)
                ready = select.select(sources, [], [], left)[0]
                now = time.perf_counter_ns()
                if controller.master in ready:
                    controller.read_available()
                if self.notify.fd in ready:
                    self.notify.drain()
                    records = os.pread(self.fd, self.count, 0)
                    if records != before and times["first"] is None:
                        times["first"] = now
                    for offset, value in enumerate(records):
                        if value == harness.FLAG_HOLD[0]:
                            times["request"].setdefault(offset + 1, now)
                        elif value == harness.FLAG_ACKNOWLEDGED[0]:
                            times["answer"].setdefault(offset + 1, now)
                if pidfd in ready:
                    times["gone"] = now
                    return times
        finally:
            os.close(pidfd)

    def close(self) -> None:
        self.notify.close()
        os.close(self.fd)

    def __enter__(self) -> "Records":
        return self

    def __exit__(self, *exc) -> None:
        self.close()


def many_nodes(program: str, mounts, rounds: int, settle: float, span: float) -> dict:
    """`rounds` hand-offs between 20 nodes and their controller; spans of the
    nodes' waiting and holding in the first."""
    results: dict = {"rounds": rounds, "settle": settle}
    samples: dict[str, list[int]] = {"answer": [], "end": [], "hand-off": []}
    for round_number in range(rounds):
        with harness.Installation(mounts=mounts) as inst:
            inst.set_record(harness.FLAG_CLEARED * (NODES - 1))
            nodes = [harness.Run([program, f"/NODE:{k}", f"/NODES:{NODES}"], inst.dir)
                     for k in range(2, NODES + 1)]
            for run in nodes:
                harness.wait_node_waiting(run, inst)
            time.sleep(settle)
            pids = [run.pid for run in nodes]
            if round_number == 0:
                results["waiting"] = spend(Span(pids, mounts), span, nodes)
            with Records(inst.real_flag_path) as records:
                controller = harness.Run([program, f"/DOWN:{NODES}", f"/NODES:{NODES}"],
                                         inst.controller_dir)
                times = records.follow(controller)
            missing = set(range(2, NODES + 1)) - set(times["answer"])
            if missing:
                raise RuntimeError(f"the controller ended without answers from {sorted(missing)}")
            # A request that the driver did not see before its answer (on a local
            # disk most are answered at once) counts from the first change.
            samples["answer"] += [times["answer"][k] - times["request"].get(k, times["first"])
                                  for k in range(2, NODES + 1)]
            samples["end"].append(times["gone"] - max(times["answer"].values()))
            samples["hand-off"].append(times["gone"] - times["first"])
            if round_number == 0:
                time.sleep(1.0)  # every node holds
                results["holding"] = spend(Span(pids, mounts), span, nodes)
            for run in nodes:
                run.type(b"x")  # ends the hold
            harness.finish_ok(controller, *nodes)
    results.update({key: harness.summary(values) for key, values in samples.items()})
    return results


def spend(span: Span, seconds: float, runs: list[harness.Run]) -> dict:
    """`span`'s figures after `seconds`, the runs' terminals read meanwhile."""
    harness.idle(span.start + seconds, runs)
    return span.end()


def one_wait(program: str, mounts, seconds: float) -> dict:
    """A /NODE:2's wait for the request, over seconds LOOK_SPAN_START to `seconds`."""
    with harness.Installation(mounts=mounts) as inst:
        run = harness.Run([program, "/NODE:2"], inst.dir)
        harness.wait_node_waiting(run, inst)
        time.sleep(LOOK_SPAN_START)
        figures = spend(Span([run.pid], mounts), seconds - LOOK_SPAN_START, [run])
        inst.set_record(harness.FLAG_HOLD)
        inst.wait_record(harness.FLAG_ACKNOWLEDGED)
        run.type(b"x")
        harness.finish_ok(run)
    return figures


def after_waits(program: str, mounts, firsts: list[str], count: int, wait: float,
                batch: int) -> dict[str, dict]:
    """Hand-offs of `count` pairs of each of `firsts` ("node": a /NODE:2 waits and
    /DOWN:2 follows; "controller": the other way round), `batch` of each
    waiting together for `wait` seconds before the first hand-off."""
    samples: dict[str, dict[str, list[int]]] = {first: {} for first in firsts}
    for done in range(0, count, batch):
        size = min(batch, count - done)
        waiting: list[tuple[str, harness.Installation, harness.Run]] = []
        try:
            for first in firsts:
                for _ in range(size):
                    inst = harness.Installation(mounts=mounts)
                    if first == "node":
                        run = harness.Run([program, "/NODE:2"], inst.dir)
                        harness.wait_node_waiting(run, inst)
                    else:
                        run = harness.Run([program, "/DOWN:2"], inst.controller_dir)
                        run.wait_screen(FORCE_EXIT)
                        inst.wait_record(harness.FLAG_HOLD)
                    waiting.append((first, inst, run))
            time.sleep(wait)
            for first, inst, run in waiting:
                run.read_available()
                with Records(inst.real_flag_path) as records:
                    if first == "node":
                        node = run
                        controller = harness.Run([program, "/DOWN:2"], inst.controller_dir)
                    else:
                        controller = run
                        node = harness.Run([program, "/NODE:2"], inst.dir)
                    times = records.follow(controller)
                node.type(b"x")
                harness.finish_ok(controller, node)
                answer, gone = times["answer"][2], times["gone"]
                figures = {"end": gone - answer}
                if first == "node":
                    request = times["request"].get(2, times["first"])
                    figures.update({"answer": answer - request, "hand-off": gone - request})
                else:
                    figures["node started -> gone"] = gone - node.exec_ns
                for key, value in figures.items():
                    samples[first].setdefault(key, []).append(value)
        finally:
            for _, inst, run in waiting:
                if run.status is None:  # left by a failure
                    run.kill()
                inst.close()
    return {first: {key: harness.summary(values) for key, values in figures.items()}
            for first, figures in samples.items()}


def show_span(name: str, figures: dict) -> None:
    if "share" in figures:
        print(f"  {name}: {100 * figures['share']:.3f} % of one core together"
              f" (run time {100 * figures['run_share']:.3f} %),"
              f" {figures['wakeups_per_second']:.1f} wake-ups/s")
        return
    servers = ", ".join(f"{server} {100 * share:.2f} %"
                        for server, share in figures["servers"].items())
    print(f"  {name}: {figures['looks_per_second']:.1f} looks/s a program"
          f" (max {figures['looks_per_second_max']:.1f}; {figures['calls_per_second']:.1f}"
          f" calls on files), server {figures['requests_per_second']:.1f} requests/s; {servers}")


def show_latency(name: str, figures: dict) -> None:
    for key, stats in figures.items():
        if isinstance(stats, dict) and "median" in stats:
            print(harness.format_summary(f"  {name}: {key}", stats))


def main() -> int:
    parser = harness.parser(__doc__)
    parser.add_argument("--anchor", default=None,
                        help="an earlier eventsync binary to measure beside (one wait, pairs)")
    parser.add_argument("--only", default="local,bindfs,smbnetfs",
                        help="the places, comma-separated: local, bindfs, smbnetfs")
    parser.add_argument("--rounds", type=int, default=10,
                        help="hand-offs of the 20 nodes through each mount (twice as many locally)")
    parser.add_argument("--settle", type=float, default=3.0,
                        help="seconds the 20 nodes wait before each hand-off through a"
                        f" mount (on a local disk always {LOCAL_SETTLE:g} s)")
    parser.add_argument("--span", type=float, default=20.0,
                        help="seconds of the 20 nodes' spans of waiting and of holding")
    parser.add_argument("--wait", type=float, default=30.0, help="seconds of the one wait")
    parser.add_argument("--minutes", type=float, default=2.0,
                        help="the wait before the hand-offs after minutes")
    parser.add_argument("--pairs", type=int, default=20,
                        help="hand-offs after minutes, of each kind, through each mount")
    parser.add_argument("--batch", type=int, default=10,
                        help="pairs of each kind that wait together")
    parser.add_argument("--anchor-wait", type=float, default=2.0,
                        help="seconds the anchor's pairs wait, one at a time")
    args = harness.parse_args(parser)
    anchor = os.path.abspath(args.anchor) if args.anchor else None
    places = [place.strip() for place in args.only.split(",")]

    results: dict = {"nodes": NODES - 1, "cpus": len(os.sched_getaffinity(0)),
                     "anchor": anchor, "took": {}}

    def part(name: str, measure):
        began = time.monotonic()
        figures = measure()
        results["took"][name] = time.monotonic() - began
        return figures

    print(f"{NODES - 1} nodes and their controller, and waits through mounts"
          f" ({results['cpus']} cpus):")
    for place in places:
        with harness.mounts_if_possible(f"{place} figures", needed=place != "local",
                                        kind=PLACES[place]) as mounts:
            if place != "local" and not mounts:
                continue
            figures = results[place] = {}
            print(f" {place}:")
            figures["many"] = part(f"{place}: 20 nodes", lambda: many_nodes(
                args.program, mounts, args.rounds * (2 if place == "local" else 1),
                LOCAL_SETTLE if place == "local" else args.settle, args.span))
            show_span("20 nodes waiting", figures["many"]["waiting"])
            show_span("20 nodes holding", figures["many"]["holding"])
            show_latency("20 nodes", figures["many"])
            if place == "local":
                continue
            programs = {"eventsync": args.program, **({"anchor": anchor} if anchor else {})}
            figures["one"] = {}
            for name, binary in programs.items():
                figures["one"][name] = part(f"{place}: one wait, {name}",
                                            lambda: one_wait(binary, mounts, args.wait))
                show_span(f"one /NODE:2 waiting, {name}", figures["one"][name])
            figures["after"] = {"eventsync": part(f"{place}: after minutes", lambda: after_waits(
                args.program, mounts, ["node", "controller"], args.pairs, 60 * args.minutes,
                args.batch))}
            if anchor:
                figures["after"]["anchor"] = part(f"{place}: after seconds, anchor", lambda: {
                    first: after_waits(anchor, mounts, [first], args.pairs, args.anchor_wait,
                                       1)[first] for first in ("node", "controller")})
            for name, kinds in figures["after"].items():
                for first, stats in kinds.items():
                    show_latency(f"{name}, {first} waited", stats)
    results["waits"] = {"minutes": args.minutes, "anchor_wait": args.anchor_wait,
                        "pairs": args.pairs, "batch": args.batch, "one_wait": args.wait,
                        "span": args.span, "settle": args.settle}
    for name, seconds in results["took"].items():
        print(f"  ({name}: {seconds:.0f} s)")
    harness.write_json(args.json, results)
    return 0


if __name__ == "__main__":
    sys.exit(main())
