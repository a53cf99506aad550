"""Outages of the file system under the node flag file, in each of the three
waits that read it: the node waiting for its hold request, the node holding,
and the controller waiting for the answer. The node and the controller reach
the flag file through two mounts of one folder, as the whole events through
mounts have them (test_mounts), and the program whose wait is tested runs with
/ERRORLEVEL and a log on the local disk.

A file server that freezes: the bindfs daemon of the waiting program's mount
stopped with SIGSTOP. Every call through that mount waits, with no error, until
the daemon is continued. Continued within the time limit, the call comes back
and the event goes on: what the other side did meanwhile through its own mount
(the request, the answer, the release) is seen. Frozen past the limit, the
watchdog ends the run in the place of the waiting call. Linux cannot finish
the end of a process whose flag file is open through a mount whose daemon is
stopped (the closing of the file waits in fuse_flush for the daemon: seen with
a flag file that an earlier event left, not with one the run created), so the
final screen, the terminal's modes and the log's last line are checked while
the daemon is still stopped, the exit status once it is continued.

A file server that fails: the private smbd behind both smbnetfs mounts killed.
The flag file's calls then fail with EIO (57), the first one about 2 s after
the kill (libsmbclient's wait on the broken connection); once smbd is back, a
mount whose calls failed keeps failing fresh opens for about 2 s more. With a
time limit the outage is ridden out (row 23 and the log tell of it) and the
event completes once smbd is back; when the limit passes first, the run ends
through the error trap with 57. Without a time limit the trap comes at once.
The other side acts only once the flag file answers again: smbd is its server
too, and the first opening of the flag file is never ridden out.
"""

import os
import time
import unittest

from cases import SLICE, assert_prompt, start_shell_run
from installation import read_bytes
from mounts import BINDFS, SMBNETFS, PrivateSmbd, stopped, unmount, waits_on_fuse
from outage_cases import (HOLDING_LIMIT, LIMIT, LOG_ANSWERS, LOG_RETRYING, LOG_TRAPPED, OUTAGE,
                          OUTAGE_ROW, ROOMY_LIMIT, OutageTestCase, terminal_modes)
from screens import (BLACK, LAST_LINE_LOST, LIGHT_RED, LOG_FAILURE, NODE_NUMBER_LABEL, PROMPT,
                     TIME_LIMIT, centred, error_number, row_with)
from terminal import TIMEOUT, wait_for


