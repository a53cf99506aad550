#!/usr/bin/env python3
"""Processor share of the four waits: what `eventsync` spends of one processor
while it waits, read from /proc/<pid>/stat (utime + stime) over a span of each
wait (10 s by default), the program running in a pseudo-terminal.

  WaitForHold  /NODE:2 waiting for record 2 to read "2"
  AckWait      /DOWN:2 waiting for record 2 to read "1"
  Holding      /NODE:2 holding after its acknowledgement (the clock redrawn)
  trap         the error trap waiting for its key (no PCBOARD.DAT: error 53)

The file waits run on a local disk and through a FUSE mount (bindfs), where the
program looks at the file again after a sixteenth of its quiet time, 2 ms to
60 ms; there the bindfs daemon's own share is read too. Beside each, the bare
sleeping partner (flag_echo --sleep node / --sleep down; flag_echo key for the
key waits) waits the way the program waited before it took its own interval,
looking every 2 ms on a mount: a floor there that the program now stays under. Also given: the share from the run time of /proc/<pid>/schedstat
(nanoseconds, finer than the ticks) and the wake-ups per second (context
switches).
"""

from __future__ import annotations

import os
import sys
import time

import harness
# From tests/e2e, which harness puts on the path.
from screens import CURRENT_TIME_LABEL, FORCE_EXIT, PROMPT

WAITS = ("WaitForHold", "AckWait", "Holding", "trap")
LEAD = 0.5  # seconds left to a wait before its span starts


def start(wait: str, partner: str, program: str, echo: str,
          inst: harness.Installation) -> harness.Run:
    """Starts `partner` ("eventsync" or "bare") in `wait` and returns once it waits."""
    cwd = inst.dir
    if wait in ("WaitForHold", "AckWait"):
        inst.set_record(harness.FLAG_CLEARED)
        mode = "node" if wait == "WaitForHold" else "down"
        if partner == "eventsync":
            argv = [program, "/NODE:2" if mode == "node" else "/DOWN:2"]
        else:
            argv = [echo, "--sleep", mode, inst.flag_path]
    else:
        inst.set_record(harness.FLAG_HOLD)
        if wait == "trap":
            cwd = os.path.join(inst.dir, "NET")  # no PCBOARD.DAT there
        argv = [echo, "key"] if partner == "bare" else [program, "/NODE:2"]
    run = harness.Run(argv, cwd)
    if partner == "bare":
        if wait in ("WaitForHold", "AckWait"):
            run.wait_open(inst.flag_path)
        else:
            run.wait_screen("ready")
    elif wait == "WaitForHold":
        harness.wait_node_waiting(run, inst)
    elif wait == "AckWait":
        run.wait_screen(FORCE_EXIT)
    elif wait == "Holding":
        inst.wait_record(harness.FLAG_ACKNOWLEDGED)
        run.wait_screen(CURRENT_TIME_LABEL)
    else:
        run.wait_screen(PROMPT)
    if wait == "AckWait":
        inst.wait_record(harness.FLAG_HOLD)
    return run


def end(wait: str, run: harness.Run, inst: harness.Installation) -> None:
    if wait == "WaitForHold":
        inst.set_record(harness.FLAG_HOLD)
        inst.wait_record(harness.FLAG_ACKNOWLEDGED)
    if wait == "AckWait":
        inst.set_record(harness.FLAG_ACKNOWLEDGED)
    else:
        run.type(b"x")  # ends a hold, the trap and the bare key wait; a bare node has ended
    harness.finish_ok(run, name=f"{wait} run")


def measure(wait: str, partner: str, program: str, echo: str, seconds: float,
            mounts: harness.TwoMounts | None) -> dict[str, float]:
    with harness.Installation(mounts=mounts) as inst:
        run = start(wait, partner, program, echo, inst)
        time.sleep(LEAD)
        run.read_available()
        daemon = mounts.daemons[0].pid if mounts else None
        before = harness.CpuUse(run.pid)
        daemon_before = harness.CpuUse(daemon) if daemon else None
        harness.idle(time.monotonic() + seconds, [run])
        figures = harness.CpuUse(run.pid).since(before)
        if daemon:
            figures["daemon_share"] = harness.CpuUse(daemon).since(daemon_before)["share"]
        end(wait, run, inst)
    return figures


def main() -> int:
    parser = harness.parser(__doc__)
    parser.add_argument("--seconds", type=float, default=10.0, help="the span of each wait")
    args = harness.parse_args(parser)
    program = args.program
    echo = harness.flag_echo(program, "floor")
    partners = ["eventsync", "bare"] if echo else ["eventsync"]

    results: dict = {"seconds": args.seconds, "tick_hz": harness.CpuUse.TICK}
    print(f"Processor share of one core over {args.seconds:g} s of each wait"
          f" (ticks of {1000 / harness.CpuUse.TICK:g} ms):")
    with harness.mounts_if_possible("FUSE figures") as mounts:
        places = [("local", None)] + ([("FUSE", mounts)] if mounts else [])
        for place, where in places:
            for wait in WAITS if place == "local" else WAITS[:2]:
                for partner in partners:
                    figures = measure(wait, partner, program, echo, args.seconds, where)
                    results.setdefault(wait, {}).setdefault(place, {})[partner] = figures
                    daemon = (f"   bindfs daemon {100 * figures['daemon_share']:.2f} %"
                              if "daemon_share" in figures else "")
                    print(f"  {wait:<12} {place:<6} {partner:<10}"
                          f" {100 * figures['share']:6.2f} %"
                          f" (run time {100 * figures.get('run_share', float('nan')):.3f} %)"
                          f" {figures['wakeups_per_second']:8.1f} wake-ups/s{daemon}")
    harness.write_json(args.json, results)
    return 0


if __name__ == "__main__":
    sys.exit(main())
