"""The Windows program (eventsync.exe) under wine in a real terminal: its screens,
its error report, redirected output, its help and /CHECK, a record written where
PCBOARD.DAT names a DOS path, and whole events with the Linux program on the
same folder, either side taking either part.

The paths come from the environment, with the build folders' defaults:
EVENTSYNC_WINDOWS (build-windows/eventsync.exe), WINE_RUN (build-windows/wine-run,
else wine) and, for the events, EVENTSYNC (build/eventsync). The tests skip with a
message where the Windows program or wine is missing.
"""

import os
import shutil
import stat
import subprocess
import tempfile
import unittest

from cases import AFTER_THE_PROMPT, SLICE, EventTestCase
from installation import PAST, every_entry, flag_file, make_installation, read_bytes, write_record
from screens import (BLACK, BRIGHT_WHITE, CLEARED, DARK_GREY, FORCE_EXIT, LIGHT_CYAN, LIGHT_GREY,
                     LIGHT_RED, NODE_NUMBER_LABEL, NOT_FOUND, PROMPT, READING, START_TIME_LABEL,
                     TITLE, VERSION, YELLOW, error_number, row_with)
from terminal import COLUMNS, MOMENT, ROWS, TIMEOUT, Terminal

REPOSITORY = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
WINDOWS_BINARY = os.path.abspath(os.environ.get(
    "EVENTSYNC_WINDOWS", os.path.join(REPOSITORY, "build-windows", "eventsync.exe")))
LINUX_BINARY = os.path.abspath(os.environ.get(
    "EVENTSYNC", os.path.join(REPOSITORY, "build", "eventsync")))


def wine_command():
    """The command that runs a Windows program: wine-run of the build folder, else wine."""
    configured = os.environ.get("WINE_RUN")
    if configured:
        return [configured] if os.access(configured, os.X_OK) else None
    beside = os.path.join(os.path.dirname(WINDOWS_BINARY), "wine-run")
    if os.access(beside, os.X_OK):
        return [beside]
    wine = shutil.which("wine")
    return [wine] if wine else None


WINE = wine_command()
MISSING = (f"no Windows program at {WINDOWS_BINARY} (run scripts/build-windows.sh)"
           if not os.path.isfile(WINDOWS_BINARY) else
           "no wine to run the Windows program (run scripts/build-windows.sh)"
           if WINE is None else None)

# A hold ends at the end of a five-second slice; wine and a loaded machine add to it.
RELEASE_TIMEOUT = SLICE + TIMEOUT


def pc_colours(colours):
    """Colours as the PC shows them: wine's console leaves light grey on black, the
    console's own colours, to the terminal's defaults."""
    return {(LIGHT_GREY if fg is None else fg, BLACK if bg is None else bg, blink)
            for fg, bg, blink in colours}


def dos_path(path):
    """A POSIX path as wine's Z: drive names it, in capitals: Windows finds file
    names in any letter case."""
    return ("Z:" + path.replace("/", "\\")).upper()


@unittest.skipIf(MISSING, MISSING)
class WindowsTestCase(EventTestCase):
    def setUp(self):
        root = tempfile.TemporaryDirectory()
        self.addCleanup(root.cleanup)
        self.root = os.path.realpath(root.name)
        # PCBOARD.DAT names the NET folder by a Z: path, which both programs read
        # as the same folder (the Linux one drops the drive letter).
        self.installation = make_installation(self.root, path_form=dos_path)
        self.flag_file = flag_file(self.installation)

    def start_windows(self, *args, cwd=None, shell=None):
        """The Windows program in its own terminal, ended with the test; `shell`
        in place of the pane's /bin/sh."""
        pane = Terminal([*WINE, WINDOWS_BINARY, *args], cwd=cwd or self.installation,
                        shell=shell)
        self.addCleanup(pane.close)
        return pane

    def start_linux(self, *args):
        if not os.access(LINUX_BINARY, os.X_OK):
            self.skipTest(f"no Linux program at {LINUX_BINARY} (run scripts/build.sh)")
        pane = Terminal([LINUX_BINARY, *args], cwd=self.installation)
        self.addCleanup(pane.close)
        return pane


