"""Node coordination between real copies of the program, each in its own terminal:
the node screen, a whole event (hold request, acknowledgement, holding, release),
the keys that end a wait early, and a node number that names no record.
"""

import os
import time
import unittest

from cases import SLICE, EventTestCase
from installation import read_bytes, write_record
from screens import (BLACK, BRIGHT_WHITE, CLEARED, CLOCK_COLUMN, CURRENT_TIME_LABEL, FORCE_EXIT,
                     LIGHT_GREY, LIGHT_RED, NODE_NUMBER_LABEL, PROMPT, START_TIME_LABEL, WAITING,
                     clock_on, error_number, row_with)
from terminal import MOMENT


def seconds_of(clock):
    hours, minutes, seconds = map(int, clock.split(":"))
    return (hours * 60 + minutes) * 60 + seconds


class NodeScreenTest(EventTestCase):
    def test_node_screen_while_it_waits_for_its_request(self):
        started = time.time()
        node = self.start_node()
        screen = node.screen()

        self.assertEqual(screen.text(10), row_with(NODE_NUMBER_LABEL + " 2", 25), screen)
        self.assertEqual(screen.colours(10, 25, len(NODE_NUMBER_LABEL)),
                         {(BRIGHT_WHITE, BLACK, False)}, screen)
        self.assertEqual(screen.cell(10, 46).char, "2", screen)
        self.assertEqual(screen.colours(10, 45, 3), {(LIGHT_GREY, BLACK, False)}, screen)

        start_time = clock_on(screen, 11)
        self.assertIsNotNone(start_time, screen)
        self.assertEqual(screen.text(11), row_with(START_TIME_LABEL + start_time, 25), screen)
        self.assertEqual(screen.colours(11, 25, len(START_TIME_LABEL)),
                         {(BRIGHT_WHITE, BLACK, False)}, screen)
        self.assertEqual(screen.colours(11, CLOCK_COLUMN, 8), {(LIGHT_GREY, BLACK, False)}, screen)
        # The local time of day when the node started (the clocks are the same one).
        now = time.localtime(started)
        offset = (seconds_of(start_time) - (now.tm_hour * 3600 + now.tm_min * 60 + now.tm_sec))
        offset = (offset + 43200) % 86400 - 43200
        self.assertLessEqual(abs(offset), time.time() - started + 2, screen)

        # No current time while the node waits for its request.
        self.assertEqual(screen.text(12), row_with(CURRENT_TIME_LABEL, 25), screen)
        self.assertEqual(screen.colours(12, 25, len(CURRENT_TIME_LABEL)),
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
        self.assertEqual(screen.text(12), row_with(CURRENT_TIME_LABEL, 25), screen)

        # The request is acknowledged, and the waiting key ends the holding at once,
        # after one drawing of the current time.
        write_record(self.flag_file, 2, "2")
        screen = node.wait_for_exit()
        self.assert_finished(screen)
        self.assertIsNotNone(clock_on(screen, 12), screen)
        self.assertEqual(self.record(2), "1")

    def test_node_zero_fails_after_creating_the_flag_file(self):
        node = self.start("/NODE:0")
        screen = node.wait_for_text(PROMPT)
        self.assertEqual(screen.text(12), row_with(error_number(63), 32), screen)
        self.assertEqual(screen.text(10), row_with(NODE_NUMBER_LABEL + " 0", 25), screen)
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
