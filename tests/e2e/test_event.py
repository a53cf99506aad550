"""Node coordination between real copies of the program, each in its own terminal:
the node screen, a whole event (hold request, acknowledgement, holding, release),
the keys that end a wait early, and a node number that names no record.
"""

import os
import tempfile
import time
import unittest

from terminal import (BLACK, BRIGHT_WHITE, CLOCK_COLUMN, LIGHT_GREY, LIGHT_RED, MOMENT, TIMEOUT,
                      clock_on, flag_file, make_installation, read_bytes, row_with, run_eventsync,
                      wait_for, write_record)


NODE_LABEL = "Node number ...... :"
START_LABEL = "Start time ....... : "
CURRENT_LABEL = "Current time ..... : "
FORCE_EXIT = "Press any key to force exit"
WAITING = "Waiting for nodes 1 through 2 to respond"
CLEARED = "Nodes 1 through 2 are now cleared to run"
SLICE = 5.0  # seconds between a holding node's reads of its record


def seconds_of(clock):
    hours, minutes, seconds = map(int, clock.split(":"))
    return (hours * 60 + minutes) * 60 + seconds


class EventTestCase(unittest.TestCase):
    def setUp(self):
        root = tempfile.TemporaryDirectory()
        self.addCleanup(root.cleanup)
        self.installation = make_installation(root.name)
        self.flag_file = flag_file(self.installation)

    def start(self, *args, installation=None):
        """Starts the program; its terminal, and the program with it, end with the test."""
        terminal = run_eventsync(installation or self.installation, *args)
        self.addCleanup(terminal.close)
        return terminal

    def record(self, node, path=None):
        """Record `node` of the flag file as a character; None beyond the file's end."""
        data = read_bytes(path or self.flag_file) or b""
        return chr(data[node - 1]) if len(data) >= node else None

    def wait_for_record(self, node, value, path=None, timeout=TIMEOUT):
        wait_for(lambda: self.record(node, path) == value, f"record {node} to read {value!r}",
                 timeout)

    def start_node(self, installation=None):
        """Starts /NODE:2 and waits until it waits for its hold request."""
        node = self.start("/NODE:2", installation=installation)
        self.wait_until_node_waits(node)
        return node

    def wait_until_node_waits(self, node):
        """Waits until a node waits for its hold request, with its flag file open."""
        node.wait_until(lambda s: s.text(12) == row_with(CURRENT_LABEL, 25)
                        and s.find(FORCE_EXIT), "the node to wait for its request")
        # The screen is drawn before the flag file is opened: wait for that too.
        wait_for(lambda: read_bytes(self.flag_file) is not None, "the node to open its flag file")

    def start_controller(self):
        """Starts /DOWN:2 and waits until it waits for the node's answer."""
        controller = self.start("/DOWN:2")
        controller.wait_until(lambda s: s.text(12) == row_with(WAITING, 20)
                              and s.text(24) == row_with(FORCE_EXIT, 26), "the controller to wait")
        return controller

    def wait_for_running_clock(self, node):
        """Waits until the node shows its clock on row 12 and the clock moves on;
        returns the screen that shows it moved."""
        screen = node.wait_until(lambda s: clock_on(s, 12), "the node's current time")
        first = clock_on(screen, 12)
        return node.wait_until(lambda s: clock_on(s, 12) not in (None, first),
                               "the current time to change")

    def assert_holding(self, node):
        """Waits until the node shows its clock on row 12 and checks that it keeps it
        running; returns the last screen."""
        screen = self.wait_for_running_clock(node)
        self.assertEqual(screen.text(12), row_with(CURRENT_LABEL + clock_on(screen, 12), 25),
                         screen)
        self.assertEqual(screen.colours(12, CLOCK_COLUMN, 8), {(LIGHT_GREY, BLACK, False)}, screen)
        self.assertFalse(screen.cursor_visible, screen)
        self.assertIsNone(screen.exit_status, screen)
        return screen

    def assert_finished(self, screen):
        """A program that has ended through its normal end."""
        self.assertEqual(screen.exit_status, 0, screen)
        self.assertEqual((screen.cursor_row, screen.cursor_column), (22, 1), screen)
        self.assertTrue(screen.cursor_visible, screen)