class WindowsScreensTest(WindowsTestCase):
    def test_banner_and_quiet_end_without_a_mode(self):
        screen = self.start_windows().wait_for_exit()
        self.assertEqual(screen.text(1), row_with(TITLE, 22), screen)
        self.assertEqual(pc_colours(screen.colours(1, 22, len(TITLE))),
                         {(LIGHT_CYAN, BLACK, False)}, screen)
        self.assertEqual(screen.text(3), row_with(VERSION, 34), screen)
        self.assertTrue(screen.text(2).strip(), screen)
        for row in range(4, 26):
            self.assertEqual(screen.text(row), " " * COLUMNS, f"row {row}\n{screen}")
        self.assert_finished(screen)

    def test_node_screen_waits_for_its_request(self):
        node = self.start_windows("/node:2")  # any letter case
        self.wait_until_node_waits(node)
        screen = node.screen()
        self.assertEqual(screen.text(10), row_with(NODE_NUMBER_LABEL + " 2", 25), screen)
        self.assertEqual(pc_colours(screen.colours(10, 25, len(NODE_NUMBER_LABEL))),
                         {(BRIGHT_WHITE, BLACK, False)}, screen)
        self.assertTrue(screen.text(11).startswith(" " * 24 + START_TIME_LABEL), screen)
        self.assertEqual(screen.text(24), row_with(FORCE_EXIT, 26), screen)
        self.assertEqual(pc_colours(screen.colours(24, 26, len(FORCE_EXIT))),
                         {(LIGHT_RED, BLACK, False)}, screen)
        self.assertFalse(screen.cursor_visible, screen)
        self.assertIsNone(screen.exit_status, screen)
        self.assertEqual(read_bytes(self.flag_file), b"", "created empty, nothing written yet")

    def test_missing_pcboard_dat_is_reported_until_a_key(self):
        # Ctrl-C is a key like any other, and never ends the program otherwise.
        # wine's console leaves the terminal's Ctrl-C to the kernel, which sends
        # SIGINT to the pane's whole process group: the program takes it as the
        # key, but /bin/sh (dash) would die of it too, where bash waits to see
        # whether its command did.
        for key in (b"x", b"\x03"):
            with self.subTest(key=key):
                empty = tempfile.mkdtemp(dir=self.root)
                pane = self.start_windows("/NODE:2", cwd=empty, shell=shutil.which("bash"))
                screen = pane.wait_for_text(PROMPT)
                self.assertEqual(screen.text(10), row_with(READING, 22), screen)
                self.assertEqual(pc_colours(screen.colours(10, 22, len(READING))),
                                 {(YELLOW, BLACK, False)}, screen)
                self.assertEqual(screen.text(12), row_with(NOT_FOUND, 28), screen)
                self.assertEqual(screen.text(24), row_with(PROMPT, 30), screen)
                # The PC's attribute 31 (bright white, blinking) through the console's
                # cells: the blink bit is the bright background there, dark grey behind
                # bright white.
                self.assertEqual(pc_colours(screen.colours(24, 30, len(PROMPT))),
                                 {(BRIGHT_WHITE, DARK_GREY, False)}, screen)
                self.assertIsNone(screen.exit_status, screen)
                pane.send_bytes(key)
                screen = pane.wait_for_exit()
                self.assertEqual(screen.exit_status, 0, screen)
                self.assertEqual((screen.cursor_row, screen.cursor_column), AFTER_THE_PROMPT,
                                 screen)
                self.assertTrue(screen.cursor_visible, screen)
                # Row 25, blanked at the end in the prompt's blinking colours,
                # shows no bright background: blinking shows nothing of a blank.
                self.assertNotIn(DARK_GREY, {bg for _, bg, _ in
                                             pc_colours(screen.colours(25, 1, 80))}, screen)
                self.assertEqual(os.listdir(empty), [])

    def test_a_misspelt_word_is_refused_as_the_c_runtime_splits_the_line(self):
        """A word is an argument as the C runtime splits the command line: a
        near miss is named on row 12, and so is a quoted word that holds an
        option; nothing is made, and the status is 3."""
        cases = [
            (["/DWON:2", "/TIMEOUT:600"], "/DWON:2: did you mean /DOWN:?"),
            (["/DOWN:2 /TIMEOUT:600"], "/DOWN:2 /TIMEOUT:600: /TIMEOUT: must be a word of its own"),
        ]
        for words, refusal in cases:
            with self.subTest(words):
                pane = self.start_windows(*words)
                screen = pane.wait_for_text(PROMPT)
                self.assertEqual(screen.text(12).strip(), refusal, screen)
                pane.send_bytes(b"x")
                self.assertEqual(pane.wait_for_exit().exit_status, 3)
                self.assertIsNone(read_bytes(self.flag_file), "no flag file made")

    def test_redirected_output_is_the_final_screen_in_25_lines_ending_in_cr_lf(self):
        write_record(self.flag_file, 2, "1")  # a node holding, released through the Z: path
        result = subprocess.run([*WINE, WINDOWS_BINARY, "/UP:2"], cwd=self.installation,
                                stdin=subprocess.DEVNULL, capture_output=True,
                                timeout=TIMEOUT * 2)
        self.assertEqual(result.returncode, 0, result.stderr)
        data = result.stdout
        self.assertNotIn(b"\x1b", data)
        self.assertEqual(data.count(b"\r\n"), ROWS, data)
        self.assertEqual(data.count(b"\n"), ROWS, data)
        self.assertTrue(data.endswith(b"\r\n"), data)
        lines = data.decode("utf-8").split("\r\n")[:-1]
        expected = [""] * ROWS
        expected[0] = row_with(TITLE, 22).rstrip()
        expected[1] = lines[1]
        expected[2] = row_with(VERSION, 34).rstrip()
        expected[11] = row_with(CLEARED, 20).rstrip()
        self.assertEqual(lines, expected)
        self.assertEqual(self.record(2), "0")

    def test_redirected_input_bytes_are_keys_and_its_end_ends_the_prompt(self):
        empty = tempfile.mkdtemp(dir=self.root)
        for ending in ("a key", "the end of the input"):
            with self.subTest(ending):
                program = subprocess.Popen([*WINE, WINDOWS_BINARY], cwd=empty,
                                           stdin=subprocess.PIPE, stdout=subprocess.PIPE)
                self.addCleanup(program.kill)
                # The report waits: nothing has come through the pipe yet.
                with self.assertRaises(subprocess.TimeoutExpired):
                    program.wait(timeout=MOMENT * 3)
                if ending == "a key":
                    program.stdin.write(b"x")
                    program.stdin.flush()
                else:
                    program.stdin.close()
                lines = program.stdout.read().decode("utf-8").split("\r\n")
                self.assertEqual(program.wait(timeout=TIMEOUT), 0)
                self.assertEqual(lines[11], row_with(NOT_FOUND, 28).rstrip())
                self.assertEqual(lines[23], row_with(PROMPT, 30).rstrip())

    def test_the_help_is_the_usage_text_in_lines_ending_in_cr_lf(self):
        empty = tempfile.mkdtemp(dir=self.root)
        result = subprocess.run([*WINE, WINDOWS_BINARY, "/?"], cwd=empty, stdin=subprocess.DEVNULL,
                                capture_output=True, timeout=TIMEOUT * 2)
        self.assertEqual(result.returncode, 0, result.stderr)
        text = result.stdout.decode("utf-8")
        self.assertTrue(text.endswith("and in README.md.\r\n"), text)
        self.assertEqual(text.count("\n"), text.count("\r\n"), text)
        if os.access(LINUX_BINARY, os.X_OK):
            linux = subprocess.run([LINUX_BINARY, "/?"], cwd=empty, capture_output=True,
                                   timeout=TIMEOUT).stdout.decode("utf-8")
            self.assertEqual(text, linux.replace("\n", "\r\n"))
        self.assertEqual(os.listdir(empty), [])

    def test_check_reports_the_installation_and_changes_nothing(self):
        write_record(self.flag_file, 2, "1")
        os.utime(self.flag_file, ns=(PAST, PAST))
        before = every_entry(self.root)
        result = subprocess.run([*WINE, WINDOWS_BINARY, "/CHECK", "/ERRORLEVEL"],
                                cwd=self.installation, stdin=subprocess.DEVNULL,
                                capture_output=True, timeout=TIMEOUT * 2)
        self.assertEqual(every_entry(self.root), before)
        report = result.stdout.decode("utf-8")
        self.assertEqual(result.returncode, 0, report)
        lines = report.split("\r\n")
        for line in ["Drive          Z: is a fixed drive",
                     "Folder         exists",
                     "File           exists, 2 bytes",
                     "Other users    not told here: the file's access list decides",
                     "File system    a folder of the Unix machine, through wine",
                     # wine's drives may be network or FUSE mounts: it looks.
                     "Waits          look at the file again and again, milliseconds apart: "
                     "this file",
                     "               system tells nothing of other machines' writes",
                     'Record 2       0x31 "1"  acknowledged and holding']:
            self.assertIn(line, lines, report)
        self.assertIn('Warning: record 2 reads "1": node 2 holds now, or an earlier event '
                      "held it and", lines, report)

    def test_up_writes_its_record_where_a_dos_path_names_the_folder(self):
        write_record(self.flag_file, 1, "7")  # record 1 belongs to the controller
        screen = self.start_windows("/UP:2").wait_for_exit()
        self.assertEqual(screen.text(12), row_with(CLEARED, 20), screen)
        self.assert_finished(screen)
        self.assertEqual(read_bytes(self.flag_file), b"70")

    def test_a_controller_of_many_nodes_leaves_record_1_and_the_bytes_past_its_last(self):
        with open(self.flag_file, "wb") as file:
            file.write(b"7000Z")
        controller = self.start_windows("/DOWN:4", "/NODES:4")
        for node in (2, 3, 4):
            self.wait_for_record(node, "2")
        for node in (2, 3, 4):
            write_record(self.flag_file, node, "1")
        self.assert_finished(controller.wait_for_exit())
        self.assertEqual(read_bytes(self.flag_file), b"7111Z")
        self.assert_finished(self.start_windows("/UP:4", "/NODES:4").wait_for_exit())
        self.assertEqual(read_bytes(self.flag_file), b"7000Z")

    def test_a_folder_or_fifo_in_the_flag_files_place_is_error_75(self):
        for what, make, check in [("a folder", os.mkdir, os.path.isdir),
                                  ("a FIFO", os.mkfifo,
                                   lambda path: stat.S_ISFIFO(os.lstat(path).st_mode))]:
            with self.subTest(what):
                make(self.flag_file)
                pane = self.start_windows("/UP:2")
                screen = pane.wait_for_text(PROMPT)
                self.assertEqual(screen.text(12), row_with(error_number(75), 32), screen)
                pane.send_bytes(b" ")
                self.assertEqual(pane.wait_for_exit().exit_status, 0)
                self.assertTrue(check(self.flag_file), what)
                (os.rmdir if what == "a folder" else os.remove)(self.flag_file)

    def test_a_link_in_the_flag_files_place_is_error_75_and_a_linked_folder_is_taken(self):
        # wine shows a Unix symbolic link as the file it leads to, not as a
        # reparse point: the program compares the path it reached with the name.
        net = os.path.dirname(self.flag_file)
        elsewhere = os.path.join(self.root, "elsewhere")
        os.mkdir(elsewhere)
        target = os.path.join(elsewhere, "zelto.txt")
        for what, link_to, code in [("a link to another name", os.path.join(elsewhere, "other"), 75),
                                    ("a link to a flag file elsewhere", target, 75),
                                    ("a link to nothing", os.path.join(elsewhere, "none"), 75)]:
            with self.subTest(what):
                for path in (target, os.path.join(elsewhere, "other")):
                    with open(path, "wb") as file:
                        file.write(b"22")
                os.symlink(link_to, self.flag_file)
                pane = self.start_windows("/UP:2")
                screen = pane.wait_for_text(PROMPT)
                self.assertEqual(screen.text(12), row_with(error_number(code), 32), screen)
                pane.send_bytes(b" ")
                self.assertEqual(pane.wait_for_exit().exit_status, 0)
                self.assertEqual(read_bytes(target), b"22", what)
                self.assertEqual(read_bytes(os.path.join(elsewhere, "other")), b"22", what)
                self.assertFalse(os.path.exists(os.path.join(elsewhere, "none")), what)
                os.remove(self.flag_file)
        # The folder itself may be a link.
        shutil.rmtree(net)
        os.symlink(elsewhere, net)
        os.remove(target)
        screen = self.start_windows("/UP:2").wait_for_exit()
        self.assert_finished(screen)
        self.assertEqual(read_bytes(target), b"\x000")


