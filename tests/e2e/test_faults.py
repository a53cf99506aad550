"""Faults as a person meets them: a flag file that takes no writes, a full disk, a
directory that is missing or misnamed, and signals from outside.

Every failure is reported on row 12 by number, with "Press any key to exit"
blinking on row 24; a key then ends the program with exit code 0 and the
terminal as the shell had it. A terminating signal hands the terminal back too.
"""

import os
import signal
import subprocess
import time
import unittest

from cases import FaultTestCase, case_folder, pane_output, read_only_net
from installation import (eventsync_binary, every_entry, flag_file, log_lines, make_installation,
                          pcboard_path, read_bytes, write_record)
from mounts import Mounts
from processes import process_running
from screens import (CLEARED, CURRENT_TIME_LABEL, NODE_NUMBER_LABEL, WAITING, clock_on,
                     row_with)
from terminal import MOMENT, TIMEOUT, wait_for


def terminal_modes(stty_output):
    """The words of `stty -a` output: settings such as "echo" or "-icanon"."""
    return set(stty_output.replace(";", " ").split())


def fill_file_system(path):
    """Writes into the file `path` until the file system holding it has no free block."""
    chunk = b"\xff" * 1024
    with open(path, "wb", buffering=0) as file:
        while True:
            try:
                file.write(chunk)
            except OSError:
                break
        for size in (512, 256, 128, 64, 32, 16, 8, 4, 2, 1):
            try:
                file.write(chunk[:size])
            except OSError:
                pass
    status = os.statvfs(os.path.dirname(path))
    if status.f_bfree != 0:
        raise AssertionError(f"{status.f_bfree} blocks still free after filling {path}")


class ReadOnlyFlagFileTest(FaultTestCase):
    """A flag file that may be read but not written: opened read-only, the first
    write fails. On a read-only mount, a write-protected medium, that is 70, and
    so is the creation of a missing file there; a file that its mode keeps from
    being written gives 75."""

    def setUp(self):
        super().setUp()
        self.installation = make_installation(self.root)
        write_record(flag_file(self.installation), 1, "0")
        self.writable, self.refused = read_only_net(self, self.installation)
        self.flag_file = os.path.join(self.writable, "zelto.txt")
        self.write_from_outside("0")

    def write_from_outside(self, value):
        """Writes record 2 as another node would, past the read-only view."""
        if os.geteuid() != 0 and os.path.exists(self.flag_file):
            os.chmod(self.flag_file, 0o644)  # the test's own user is held off by 0444 too
        write_record(self.flag_file, 2, value)
        if os.geteuid() != 0:
            os.chmod(self.flag_file, 0o444)

    def assert_acknowledgement_refused(self, run):
        """The node read the request and failed to answer it, its screen kept, the
        request left in the file; a key ends the report."""
        screen = self.assert_error_report(run, self.refused)
        self.assert_node_screen_kept(screen)
        self.assertEqual(read_bytes(self.flag_file), b"02")
        self.end_report(run)

    def test_node_with_its_request_waiting_fails_at_the_acknowledgement(self):
        self.write_from_outside("2")
        run = self.start(self.installation, "/NODE:2")
        self.assert_acknowledgement_refused(run)

    def test_node_waits_for_its_request_then_fails_at_the_acknowledgement(self):
        run = self.start(self.installation, "/NODE:2")
        waiting = run.terminal.wait_for_text(CURRENT_TIME_LABEL)
        time.sleep(MOMENT)
        screen = run.terminal.screen()
        self.assertEqual(screen.text(12), row_with(CURRENT_TIME_LABEL, 25), screen)
        self.assertEqual(screen.text(24), waiting.text(24), screen)
        self.assertTrue(process_running(run.pid()), screen)

        self.write_from_outside("2")
        self.assert_acknowledgement_refused(run)

    def test_release_fails_at_the_write(self):
        run = self.start(self.installation, "/UP:2")
        self.assert_error_report(run, self.refused)
        self.assertEqual(read_bytes(self.flag_file), b"00")
        self.end_report(run)

    def test_a_missing_flag_file_on_a_read_only_mount_is_the_same_failure(self):
        if os.geteuid() != 0:
            self.skipTest("needs root: a read-only mount")
        os.remove(self.flag_file)
        run = self.start(self.installation, "/UP:2")
        self.assert_error_report(run, 70)
        self.assertIsNone(read_bytes(self.flag_file))
        self.end_report(run)

    def test_hold_fails_at_the_first_request_before_it_waits(self):
        log = os.path.join(self.root, "pane-output")
        run = self.start(self.installation, "/DOWN:2", output_log=log)
        self.assert_error_report(run, self.refused)
        self.assertEqual(read_bytes(self.flag_file), b"00")
        self.end_report(run)

        # Everything the pane received: the announcement, the report, and never
        # the waiting messages (a row is drawn by changed cells, word by word).
        output = pane_output(log, lambda output: b"\x1b[?7h" in output,  # autowrap back on: the end
                             "the pane's output in the log")
        self.assertIn(b"Nodes", output)
        self.assertNotIn(b"Waiting", output)
        self.assertNotIn(b"respond", output)
        self.assertNotIn(b"force", output)


