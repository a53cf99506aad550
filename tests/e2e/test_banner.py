"""The start-up screen, as a person sees it when the program runs without a mode."""

import tempfile
import unittest

from installation import make_installation, run_eventsync
from screens import BLACK, LIGHT_CYAN, TITLE, VERSION, centred, row_with
from terminal import COLUMNS


class BannerTest(unittest.TestCase):
    def setUp(self):
        root = tempfile.TemporaryDirectory()
        self.addCleanup(root.cleanup)
        self.installation = make_installation(root.name)

    def run_to_end(self, *args):
        with run_eventsync(self.installation, *args) as terminal:
            return terminal.wait_for_exit()

    def test_without_a_mode_shows_the_banner_and_ends(self):
        # No option at all, and options that are not quite one: the same quiet end.
        for args in [(), ("/NODE2",), ("/NODE", ":2")]:
            with self.subTest(args=args):
                screen = self.run_to_end(*args)
                self.assertEqual(screen.exit_status, 0, screen)

                self.assertEqual(screen.text(1), row_with(TITLE, 22), screen)
                self.assertEqual(screen.colours(1, 22, 35), {(LIGHT_CYAN, BLACK, False)}, screen)
                self.assertEqual(screen.text(3), row_with(VERSION, 34), screen)
                self.assertEqual(screen.colours(3, 34, 13), {(LIGHT_CYAN, BLACK, False)}, screen)

                # The notice line is centred the same way (a half goes to the even column).
                notice = screen.text(2).strip()
                self.assertTrue(notice, screen)
                self.assertEqual(screen.text(2), row_with(notice, centred(notice)), screen)
                self.assertEqual(screen.colours(2, screen.find(notice)[1], len(notice)),
                                 {(LIGHT_CYAN, BLACK, False)}, screen)

                # "Reading configuration" is gone once the lookup has succeeded; the
                # blanks keep a black background across the whole row.
                self.assertEqual(screen.text(10), " " * COLUMNS, screen)
                self.assertEqual({bg for _, bg, _ in screen.colours(10, 1, COLUMNS)}, {BLACK},
                                 screen)
                for row in range(4, 26):
                    self.assertEqual(screen.text(row), " " * COLUMNS, f"row {row}\n{screen}")

                self.assertEqual((screen.cursor_row, screen.cursor_column), (22, 1), screen)
                self.assertTrue(screen.cursor_visible, screen)


if __name__ == "__main__":
    unittest.main()
