#!/usr/bin/env python3
"""Runs a command in a new pseudo-terminal of 25x80 and copies the text it writes
to standard output, line by line, without terminal control sequences (and
without the runs of 40 and more blanks a full-screen redraw leaves); exits with the
command's exit code. For programs that take their terminal (raw mode, hidden
cursor) but whose output is a report, such as bench/passes: their keyboard is
then a real terminal, as a node's is, and the terminal that runs this is left
alone.

    in_pty.py COMMAND [ARGUMENTS...]
"""

import os
import re
import select
import sys

import harness


CONTROL = re.compile(rb"\x1b\[[0-9;?]*[ -/]*[@-~]|\x1b[@-_]|[\x00-\x08\x0b-\x1f]")
BLANK_RUN = re.compile(rb" {40,}")


def plain(text: bytes) -> bytes:
    return BLANK_RUN.sub(b"", CONTROL.sub(b"", text))


def main() -> int:
    if len(sys.argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    run = harness.Run(sys.argv[1:], os.getcwd())
    out = sys.stdout.buffer
    while not run.closed:
        select.select([run.master], [], [], 1.0)
        run.read_available()
        end = run.output.rfind(b"\n") + 1
        if end:
            out.write(plain(bytes(run.output[:end])))
            out.flush()
            del run.output[:end]
    out.write(plain(bytes(run.output)))
    out.flush()
    return run.finish(timeout=None)

if __name__ == "__main__":
    sys.exit(main())
