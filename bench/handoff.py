#!/usr/bin/env python3
"""Hand-off and key latency of real processes in pseudo-terminals, each timed
after the process has slept in its wait for a while (1 s by default):

  node           `eventsync /NODE:2` waits for the hold request; the driver
                 writes "2" into record 2 and busy-reads the record until the
                 node's acknowledgement "1" stands there. Local disk.
  node, 2 mounts the same with the node reaching the flag file through one bindfs
                 mount and the driver writing through another, as two machines
                 share a disk; the driver reads the answer from the folder itself.
  controller     `eventsync /DOWN:2` waits for the answer; the driver writes "1"
                 and busy-polls until the controller has closed the flag file (the
                 first thing it does once it has seen the answer, told by inotify)
                 and until the process has gone (wait4). Local disk.
  key, holding   `eventsync /NODE:2` holds; the driver writes a key into the
                 pseudo-terminal and busy-polls until the process has gone.
  key, trap      the same in the error trap's wait for a key (no PCBOARD.DAT).

Each hand-off takes a new process; its start-up is not timed. Processes that
sleep are started in batches (one at a time where they poll a FUSE mount), left
to sleep, then handed off one after another, each ended before the next is
timed. The first of a batch also finds the whole machine idle since the batch
began: its figures are kept apart as well ("idle machine"), for a virtual
machine's processors take longer to wake from a long sleep. The driver busy-polls, so that no wake-up latency of its own is counted.
Beside the program the same driver times flag_echo, the bare partner that makes
only the system calls of the hand-off: spinning (it reads the record without
pause) and sleeping (it sleeps in ppoll() on inotify as the program does, or
for 2 ms on a FUSE mount, where the program now sleeps longer after a quiet
second; for a key in ppoll() on the terminal). They are this machine's floors.
"""

from __future__ import annotations

import os
import sys
import time
from dataclasses import dataclass
from typing import Callable

import harness
# From tests/e2e, which harness puts on the path.
from screens import CURRENT_TIME_LABEL, FORCE_EXIT, PROMPT

SPIN_SETTLE = 0.005  # seconds left to a spinning partner to enter its loop


class CloseWatch(harness.Inotify):
    """inotify on the flag file for its closing by another process: the first
    thing a controller does once it has seen the acknowledgement."""

    def __init__(self, path: str):
        super().__init__(path, self.IN_CLOSE_WRITE | self.IN_CLOSE_NOWRITE)

    def closed(self) -> bool:
        try:
            return bool(os.read(self.fd, 4096))
        except BlockingIOError:
            return False


def time_node(run: harness.Run, inst: harness.Installation, watch) -> dict[str, int]:
    fd, read_fd, pread, pwrite, clock = (inst.flag_fd, inst.read_fd, os.pread, os.pwrite,
                                         time.perf_counter_ns)
    start = clock()
    pwrite(fd, harness.FLAG_HOLD, harness.NODE2_OFFSET)
    while pread(read_fd, 1, harness.NODE2_OFFSET) != harness.FLAG_ACKNOWLEDGED:
        pass
    return {"reply": clock() - start}


def time_exit(run: harness.Run, act: Callable[[], None], closed=None) -> dict[str, int]:
    """Nanoseconds from `act` to the process gone, and to `closed()` first true."""
    pid, wait4, clock, nohang = run.pid, os.wait4, time.perf_counter_ns, os.WNOHANG
    reacted = 0
    start = clock()
    act()
    while True:
        if closed and not reacted and closed():
            reacted = clock()
        done, status, rusage = wait4(pid, nohang)
        if done:
            ended = clock()
            break
    run.status, run.rusage = status, rusage
    figures = {"gone": ended - start}
    if closed:
        figures["closed"] = (reacted or ended) - start
    return figures


def time_controller(run: harness.Run, inst: harness.Installation, watch) -> dict[str, int]:
    watch.drain()
    fd, pwrite = inst.flag_fd, os.pwrite
    return time_exit(run, lambda: pwrite(fd, harness.FLAG_ACKNOWLEDGED, harness.NODE2_OFFSET),
                     watch.closed)


def time_key(run: harness.Run, inst: harness.Installation, watch) -> dict[str, int]:
    master, write = run.master, os.write
    return time_exit(run, lambda: write(master, b"x"))


@dataclass
class Partner:
    name: str  # "eventsync", "bare, spinning", "bare, sleeping"
    argv: Callable[[harness.Installation], list[str]]
    ready: Callable[[harness.Run, harness.Installation], None]  # returns once it waits
    sleeps: bool = True
    key_ends: bool = False  # a key ends it after the timed hand-off


@dataclass
class Case:
    name: str
    record: bytes  # record 2 before the start
    timer: Callable
    partners: list[Partner]
    mounts: bool = False
    trap: bool = False  # runs where there is no PCBOARD.DAT
    watch: bool = False  # the driver watches the flag file's closing


def screen(*texts: str, record: bytes | None = None):
    def ready(run: harness.Run, inst: harness.Installation) -> None:
        if record:
            inst.wait_record(record)
        for text in texts:
            run.wait_screen(text)
    return ready


def opened(record: bytes | None = None):
    def ready(run: harness.Run, inst: harness.Installation) -> None:
        run.wait_open(inst.flag_path)
        if record:
            inst.wait_record(record)
    return ready


