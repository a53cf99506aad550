"""The program's four waits as a machine shares them with the event work: the node
waiting for its hold request, the controller waiting for the answer, the node
holding with its clock running, and the error report waiting for a key.

Each wait sleeps: it costs next to no processor time, and when what it waits for
comes, after a long sleep too, it reacts at once. A resize of the terminal or a
stop and continue (the shell taking the terminal back meanwhile, as it does at
its prompt) wakes it: the screen is drawn whole again and the keyboard is raw
again. Output into a pipe whose reader has gone is dropped, the work done and
the exit code 0.
"""

import fcntl
import os
import signal
import struct
import subprocess
import termios
import time
import unittest

from cases import WaitsTestCase
from installation import eventsync_binary, read_bytes, write_record
from processes import process_running, process_state, processor_seconds
from screens import CLOCK_COLUMN, clock_on, row_with
from terminal import COLUMNS, ROWS, TIMEOUT, wait_for

CTRL_Z = b"\x1a"  # in raw mode a character like any other, never a stop

WINDOW = 2.0  # seconds over which a wait's processor time is measured
MAX_SHARE = 0.02  # of one processor, over the window
REACTION = 0.5  # seconds from what a wait waits for to the program's answer
REDRAW = 1.0  # seconds from a resize or a continue to the whole screen drawn again
SHORT_ROWS = 20  # the height the terminal is shrunk to for a while


def seconds_until(condition, since, timeout=TIMEOUT):
    """Polls condition() closely; the seconds from `since` (a time.monotonic() value)
    until it held, or None when it did not within `timeout`."""
    while True:
        elapsed = time.monotonic() - since
        if condition():
            return elapsed
        if elapsed > timeout:
            return None
        time.sleep(0.001)


def clock_texts(start, end):
    """Every text the program's clock may show at some moment from `start` to `end`
    (seconds of time.time()): the local time rounded to the nearest second."""
    return {time.strftime("%H:%M:%S", time.localtime(second))
            for second in range(int(start + 0.5), int(end + 0.5) + 1)}


