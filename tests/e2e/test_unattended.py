"""Unattended events: the time limit (/TIMEOUT:) that ends each wait as a key
would, the exit status (/ERRORLEVEL) that tells a batch how the run ended, the
log of a run (/LOG:), and the option words, taken out of the command line
before the mode option is looked for.
"""

import os
import subprocess
import time
import unittest

from cases import EventTestCase, assert_prompt
from installation import eventsync_binary, log_lines, read_bytes, write_record
from screens import (BLACK, BRIGHT_WHITE, CLEARED, FORCE_EXIT, LIGHT_GREY, LIGHT_RED,
                     LOG_FAILURE, NOT_FOUND, PROMPT, TIME_LIMIT, WAITING, centred, clock_on,
                     row_with)
from terminal import TIMEOUT

LIMIT = 2  # seconds, the time limit of most runs here

class UnattendedTestCase(EventTestCase):
    def setUp(self):
        super().setUp()
        self.log = os.path.join(os.path.dirname(self.installation), "event.log")
        self.empty = os.path.join(os.path.dirname(self.installation), "empty")
        os.mkdir(self.empty)

    def run_to_end(self, *args, installation=None, before=None, during=None):
        """Runs the program with `args` to its end: `before` prepares the flag
        file, `during` acts on the running program's terminal. The last screen."""
        if before:
            before()
        terminal = self.start(*args, installation=installation)
        if during:
            during(terminal)
        return terminal.wait_for_exit(timeout=TIMEOUT + LIMIT)


class TimeLimitTest(UnattendedTestCase):
    def test_the_limit_ends_each_wait_as_a_key_would(self):
        request = lambda: write_record(self.flag_file, 2, "2")  # noqa: E731
        cases = [
            # what, mode, where, flag file before, record 2 after, row 24's colours, status
            ("the controller with no node", "/DOWN:2", None, None, "2",
             (LIGHT_RED, BLACK, False), 2),
            ("a node with no request", "/NODE:2", None, None, None, (LIGHT_RED, BLACK, False), 2),
            ("a node that is never released", "/NODE:2", None, request, "1",
             (LIGHT_RED, BLACK, False), 2),
            ("the error trap", "/NODE:2", self.empty, None, None, (BRIGHT_WHITE, BLACK, True), 3),
        ]
        for what, mode, where, before, record, colours, status in cases:
            with self.subTest(what):
                if os.path.exists(self.flag_file):
                    os.remove(self.flag_file)
                if os.path.exists(self.log):
                    os.remove(self.log)
                started = time.monotonic()
                screen = self.run_to_end(mode, f"/TIMEOUT:{LIMIT}", "/ERRORLEVEL",
                                         f"/LOG:{self.log}", installation=where, before=before)
                self.assertGreater(time.monotonic() - started, LIMIT, screen)
                column = centred(TIME_LIMIT)
                self.assertEqual(screen.text(24), row_with(TIME_LIMIT, column), screen)
                self.assertEqual(screen.colours(24, column, len(TIME_LIMIT)), {colours}, screen)
                self.assertEqual(screen.exit_status, status, screen)
                self.assertEqual(self.record(2), record, screen)
                lines = log_lines(self.log)
                if where is not None:
                    self.assertEqual(screen.text(12), row_with(NOT_FOUND, 28), screen)
                    self.assertEqual(lines[-1][1:], ("-", "end: error 53 (File not found)"))
                else:
                    self.assertEqual((screen.cursor_row, screen.cursor_column), (22, 1), screen)
                    self.assertEqual(lines[-1][1:], (mode, "end: time limit"))
                    self.assert_ended_at_limit(self.log, LIMIT)

    def test_redirected_output_shows_the_limit_in_its_final_screen(self):
        result = subprocess.run([eventsync_binary(), "/DOWN:2", "/TIMEOUT:1"], cwd=self.installation,
                                stdin=subprocess.DEVNULL, capture_output=True, timeout=TIMEOUT)
        self.assertEqual(result.returncode, 0)
        lines = result.stdout.decode().split("\n")
        self.assertEqual(lines[11].strip(), WAITING)
        self.assertEqual(lines[23], row_with(TIME_LIMIT, centred(TIME_LIMIT)).rstrip())
        self.assertEqual(self.record(2), "2")