def cases(program: str, echo: str | None) -> list[Case]:
    def bare(mode: str, ready) -> list[Partner]:
        if not echo:
            return []
        return [Partner("bare, spinning", lambda inst: [echo, mode, inst.flag_path], ready, False),
                Partner("bare, sleeping", lambda inst: [echo, "--sleep", mode, inst.flag_path],
                        ready)]

    node = [Partner("eventsync", lambda inst: [program, "/NODE:2"], harness.wait_node_waiting,
                    key_ends=True)]
    node += bare("node", opened())
    controller = [Partner("eventsync", lambda inst: [program, "/DOWN:2"],
                          screen(FORCE_EXIT, record=harness.FLAG_HOLD))]
    controller += bare("down", opened(harness.FLAG_HOLD))
    key_floor = [Partner("bare, sleeping", lambda inst: [echo, "key"], screen("ready"))] \
        if echo else []
    holding = [Partner("eventsync", lambda inst: [program, "/NODE:2"],
                       screen(CURRENT_TIME_LABEL, record=harness.FLAG_ACKNOWLEDGED))]
    trap = [Partner("eventsync", lambda inst: [program, "/NODE:2"],
                    screen(PROMPT))]
    return [
        Case("node", harness.FLAG_CLEARED, time_node, node),
        Case("node, 2 mounts", harness.FLAG_CLEARED, time_node, node, mounts=True),
        Case("controller", harness.FLAG_CLEARED, time_controller, controller, watch=True),
        Case("key, holding", harness.FLAG_HOLD, time_key, holding + key_floor),
        Case("key, trap", harness.FLAG_CLEARED, time_key, trap + key_floor, trap=True),
    ]


def measure(case: Case, partner: Partner, count: int, warmup: int, batch: int, settle: float,
            mounts: harness.TwoMounts | None) -> dict[str, list[int]]:
    """The timings of `count` hand-offs (after `warmup` untimed ones), by figure."""
    size = batch if partner.sleeps and not case.mounts else 1
    installations = [harness.Installation(mounts=mounts) for _ in range(size)]
    watches = [CloseWatch(inst.flag_path) if case.watch else None for inst in installations]
    samples: dict[str, list[int]] = {}
    done = 0
    try:
        while done < warmup + count:
            group = list(zip(installations, watches))[:min(size, warmup + count - done)]
            runs = []
            for inst, _ in group:
                inst.set_record(case.record)
                cwd = os.path.join(inst.dir, "NET") if case.trap else inst.dir
                run = harness.Run(partner.argv(inst), cwd)
                partner.ready(run, inst)
                runs.append(run)
            time.sleep(settle if partner.sleeps else SPIN_SETTLE)
            for run, (inst, watch) in zip(runs, group):
                run.read_available()
                figures = case.timer(run, inst, watch)
                if partner.key_ends and case.timer is time_node:
                    run.type(b"x")  # ends the hold
                harness.finish_ok(run, name=f"{partner.name} in {case.name}")
                if done >= warmup:
                    for key, value in figures.items():
                        samples.setdefault(key, []).append(value)
                        # The first of a sleeping batch finds the machine idle
                        # since the batch began: its processors asleep too.
                        if run is runs[0] and partner.sleeps:
                            samples.setdefault(f"{key}, idle machine", []).append(value)
                done += 1
    finally:
        for inst, watch in zip(installations, watches):
            if watch:
                watch.close()
            inst.close()
    return samples


def main() -> int:
    parser = harness.parser(__doc__)
    parser.add_argument("--count", type=int, default=200, help="hand-offs per case and partner")
    parser.add_argument("--mount-count", type=int, default=None,
                        help="hand-offs through two mounts (default: a quarter of --count)")
    parser.add_argument("--warmup", type=int, default=3, help="untimed hand-offs first")
    parser.add_argument("--settle", type=float, default=1.0,
                        help="seconds a sleeping process sleeps before its hand-off")
    parser.add_argument("--batch", type=int, default=10,
                        help="sleeping processes started together on a local disk")
    parser.add_argument("--only", default=None,
                        help="the cases to run, comma-separated (node, controller, key...)")
    args = harness.parse_args(parser)
    program = args.program
    echo = harness.flag_echo(program, "floors")
    mount_count = args.mount_count or max(args.count // 4, 5)

    chosen = [case for case in cases(program, echo)
              if not args.only or any(case.name.startswith(name.strip())
                                      for name in args.only.split(","))]
    with harness.mounts_if_possible("figures through two mounts",
                                    needed=any(case.mounts for case in chosen)) as mounts:
        chosen = [case for case in chosen if mounts or not case.mounts]
        results: dict = {"count": args.count, "mount_count": mount_count, "settle": args.settle,
                         "cpus": len(os.sched_getaffinity(0))}
        print(f"Latency after {args.settle:g} s asleep ({args.count} each, {mount_count} through"
              f" two mounts; {results['cpus']} cpus):")
        for case in chosen:
            print(f" {case.name}:")
            for partner in case.partners:
                samples = measure(case, partner, mount_count if case.mounts else args.count,
                                  args.warmup, args.batch, args.settle,
                                  mounts if case.mounts else None)
                figures = {key: harness.summary(values) for key, values in samples.items()}
                results.setdefault(case.name, {})[partner.name] = figures
                for key, stats in figures.items():
                    print(harness.format_summary(f"  {partner.name}: {key}", stats))
    harness.write_json(args.json, results)
    return 0


if __name__ == "__main__":
    sys.exit(main())