class WindowsLogTest(WindowsTestCase):
    def run_up(self, *args):
        """/UP:2 with `args`, output and error redirected: its result."""
        return subprocess.run([*WINE, WINDOWS_BINARY, "/UP:2", "/ERRORLEVEL", *args],
                              cwd=self.installation, stdin=subprocess.DEVNULL,
                              capture_output=True, timeout=TIMEOUT * 2)

    def test_the_log_is_never_written_through_a_link_nor_into_the_flag_file(self):
        elsewhere = os.path.join(self.root, "elsewhere")
        os.mkdir(elsewhere)
        secret = os.path.join(elsewhere, "secret")
        link = os.path.join(os.path.dirname(self.flag_file), "event.log")
        cases = [
            ("the flag file", lambda: None, dos_path(self.flag_file)),
            ("the flag file by a relative path in other letters", lambda: None, "net\\Zelto.Txt"),
            ("a link to a file elsewhere", lambda: os.symlink(secret, link), dos_path(link)),
            ("a folder", lambda: os.mkdir(link), dos_path(link)),
        ]
        refused = "The log could not be written: error 75 (Path/File access error)"
        for what, make, log in cases:
            with self.subTest(what):
                with open(secret, "wb") as file:
                    file.write(b"secret")
                write_record(self.flag_file, 2, "1")
                make()
                result = self.run_up(f"/LOG:{log}")
                self.assertEqual(result.returncode, 0, result.stdout)
                lines = result.stdout.decode("utf-8").split("\r\n")
                self.assertEqual(lines[19].strip(), refused, result.stdout)
                self.assertEqual(read_bytes(self.flag_file), b"\x000")
                self.assertEqual(read_bytes(secret), b"secret")
                if os.path.isdir(link) and not os.path.islink(link):
                    os.rmdir(link)
                elif os.path.lexists(link):
                    os.remove(link)

    def test_a_log_on_standard_error(self):
        write_record(self.flag_file, 2, "1")
        result = self.run_up("/LOG:-")
        self.assertEqual(result.returncode, 0, result.stdout)
        lines = result.stderr.decode("utf-8").split("\r\n")
        self.assertEqual([line.split(" ", 3)[3] for line in lines[:-1]][1:],
                         ['record 2: wrote "0"', "end: done"], result.stderr)
        self.assertEqual(lines[-1], "")


class WindowsAndLinuxEventTest(WindowsTestCase):
    """A whole event between the two programs on one folder."""

    def run_event(self, start_node, start_controller):
        node = start_node("/NODE:2")
        self.wait_until_node_waits(node)
        controller = start_controller("/DOWN:2")
        # The node acknowledges, the controller sees it and ends.
        self.wait_for_record(2, "1")
        self.assert_finished(controller.wait_for_exit())
        self.wait_for_running_clock(node)
        self.assertIsNone(node.screen().exit_status)
        # The release ends the node within its slice.
        release = start_controller("/UP:2")
        self.assert_finished(release.wait_for_exit())
        self.assertEqual(self.record(2), "0")
        self.assert_finished(node.wait_for_exit(timeout=RELEASE_TIMEOUT))

    def test_windows_node_and_linux_controller(self):
        self.run_event(self.start_windows, self.start_linux)

    def test_linux_node_and_windows_controller(self):
        self.run_event(self.start_linux, self.start_windows)


if __name__ == "__main__":
    unittest.main()
