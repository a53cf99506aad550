#!/usr/bin/env python3
"""System calls per pass of each waiting loop, counted by `strace -f -c` on a real
process in a pseudo-terminal.

Each loop is run twice, left in it for a short and for a long time, and the
figures are the differences between the two runs, so that start-up and ending
fall out: calls per pass = extra system calls / extra passes.

  WaitForHold  /NODE:2 with record 2 reading "0"; released by writing "2".
               A pass is one record read (pread64).
  AckWait      /DOWN:2; released by writing "1". A pass is one record read.
  Holding      /NODE:2 with record 2 reading "2" already; ended by a key, within
               the first five-second slice. A pass makes no system call of its
               own when nothing has changed, so passes are counted from the clock
               readings (two per pass) by the preloaded clock_count library.
"""

from __future__ import annotations

import argparse
import os
import sys
import tempfile
import time

import harness

SHORT, LONG = 0.5, 2.5  # seconds in the loop
HOLD_SHORT, HOLD_LONG = 0.5, 4.0  # both within the first slice of five seconds


def parse_strace_summary(path: str) -> dict[str, int]:
    """Calls per system call name from `strace -c` output, without the total."""
    calls: dict[str, int] = {}
    with open(path) as summary:
        for line in summary:
            fields = line.split()
            if len(fields) < 5 or not fields[0][0].isdigit() or fields[-1] == "total":
                continue
            calls[fields[-1]] = int(fields[3])
    return calls


def traced_run(program: str, args: list[str], seconds: float, scenario: str,
               clock_lib: str | None) -> tuple[dict[str, int], int]:
    """One run of `scenario` under strace; the calls by name and the clock readings."""
    with harness.Installation() as inst, tempfile.TemporaryDirectory() as scratch:
        trace = os.path.join(scratch, "strace.txt")
        clock_file = os.path.join(scratch, "clock.txt")
        argv = ["strace", "-f", "-c", "-o", trace]
        if clock_lib:
            argv += ["-E", f"LD_PRELOAD={clock_lib}", "-E", f"EVENTSYNC_CLOCK_COUNT={clock_file}"]
        argv += [program] + args
        if scenario == "hold":
            inst.set_record(harness.FLAG_HOLD)
        run = harness.Run(argv, inst.dir)
        if scenario == "wait":
            run.wait_screen("Current time ..... :")
            run.wait_open(inst.flag_path)
            time.sleep(seconds)
            inst.set_record(harness.FLAG_HOLD)
            inst.wait_record(harness.FLAG_ACKNOWLEDGED)
            run.type(b"x")
        elif scenario == "ack":
            run.wait_screen("Press any key to force exit")
            time.sleep(seconds)
            inst.set_record(harness.FLAG_ACKNOWLEDGED)
        else:
            inst.wait_record(harness.FLAG_ACKNOWLEDGED)
            time.sleep(seconds)
            run.type(b"x")
        if run.finish(timeout=30) != 0:
            raise RuntimeError(f"{scenario} run did not exit with 0")
        clock = 0
        if clock_lib and os.path.exists(clock_file):
            with open(clock_file) as count:
                clock = int(count.read())
        return parse_strace_summary(trace), clock


def difference(long: dict[str, int], short: dict[str, int]) -> dict[str, int]:
    names = set(long) | set(short)
    return {name: long.get(name, 0) - short.get(name, 0) for name in names
            if long.get(name, 0) != short.get(name, 0)}


def measure(program: str, clock_lib: str | None) -> dict[str, dict]:
    results = {}
    plans = [
        ("WaitForHold", "wait", ["/NODE:2"], SHORT, LONG),
        ("AckWait", "ack", ["/DOWN:2"], SHORT, LONG),
        ("Holding", "hold", ["/NODE:2"], HOLD_SHORT, HOLD_LONG),
    ]
    for name, scenario, args, short_time, long_time in plans:
        lib = clock_lib if scenario == "hold" else None
        short, short_clock = traced_run(program, args, short_time, scenario, lib)
        long, long_clock = traced_run(program, args, long_time, scenario, lib)
        extra = difference(long, short)
        extra_calls = sum(extra.values())
        if scenario == "hold":
            passes = (long_clock - short_clock) / 2
        else:
            passes = extra.get("pread64", 0)
        results[name] = {
            "extra_seconds": long_time - short_time,
            "extra_passes": passes,
            "extra_calls": extra_calls,
            "calls_by_name": dict(sorted(extra.items(), key=lambda item: -item[1])),
            "per_pass": extra_calls / passes if passes else float("nan"),
            "calls_per_second": extra_calls / (long_time - short_time),
            "total_calls_long_run": sum(long.values()),
        }
    return results


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--program", default=None, help="the eventsync binary")
    parser.add_argument("--clock-lib", default=None,
                        help="libclock_count.so (default: bench/ beside the program)")
    parser.add_argument("--json", default=None, help="also write the figures here")
    args = parser.parse_args()
    program = os.path.abspath(args.program or harness.default_program())
    clock_lib = args.clock_lib or os.path.join(os.path.dirname(program), "bench",
                                               "libclock_count.so")
    if not os.path.exists(clock_lib):
        print(f"({clock_lib} not built: Holding passes cannot be counted)")
        clock_lib = None
    else:
        clock_lib = os.path.abspath(clock_lib)

    results = measure(program, clock_lib)
    print("System calls per pass (strace -f -c; long run less short run):")
    print(f"  {'loop':<12} {'extra passes':>13} {'extra calls':>12} {'per pass':>10}"
          f" {'calls/s':>9}   calls by name")
    for name, figures in results.items():
        by_name = ", ".join(f"{call} {count}" for call, count in figures["calls_by_name"].items())
        print(f"  {name:<12} {figures['extra_passes']:>13.0f} {figures['extra_calls']:>12}"
              f" {figures['per_pass']:>10.6f} {figures['calls_per_second']:>9.1f}   {by_name}")
    harness.write_json(args.json, results)
    return 0


if __name__ == "__main__":
    sys.exit(main())
