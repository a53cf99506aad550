#!/usr/bin/env python3
"""Terminal traffic while a node holds: the bytes `eventsync /NODE:2` writes to its
pseudo-terminal per second, counted on the master from the moment the node has
acknowledged the hold request. The default ten seconds take in the end of the
first five-second slice, where the record is read again.
"""

from __future__ import annotations

import select
import sys
import time

import harness


def measure(program: str, seconds: float) -> dict:
    with harness.Installation() as inst:
        run = harness.Run([program, "/NODE:2"], inst.dir)
        harness.wait_node_waiting(run, inst)
        run.read_available()
        before = len(run.output)
        inst.set_record(harness.FLAG_HOLD)
        inst.wait_record(harness.FLAG_ACKNOWLEDGED)
        start = time.monotonic()
        # Whatever was written between the request and its acknowledgement is
        # still unread; it belongs to the hold only from here on.
        run.read_available()
        start_bytes = len(run.output)
        writes = []  # (seconds since start, bytes) of each read from the master
        while (elapsed := time.monotonic() - start) < seconds:
            select.select([run.master], [], [], seconds - elapsed)
            got = run.read_available()
            if got:
                writes.append((time.monotonic() - start, got))
        held_bytes = len(run.output) - start_bytes
        sample = bytes(run.output[start_bytes:start_bytes + 80])
        run.type(b"x")
        harness.finish_ok(run, name="node run")
    return {
        "seconds": seconds,
        "bytes": held_bytes,
        "bytes_per_second": held_bytes / seconds,
        "reads": len(writes),
        "bytes_before_hold": start_bytes - before,
        "sample": sample.decode("latin-1"),
    }


def main() -> int:
    parser = harness.parser(__doc__)
    parser.add_argument("--seconds", type=float, default=10.0, help="how long to count")
    args = harness.parse_args(parser)
    program = args.program
    results = measure(program, args.seconds)
    print(f"Terminal traffic while holding: {results['bytes']} bytes in {args.seconds:g} s"
          f" = {results['bytes_per_second']:.1f} B/s ({results['reads']} reads from the master)")
    print(f"  first bytes of the hold: {results['sample']!r}")
    harness.write_json(args.json, results)
    return 0


if __name__ == "__main__":
    sys.exit(main())
