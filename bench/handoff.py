#!/usr/bin/env python3
"""Hand-off latency between two real processes through the node flag file.

node: `eventsync /NODE:2` runs in a pseudo-terminal and is left to settle in its
wait for the hold request; the driver then writes "2" into record 2 and
busy-reads the record until the node's acknowledgement "1" stands there.

down: `eventsync /DOWN:2` runs until it has written its request "2" and drawn
its waiting messages; the driver then writes the acknowledgement "1" and
busy-polls until the controller reacts (it closes the flag file, the first
thing it does once it has seen the acknowledgement, reported by inotify) and
until the process has ended (wait4).

Each hand-off starts a new process; its start-up is not timed. The driver
busy-polls as the program does, so that no wake-up latency of the driver is
counted. The same driver then times flag_echo, a bare partner that makes only
the system calls of the hand-off: the physical limit of this machine's file
system, pseudo-terminal and process exit.
"""

from __future__ import annotations

import argparse
import ctypes
import os
import sys
import time

import harness


class Partner:
    """How to start the process on the other side and know it is in its loop."""

    def __init__(self, name: str, node_argv, down_argv, node_ready, down_ready, needs_key):
        self.name = name
        self.node_argv = node_argv
        self.down_argv = down_argv
        self.node_ready = node_ready
        self.down_ready = down_ready
        self.needs_key = needs_key  # the node holds until a key comes


def program_partner(program: str) -> Partner:
    def node_ready(run, inst):
        run.wait_screen("Current time ..... :")
        run.wait_open(inst.flag_path)

    def down_ready(run, inst):
        run.wait_screen("Press any key to force exit")
        if inst.record() != harness.FLAG_HOLD:
            raise RuntimeError("the controller drew its wait without a request in record 2")

    return Partner("eventsync", lambda inst: [program, "/NODE:2"],
                   lambda inst: [program, "/DOWN:2"], node_ready, down_ready, True)


def echo_partner(echo: str) -> Partner:
    def node_ready(run, inst):
        run.wait_open(inst.flag_path)

    def down_ready(run, inst):
        run.wait_open(inst.flag_path)
        inst.wait_record(harness.FLAG_HOLD)

    return Partner("bare flag_echo", lambda inst: [echo, "node", inst.flag_path],
                   lambda inst: [echo, "down", inst.flag_path], node_ready, down_ready, False)


def node_handoff(partner: Partner, inst: harness.Installation, settle: float) -> int:
    inst.set_record(harness.FLAG_CLEARED)
    run = harness.Run(partner.node_argv(inst), inst.dir)
    partner.node_ready(run, inst)
    time.sleep(settle)  # into the loop that reads the record
    fd, pread, pwrite, clock = inst.flag_fd, os.pread, os.pwrite, time.perf_counter_ns
    start = clock()
    pwrite(fd, harness.FLAG_HOLD, harness.NODE2_OFFSET)
    while pread(fd, 1, harness.NODE2_OFFSET) != harness.FLAG_ACKNOWLEDGED:
        pass
    elapsed = clock() - start
    if partner.needs_key:
        run.type(b"x")  # ends the hold
    if run.finish() != 0:
        raise RuntimeError(f"{partner.name} as node did not exit with 0")
    return elapsed


class CloseWatch:
    """inotify on the flag file for its closing by another process: the first
    thing a controller does once it has seen the acknowledgement."""

    IN_CLOSE_WRITE, IN_CLOSE_NOWRITE, IN_NONBLOCK = 0x8, 0x10, 0o4000

    def __init__(self, path: str):
        self.libc = ctypes.CDLL(None, use_errno=True)
        self.fd = self.libc.inotify_init1(self.IN_NONBLOCK)
        if self.fd < 0 or self.libc.inotify_add_watch(
                self.fd, path.encode(), self.IN_CLOSE_WRITE | self.IN_CLOSE_NOWRITE) < 0:
            raise OSError(ctypes.get_errno(), "inotify on the flag file")

    def drain(self) -> None:
        try:
            while os.read(self.fd, 4096):
                pass
        except BlockingIOError:
            pass

    def closed(self) -> bool:
        try:
            return bool(os.read(self.fd, 4096))
        except BlockingIOError:
            return False

    def close(self) -> None:
        os.close(self.fd)