class PaneTty:
    """The terminal device that the program has as its standard input and output,
    opened beside it: its modes, its size, and bytes written onto its screen."""

    def __init__(self, pid):
        self.path = os.readlink(f"/proc/{pid}/fd/0")
        self._fd = os.open(self.path, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        os.close(self._fd)

    def modes(self):
        return termios.tcgetattr(self._fd)

    def size(self):
        """(rows, columns)."""
        rows, columns, _, _ = struct.unpack("HHHH", fcntl.ioctl(self._fd, termios.TIOCGWINSZ,
                                                                bytes(8)))
        return rows, columns

    def write(self, data):
        os.write(self._fd, data)


class SleepingWaitTest(WaitsTestCase):
    def assert_clock_current(self, terminal):
        """The time the holding node shows is the time of day, at most REACTION late."""
        before = time.time()
        screen = terminal.screen()
        after = time.time()
        self.assertIn(clock_on(screen, 12), clock_texts(before - REACTION, after), screen)

    def test_a_wait_costs_no_processor_time_and_reacts_at_once_after_a_sleep(self):
        def request(terminal):
            write_record(self.flag_file, 2, "2")

        def answer(terminal):
            write_record(self.flag_file, 2, "1")

        def key(terminal):
            terminal.send_text("x")

        def acknowledged(pid):
            return self.record(2) == "1"

        def ended(pid):
            return not process_running(pid)

        cases = [
            # (wait, what comes, what shows the reaction, what is checked while it sleeps)
            ("node waiting for its request", self.node_waiting, request, acknowledged, None),
            ("controller waiting for the answer", self.controller_waiting, answer, ended, None),
            ("controller waiting, a key", self.controller_waiting, key, ended, None),
            ("node holding, a key", self.node_holding, key, ended, self.assert_clock_current),
            ("error report, a key", self.error_report, key, ended, None),
        ]
        for name, enter, arrive, reacted, while_asleep in cases:
            with self.subTest(name), self.waiting(enter) as (terminal, pid):
                used = processor_seconds(pid)
                start = time.monotonic()
                while time.monotonic() - start < WINDOW:
                    if while_asleep:
                        while_asleep(terminal)
                    time.sleep(0.05)
                share = (processor_seconds(pid) - used) / (time.monotonic() - start)
                self.assertLessEqual(share, MAX_SHARE, f"processor share of {name}")

                moment = time.monotonic()
                arrive(terminal)
                elapsed = seconds_until(lambda: reacted(pid), moment)
                self.assertIsNotNone(elapsed, f"{name}: no reaction in {TIMEOUT} s")
                self.assertLessEqual(elapsed, REACTION, f"seconds to react in {name}")
                if reacted is ended:
                    self.assertEqual(terminal.wait_for_exit().exit_status, 0)


class WakeTest(WaitsTestCase):
    def resize(self, terminal, pid, tty):
        """Shrinks the terminal for a while (tmux drops the rows that no longer fit)
        and gives it its height back; returns the moment the program can know it."""
        for rows in (SHORT_ROWS, ROWS):
            terminal.resize(rows, COLUMNS)
            wait_for(lambda: tty.size() == (rows, COLUMNS), f"the terminal to be {rows} rows high")
        return time.monotonic()

    def stop_and_continue(self, terminal, pid, tty):
        """Stops the program; the shell then puts its own modes back and shows its
        prompt on a cleared screen. Returns the moment the program is continued."""
        raw = tty.modes()
        os.kill(pid, signal.SIGSTOP)
        wait_for(lambda: process_state(pid) == "T", "the program to stop")
        subprocess.run(["stty", "-F", tty.path, "sane"], check=True, timeout=TIMEOUT)
        self.assertNotEqual(tty.modes(), raw)
        tty.write(b"\x1b[H\x1b[2J$ ")
        terminal.wait_until(lambda s: s.text(1) == row_with("$", 1), "the shell's prompt")
        os.kill(pid, signal.SIGCONT)
        return time.monotonic()

    def test_a_resize_or_a_stop_and_continue_draws_the_screen_whole_and_the_keyboard_raw(self):
        waits = [
            # (wait, how it ends once Ctrl-Z has been typed, a node's screen, its clock shown)
            ("node waiting for its request", self.node_waiting, self.ends_after_the_request,
             True, False),
            ("controller waiting for the answer", self.controller_waiting, self.ends_at_a_key,
             False, False),
            ("node holding", self.node_holding, self.ends_at_a_key, True, True),
            ("error report", self.error_report, self.ends_at_a_key, False, False),
        ]
        disturbances = [("resize", self.resize), ("stop and continue", self.stop_and_continue)]
        for name, enter, end, node, clock in waits:
            def picture(screen):
                """Every cell's character and colours; a node's clock cells left out."""
                rows = [list(row) for row in screen.rows]
                if node:
                    rows[11][CLOCK_COLUMN - 1:CLOCK_COLUMN + 7] = []
                return rows

            for disturbance, disturb in disturbances:
                with (self.subTest(wait=name, disturbance=disturbance),
                      self.waiting(enter) as (terminal, pid), PaneTty(pid) as tty):
                    raw = tty.modes()
                    before = terminal.screen()

                    def whole(screen):
                        return (picture(screen) == picture(before)
                                and screen.cursor_visible == before.cursor_visible
                                and (not clock or clock_on(screen, 12) is not None))

                    moment = disturb(terminal, pid, tty)
                    screen = terminal.wait_until(whole, "the screen drawn whole", REDRAW)
                    drawn = time.monotonic() - moment
                    wait_for(lambda: tty.modes() == raw, "the keyboard raw again", REDRAW)
                    self.assertLessEqual(drawn, REDRAW, f"seconds to redraw {name}")

                    # Ctrl-Z is a key now, not a stop: the wait ends as a key ends it.
                    terminal.send_bytes(CTRL_Z)
                    end(terminal)
                    screen = terminal.wait_for_exit()
                    self.assertEqual(screen.exit_status, 0, screen)
                    # Nothing was echoed.
                    self.assertEqual(picture(screen)[:ROWS - 1], picture(before)[:ROWS - 1],
                                     f"{screen}\nbefore:\n{before}")


class ClosedPipeTest(WaitsTestCase):
    def test_output_into_a_pipe_whose_reader_has_gone_is_dropped_and_the_exit_code_is_0(self):
        cases = [
            # (run, arguments, run in the installation, the flag file afterwards)
            ("release", ["/UP:2"], True, b"00"),
            # No key can come from /dev/null: the report's wait for one ends by itself.
            ("missing PCBOARD.DAT", [], False, b"01"),
        ]
        for name, args, in_installation, flags in cases:
            with self.subTest(name):
                self.new_installation()
                cwd = self.installation if in_installation else self.empty
                write_record(self.flag_file, 1, "0")
                write_record(self.flag_file, 2, "1")  # a node that holds
                reader, writer = os.pipe()
                os.close(reader)
                try:
                    result = subprocess.run([eventsync_binary(), *args], cwd=cwd,
                                            stdin=subprocess.DEVNULL, stdout=writer,
                                            stderr=subprocess.PIPE, timeout=TIMEOUT)
                finally:
                    os.close(writer)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(result.stderr, b"")
                self.assertEqual(read_bytes(self.flag_file), flags)


if __name__ == "__main__":
    unittest.main()
