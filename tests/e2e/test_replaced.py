"""What an operator does to a running event: a second event right after the
first, while the node still holds from it; and the flag file deleted or
replaced under waiting programs, which follow the file at its path.
"""

import os
import time
import unittest

from cases import SLICE, EventTestCase
from installation import read_bytes, write_record
from screens import WAITING, error_number, row_with
from terminal import TIMEOUT


class BackToBackTest(EventTestCase):
    def test_a_second_event_right_after_the_first_is_answered_by_the_holding_node(self):
        node = self.start_node()
        controller = self.start("/DOWN:2")
        self.wait_for_record(2, "1")
        answered = time.monotonic()
        self.assert_finished(controller.wait_for_exit())
        self.assert_holding(node)
        # The node reads its record once a slice, the first time right after its
        # answer: the release and the next request both come within one slice.
        time.sleep(max(0.0, answered + SLICE + 1 - time.monotonic()))
        self.assert_finished(self.start("/UP:2").wait_for_exit())
        time.sleep(1)
        self.assertIsNone(node.screen().exit_status, "the node saw the release between the events")
        second = self.start("/DOWN:2")
        self.wait_for_record(2, "1", timeout=TIMEOUT + SLICE)
        self.assert_finished(second.wait_for_exit())
        self.assertIsNone(node.screen().exit_status)
        self.assert_finished(self.start("/UP:2").wait_for_exit())
        self.assert_finished(node.wait_for_exit(timeout=TIMEOUT + SLICE))
        self.assertEqual(self.record(2), "0")


class ReplacedFlagFileTest(EventTestCase):
    def delete_and_make_again(self, contents):
        os.remove(self.flag_file)
        time.sleep(1.5)  # long enough for a wait to find the path empty
        with open(self.flag_file, "wb") as file:
            file.write(contents)

    def replace_by_rename(self, contents):
        new = self.flag_file + ".new"
        with open(new, "wb") as file:
            file.write(contents)
        os.rename(new, self.flag_file)

    def test_each_wait_follows_the_file_at_its_path(self):
        ways = [("deleted and made again", self.delete_and_make_again),
                ("replaced by a rename", self.replace_by_rename)]
        for way, replace in ways:
            with self.subTest("a node waiting for its request", way=way):
                if os.path.exists(self.flag_file):
                    os.remove(self.flag_file)
                node = self.start_node()
                replace(b"")
                controller = self.start("/DOWN:2")
                self.wait_for_record(2, "1")
                self.assert_finished(controller.wait_for_exit())
                self.assert_finished(self.start("/UP:2").wait_for_exit())
                self.assert_finished(node.wait_for_exit(timeout=TIMEOUT + SLICE))

            with self.subTest("a node holding", way=way):
                node = self.start_node()
                write_record(self.flag_file, 2, "2")
                self.wait_for_record(2, "1")
                self.assert_holding(node)
                replace(b"\0" b"1")
                self.assert_finished(self.start("/UP:2").wait_for_exit())
                self.assert_finished(node.wait_for_exit(timeout=TIMEOUT + SLICE))
                self.assertEqual(self.record(2), "0")

            with self.subTest("a controller waiting for the answer", way=way):
                controller = self.start_controller()
                replace(b"")
                # The controller asks again in the file that took the old one's place.
                self.wait_for_record(2, "2")
                node = self.start("/NODE:2")
                self.wait_for_record(2, "1")
                screen = controller.wait_for_exit()
                self.assert_finished(screen)
                self.assertEqual(screen.text(12), row_with(WAITING, 20), screen)
                self.assert_finished(self.start("/UP:2").wait_for_exit())
                self.assert_finished(node.wait_for_exit(timeout=TIMEOUT + SLICE))

    def test_a_link_put_in_its_place_is_refused_with_75(self):
        node = self.start_node()
        other = os.path.join(os.path.dirname(self.flag_file), "elsewhere")
        with open(other, "wb") as file:
            file.write(b"02")
        os.remove(self.flag_file)
        os.symlink(other, self.flag_file)
        screen = node.wait_for_text(error_number(75), timeout=TIMEOUT)
        self.assertEqual(screen.text(12), row_with(error_number(75), 32), screen)
        self.assertEqual(read_bytes(other), b"02", "nothing written through the link")


if __name__ == "__main__":
    unittest.main()
