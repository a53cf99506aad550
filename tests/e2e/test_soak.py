"""Many hand-offs in a row between real copies of the program.

In each installation (a lane) node 2 runs in a terminal, again and again, and
the controller's /DOWN:2 runs beside it without a terminal, as an event script
runs it: standard input /dev/null, the screen written to a file at the end. A
round is one hand-off: the node waits, the controller asks it to hold and ends
once it has answered, and the node is then ended by a key or, every tenth round,
by /UP:2. No request may be lost (every /DOWN:2 ends, after the node answered)
and no run may hang (every node run ends); every step has its own time limit.
Lanes run side by side so that the releases' five-second slices overlap.
"""

import os
import shlex
import subprocess
import sys
import tempfile
import threading
import time
import unittest

from installation import eventsync_binary, flag_file, make_installation, read_bytes
from screens import (CLEARED, CURRENT_TIME_LABEL, FORCE_EXIT, NODE_NUMBER_LABEL, WAITING,
                     clock_on, row_with)
from terminal import TIMEOUT, Terminal, wait_for

HAND_OFFS = 100
RELEASE_EVERY = 10  # every tenth hand-off ends with /UP:2, the others with a key
# Lanes run side by side, each with its own tmux, node and controller; one
# lane per three processors, at most four, keeps the test's own polling from
# crowding the programs out.
LANES = max(1, min(4, (os.cpu_count() or 1) // 3))


def check(condition, *context):
    """Fails the round unless `condition` holds (lanes run in threads, not as tests)."""
    if not condition:
        raise AssertionError(" ".join(str(item) for item in context))


class Lane:
    """One installation: a terminal whose shell runs /NODE:2 once per round, when
    the round's gate file appears, and notes the exit status of each run."""

    def __init__(self, root):
        self.installation = make_installation(root)
        self.flag_file = flag_file(self.installation)
        self.dir = os.path.join(root, "rounds")
        os.mkdir(self.dir)
        q = shlex.quote
        script = "\n".join([
            "n=0",
            "while :; do",
            f"  while [ ! -e {q(self.dir)}/go.$n ]; do sleep 0.02; done",
            f"  {q(eventsync_binary())} /NODE:2",
            f"  echo $? > {q(self.dir)}/done.$n.part",
            f"  mv {q(self.dir)}/done.$n.part {q(self.dir)}/done.$n",
            "  n=$((n+1))",
            "done",
        ])
        self.terminal = Terminal(["sh", "-c", script], cwd=self.installation)
        self.controllers = []  # every Popen of this lane, to be sure none outlives the test

    def close(self):
        for process in self.controllers:
            if process.poll() is None:
                process.kill()
                process.wait()
        self.terminal.close()

    def record_2(self):
        content = read_bytes(self.flag_file) or b""
        return content[1:2]

    def controller(self, option, name):
        """Runs the controller with `option` to its end; its exit code and screen lines."""
        log_path = os.path.join(self.dir, name)
        with open(log_path, "wb") as log:
            process = subprocess.Popen([eventsync_binary(), option], cwd=self.installation,
                                       stdin=subprocess.DEVNULL, stdout=log,
                                       stderr=subprocess.STDOUT)
        self.controllers.append(process)
        try:
            code = process.wait(timeout=TIMEOUT)
        except subprocess.TimeoutExpired:
            raise AssertionError(f"{option} ({name}) still runs after {TIMEOUT}s; "
                                 f"record 2 reads {self.record_2()!r}; the node's screen:\n"
                                 f"{self.terminal.screen()}")
        return code, read_bytes(log_path).decode("utf-8").split("\n")

    def hand_off(self, n, release):
        """Round n: node waits, controller holds it, node is ended."""
        open(os.path.join(self.dir, f"go.{n}"), "w").close()
        self.terminal.wait_until(
            lambda s: s.text(12) == row_with(CURRENT_TIME_LABEL, 25) and s.exit_status is None,
            f"round {n}: the node waiting for its request")

        code, lines = self.controller("/DOWN:2", f"down.{n}")
        # Nobody but the node writes "1", and the node stays in its hold until the
        # round ends it below: the request reached it and was answered.
        check(self.record_2() == b"1", n, self.record_2())
        check(code == 0, n, code, lines)
        check(len(lines) == 26 and lines[25] == "", n, lines)  # 25 lines, each ended
        check(lines[11].strip() == WAITING, n, lines)
        check(lines[23].strip() == FORCE_EXIT, n, lines)

        holding = self.terminal.wait_until(lambda s: clock_on(s, 12),
                                           f"round {n}: the node holding")
        check(holding.text(10).startswith(" " * 24 + NODE_NUMBER_LABEL + " 2 "), holding)
        if release:
            code, lines = self.controller("/UP:2", f"up.{n}")
            check(code == 0, n, code, lines)
            check(lines[11].strip() == CLEARED, n, lines)
            check(self.record_2() == b"0", n, self.record_2())
        else:
            self.terminal.send_text("x")

        done = os.path.join(self.dir, f"done.{n}")
        # A release is seen at the end of the node's current five-second slice.
        status = wait_for(lambda: read_bytes(done), f"round {n}: the node's run to end",
                          timeout=TIMEOUT)
        check(status.strip() == b"0", n, status)
        screen = self.terminal.screen()
        check(clock_on(screen, 12), screen)
        cursor = (screen.cursor_row, screen.cursor_column, screen.cursor_visible)
        check(cursor == (22, 1, True), screen)


class SoakTest(unittest.TestCase):
    def test_every_hand_off_completes(self):
        root = tempfile.TemporaryDirectory()
        self.addCleanup(root.cleanup)
        lanes = []
        for number in range(LANES):
            lane_root = os.path.join(root.name, f"lane{number}")
            os.mkdir(lane_root)
            lane = Lane(lane_root)
            self.addCleanup(lane.close)
            lanes.append(lane)

        # Hand-off i runs in lane i % LANES; every RELEASE_EVERY-th one ends by release.
        plans = [[(i // LANES, i % RELEASE_EVERY == RELEASE_EVERY - 1)
                  for i in range(number, HAND_OFFS, LANES)] for number in range(LANES)]
        completed = [0] * LANES
        failures = []
        failed = threading.Event()

        def run_lane(number):
            try:
                for n, release in plans[number]:
                    if failed.is_set():
                        return
                    lanes[number].hand_off(n, release)
                    completed[number] += 1
            except BaseException as error:  # reported by the main thread
                failures.append((number, error))
                failed.set()

        start = time.monotonic()
        threads = [threading.Thread(target=run_lane, args=(number,)) for number in range(LANES)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        elapsed = time.monotonic() - start

        for number, error in failures:
            raise AssertionError(f"lane {number}, after {completed[number]} hand-offs: "
                                 f"{error}") from error
        self.assertEqual(sum(completed), HAND_OFFS)
        releases = HAND_OFFS // RELEASE_EVERY
        print(f"\n{HAND_OFFS} hand-offs ({releases} ended by /UP:2) in {LANES} lanes: "
              f"{elapsed:.1f}s", file=sys.stderr)


if __name__ == "__main__":
    unittest.main()
