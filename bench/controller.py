#!/usr/bin/env python3
"""A controller of many nodes: what its wait costs a file server, how soon a key
ends it, and how soon it ends once many nodes have answered.

  999 waiting    `/DOWN:999 /NODES:999` through the controller's smbnetfs mount
                 of a private Samba share (harness.SambaMounts), no node
                 answering: after its first second, over a span (20 s by
                 default), the requests a second that smbd answers and the
                 processor use of smbd and the smbnetfs daemons; beside it one
                 `/NODE:2` waiting through the same mounts (nodes.one_wait).
                 Then a key typed into a controller that has waited a while
                 (2 s by default) -> the process gone, each in a new process.
  300 local      299 `/NODE:k /NODES:300` (k = 2..300) waiting on a local disk,
                 then `/DOWN:300 /NODES:300`: the first request (the driver's
                 first sight of a change of the flag file, as nodes.Records sees
                 it) -> the controller gone. Its floor: the same controller with
                 299 `flag_echo --sleep --record k node` partners. Then a round
                 that is not timed, the nodes' pread64 calls counted (perf stat
                 on the call's tracepoint) from before the controller starts
                 until it has gone: the reads of each node.
  through Samba  20 and 100 nodes through one smbnetfs mount, their controller
                 through the other (as nodes.py's 20 nodes), beside one
                 `/NODE:2` and `/DOWN:2`, as many rounds: the last answer -> the
                 controller gone, after the nodes waited 3 s.

The driver follows the flag file as nodes.py does (nodes.Records): it reads the
folder itself at each inotify event and learns of the controller's end from a
pidfd. The nodes and the controller are processes in pseudo-terminals on the
processors that run.sh gives; the driver follows them from another, where the
machine has one, for on theirs it would see the first request only once 300
nodes had had their turn.
"""

from __future__ import annotations

import os
import signal
import subprocess
import sys
import tempfile
import time

import handoff
import harness
import nodes
# From tests/e2e, which harness puts on the path.
from screens import FORCE_EXIT

SETTLE = 1.0  # seconds a controller waits before its span, and the local nodes before each round
MOUNT_SETTLE = 3.0  # seconds the nodes wait through a mount before each round


def set_records(inst: harness.Installation, count: int, value: bytes) -> None:
    """Records 2 to `count` hold `value`."""
    os.pwrite(inst.flag_fd, value * (count - 1), harness.NODE2_OFFSET)


def wait_requests(inst: harness.Installation, count: int) -> None:
    """Returns once records 2 to `count` read "2" in the folder itself."""
    wanted = harness.FLAG_HOLD * (count - 1)
    deadline = time.monotonic() + harness.TIMEOUT
    while os.pread(inst.read_fd, count - 1, harness.NODE2_OFFSET) != wanted:
        if time.monotonic() > deadline:
            raise TimeoutError("the controller never wrote every request")
        time.sleep(0.01)


def start_controller(program: str, inst: harness.Installation, count: int) -> harness.Run:
    """A `/DOWN:count /NODES:count`, returned once it waits, every request written."""
    set_records(inst, count, harness.FLAG_CLEARED)
    run = harness.Run([program, f"/DOWN:{count}", f"/NODES:{count}"], inst.controller_dir)
    run.wait_screen(FORCE_EXIT)
    wait_requests(inst, count)
    return run


def serving(mounts: harness.SambaMounts, seconds: float, runs: list[harness.Run]) -> dict:
    """The requests a second that the server behind `mounts` answers over the
    next `seconds`, and the processor share of each of its processes; the
    program is not traced, so that nothing slows its looks."""
    servers = mounts.servers()
    before = {name: nodes.ticks(pids) for name, pids in servers.items()}
    requests, start = mounts.requests(), time.monotonic()
    harness.idle(start + seconds, runs)
    elapsed = time.monotonic() - start
    shares = {name: (nodes.ticks(pids) - before[name]) / harness.CpuUse.TICK / elapsed
              for name, pids in servers.items()}
    return {"seconds": elapsed, "requests_per_second": (mounts.requests() - requests) / elapsed,
            "servers": shares, "servers_share": sum(shares.values())}


