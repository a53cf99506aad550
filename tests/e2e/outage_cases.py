"""The outages' shared pieces: the time limits and texts of the outage suites,
and the base class of their cases, whose two mounts have servers that a case
stops, freezes or kills (OutageTestCase); for test_outages and test_gluster."""

import os
import subprocess
import time

from cases import SLICE, MountsTestCase, start_shell_run
from installation import log_lines
from mounts import SMBNETFS
from processes import open_paths
from screens import BLACK, RETRYING, WAITING, YELLOW, centred, clock_on, error_number, row_with
from terminal import COLUMNS, TIMEOUT, wait_for

LIMIT = 4  # seconds, the time limit that an outage outlasts
HOLDING_LIMIT = int(2 * SLICE)  # the same for a holding node, whose next read comes before it
ROOMY_LIMIT = 60  # seconds, a time limit that an outage does not reach
OUTAGE = 3.0  # seconds from the server's going to its coming back
EARLIER_EVENT = b"00"  # the flag file at the start of each event, as an earlier one left it

OUTAGE_ROW = 23
RIDING_OUT = error_number(57) + RETRYING
LOG_RETRYING = "error 57 (Device I/O error), retrying"
LOG_ANSWERS = "the flag file answers again"
LOG_TRAPPED = "end: error 57 (Device I/O error)"


def terminal_modes(tty):
    """`stty -a` of the terminal device `tty`, as the shell of a ShellRun notes it."""
    return subprocess.run(["stty", "-a", "-F", tty], capture_output=True, text=True,
                          timeout=TIMEOUT, check=True).stdout


class OutageTestCase(MountsTestCase):
    # The two mounts of a new folder and the private servers behind them:
    # mount_pair() sets flag_file (the folder's own, past both mounts),
    # node_installation (through the first mount) and controller_installation
    # (through the second).

    def setUp(self):
        super().setUp()
        self.events = 0

    def new_event(self, program):
        """A new pair of mounts with `program` (bindfs, smbnetfs) and a new log."""
        self.events += 1
        place = f"{program}-{self.events}"
        self.mount_pair(place, program, None if program == SMBNETFS else [])
        with open(self.flag_file, "wb") as file:
            file.write(EARLIER_EVENT)
        self.log = os.path.join(self.root, place, "event.log")
        self.node = self.controller = None

    def unattended(self, mode, installation, limit):
        """Starts `mode` in `installation` with /ERRORLEVEL, the log and the time
        limit `limit` (None: none) under a shell that notes the terminal's modes."""
        args = [mode, "/ERRORLEVEL", f"/LOG:{self.log}"] + ([f"/TIMEOUT:{limit}"] if limit else [])
        return start_shell_run(self, installation, *args)

    def opened_flag_file(self, pid):
        """Waits until process `pid` has the flag file open; the path it opened."""
        def path():
            return next((target for target in open_paths(pid)
                         if os.path.basename(target) == "zelto.txt"), None)

        return wait_for(path, f"process {pid} to open the flag file")

    def logged(self):
        """What the log tells, line by line, after the time and the mode."""
        return [what for _, _, what in log_lines(self.log)]

    # The waits. Each starts the program under test with the time limit given,
    # brings it into its wait and returns its ShellRun.

    def node_waiting(self, limit):
        run = self.unattended("/NODE:2", self.node_installation, limit)
        self.node = run.terminal
        self.wait_until_node_waits(self.node)
        return run

    def node_holding(self, limit):
        run = self.node_waiting(limit)
        self.request()
        screen = self.controller.wait_for_exit()
        self.assert_finished(screen)
        self.node.wait_until(lambda s: clock_on(s, 12), "the node to hold")
        return run

    def controller_waiting(self, limit):
        run = self.unattended("/DOWN:2", self.controller_installation, limit)
        self.controller = run.terminal
        self.wait_until_controller_waits(self.controller)
        return run

    # The other side's step in the event, for each wait: what the wait waits for.

    def request(self):
        self.controller = self.start("/DOWN:2", installation=self.controller_installation)
        # A node that reads its record answers within milliseconds.
        wait_for(lambda: self.record(2) in ("2", "1"), "the request to be written")

    def release(self):
        screen = self.start("/UP:2", installation=self.controller_installation).wait_for_exit()
        self.assert_finished(screen)
        self.assertEqual(self.record(2), "0")

    def answer(self):
        self.node = self.start("/NODE:2", installation=self.node_installation)
        self.wait_for_record(2, "1")

    def waits(self):
        """(the wait, how the program enters it, the other side's step, record 2
        as the time limit leaves it, the limit that an outage outlasts)."""
        return [
            ("node waiting for its request", self.node_waiting, self.request, "0", LIMIT),
            ("node holding", self.node_holding, self.release, "1", HOLDING_LIMIT),
            ("controller waiting for the answer", self.controller_waiting, self.answer, "2",
             LIMIT),
        ]

    def complete_event(self):
        """The event goes on to its end: the controller sees the node's answer and
        ends, the node holds until the release comes, and ends; each with 0."""
        screen = self.controller.wait_for_exit()
        self.assert_finished(screen)
        self.assertEqual(screen.text(12), row_with(WAITING, 20), screen)
        if self.record(2) != "0":
            self.assert_holding(self.node)
            self.release()
        self.assert_finished(self.node.wait_for_exit(timeout=3 * SLICE))
        self.assertEqual(self.record(2), "0")

    def wait_for_outage(self, run):
        """Waits until `run` tells of an outage, on row 23 and in the log."""
        screen = run.terminal.wait_until(
            lambda s: s.text(OUTAGE_ROW).strip() or s.exit_status is not None,
            "row 23 to tell of the outage", timeout=TIMEOUT + SLICE)
        self.assert_outage_row(screen, True)
        wait_for(lambda: LOG_RETRYING in self.logged(), "the log to tell of the outage")

    def ride_out(self, run, crashed, server):
        """Until OUTAGE seconds after `crashed`, `run` still rides the outage out,
        told of once; then `server` starts again, and `run` tells that the flag
        file answers again."""
        time.sleep(max(0.0, crashed + OUTAGE - time.monotonic()))
        screen = run.terminal.screen()  # still riding it out, told of once
        self.assertIsNone(screen.exit_status, screen)
        self.assert_outage_row(screen, True)
        self.assertEqual(self.logged().count(LOG_RETRYING), 1, self.logged())
        server.restart()
        screen = run.terminal.wait_until(lambda s: not s.text(OUTAGE_ROW).strip(),
                                         "row 23 to be blanked", timeout=TIMEOUT + SLICE)
        self.assertIsNone(screen.exit_status, screen)
        wait_for(lambda: LOG_ANSWERS in self.logged(), "the log to tell of the answer")

    def assert_one_outage_logged(self):
        """The log told of one outage, and of its end."""
        outage = [line for line in self.logged() if line in (LOG_RETRYING, LOG_ANSWERS)]
        self.assertEqual(outage, [LOG_RETRYING, LOG_ANSWERS], self.logged())

    def assert_outage_row(self, screen, shown):
        """Row 23 tells of the outage (centred, yellow on black), or is blank."""
        if shown:
            column = centred(RIDING_OUT)
            self.assertEqual(screen.text(OUTAGE_ROW), row_with(RIDING_OUT, column), screen)
            self.assertEqual(screen.colours(OUTAGE_ROW, column, len(RIDING_OUT)),
                             {(YELLOW, BLACK, False)}, screen)
        else:
            self.assertEqual(screen.text(OUTAGE_ROW), " " * COLUMNS, screen)