class FrozenServerTest(OutageTestCase):
    def test_a_frozen_server_holds_the_wait_up_to_the_time_limit(self):
        waits = {name: (enter, step, left) for name, enter, step, left, _ in self.waits()}
        cases = [
            # the wait, the time limit, what waits on the frozen mount, the freeze
            # outlasts the limit
            *[(name, ROOMY_LIMIT, "a transfer", False) for name in waits],
            ("node waiting for its request", LIMIT, "a read", True),
            ("node holding", HOLDING_LIMIT, "its next read", True),
            # The limit passes before the node's next read: the closing of the
            # flag file, on the way to the end, is what waits.
            ("node holding", LIMIT, "the closing", True),
            ("controller waiting for the answer", LIMIT, "a read", True),
        ]
        for name, limit, call, outlasted in cases:
            enter, step, left = waits[name]
            with self.subTest(name, limit=limit, waiting=call):
                self.new_event(BINDFS)
                run = enter(limit)
                pid = run.pid()
                tty = os.readlink(f"/proc/{pid}/fd/0")
                before = read_bytes(run.before_path).decode()
                path = self.opened_flag_file(pid)
                daemon = self.mounts.daemon_of(path)
                self.assertIsNotNone(daemon, f"{path} is on none of the test's mounts")
                with stopped(daemon):
                    wait_for(lambda: waits_on_fuse(pid), "the program to wait on its mount",
                             timeout=TIMEOUT + SLICE)
                    if outlasted:
                        self.assert_ended_by_watchdog(run, limit, tty, before)
                        self.assertEqual(self.record(2), left)
                    else:
                        step()  # through the other mount, whose daemon runs
                        time.sleep(OUTAGE)
                        screen = run.terminal.screen()
                        self.assertIsNone(screen.exit_status, screen)
                        self.assert_outage_row(screen, False)  # a freeze is no error
                if outlasted:
                    screen = run.terminal.wait_for_exit()
                    self.assertEqual(screen.exit_status, 2, screen)
                    self.assertEqual(run.stty()[1], before)
                else:
                    self.complete_event()
                    self.assertNotIn(LOG_RETRYING, self.logged())
                    self.assertEqual(self.logged()[-1], "end: done")

    def test_a_log_on_the_frozen_mount_tells_of_its_lost_last_line(self):
        # With the log beside the flag file on the frozen mount, the watchdog's
        # end lost the log's last line, and row 20 said nothing of it.
        self.new_event(BINDFS)
        self.log = os.path.join(self.seen[0], "event.log")  # through the node's own mount
        run = self.node_waiting(LIMIT)
        pid = run.pid()
        daemon = self.mounts.daemon_of(self.opened_flag_file(pid))
        with stopped(daemon):
            wait_for(lambda: waits_on_fuse(pid), "the program to wait on its mount")
            screen = run.terminal.wait_until(lambda s: s.find(TIME_LIMIT) and s.cursor_visible,
                                             "the final screen of the time limit",
                                             timeout=TIMEOUT + LIMIT)
            self.assertEqual(screen.text(20), row_with(LAST_LINE_LOST, centred(LAST_LINE_LOST)),
                             screen)
        self.assertEqual(run.terminal.wait_for_exit().exit_status, 2)

    def assert_ended_by_watchdog(self, run, limit, tty, before):
        """The watchdog's end of a run whose call waits past the time limit: the
        final screen, the terminal's modes `before` the run on the device `tty`
        again, the log's last line, all while the call still waits."""
        screen = run.terminal.wait_until(lambda s: s.find(TIME_LIMIT) and s.cursor_visible,
                                         "the final screen of the time limit",
                                         timeout=TIMEOUT + limit)
        wait_for(lambda: self.logged()[-1].startswith("end:"), "the log's last line")
        self.assertEqual(self.logged()[-1], "end: time limit")
        self.assert_ended_at_limit(self.log, limit)
        column = centred(TIME_LIMIT)
        self.assertEqual(screen.text(24), row_with(TIME_LIMIT, column), screen)
        self.assertEqual(screen.colours(24, column, len(TIME_LIMIT)),
                         {(LIGHT_RED, BLACK, False)}, screen)
        self.assertEqual(terminal_modes(tty), before)
        self.assertEqual((screen.cursor_row, screen.cursor_column), (22, 1), screen)


class DeadMountAtTheStartTest(OutageTestCase):
    def test_a_release_started_on_a_dead_mount_is_written_once_it_is_back(self):
        # Without riding it out, the release ended at once with 57 and left
        # the nodes held until their own limits. With the log named in the
        # flag file's place, whose folder could not be looked at when the run
        # began, the log's lines went into the records once the mount was back.
        for log_in_its_place in (False, True):
            with self.subTest(log_in_its_place=log_in_its_place):
                self.new_event(BINDFS)
                seen = self.seen[0]  # the node's mount, which the release goes through
                daemon = self.mounts.daemon_of(seen)
                daemon.kill()  # every call through the mount now fails: "not connected"
                daemon.wait()
                log = os.path.join(seen, "NET", "zelto.txt") if log_in_its_place else self.log
                run = start_shell_run(self, self.node_installation, "/UP:2", "/ERRORLEVEL",
                                      "/TIMEOUT:15", f"/LOG:{log}")
                screen = run.terminal.wait_until(lambda s: s.text(OUTAGE_ROW).strip(),
                                                 "row 23 to tell of the outage")
                self.assert_outage_row(screen, True)
                time.sleep(OUTAGE)
                self.assertIsNone(run.terminal.screen().exit_status)
                unmount(seen)
                self.mounts.bindfs(self.real, seen)
                screen = run.terminal.wait_for_exit()
                self.assertEqual(screen.exit_status, 0, screen)
                self.assertEqual(read_bytes(self.flag_file), b"00")
                if log_in_its_place:
                    refused = LOG_FAILURE + "error 75 (Path/File access error)"
                    self.assertEqual(screen.text(20).strip(), refused, screen)
                else:
                    self.assertEqual(self.logged()[1:], [LOG_RETRYING, LOG_ANSWERS,
                                                         'record 2: wrote "0"', "end: done"])


