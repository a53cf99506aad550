"""Whole events through two mounts of one GlusterFS volume, as two machines reach
a shared disk through GlusterFS's FUSE client: a volume of one brick made by
the test in a temporary folder, with a glusterd and a network namespace of its
own (PrivateGluster), mounted twice; the node runs through the first mount, the
controller and the release through the second. The test reads the flag file
where the brick holds it, past every client's cache, and writes it only
through a mount.

With the volume options that an event needs (PrivateGluster.EVENT_OPTIONS:
network.remote-dio enable, the client's caches off) an event goes through
whether the flag file is missing at its start or as an earlier event left it,
and a brick killed during a node's wait with a time limit, and started again
with `gluster volume start force`, is ridden out: the clients' calls fail with
"not connected" (57) until each has found the new brick, within about 3 s.

With GlusterFS's default options the bricks refuse one-byte direct transfers
(EINVAL) and write-behind reports the write done; the error comes only at the
next read: the request never reaches the file. That is a failed write, 75, in
the ordinary report, and the log and /CHECK name the option that mends it.

With md-cache (stat-prefetch) and open-behind on, a node that opens the flag
file within a second of its removal through the other mount may be given a
descriptor of the deleted file, on which fstatfs fails with ESTALE, as do
the calls on it that reach the volume (its closing among them). The request
then comes in a new file, which the node must still find: its file system
taken for a network one, it looks, and a call on the stale descriptor of a
file no longer at its path is that file's failure: the one at the path is
opened in its place.
"""

import os
import sys
import time
import unittest

from cases import SLICE, assert_prompt, run_check, start_shell_run
from installation import read_bytes
from mounts import GLUSTERFS, PrivateGluster
from screens import (CURRENT_TIME_LABEL, ERROR_NUMBER, FORCE_EXIT, PROMPT, TIME_LIMIT,
                     WAITING, error_number, row_with)
from terminal import TIMEOUT, wait_for
from outage_cases import EARLIER_EVENT, ROOMY_LIMIT, OutageTestCase

# The volume options: what an event needs, GlusterFS's own, and what an event
# needs but with md-cache and open-behind left on.
EVENT = PrivateGluster.EVENT_OPTIONS
DEFAULTS = ()
CACHED_OPENS = tuple((name, value) for name, value in EVENT
                     if name not in ("performance.stat-prefetch", "performance.open-behind"))

# The log's last line of a write that the volume did not keep, after the record.
WRITE_NOT_KEPT = ("the file system did not keep the write: on GlusterFS, set "
                  "network.remote-dio enable; see /CHECK")
# The end of the report that the error trap gives when it fails itself, and
# its prompt.
FATAL_REPORT = " in line 0 of module EVENTSYN at address "
FATAL_PROMPT = "Hit any key to return to system"

REPETITIONS = 5  # of the node that opens a file just removed
REMOVED_BEFORE = 0.1  # seconds from the removal to the node's start
RACE_LIMIT = 20  # the controller's time limit there


def answers(path):
    """True when the file at `path` can be read."""
    try:
        return read_bytes(path) is not None
    except OSError:
        return False


