"""More than two nodes: with /NODES:4 the controller asks nodes 2 to 4 to hold,
waits until every one has answered (records that would cancel out in a sum
do not end its wait), shows which have not answered yet, and /UP:4 releases
them all; without /NODES: a higher number is taken as 2, as always.
"""

import time
import unittest

from cases import SLICE, EventTestCase
from installation import read_bytes, write_record
from screens import FORCE_EXIT, LIGHT_RED, BLACK, centred, row_with
from terminal import MOMENT, TIMEOUT


def waiting_for(nodes, of):
    """Row 14 of a controller that waits for `nodes` of `of`."""
    return f"Waiting for {len(nodes)} of {of}: " + " ".join(str(node) for node in nodes)


class MoreNodesTest(EventTestCase):
    def assert_row_14(self, terminal, text):
        screen = terminal.wait_until(lambda s: s.text(14) == row_with(text, centred(text)),
                                     f"row 14 to read {text!r}")
        self.assertEqual(screen.colours(14, centred(text), len(text)),
                         {(LIGHT_RED, BLACK, False)}, screen)
        self.assertIsNone(screen.exit_status, screen)

    def test_the_controller_waits_for_every_node_and_up_releases_them_all(self):
        controller = self.start("/DOWN:4", "/NODES:4", "/ERRORLEVEL")
        for node in (2, 3, 4):
            self.wait_for_record(node, "2")
        self.assert_row_14(controller, waiting_for([2, 3, 4], 3))

        # "1", "0" and "2" add up to none in a sum of each record less one.
        write_record(self.flag_file, 2, "1")
        write_record(self.flag_file, 3, "0")
        self.assert_row_14(controller, waiting_for([3, 4], 3))
        time.sleep(MOMENT)
        self.assertIsNone(controller.screen().exit_status, "a sum that cancels out ended it")
        write_record(self.flag_file, 2, "2")
        write_record(self.flag_file, 3, "2")

        # The nodes answer one by one, the controller ending with the last.
        nodes = {}
        for node, still_waiting in ((3, [2, 4]), (2, [4]), (4, None)):
            nodes[node] = self.start(f"/NODE:{node}", "/NODES:4")
            self.wait_for_record(node, "1")
            if still_waiting:
                self.assert_row_14(controller, waiting_for(still_waiting, 3))
        screen = controller.wait_for_exit()
        self.assert_finished(screen)
        self.assertEqual(screen.text(14), row_with("Every node has answered",
                                                   centred("Every node has answered")), screen)
        for node in nodes.values():
            self.assert_holding(node)

        release = self.start("/UP:4", "/NODES:4")
        self.assert_finished(release.wait_for_exit())
        self.assertEqual(read_bytes(self.flag_file)[1:], b"000")
        for node in nodes.values():
            self.assert_finished(node.wait_for_exit(timeout=TIMEOUT + SLICE))

    def test_without_nodes_a_higher_number_touches_record_2_alone(self):
        write_record(self.flag_file, 4, "1")
        controller = self.start("/DOWN:4")
        self.wait_for_record(2, "2")
        screen = controller.wait_until(lambda s: s.find(FORCE_EXIT), "the controller to wait")
        self.assertEqual(screen.text(14), " " * 80, screen)
        controller.send_text("k")
        self.assert_finished(controller.wait_for_exit())
        self.assertEqual(read_bytes(self.flag_file), b"\0" b"2" b"\0" b"1")


if __name__ == "__main__":
    unittest.main()