class FullMediumTest(FaultTestCase):
    """The flag file on a file system with no free block: a record that needs a new
    block fails with 61, and the file keeps what it had."""

    def setUp(self):
        super().setUp()
        self.installation = make_installation(self.root)
        self.net = os.path.join(self.installation, "NET")
        self.flag_file = flag_file(self.installation)
        self.page = os.sysconf("SC_PAGE_SIZE")
        # Room for one page of the flag file and one of the filler (tmpfs needs root).
        Mounts(self).tmpfs(self.net, f"size={2 * self.page},mode=0755")

    def fill(self):
        fill_file_system(os.path.join(self.net, "filler"))

    def test_a_record_in_a_block_the_file_has_is_written(self):
        write_record(self.flag_file, 1, "2")
        write_record(self.flag_file, 2, "2")
        self.fill()
        run = self.start(self.installation, "/UP:5")
        screen = run.terminal.wait_for_exit()
        self.assertEqual(screen.exit_status, 0, screen)
        self.assertEqual(screen.text(12), row_with(CLEARED, 20),
                         screen)
        self.assertEqual(read_bytes(self.flag_file), b"20")

    def test_a_record_that_needs_a_new_block_fails_with_61(self):
        marker = b"kept as it was"

        def empty():
            open(self.flag_file, "wb").close()

        def sparse():
            # Only the second page holds data; record 2 falls into the hole before it.
            with open(self.flag_file, "wb") as file:
                file.seek(self.page)
                file.write(marker)

        cases = [
            ("/UP:2", "an empty file", empty, b""),
            ("/DOWN:2", "an empty file", empty, b""),
            ("/UP:2", "no file yet", lambda: None, b""),
            ("/UP:2", "a hole where record 2 goes", sparse, b"\0" * self.page + marker),
        ]
        for option, state, prepare, content in cases:
            with self.subTest(option=option, file=state):
                for name in os.listdir(self.net):
                    os.unlink(os.path.join(self.net, name))
                prepare()
                self.fill()
                run = self.start(self.installation, option)
                self.assert_error_report(run, 61)
                self.end_report(run)
                self.assertEqual(read_bytes(self.flag_file), content)
                run.close()