class GlusterTest(OutageTestCase):
    def new_event(self, options, before=EARLIER_EVENT):
        """A new pair of mounts of the test's volume with `options`, the flag file
        `before` (None: missing) written through the controller's, and a new log."""
        self.events += 1
        place = f"gluster-{self.events}"
        self.mount_pair(place, GLUSTERFS, options)
        if before is not None:
            self.write_through(1, before)
        self.log = os.path.join(self.root, place, "event.log")
        self.node = self.controller = None
        return self.servers[PrivateGluster][options]

    def through(self, side):
        """The flag file as the first (0) or the second (1) mount shows it."""
        return os.path.join(self.seen[side], "NET", "zelto.txt")

    def write_through(self, side, data):
        with open(self.through(side), "wb") as file:
            file.write(data)

    def test_event_through_two_mounts(self):
        for before in (None, EARLIER_EVENT):
            with self.subTest(before=before):
                self.new_event(EVENT, before)
                self.node = self.start_node(installation=self.node_installation)
                self.assertEqual(read_bytes(self.flag_file), before or b"")  # created empty
                self.request()
                self.complete_event()
                self.node.close()

    def test_a_killed_brick_is_ridden_out_by_a_waiting_node(self):
        gluster = self.new_event(EVENT)
        run = self.node_waiting(ROOMY_LIMIT)
        self.opened_flag_file(run.pid())
        gluster.crash()
        crashed = time.monotonic()
        self.wait_for_outage(run)
        self.ride_out(run, crashed, gluster)
        # The controller's mount finds the new brick in its own time.
        wait_for(lambda: answers(self.through(1)), "the controller's mount to answer")
        self.request()
        self.complete_event()
        self.assert_one_outage_logged()
        self.assertEqual(self.logged()[-1], "end: done")

    def test_default_options_fail_the_request_as_a_lost_write(self):
        self.new_event(DEFAULTS)
        with self.subTest("/CHECK"):
            status, report = run_check(self.controller_installation)
            self.assertEqual(status, 0, report)
            self.assertIn("GlusterFS", report)
            self.assertIn("network.remote-dio", report)
        with self.subTest("/DOWN:2"):
            run = start_shell_run(self, self.controller_installation, "/DOWN:2",
                                  f"/LOG:{self.log}")
            screen = run.terminal.wait_until(
                lambda s: s.find(PROMPT) or s.find(FATAL_PROMPT) or s.exit_status is not None,
                "the report of the failure")
            self.assertEqual(screen.text(12), row_with(error_number(75), 32), screen)
            self.assertIsNone(screen.find(FATAL_REPORT), screen)
            assert_prompt(self, screen)
            self.assertEqual(read_bytes(self.flag_file), EARLIER_EVENT)  # no request reached it
            run.terminal.send_text("x")
            self.assertEqual(run.terminal.wait_for_exit().exit_status, 0)
            self.assertIn(WRITE_NOT_KEPT, self.logged()[-1])  # written at the end

    def test_a_node_that_opens_a_file_just_removed_sees_the_request(self):
        answered = 0
        for repetition in range(1, REPETITIONS + 1):
            with self.subTest(repetition=repetition):
                # Mounts of their own, that no earlier repetition's end has left
                # in a state of its own; the file as an earlier event left it,
                # as the node's mount saw it.
                self.new_event(CACHED_OPENS)
                self.assertEqual(read_bytes(self.through(0)), EARLIER_EVENT)
                os.remove(self.through(1))
                time.sleep(REMOVED_BEFORE)
                node = self.start("/NODE:2", installation=self.node_installation)
                controller = None
                try:
                    screen = node.wait_until(
                        lambda s: (s.find(FORCE_EXIT) and s.text(12) == row_with(
                            CURRENT_TIME_LABEL, 25)) or ERROR_NUMBER in s.text(12),
                        "the node to wait for its request")
                    self.assertNotIn(ERROR_NUMBER, screen.text(12), screen)
                    controller = self.start("/DOWN:2", f"/TIMEOUT:{RACE_LIMIT}",
                                            installation=self.controller_installation)
                    screen = controller.wait_for_exit(timeout=TIMEOUT + RACE_LIMIT)
                    self.assertIsNone(screen.find(TIME_LIMIT),
                                      f"{screen}\nthe node's screen:\n{node.screen()}")
                    self.assert_finished(screen)
                    self.assertEqual(screen.text(12), row_with(WAITING, 20), screen)
                    self.assertEqual(self.record(2), "1")
                    self.release()
                    self.assert_finished(node.wait_for_exit(timeout=3 * SLICE))
                    answered += 1
                finally:
                    for terminal in (node, controller):
                        if terminal:
                            terminal.close()
        print(f"  the node answered in {answered} of {REPETITIONS} repetitions", file=sys.stderr)


if __name__ == "__main__":
    unittest.main()