def down_handoff(partner: Partner, inst: harness.Installation, settle: float,
                 watch: CloseWatch) -> tuple[int, int]:
    inst.set_record(harness.FLAG_CLEARED)
    run = harness.Run(partner.down_argv(inst), inst.dir)
    partner.down_ready(run, inst)
    time.sleep(settle)  # into the loop that reads the record
    run.read_available()
    watch.drain()
    fd, pwrite, clock, wait4, closed = (inst.flag_fd, os.pwrite, time.perf_counter_ns, os.wait4,
                                        watch.closed)
    reacted = 0
    start = clock()
    pwrite(fd, harness.FLAG_ACKNOWLEDGED, harness.NODE2_OFFSET)
    while True:
        if not reacted and closed():
            reacted = clock()
        pid, status, rusage = wait4(run.pid, os.WNOHANG)
        if pid:
            ended = clock()
            break
    run.status, run.rusage = status, rusage
    if not reacted:
        reacted = ended
    if run.finish() != 0:
        raise RuntimeError(f"{partner.name} as controller did not exit with 0")
    return reacted - start, ended - start


def measure(partner: Partner, inst: harness.Installation, count: int, warmup: int,
            settle: float) -> dict[str, dict[str, float]]:
    node, reaction, down = [], [], []
    for i in range(warmup + count):
        elapsed = node_handoff(partner, inst, settle)
        if i >= warmup:
            node.append(elapsed)
    watch = CloseWatch(inst.flag_path)
    for i in range(warmup + count):
        react, ended = down_handoff(partner, inst, settle, watch)
        if i >= warmup:
            reaction.append(react)
            down.append(ended)
    watch.close()
    return {
        "node": harness.summary(node),
        "down_reaction": harness.summary(reaction),
        "down_exit": harness.summary(down),
    }


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--program", default=None, help="the eventsync binary")
    parser.add_argument("--count", type=int, default=200, help="hand-offs per kind")
    parser.add_argument("--warmup", type=int, default=5, help="untimed hand-offs first")
    parser.add_argument("--settle", type=float, default=0.002,
                        help="seconds left to the program to enter its loop")
    parser.add_argument("--cpus", default=None, help="pin driver and program, e.g. 0,1")
    parser.add_argument("--dir", default=None, help="where the installation is made")
    parser.add_argument("--echo", default=None,
                        help="the bare baseline (default: bench/flag_echo beside the program)")
    parser.add_argument("--json", default=None, help="also write the figures here")
    args = parser.parse_args()
    program = os.path.abspath(args.program or harness.default_program())
    harness.pin(args.cpus)

    partners = [program_partner(program)]
    echo = args.echo or os.path.join(os.path.dirname(program), "bench", "flag_echo")
    if os.access(echo, os.X_OK):
        partners.append(echo_partner(os.path.abspath(echo)))
    else:
        print(f"({echo} not built: no bare baseline)")

    results = {"cpus": args.cpus or "all", "count": args.count}
    with harness.Installation(args.dir) as inst:
        for partner in partners:
            results[partner.name] = measure(partner, inst, args.count, args.warmup, args.settle)

    where = f", cpus {args.cpus}" if args.cpus else ""
    print(f"Hand-off latency ({args.count} each{where}):")
    for partner in partners:
        figures = results[partner.name]
        print(f" {partner.name}:")
        print(harness.format_summary("  node:  write 2 -> reads 1", figures["node"]))
        print(harness.format_summary("  down:  write 1 -> file closed", figures["down_reaction"]))
        print(harness.format_summary("  down:  write 1 -> exited", figures["down_exit"]))
    harness.write_json(args.json, results)
    return 0


if __name__ == "__main__":
    sys.exit(main())
