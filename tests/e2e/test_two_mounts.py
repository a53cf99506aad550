"""A whole event between a node and a controller that reach the node flag file
through two separate FUSE mounts (bindfs) of one folder, as two machines reach a
shared disk through two network clients, each with its own page cache.

Such a client keeps what it has read: a plain pread() through one mount of a file
kept open does not see a write made through the other. Measured here with bindfs
1.14.7: after os.pwrite(b"2") through m2, os.pread() of that byte on a descriptor
opened through m1 (plain os.open, read once before the write) still gave b"0"
2.5 s later, while a read with O_DIRECT through m1 gave b"2" at once, and so did
a fresh open (which drops the cached pages). The event below completes only if
every read of the program passes that cache.

The cached file size is another matter: a read past the end that a mount last
saw sees nothing until that mount's attributes expire (FUSE's attr_timeout, 1 s
by default). A hold request that extends a new, empty flag file thus reached a
node through the other mount only after 0.77 to 0.80 s here (the node having
opened the file 0.2 s before the request), against 0.2 ms when the file already
held both records.
"""

import os
import shutil
import subprocess
import tempfile
import unittest

from terminal import TIMEOUT, make_installation, pcboard_path, read_bytes, row_with
from test_event import CLEARED, SLICE, WAITING, EventTestCase


class TwoMountsTest(EventTestCase):
    def setUp(self):
        if not shutil.which("bindfs"):
            self.skipTest("bindfs is not installed (scripts/build.sh installs it)")
        if not os.path.exists("/dev/fuse"):
            self.skipTest("no /dev/fuse: FUSE is not available here")
        root = tempfile.TemporaryDirectory()
        self.addCleanup(root.cleanup)
        self.root = os.path.realpath(root.name)
        real = os.path.join(self.root, "real")
        os.makedirs(os.path.join(real, "NET"))
        self.flag_file = os.path.join(real, "NET", "zelto.txt")  # read past both mounts
        mounts = [self.mount(real, os.path.join(self.root, name)) for name in ("m1", "m2")]
        # The node's PCBOARD.DAT names m1's NET folder, the controller's names m2's.
        self.node_installation, self.controller_installation = [
            make_installation(self.folder(name), [
                "*** PCBoard data file ***",
                "SYSOP",
                pcboard_path(os.path.join(mount, "NET", "USERNET.DAT")),
            ]) for name, mount in (("node", mounts[0]), ("controller", mounts[1]))
        ]

    def folder(self, name):
        path = os.path.join(self.root, name)
        os.makedirs(path)
        return path

    def mount(self, source, point):
        """Mounts `source` on the new folder `point` with bindfs, or skips the test."""
        os.makedirs(point)
        try:
            result = subprocess.run(["bindfs", source, point], capture_output=True, text=True,
                                    timeout=TIMEOUT)
        except subprocess.TimeoutExpired:
            self.unmount(point)
            self.skipTest(f"bindfs {source} {point} did not finish")
        if result.returncode != 0:
            self.skipTest(f"cannot mount with bindfs here (not root, or no FUSE): "
                          f"{result.stderr.strip()}")
        # Registered after the folder's removal, so run before it; after the
        # terminals' closing, which are registered later still.
        self.addCleanup(self.unmount, point)
        return point

    @staticmethod
    def unmount(point):
        for command in (["fusermount", "-u", point], ["umount", point], ["umount", "-l", point]):
            try:
                if subprocess.run(command, capture_output=True, timeout=TIMEOUT).returncode == 0:
                    return
            except (OSError, subprocess.TimeoutExpired):
                pass

    def test_event_through_two_mounts(self):
        # A missing flag file, which the node creates through m1 and the hold request
        # extends; and one left by an earlier event, whose records the mounts have
        # read and cached before the request is written.
        for before in (None, b"00"):
            with self.subTest(before=before):
                if os.path.exists(self.flag_file):
                    os.remove(self.flag_file)
                if before is not None:
                    with open(self.flag_file, "wb") as file:
                        file.write(before)
                self.run_event()

    def run_event(self):
        node = self.start_node(installation=self.node_installation)
        self.assertIsNotNone(read_bytes(self.flag_file))

        controller = self.start("/DOWN:2", installation=self.controller_installation)
        self.wait_for_record(2, "1")  # the node saw the request through m1
        screen = controller.wait_for_exit()  # and the controller the answer through m2
        self.assert_finished(screen)
        self.assertEqual(screen.text(12), row_with(WAITING, 20), screen)
        self.assert_holding(node)

        release = self.start("/UP:2", installation=self.controller_installation)
        screen = release.wait_for_exit()
        self.assert_finished(screen)
        self.assertEqual(screen.text(12), row_with(CLEARED, 20), screen)
        self.assertEqual(self.record(2), "0")

        screen = node.wait_for_exit(timeout=3 * SLICE)  # the release seen through m1
        self.assert_finished(screen)
        self.assertEqual(self.record(2), "0")
        for terminal in (node, controller, release):
            terminal.close()

if __name__ == "__main__":
    unittest.main()
