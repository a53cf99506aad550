"""The program's frame as a person meets it: a configuration that fails, the error
report and its prompt, keys and interrupts at that prompt, the shell's prompt
after it, the help words and --version, a run with no option, and a run whose
screen goes to a file instead of a terminal.
"""

import os
import shlex
import signal
import subprocess
import time
import unittest

from cases import FrameTestCase, case_folder, run_printing
from installation import (eventsync_binary, flag_file, make_installation, pcboard_path,
                          project_version, read_bytes)
from processes import signal_pending
from screens import (BLACK, NOT_FOUND, PRESS_ANY_KEY, PROMPT, READING, TITLE, VERSION, YELLOW,
                     error_number, row_with)
from terminal import COLUMNS, MOMENT, ROWS, TIMEOUT, Terminal, wait_for

SHELL_PROMPT = "sysop>"


class ConfigurationFailureTest(FrameTestCase):
    def test_missing_pcboard_dat_is_reported_until_a_key(self):
        # An option does not change it: the configuration is read first.
        for args in [(), ("/NODE:2",)]:
            with self.subTest(args=args):
                terminal = self.start(self.root, *args)
                screen = self.assert_error_report(terminal, NOT_FOUND)
                self.assertEqual(screen.text(1), row_with(TITLE, 22), screen)
                self.assertEqual(screen.text(3), row_with(VERSION, 34), screen)
                self.assertEqual(screen.text(10), row_with(READING, 22), screen)
                self.assertEqual(screen.colours(10, 22, len(READING)), {(YELLOW, BLACK, False)},
                                 screen)
                for row in (*range(4, 10), 11, *range(13, 24)):
                    self.assertEqual(screen.text(row), " " * COLUMNS, f"row {row}\n{screen}")
                self.assert_ended_by_key(terminal)
                self.assertEqual(os.listdir(self.root), [])
                terminal.close()

    def test_pcboard_dat_without_usernet_dat_is_error_62(self):
        net = pcboard_path(os.path.join(self.root, "PCB", "NET"))
        cases = {
            "no such line": ["*** PCBoard data file ***", "SYSOP", "C:\\PCB\\MAIN\\MSGS"],
            "small letters": ["*** PCBoard data file ***", "SYSOP", net + "\\usernet.dat"],
            "empty file": [],
        }
        for name, lines in cases.items():
            with self.subTest(name):
                installation = make_installation(case_folder(self.root), lines)
                terminal = self.start(installation)
                screen = self.assert_error_report(terminal, error_number(62))
                self.assertEqual(screen.text(10), row_with(READING, 22), screen)
                self.assert_ended_by_key(terminal)
                self.assertEqual(os.listdir(os.path.join(installation, "NET")), [])
                terminal.close()

    def test_option_value_beyond_single_precision_is_error_6(self):
        installation = make_installation(self.root)
        terminal = self.start(installation, "/DOWN:1E39")
        screen = self.assert_error_report(terminal, error_number(6))
        self.assertEqual(screen.text(10), " " * COLUMNS, screen)  # the lookup had succeeded
        self.assert_ended_by_key(terminal)
        self.assertIsNone(read_bytes(flag_file(installation)))  # no mode was entered


class TrapPromptTest(FrameTestCase):
    def test_ctrl_c_is_a_key_that_ends_the_prompt(self):
        terminal = self.start(self.root)
        self.assert_error_report(terminal, NOT_FOUND)
        # Killed by SIGINT, the shell would report 130 instead.
        self.assert_ended_by_key(terminal, b"\x03")

    def test_sigint_from_outside_does_not_end_the_prompt(self):
        terminal = self.start(self.root)
        self.assert_error_report(terminal, NOT_FOUND)
        pid = terminal.program_pid()
        os.kill(pid, signal.SIGINT)
        wait_for(lambda: not signal_pending(pid, signal.SIGINT), "SIGINT to be delivered")
        time.sleep(MOMENT)
        screen = self.assert_error_report(terminal, NOT_FOUND)
        self.assertEqual(terminal.program_pid(), pid, screen)
        self.assert_ended_by_key(terminal)


