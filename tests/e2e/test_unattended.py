"""Unattended events: the time limit (/TIMEOUT:) that ends each wait as a key
would, the exit status (/ERRORLEVEL) that tells a batch how the run ended, the
log of a run (/LOG:), and the option words, taken out of the command line
before the mode option is looked for.
"""

import os
import re
import signal
import stat
import subprocess
import time
import unittest

from cases import EventTestCase, assert_prompt
from installation import (eventsync_binary, log_lines, read_bytes, sanitized_build, start_line,
                          write_record)
from screens import (BLACK, BRIGHT_WHITE, CLEARED, FORCE_EXIT, LIGHT_GREY, LIGHT_RED,
                     LOG_FAILURE, NOT_FOUND, PROMPT, TIME_LIMIT, WAITING, centred, clock_on,
                     row_with)
from terminal import TIMEOUT, wait_for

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
                # The last line says what ended the run: the nodes that had not
                # answered, or what failed, on which file, in the system's words.
                if where is not None:
                    self.assertEqual(screen.text(12), row_with(NOT_FOUND, 28), screen)
                    pcboard = os.path.join(os.path.realpath(where), "PCBOARD.DAT")
                    self.assertEqual(lines[-1][1:], ("-", "end: error 53 (File not found) "
                                                     f"reading {pcboard}: No such file or directory"))
                else:
                    self.assertEqual((screen.cursor_row, screen.cursor_column), (22, 1), screen)
                    unanswered = "; not answered: 2" if mode == "/DOWN:2" else ""
                    self.assertEqual(lines[-1][1:], (mode, "end: time limit" + unanswered))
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
        start = start_line(os.path.realpath(self.flag_file), f"/LOG:{self.log}")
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


class LogPlaceTest(UnattendedTestCase):
    """The log's folder may be the shared one, which every node's user may
    write: nothing planted at the log's name is written through, and the log
    is never the flag file. A log refused so is one that cannot be written."""

    def assert_refused(self, screen):
        self.assert_finished(screen)
        self.assertEqual(self.record(2), "0")
        text = LOG_FAILURE + "error 75 (Path/File access error)"
        self.assertEqual(screen.text(20), row_with(text, centred(text)), screen)

    def test_nothing_that_stands_at_its_name_is_written_through(self):
        net = os.path.dirname(self.flag_file)
        log = os.path.join(net, "event.log")
        private = os.path.join(os.path.dirname(self.installation), "private")
        os.mkdir(private, 0o700)
        secret = os.path.join(private, "secret")
        fifo = os.path.join(private, "fifo")

        def make_secret():
            with open(secret, "w") as file:
                file.write("secret\n")
            os.chmod(secret, 0o600)

        def device():
            if os.geteuid() != 0:
                self.skipTest("needs root: making a device node")
            os.mknod(log, 0o666 | stat.S_IFCHR, os.makedev(1, 3))  # the null device's twin

        cases = [
            ("a link to a file of root's", lambda: os.symlink(secret, log)),
            ("a link to nothing", lambda: os.symlink(os.path.join(private, "made"), log)),
            ("a hard link", lambda: os.link(secret, log)),
            ("a link to a FIFO that is read", lambda: os.symlink(fifo, log)),
            ("a device", device),
        ]
        for what, make in cases:
            with self.subTest(what):
                for path in (log, secret, fifo):
                    if os.path.lexists(path):
                        os.remove(path)
                make_secret()
                os.mkfifo(fifo)
                reader = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)
                self.addCleanup(os.close, reader)
                write_record(self.flag_file, 2, "1")
                make()
                screen = self.run_to_end("/UP:2", "/ERRORLEVEL", f"/LOG:{log}")
                self.assert_refused(screen)
                self.assertEqual(read_bytes(secret), b"secret\n")
                self.assertFalse(os.path.lexists(os.path.join(private, "made")))
                self.assertEqual(os.read(reader, 100), b"", "nothing written into the FIFO")

    def test_the_flag_file_is_never_the_log(self):
        for there in (True, False):
            with self.subTest(flag_file_there=there):
                if os.path.exists(self.flag_file):
                    os.remove(self.flag_file)
                if there:
                    write_record(self.flag_file, 2, "1")
                # As the sysop writes it: relative to the PCBoard folder.
                screen = self.run_to_end("/UP:2", "/ERRORLEVEL", "/LOG:NET/zelto.txt")
                self.assert_refused(screen)
                self.assertEqual(read_bytes(self.flag_file), b"\x000")

    def test_a_log_on_standard_error(self):
        write_record(self.flag_file, 2, "1")
        # Collected as a scheduler collects it: the lines, and only they.
        result = subprocess.run([eventsync_binary(), "/UP:2", "/LOG:-"], cwd=self.installation,
                                stdin=subprocess.DEVNULL, capture_output=True, timeout=TIMEOUT)
        self.assertEqual(result.returncode, 0)
        lines = [re.sub(r"( start: .*, process )\d+;", r"\1N;", line)
                 for line in result.stderr.decode().splitlines()]
        self.assertEqual([line.split(" ", 3)[2:] for line in lines],
                         [["/UP:2", start_line(os.path.realpath(self.flag_file), "/LOG:-")],
                          ["/UP:2", 'record 2: wrote "0"'], ["/UP:2", "end: done"]])
        self.assertNotIn(LOG_FAILURE, result.stdout.decode())
        # On the terminal the screen is drawn on: after the final screen.
        screen = self.run_to_end("/UP:2", "/LOG:-")
        self.assertEqual(screen.exit_status, 0, screen)
        cleared = screen.find(CLEARED)
        self.assertIsNotNone(cleared, screen)
        below = "\n".join(screen.text(row) for row in range(cleared[0] + 1, 26))
        self.assertIn('/UP:2 record 2: wrote "0"', below, screen)
        self.assertIn("/UP:2 end: done", below, screen)
        # Closed when the program started: no log at all.
        result = subprocess.run(["sh", "-c", 'exec "$0" "$@" 2>&-', eventsync_binary(), "/UP:2",
                                 "/LOG:-"], cwd=self.installation, stdin=subprocess.DEVNULL,
                                capture_output=True, timeout=TIMEOUT)
        self.assertIn(LOG_FAILURE + "error 75 (Path/File access error)", result.stdout.decode())