class FailedServerTest(OutageTestCase):
    def test_a_failed_server_is_ridden_out_up_to_the_time_limit(self):
        waits = {name: (enter, step, left, outlasted_limit)
                 for name, enter, step, left, outlasted_limit in self.waits()}
        cases = [
            # the wait, with a time limit, the server back within it
            *[(name, True, True) for name in waits],
            *[(name, True, False) for name in waits],
            ("node waiting for its request", False, False),
        ]
        for name, limited, back in cases:
            enter, step, left, outlasted_limit = waits[name]
            limit = (ROOMY_LIMIT if back else outlasted_limit) if limited else None
            with self.subTest(name, limit=limit, back=back):
                smbd = self.servers.get(PrivateSmbd)
                if smbd and not smbd.running():
                    smbd.restart()  # after an earlier case's outage
                self.new_event(SMBNETFS)
                smbd = self.servers[PrivateSmbd]
                run = enter(limit)
                self.opened_flag_file(run.pid())
                smbd.crash()
                crashed = time.monotonic()
                if not limited:
                    self.assert_trapped_at_once(run)
                    continue
                self.wait_for_outage(run)
                if not back:
                    screen = run.terminal.wait_for_exit(timeout=TIMEOUT + limit)
                    self.assert_trapped(screen, TIME_LIMIT, centred(TIME_LIMIT))
                    self.assertEqual(screen.exit_status, 3, screen)
                    self.assertEqual(self.logged()[-2], LOG_RETRYING)
                    self.assert_trapped_logged(self.logged()[-1])
                    self.assert_ended_at_limit(self.log, limit)
                    self.assertEqual(self.record(2), left)
                    continue
                self.ride_out(run, crashed, smbd)
                step()
                self.complete_event()
                self.assert_one_outage_logged()
                self.assertEqual(self.logged()[-1], "end: done")

    def assert_trapped_logged(self, line):
        """The log's last line: the failure, and the record of the flag file
        that the call failing was reading or writing."""
        self.assertTrue(line.startswith(LOG_TRAPPED + " "), line)
        self.assertRegex(line, r" (reading|writing|opening) (record 2 of )?/.*zelto\.txt", line)

    def assert_trapped(self, screen, prompt, column):
        """The error trap's report of 57 on row 12, `prompt` (blinking bright white)
        from `column` on row 24."""
        self.assertEqual(screen.text(12), row_with(error_number(57), 32), screen)
        assert_prompt(self, screen, prompt, column)

    def assert_trapped_at_once(self, run):
        """Without a time limit, the first failure goes to the trap: no retrying,
        the report waits for a key, which ends the run with 3."""
        screen = run.terminal.wait_for_text(PROMPT)
        self.assert_trapped(screen, PROMPT, 30)
        self.assert_outage_row(screen, False)
        self.assertIsNone(screen.exit_status, screen)
        self.assertEqual(screen.text(10), row_with(NODE_NUMBER_LABEL + " 2 ", 25), screen)
        run.terminal.send_text("x")
        screen = run.terminal.wait_for_exit()
        self.assertEqual(screen.exit_status, 3, screen)
        self.assertEqual(len(self.logged()), 2, self.logged())
        self.assert_trapped_logged(self.logged()[-1])
        self.assertEqual(self.record(2), "0")  # as the earlier event left it


if __name__ == "__main__":
    unittest.main()