class EndOfTheReportTest(FrameTestCase):
    def test_the_shells_next_prompt_starts_a_line_of_its_own(self):
        # A shell writes its prompt where the program left the terminal's
        # cursor: after the report's prompt, that is the next line, not row 24.
        program = eventsync_binary()
        terminal = Terminal(["sh", "-c", f"{shlex.quote(program)}; printf %s {shlex.quote(SHELL_PROMPT)}"],
                            cwd=self.root, program=program)
        self.addCleanup(terminal.close)
        self.assert_error_report(terminal, NOT_FOUND)
        terminal.send_text("x")
        screen = terminal.wait_for_exit()
        self.assertEqual(screen.text(24), row_with(PROMPT, 30), screen)
        self.assertEqual(screen.text(25), row_with(SHELL_PROMPT, 1), screen)
        self.assertEqual((screen.cursor_row, screen.cursor_column), (25, len(SHELL_PROMPT) + 1),
                         screen)


class HelpTest(FrameTestCase):
    def test_the_help_words_print_the_usage_text_at_once_and_draw_no_screen(self):
        # In a folder without PCBOARD.DAT, which is not read: nothing fails.
        last_line = b"Read more in the manual page (man eventsync) and in README.md."

        def whole(output):
            return output.rstrip().endswith(last_line)

        for args in [("--help",), ("-h",), ("/?",), ("/NODE:2", "/?", "/ERRORLEVEL")]:
            with self.subTest(args=args):
                screen, output = run_printing(self, self.root, *args, done=whole,
                                              what="the usage text")
                self.assertNotIn(b"\x1b", output)
                self.assertIn(b"\n  eventsync /NODE:n [options]", output)
                self.assertEqual(screen.text(24), row_with(last_line.decode(), 1), screen)
                self.assertEqual(os.listdir(self.root), [])

    def test_version_prints_the_name_and_the_projects_version(self):
        result = subprocess.run([eventsync_binary(), "--version"], cwd=self.root,
                                stdin=subprocess.DEVNULL, capture_output=True, timeout=TIMEOUT)
        self.assertEqual((result.returncode, result.stdout.decode()),
                         (0, f"eventsync {project_version()}\n"))


class NoOptionTest(FrameTestCase):
    def test_without_a_mode_nothing_is_written_and_no_key_is_awaited(self):
        installation = make_installation(self.root)
        net = os.path.dirname(flag_file(installation))
        for args in [("NODE:2",), ("/HELP",), ("/UP", "2")]:
            with self.subTest(args=args):
                terminal = self.start(installation, *args)
                screen = terminal.wait_for_exit()
                self.assertEqual(screen.exit_status, 0, screen)
                self.assertEqual((screen.cursor_row, screen.cursor_column), (22, 1), screen)
                self.assertTrue(screen.cursor_visible, screen)
                self.assertIsNone(screen.find(PRESS_ANY_KEY), screen)
                self.assertEqual(os.listdir(net), [])  # no flag file
                terminal.close()


class RedirectedRunTest(FrameTestCase):
    def test_error_screen_goes_to_the_file_as_plain_text(self):
        out = os.path.join(self.root, "out.txt")
        with open(out, "wb") as stdout:
            # No key can come from /dev/null: the trap's wait ends by itself.
            result = subprocess.run([eventsync_binary()], cwd=self.root, stdin=subprocess.DEVNULL,
                                    stdout=stdout, stderr=subprocess.PIPE, timeout=TIMEOUT)
        self.assertEqual(result.returncode, 0, result.stderr)
        data = read_bytes(out)
        self.assertNotIn(b"\x1b", data)
        self.assertEqual([byte for byte in data if byte < 32 and byte != 10], [], data)

        lines = data.decode("utf-8").split("\n")
        self.assertEqual(lines[-1], "", data)  # the last line is ended too
        lines = lines[:-1]
        self.assertEqual(len(lines), ROWS, data)
        self.assertTrue(lines[1].strip(), data)  # the notice line
        expected = [""] * ROWS
        expected[0] = row_with(TITLE, 22).rstrip()
        expected[1] = lines[1]
        expected[2] = row_with(VERSION, 34).rstrip()
        expected[9] = row_with(READING, 22).rstrip()
        expected[11] = row_with(NOT_FOUND, 28).rstrip()
        expected[23] = row_with(PROMPT, 30).rstrip()
        self.assertEqual(lines, expected)


if __name__ == "__main__":
    unittest.main()