class NodeScreenTest(EventTestCase):
    def test_node_screen_while_it_waits_for_its_request(self):
        started = time.time()
        node = self.start_node()
        screen = node.screen()

        self.assertEqual(screen.text(10), row_with(NODE_LABEL + " 2", 25), screen)
        self.assertEqual(screen.colours(10, 25, len(NODE_LABEL)), {(BRIGHT_WHITE, BLACK, False)},
                         screen)
        self.assertEqual(screen.cell(10, 46).char, "2", screen)
        self.assertEqual(screen.colours(10, 45, 3), {(LIGHT_GREY, BLACK, False)}, screen)

        start_time = clock_on(screen, 11)
        self.assertIsNotNone(start_time, screen)
        self.assertEqual(screen.text(11), row_with(START_LABEL + start_time, 25), screen)
        self.assertEqual(screen.colours(11, 25, len(START_LABEL)), {(BRIGHT_WHITE, BLACK, False)},
                         screen)
        self.assertEqual(screen.colours(11, CLOCK_COLUMN, 8), {(LIGHT_GREY, BLACK, False)}, screen)
        # The local time of day when the node started (the clocks are the same one).
        now = time.localtime(started)
        offset = (seconds_of(start_time) - (now.tm_hour * 3600 + now.tm_min * 60 + now.tm_sec))
        offset = (offset + 43200) % 86400 - 43200
        self.assertLessEqual(abs(offset), time.time() - started + 2, screen)

        # No current time while the node waits for its request.
        self.assertEqual(screen.text(12), row_with(CURRENT_LABEL, 25), screen)
        self.assertEqual(screen.colours(12, 25, len(CURRENT_LABEL)),
                         {(BRIGHT_WHITE, BLACK, False)}, screen)
        self.assertEqual(screen.text(24), row_with(FORCE_EXIT, 26), screen)
        self.assertEqual(screen.colours(24, 26, len(FORCE_EXIT)), {(LIGHT_RED, BLACK, False)},
                         screen)
        self.assertFalse(screen.cursor_visible, screen)
        self.assertEqual(read_bytes(self.flag_file), b"")  # created, empty

    def test_key_during_the_wait_is_kept_until_the_acknowledgement(self):
        node = self.start_node()
        node.send_text("x")
        time.sleep(MOMENT)
        screen = node.screen()
        self.assertIsNone(screen.exit_status, screen)
        self.assertEqual(screen.text(12), row_with(CURRENT_LABEL, 25), screen)

        # The request is acknowledged, and the waiting key ends the holding at once,
        # after one drawing of the current time.
        write_record(self.flag_file, 2, "2")
        screen = node.wait_for_exit()
        self.assert_finished(screen)
        self.assertIsNotNone(clock_on(screen, 12), screen)
        self.assertEqual(self.record(2), "1")

    def test_node_zero_fails_after_creating_the_flag_file(self):
        node = self.start("/NODE:0")
        screen = node.wait_for_text("Press any key to exit")
        self.assertEqual(screen.text(12), row_with("Error number : 63", 32), screen)
        self.assertEqual(screen.text(10), row_with(NODE_LABEL + " 0", 25), screen)
        self.assertIsNotNone(clock_on(screen, 11), screen)  # rows 10 and 11 stay
        self.assertEqual(read_bytes(self.flag_file), b"")
        node.send_text("x")
        screen = node.wait_for_exit()
        self.assertEqual(screen.exit_status, 0, screen)
        self.assertEqual(read_bytes(self.flag_file), b"")


class WholeEventTest(EventTestCase):
    def test_hold_acknowledge_release(self):
        # The node may come up before the controller's request or after it.
        for order in ("node first", "controller first"):
            with self.subTest(order):
                if os.path.exists(self.flag_file):
                    os.remove(self.flag_file)
                if order == "node first":
                    node = self.start_node()
                    controller = self.start("/DOWN:2")
                else:
                    controller = self.start("/DOWN:2")
                    controller.wait_for_text(WAITING)
                    self.assertEqual(self.record(2), "2")
                    node = self.start("/NODE:2")

                # The controller ends once the node has acknowledged.
                self.wait_for_record(2, "1")
                screen = controller.wait_for_exit()
                self.assert_finished(screen)
                self.assertEqual(screen.text(12), row_with(WAITING, 20), screen)
                self.assertEqual(screen.colours(12, 20, len(WAITING)),
                                 {(LIGHT_RED, BLACK, False)}, screen)
                self.assertEqual(self.record(2), "1")
                self.assert_holding(node)

                release = self.start("/UP:2")
                screen = release.wait_for_exit()
                self.assert_finished(screen)
                self.assertEqual(screen.text(12), row_with(CLEARED, 20), screen)
                self.assertEqual(screen.colours(12, 20, len(CLEARED)),
                                 {(LIGHT_RED, BLACK, False)}, screen)
                self.assertEqual(self.record(2), "0")

                # The node reads the release at the end of its slice and ends by itself.
                screen = node.wait_for_exit(timeout=3 * SLICE)
                self.assert_finished(screen)
                self.assertIsNotNone(clock_on(screen, 12), screen)
                self.assertEqual(self.record(2), "0")
                for terminal in (node, controller, release):
                    terminal.close()


class ForcedExitTest(EventTestCase):
    def test_key_ends_a_holding_node(self):
        node = self.start_node()
        write_record(self.flag_file, 2, "2")
        self.wait_for_record(2, "1")
        self.assert_holding(node)
        node.send_text("q")
        screen = node.wait_for_exit()
        self.assert_finished(screen)
        self.assertEqual(self.record(2), "1")

    def test_key_ends_a_controller_that_no_node_answers(self):
        controller = self.start_controller()
        screen = controller.screen()
        self.assertEqual(screen.colours(24, 26, len(FORCE_EXIT)), {(LIGHT_RED, BLACK, False)},
                         screen)
        self.assertFalse(screen.cursor_visible, screen)
        self.assertEqual(self.record(2), "2")
        controller.send_key("Enter")
        screen = controller.wait_for_exit()
        self.assert_finished(screen)
        self.assertEqual(screen.text(12), row_with(WAITING, 20), screen)
        self.assertEqual(self.record(2), "2")


if __name__ == "__main__":
    unittest.main()