class ExitStatusTest(UnattendedTestCase):
    def test_the_status_tells_how_the_run_ended(self):
        def release_after_the_answer(terminal):
            self.wait_for_record(2, "1")
            write_record(self.flag_file, 2, "0")

        def key_after_the_answer(terminal):
            self.wait_for_record(2, "1")
            terminal.wait_until(lambda s: clock_on(s, 12), "the node to hold")
            terminal.send_text("k")

        def answer(terminal):
            self.wait_for_record(2, "2")
            write_record(self.flag_file, 2, "1")

        def key(terminal):
            terminal.wait_until(lambda s: s.text(24) == row_with(FORCE_EXIT, 26), "the wait")
            terminal.send_text("k")

        request = lambda: write_record(self.flag_file, 2, "2")  # noqa: E731
        cases = [
            # what, mode, before, during, status and the log's last words with /ERRORLEVEL
            ("a node released", "/NODE:2", request, release_after_the_answer, 0, "end: done"),
            ("a holding node's key", "/NODE:2", request, key_after_the_answer, 1, "end: key"),
            ("a controller answered", "/DOWN:2", None, answer, 0, "end: done"),
            ("a controller's key", "/DOWN:2", None, key, 1, "end: key"),
            ("a release", "/UP:2", None, None, 0, "end: done"),
            ("no mode", None, None, None, 0, "end: done"),
        ]
        for errorlevel in (True, False):
            for what, mode, before, during, status, last in cases:
                with self.subTest(what, errorlevel=errorlevel):
                    if os.path.exists(self.log):
                        os.remove(self.log)
                    args = ([mode] if mode else []) + [f"/LOG:{self.log}"]
                    if errorlevel:
                        args.append("/ERRORLEVEL")
                    screen = self.run_to_end(*args, before=before, during=during)
                    self.assertEqual(screen.exit_status, status if errorlevel else 0, screen)
                    self.assertEqual((screen.cursor_row, screen.cursor_column), (22, 1), screen)
                    self.assertEqual(log_lines(self.log)[-1][1:], (mode or "-", last))


class LogTest(UnattendedTestCase):
    def test_each_run_appends_its_lines_to_what_is_there(self):
        with open(self.log, "w") as file:
            file.write("kept from before\n")
        for _ in range(2):
            self.assert_finished(self.run_to_end("/UP:2", f"/LOG:{self.log}"))
        text = read_bytes(self.log).decode()
        self.assertTrue(text.startswith("kept from before\n"), text)
        with open(self.log, "w") as file:
            file.write(text.partition("\n")[2])
        what = [(mode, line) for _, mode, line in log_lines(self.log)]
        start = (f"start: flag file {os.path.realpath(self.flag_file)}; "
                 f"options /LOG:{self.log}")
        run = [("/UP:2", start), ("/UP:2", 'record 2: wrote "0"'), ("/UP:2", "end: done")]
        self.assertEqual(what, run + run)

    def test_a_log_that_cannot_be_written_changes_nothing_but_row_20(self):
        screens = []
        for log in (None, os.path.join(self.empty, "missing", "event.log"), self.empty):
            with self.subTest(log=log):
                write_record(self.flag_file, 2, "1")
                args = ["/UP:2", "/ERRORLEVEL"] + ([f"/LOG:{log}"] if log else [])
                screen = self.run_to_end(*args)
                self.assert_finished(screen)
                self.assertEqual(self.record(2), "0")
                screens.append(screen)
        plain, missing_folder, folder = screens
        for screen, failure in ((missing_folder, "error 76 (Path not found)"),
                                (folder, "error 75 (Path/File access error)")):
            text = LOG_FAILURE + failure
            self.assertEqual(screen.text(20), row_with(text, centred(text)), screen)
            self.assertEqual(screen.colours(20, centred(text), len(text)),
                             {(LIGHT_GREY, BLACK, False)}, screen)
            for row in range(1, 26):
                if row != 20:
                    self.assertEqual(screen.text(row), plain.text(row), f"row {row}\n{screen}")


class OptionWordsTest(UnattendedTestCase):
    def test_a_path_that_holds_a_mode_is_no_mode(self):
        # Left in the command line, the path's "/NODE:" would choose node mode.
        log = os.path.join(os.path.dirname(self.installation), "node:1.log")
        write_record(self.flag_file, 2, "1")
        screen = self.run_to_end(f"/LOG:{log}", "/UP:2")
        self.assert_finished(screen)
        self.assertEqual(screen.text(12), row_with(CLEARED, 20), screen)
        self.assertEqual(self.record(2), "0")
        self.assertEqual([mode for _, mode, _ in log_lines(log)], ["/UP:2"] * 3)

    def test_a_malformed_value_is_refused_before_the_flag_file_is_opened(self):
        cases = [
            ("/TIMEOUT:abc", "/TIMEOUT: needs a whole number of seconds, 1 to 604800"),
            ("/TIMEOUT:0", "/TIMEOUT: needs a whole number of seconds, 1 to 604800"),
            ("/LOG:", "/LOG: needs the path of a log file"),
        ]
        for errorlevel in (False, True):
            for word, refusal in cases:
                with self.subTest(word, errorlevel=errorlevel):
                    args = ["/DOWN:2", word] + (["/ERRORLEVEL"] if errorlevel else [])
                    terminal = self.start(*args)
                    screen = terminal.wait_for_text(PROMPT)
                    self.assertEqual(screen.text(12), row_with(refusal, centred(refusal)), screen)
                    assert_prompt(self, screen)
                    terminal.send_text("x")
                    screen = terminal.wait_for_exit()
                    self.assertEqual(screen.exit_status, 3 if errorlevel else 0, screen)
                    self.assertIsNone(read_bytes(self.flag_file), "no flag file made")


if __name__ == "__main__":
    unittest.main()