class BadNetDirTest(FaultTestCase):
    """A USERNET.DAT line whose directory is missing (76) or whose name DOS would
    refuse (64): the program fails at the opening and creates nothing."""

    def test_opening_fails_and_creates_nothing(self):
        cases = [
            # (NetDir under PCB, folder made first, option, code)
            ("MISSING", None, "/UP:2", 76),
            ("MISSING", None, "/DOWN:2", 76),
            ("MISSING", None, "/NODE:2", 76),
            ("MISSING\\DEEPER", None, "/UP:2", 76),
            ("PCBOARD.DAT", None, "/UP:2", 76),  # a file where a folder should be
            ("TAB\tNET", "TAB\tNET", "/UP:2", 64),
            ("TAB\tNET", "TAB\tNET", "/NODE:2", 64),
            ("NET*", "NET*", "/UP:2", 64),
            ("N?T", "N?T", "/DOWN:2", 64),
        ]
        for net_dir, folder, option, code in cases:
            with self.subTest(net_dir=net_dir, option=option):
                case_root = case_folder(self.root)
                pcb = os.path.join(case_root, "PCB")
                lines = ["*** PCBoard data file ***", "SYSOP",
                         pcboard_path(pcb) + "\\" + net_dir + "\\USERNET.DAT"]
                installation = make_installation(case_root, lines)
                if folder:
                    os.mkdir(os.path.join(installation, folder))
                before = set(every_entry(self.root))

                run = self.start(installation, option)
                screen = self.assert_error_report(run, code)
                self.assertEqual(screen.text(10).strip(), NODE_NUMBER_LABEL + " 2"
                                 if option == "/NODE:2" else "", screen)
                self.end_report(run)
                self.assertEqual(set(every_entry(self.root)), before)
                run.close()