class ClosedStreamsTest(UnattendedTestCase):
    """A standard stream closed when the program starts (some schedulers leave
    them so) is none of its files: input at its end, output discarded."""

    def run_closed(self, stream, *args):
        """Runs the program with `args` and the standard stream `stream` (0 or
        1) closed, to its end; its exit status and how long it took."""
        started = time.monotonic()
        result = subprocess.run(["sh", "-c", f'exec "$0" "$@" {stream}<&-', eventsync_binary(),
                                 *args], cwd=self.installation, capture_output=True,
                                timeout=TIMEOUT + LIMIT)
        return result.returncode, time.monotonic() - started

    def test_closed_input_is_no_keyboard_and_no_flag_file(self):
        # With the flag file as its standard input, the node took its request
        # for keystrokes and ended at once; the controller too.
        write_record(self.flag_file, 2, "2")
        status, took = self.run_closed(0, "/NODE:2", f"/TIMEOUT:{LIMIT}", "/ERRORLEVEL")
        self.assertEqual(status, 2)
        self.assertGreater(took, LIMIT)
        self.assertEqual(self.record(2), "1")
        status, took = self.run_closed(0, "/DOWN:2", f"/TIMEOUT:{LIMIT}", "/ERRORLEVEL")
        self.assertEqual(status, 2)
        self.assertGreater(took, LIMIT)
        self.assertEqual(self.record(2), "2")

    def test_closed_output_leaves_the_flag_file_its_records_alone(self):
        # With the flag file as its standard output, a node ended by a signal
        # wrote its last screen into the records.
        write_record(self.flag_file, 2, "0")
        node = subprocess.Popen(["sh", "-c", 'exec "$0" "$@" 1<&-', eventsync_binary(), "/NODE:2"],
                                cwd=self.installation, stdin=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
        self.addCleanup(node.kill)
        wait_for(lambda: os.path.exists(f"/proc/{node.pid}/fd") and any(
            os.path.realpath(os.path.join(f"/proc/{node.pid}/fd", fd)) == self.flag_file
            for fd in os.listdir(f"/proc/{node.pid}/fd")), "the node to open its flag file")
        node.send_signal(signal.SIGTERM)
        self.assertEqual(node.wait(timeout=TIMEOUT), -signal.SIGTERM)
        self.assertEqual(read_bytes(self.flag_file), b"\x000")


class MemoryLimitTest(UnattendedTestCase):
    def test_an_event_runs_with_its_log_and_watchdog_under_a_tight_memory_limit(self):
        # The threads of the log and of the watchdog asked for the system's
        # default stacks, which such a limit refuses: error 255 followed.
        if sanitized_build():
            self.skipTest("a sanitizer's build reserves more memory than the limit allows")
        write_record(self.flag_file, 2, "1")
        result = subprocess.run(["sh", "-c", 'ulimit -v 12000 && exec "$0" "$@"', eventsync_binary(),
                                 "/UP:2", "/TIMEOUT:5", "/ERRORLEVEL", f"/LOG:{self.log}"],
                                cwd=self.installation, stdin=subprocess.DEVNULL,
                                capture_output=True, timeout=TIMEOUT)
        self.assertEqual(result.returncode, 0, result.stdout.decode())
        self.assertEqual(self.record(2), "0")
        self.assertEqual([what for _, _, what in log_lines(self.log)][1:],
                         ['record 2: wrote "0"', "end: done"])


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

    def test_a_refused_word_is_named_before_the_flag_file_is_opened(self):
        """A malformed value, a near miss of an option's name, a stray word on
        a line with the options: row 12 names it, nothing is made, status 3."""
        cases = [
            (["/DOWN:2", "/TIMEOUT:abc"], "/TIMEOUT: needs a whole number of seconds, 1 to 604800"),
            (["/DOWN:2", "/TIMEOUT:0"], "/TIMEOUT: needs a whole number of seconds, 1 to 604800"),
            (["/DOWN:2", "/LOG:"], "/LOG: needs the path of a log file"),
            (["/DWON:2"], "/DWON:2: did you mean /DOWN:?"),
            (["/DOWN:2", "/TIMOUT:600"], "/TIMOUT:600: did you mean /TIMEOUT:?"),
            (["/DOWN:2", "/TIMEOUT:600", "now"],
             "now: not an option of eventsync (see eventsync --help)"),
        ]
        for errorlevel in (False, True):
            for words, refusal in cases:
                with self.subTest(words, errorlevel=errorlevel):
                    args = words + (["/ERRORLEVEL"] if errorlevel else [])
                    terminal = self.start(*args)
                    screen = terminal.wait_for_text(PROMPT)
                    self.assertEqual(screen.text(12), row_with(refusal, centred(refusal)), screen)
                    assert_prompt(self, screen)
                    terminal.send_text("x")
                    screen = terminal.wait_for_exit()
                    self.assertEqual(screen.exit_status, 3, screen)
                    self.assertIsNone(read_bytes(self.flag_file), "no flag file made")


if __name__ == "__main__":
    unittest.main()
