#!/usr/bin/env python3
"""Start-up and memory: the wall time from exec of `eventsync` in a pseudo-terminal
to its banner standing on the screen, beside the same for printf writing the
banner's text (the floor: exec, dynamic loading and the pseudo-terminal), and
the peak resident memory of a run of each mode. The driver's own ru_maxrss for
its children would count the forked Python before exec, so the memory comes
from GNU time (/usr/bin/time -f %M) around the program, and for the modes that
wait, from VmHWM in /proc while they wait.
"""

from __future__ import annotations

import os
import shutil
import sys
import tempfile
import time

import harness
# From tests/e2e, which harness puts on the path.
from screens import FORCE_EXIT, TITLE


def banner_time(argv: list[str], cwd: str) -> tuple[int, int]:
    """Nanoseconds from exec until the banner stands on the screen, and until the
    run has ended. The output is only collected while the run lasts, each chunk
    with the time it came, and laid on a screen afterwards, so that the
    driver's own terminal emulation is never timed."""
    run = harness.Run(argv, cwd)
    chunks: list[tuple[int, bytes]] = []
    ended = 0
    while not (run.closed and ended):
        try:
            chunk = os.read(run.master, 65536)
        except BlockingIOError:
            chunk = None
        except OSError:  # EIO: the terminal's other side has gone
            chunk, run.closed = None, True
        if chunk:
            chunks.append((time.perf_counter_ns(), chunk))
        elif chunk == b"":
            run.closed = True
        if not ended and run.poll_exit():
            ended = time.perf_counter_ns()
    os.close(run.master)
    if os.waitstatus_to_exitcode(run.status) != 0:
        raise RuntimeError(f"{argv} did not exit with 0")
    screen = harness.ScreenModel()
    for when, chunk in chunks:
        screen.feed(chunk)
        if screen.contains(TITLE):
            return when - run.exec_ns, ended - run.exec_ns
    raise RuntimeError(f"{argv} ended without the banner")


def vm_hwm(run: harness.Run) -> int:
    """VmHWM in KiB of the program (the last of the run's family: time's child)."""
    with open(f"/proc/{run.family()[-1]}/status") as status:
        for line in status:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return 0


def peak_memory(program: str, time_command: str | None) -> dict[str, dict[str, int]]:
    """The peak resident memory in KiB of a whole run of each mode, as GNU time
    reports it (ru_maxrss of its child), and for the two modes that wait, VmHWM
    read while they wait."""
    peaks: dict[str, dict[str, int]] = {}
    with harness.Installation() as inst, tempfile.TemporaryDirectory() as scratch:
        report = os.path.join(scratch, "maxrss")

        def start(*args: str) -> harness.Run:
            prefix = [time_command, "-f", "%M", "-o", report] if time_command else []
            return harness.Run(prefix + [program, *args], inst.dir)

        def done(mode: str, run: harness.Run, hwm: int | None = None) -> None:
            harness.finish_ok(run, name=mode)
            peaks[mode] = {}
            if time_command:
                with open(report) as maxrss:
                    peaks[mode]["maxrss"] = int(maxrss.read().split()[-1])
            if hwm is not None:
                peaks[mode]["vm_hwm"] = hwm

        done("no option", start())
        done("/UP:2", start("/UP:2"))

        inst.set_record(harness.FLAG_CLEARED)
        run = start("/DOWN:2")
        run.wait_screen(FORCE_EXIT)
        time.sleep(0.2)
        hwm = vm_hwm(run)
        inst.set_record(harness.FLAG_ACKNOWLEDGED)
        done("/DOWN:2", run, hwm)

        inst.set_record(harness.FLAG_HOLD)
        run = start("/NODE:2")
        inst.wait_record(harness.FLAG_ACKNOWLEDGED)
        time.sleep(1.5)  # a few clock updates
        hwm = vm_hwm(run)
        run.type(b"x")
        done("/NODE:2", run, hwm)
    return peaks


def main() -> int:
    parser = harness.parser(__doc__)
    parser.add_argument("--count", type=int, default=100, help="start-ups timed")
    args = harness.parse_args(parser)
    program = args.program
    printf = shutil.which("printf") or "/usr/bin/printf"

    results = {}
    with harness.Installation() as inst:
        for name, argv in (("eventsync", [program]), ("printf", [printf, TITLE])):
            shown, ended = [], []
            banner_time(argv, inst.dir)  # warm the caches
            for _ in range(args.count):
                to_banner, to_end = banner_time(argv, inst.dir)
                shown.append(to_banner)
                ended.append(to_end)
            results[name] = {"banner": harness.summary(shown), "ended": harness.summary(ended)}
    time_command = "/usr/bin/time" if os.access("/usr/bin/time", os.X_OK) else None
    results["peak_rss_kib"] = peak_memory(program, time_command)

    print(f"Start-up ({args.count} runs, no option: banner, configuration, end):")
    print(harness.format_summary("  eventsync: start -> banner", results["eventsync"]["banner"]))
    print(harness.format_summary("  eventsync: start -> exited", results["eventsync"]["ended"]))
    print(harness.format_summary("  printf:    start -> banner text", results["printf"]["banner"]))
    print("Peak resident memory, KiB (GNU time's maxrss; VmHWM while waiting):")
    for mode, kinds in results["peak_rss_kib"].items():
        print(f"  {mode:<10} " + "   ".join(f"{kind} {kib}" for kind, kib in kinds.items()))
    harness.write_json(args.json, results)
    return 0


if __name__ == "__main__":
    sys.exit(main())