class SignalTest(FaultTestCase):
    """SIGTERM and SIGHUP end a waiting program and hand the terminal back; SIGINT
    does not end it."""

    def setUp(self):
        super().setUp()
        self.installation = make_installation(self.root)
        self.flag_file = flag_file(self.installation)
        self.no_request()

    def no_request(self):
        write_record(self.flag_file, 1, "0")
        write_record(self.flag_file, 2, "0")

    def assert_terminal_handed_back(self, run, screen):
        before, after = run.stty()
        modes = terminal_modes(after)
        self.assertIn("echo", modes, after)
        self.assertIn("icanon", modes, after)
        self.assertNotIn("-echo", modes, after)
        self.assertNotIn("-icanon", modes, after)
        self.assertEqual(after, before)
        self.assertTrue(screen.cursor_visible, screen)

    def test_a_terminating_signal_ends_a_waiting_program(self):
        cases = [
            ("/NODE:2", CURRENT_TIME_LABEL),  # its record reads "0": no request yet
            ("/DOWN:2", WAITING),  # no node answers
        ]
        for option, waiting in cases:
            for signal_number in (signal.SIGTERM, signal.SIGHUP):
                with self.subTest(option=option, signal=signal_number.name):
                    run = self.start(self.installation, option)
                    run.terminal.wait_for_text(waiting)
                    os.kill(run.pid(), signal_number)
                    screen = run.terminal.wait_for_exit()
                    self.assertEqual(screen.exit_status, 128 + signal_number, screen)
                    self.assertIsNotNone(screen.find(waiting), screen)  # left on view
                    self.assert_terminal_handed_back(run, screen)
                    run.close()
                    self.no_request()

    def test_a_storm_of_signals_leaves_the_terminal_as_it_was(self):
        # With a log, its writer's thread took termination signals too: their
        # handler ended the process there, while the program's own thread,
        # woken by a continue, took the terminal again.
        log = os.path.join(self.root, "event.log")
        for attempt in range(20):
            with self.subTest(attempt=attempt):
                run = self.start(self.installation, "/NODE:2", f"/LOG:{log}")
                run.terminal.wait_for_text(CURRENT_TIME_LABEL)
                # As a shell sends them, each kill a moment after the last, for
                # half a second: most come while the program is already ending.
                subprocess.run(["timeout", "0.5", "sh", "-c",
                                'while :; do kill -TERM "$0"; kill -CONT "$0"; done 2>/dev/null',
                                str(run.pid())], timeout=TIMEOUT)
                screen = run.terminal.wait_for_exit()
                self.assertEqual(screen.exit_status, 128 + signal.SIGTERM, screen)
                self.assert_terminal_handed_back(run, screen)
                run.close()

    def test_a_terminating_signal_is_the_logs_last_line(self):
        # The program's own end writes it, then the process dies of the signal.
        log = os.path.join(self.root, "event.log")
        for signal_number in (signal.SIGTERM, signal.SIGHUP):
            with self.subTest(signal=signal_number.name):
                run = self.start(self.installation, "/NODE:2", f"/LOG:{log}")
                run.terminal.wait_for_text(CURRENT_TIME_LABEL)
                os.kill(run.pid(), signal_number)
                screen = run.terminal.wait_for_exit()
                self.assertEqual(screen.exit_status, 128 + signal_number, screen)
                self.assertIsNotNone(screen.find(CURRENT_TIME_LABEL), screen)  # left on view
                self.assert_terminal_handed_back(run, screen)
                self.assertEqual(log_lines(log)[-1][1:],
                                 ("/NODE:2", f"end: signal {signal_number.name}"))
                run.close()
                os.remove(log)
        # A shell's status is the same for an exit with 128 + the signal; the
        # parent's own wait tells them apart.
        node = subprocess.Popen([eventsync_binary(), "/NODE:2", f"/LOG:{log}"],
                                cwd=self.installation, stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(node.kill)
        wait_for(lambda: log_lines(log), "the log's first line")
        node.send_signal(signal.SIGTERM)
        self.assertEqual(node.wait(timeout=TIMEOUT), -signal.SIGTERM)
        self.assertEqual(log_lines(log)[-1][1:], ("/NODE:2", "end: signal SIGTERM"))

    def test_sigint_does_not_end_the_controller(self):
        run = self.start(self.installation, "/DOWN:2")
        run.terminal.wait_for_text(WAITING)
        os.kill(run.pid(), signal.SIGINT)
        time.sleep(MOMENT)
        screen = run.terminal.screen()
        self.assertIsNone(screen.exit_status, screen)
        self.assertTrue(process_running(run.pid()), screen)
        self.assertEqual(screen.text(12), row_with(WAITING, 20), screen)

        screen = self.end_with_key(run)
        self.assertEqual(screen.text(12), row_with(WAITING, 20), screen)
        self.assertEqual((screen.cursor_row, screen.cursor_column), (22, 1), screen)
        self.assert_terminal_handed_back(run, screen)
        self.assertEqual(read_bytes(self.flag_file), b"02")

    def test_sigint_does_not_end_the_node(self):
        run = self.start(self.installation, "/NODE:2")
        run.terminal.wait_for_text(CURRENT_TIME_LABEL)
        os.kill(run.pid(), signal.SIGINT)
        time.sleep(MOMENT)
        screen = run.terminal.screen()
        self.assertIsNone(screen.exit_status, screen)
        self.assertEqual(screen.text(12), row_with(CURRENT_TIME_LABEL, 25), screen)

        # Still reading its record: the request is acknowledged and the node holds.
        write_record(self.flag_file, 2, "2")
        run.terminal.wait_until(lambda s: clock_on(s, 12), "the clock")
        wait_for(lambda: read_bytes(self.flag_file) == b"01", "the acknowledgement")
        os.kill(run.pid(), signal.SIGINT)
        time.sleep(MOMENT)
        screen = run.terminal.screen()
        self.assertIsNone(screen.exit_status, screen)
        self.assertTrue(process_running(run.pid()), screen)

        screen = self.end_with_key(run)
        self.assertEqual((screen.cursor_row, screen.cursor_column), (22, 1), screen)
        self.assert_terminal_handed_back(run, screen)
        self.assertEqual(read_bytes(self.flag_file), b"01")


if __name__ == "__main__":
    unittest.main()