def waiting_999(program: str, mounts: harness.SambaMounts, span: float, keys: int,
                key_wait: float) -> dict:
    """A /DOWN:999's wait over `span` seconds after its first, then `keys` keys that
    end it after `key_wait` seconds; one /NODE:2's wait over as long."""
    with harness.Installation(mounts=mounts) as inst:
        run = start_controller(program, inst, 999)
        time.sleep(SETTLE)
        figures = {"waiting": serving(mounts, span, [run])}
        run.type(b"x")
        run.finish()
        gone = []
        for _ in range(keys):
            run = start_controller(program, inst, 999)
            time.sleep(key_wait)
            run.read_available()
            gone.append(handoff.time_key(run, inst, None)["gone"])
            run.finish()
        figures["key"] = harness.summary(gone)
    figures["one /NODE:2"] = nodes.one_wait(program, mounts, SETTLE + span)
    return figures


class Reads:
    """The pread64 calls of each process of `pids` from now until counts(): perf
    stat's count of the call's tracepoint in each of their threads. It stops no
    process, as strace would: under strace the nodes are so slow to wake that
    the changes they wake to come together, and they read a few times each."""

    def __init__(self, pids: list[int]):
        self.process = {int(tid): pid for pid in pids for tid in os.listdir(f"/proc/{pid}/task")}
        self.pids = pids
        self.out = tempfile.NamedTemporaryFile(prefix="eventsync-perf-", mode="r")
        self.perf = subprocess.Popen(["perf", "stat", "-x", ",", "--per-thread",
                                      "-o", self.out.name, "-e", "syscalls:sys_enter_pread64",
                                      "-p", ",".join(map(str, pids))],
                                     stdin=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def counts(self) -> list[int]:
        """Each process's calls, in the order of `pids`."""
        self.perf.send_signal(signal.SIGINT)
        self.perf.wait(timeout=harness.TIMEOUT)
        calls = dict.fromkeys(self.pids, 0)
        for line in self.out.read().splitlines():
            thread, _, count = line.partition(",")  # comm-tid,count,...
            if count[:1].isdigit():
                calls[self.process[int(thread.rpartition("-")[2])]] += int(count.partition(",")[0])
        self.out.close()
        return list(calls.values())


def hand_offs(program: str, partner, count: int, rounds: int, mounts=None,
              settle: float = SETTLE, traced: bool = False) -> list[dict]:
    """`rounds` hand-offs between nodes 2 to `count` (`partner(k, inst)`: node k's
    argv; None for the program) and `/DOWN:count /NODES:count`: each round's
    times (nodes.Records.follow). `traced`: one round more, not timed, with
    every node's reads counted (its times' "reads")."""
    option = [f"/NODES:{count}"] if count > 2 else []  # /DOWN:2 and /NODE:2 as they are
    # The programs keep the processors they were given; the driver, where there
    # is one more, moves to it, so that it sees the first request when it comes
    # and not once many nodes have had their turn.
    programs_cpus = os.sched_getaffinity(0)
    others = set(range(os.cpu_count() or 1)) - programs_cpus
    if others:
        os.sched_setaffinity(0, {min(others)})
    try:
        return rounds_of(program, partner, count, rounds, mounts, settle, traced, option,
                         programs_cpus)
    finally:
        os.sched_setaffinity(0, programs_cpus)


def rounds_of(program: str, partner, count: int, rounds: int, mounts, settle: float,
              traced: bool, option: list[str], cpus: set[int]) -> list[dict]:
    results = []
    for round_number in range(rounds + traced):
        with harness.Installation(mounts=mounts) as inst:
            set_records(inst, count, harness.FLAG_CLEARED)
            runs = []
            try:
                for k in range(2, count + 1):
                    argv = partner(k, inst) if partner else [program, f"/NODE:{k}", *option]
                    runs.append(harness.Run(argv, inst.dir, cpus=cpus))
                for run in runs:
                    if partner:
                        run.wait_open(inst.flag_path)
                    else:
                        harness.wait_node_waiting(run, inst)
                harness.idle(time.monotonic() + settle, runs)
                reads = Reads([run.pid for run in runs]) if round_number == rounds else None
                if reads:
                    time.sleep(1.0)  # perf counting
                with nodes.Records(inst.real_flag_path, count) as records:
                    controller = harness.Run([program, f"/DOWN:{count}", *option],
                                             inst.controller_dir, cpus=cpus)
                    runs.append(controller)
                    times = records.follow(controller, terminal=True)
                missing = set(range(2, count + 1)) - set(times["answer"])
                if missing:
                    raise RuntimeError(f"ended without answers from {len(missing)} nodes")
                if reads:
                    times["reads"] = reads.counts()
                for run in runs[:-1]:
                    if not partner:
                        run.type(b"x")  # ends the hold
                harness.finish_ok(*runs)
            finally:
                for run in runs:
                    if run.status is None:
                        run.kill()
            results.append(times)
    return results


def first_to_gone(times: list[dict]) -> dict:
    return harness.summary([t["gone"] - t["first"] for t in times if "reads" not in t])


def last_to_gone(times: list[dict]) -> dict:
    return harness.summary([t["gone"] - max(t["answer"].values()) for t in times])


def local_300(program: str, echo: str | None, rounds: int) -> dict:
    times = hand_offs(program, None, 300, rounds, traced=True)
    reads = times[-1]["reads"]
    figures = {"rounds": rounds, "eventsync": first_to_gone(times),
               "reads": {"mean": sum(reads) / len(reads), "max": max(reads)}}
    if echo:
        floor = hand_offs(program, lambda k, inst: [echo, "--sleep", "--record", str(k), "node",
                                                    inst.flag_path], 300, rounds)
        figures["bare, sleeping"] = first_to_gone(floor)
    return figures


def through_samba(program: str, mounts: harness.SambaMounts, rounds: dict[int, int]) -> dict:
    """The last answer -> controller gone of `rounds[count]` rounds of `count - 1`
    nodes, and "one": /NODE:2 and /DOWN:2, as many rounds as the most."""
    figures = {}
    for count, times in {**rounds, 2: max(rounds.values())}.items():
        figures["one" if count == 2 else str(count - 1)] = last_to_gone(hand_offs(
            program, None, count, times, mounts, settle=MOUNT_SETTLE))
    return figures


def main() -> int:
    parser = harness.parser(__doc__)
    parser.add_argument("--only", default="999,300,samba",
                        help="the parts, comma-separated: 999, 300, samba")
    parser.add_argument("--span", type=float, default=20.0,
                        help="seconds of the 999 nodes' controller's span")
    parser.add_argument("--keys", type=int, default=15, help="keys that end that wait")
    parser.add_argument("--key-wait", type=float, default=2.0,
                        help="seconds that controller waits before the key")
    parser.add_argument("--rounds", type=int, default=5,
                        help="rounds of 300 nodes locally, of 20 nodes and one through Samba")
    parser.add_argument("--rounds-100", type=int, default=3,
                        help="rounds of 100 nodes through Samba")
    args = harness.parse_args(parser)
    parts = [part.strip() for part in args.only.split(",")]
    results: dict = {"cpus": len(os.sched_getaffinity(0)), "took": {}}

    def part(name: str, measure):
        began = time.monotonic()
        results[name] = measure()
        results["took"][name] = time.monotonic() - began
        return results[name]

    print(f"A controller of many nodes ({results['cpus']} cpus):")
    if "300" in parts:
        echo = harness.flag_echo(args.program, "floor of the 300 nodes")
        figures = part("300 local", lambda: local_300(args.program, echo, args.rounds))
        for name in ("eventsync", "bare, sleeping"):
            if name in figures:
                print(harness.format_summary(f"  300 local, {name}: first -> gone",
                                             figures[name]))
        print(f"  300 local: pread64 per node {figures['reads']['mean']:.1f}"
              f" (max {figures['reads']['max']})")
    with harness.mounts_if_possible("figures through Samba", needed="999" in parts or
                                    "samba" in parts, kind=harness.SambaMounts) as mounts:
        if mounts and "999" in parts:
            figures = part("999 waiting", lambda: waiting_999(args.program, mounts, args.span,
                                                              args.keys, args.key_wait))
            for name in ("waiting", "one /NODE:2"):
                servers = ", ".join(f"{server} {100 * share:.2f} %"
                                    for server, share in figures[name]["servers"].items())
                print(f"  999 waiting, {name}: server"
                      f" {figures[name]['requests_per_second']:.1f} requests/s; {servers}")
            print(harness.format_summary("  999 waiting: key -> gone", figures["key"]))
        if mounts and "samba" in parts:
            figures = part("samba", lambda: through_samba(
                args.program, mounts, {21: args.rounds, 101: args.rounds_100}))
            for count, stats in figures.items():
                name = "/NODE:2, /DOWN:2" if count == "one" else f"{count} nodes"
                print(harness.format_summary(f"  samba, {name}: last answer -> gone", stats))
    results["waits"] = {"span": args.span, "keys": args.keys, "key_wait": args.key_wait,
                        "rounds": args.rounds, "rounds_100": args.rounds_100}
    for name, seconds in results["took"].items():
        print(f"  ({name}: {seconds:.0f} s)")
    harness.write_json(args.json, results)
    return 0


if __name__ == "__main__":
    sys.exit(main())
