"""What stands in the flag file's place. The flag file's folder is shared, so
whoever can write there could put a link to another file, a device, a FIFO or a
folder where zelto.txt belongs: each is refused with error 75 by every mode, and
nothing is written or created through it. The folder itself may be a link: the
file in the folder it leads to is used. A drive letter in front of the folder
goes under the folder that its variable (EVENTSYNC_DRIVE_D) names.
"""

import os
import socket
import stat
import unittest

from cases import FaultTestCase, case_folder
from installation import (PAST, eventsync_binary, every_entry, flag_file, make_installation,
                          read_bytes, write_record)
from screens import CLEARED, WAITING, error_number, row_with
from terminal import Terminal, wait_for

def make_device(major, minor):
    def make(place, outside):
        if os.geteuid() != 0:
            raise unittest.SkipTest("needs root: making a device node")
        try:
            os.mknod(place, 0o666 | stat.S_IFCHR, os.makedev(major, minor))
        except PermissionError:
            raise unittest.SkipTest("this root may not make device nodes here")
    return make


def make_socket(place, outside):
    with socket.socket(socket.AF_UNIX) as listener:
        listener.bind(place)  # the name stays when the socket closes


# What is put at the flag file's name; `outside` is a folder beside the
# installation that holds secret.txt.
PLACES = [
    ("a link to a file outside",
     lambda place, outside: os.symlink(os.path.join(outside, "secret.txt"), place)),
    ("a dangling link", lambda place, outside: os.symlink(os.path.join(outside, "new.txt"), place)),
    ("a link to /dev/null", lambda place, outside: os.symlink("/dev/null", place)),
    ("a link to /dev/zero", lambda place, outside: os.symlink("/dev/zero", place)),
    ("the null device itself", make_device(1, 3)),
    # Opening it would fail as "no such device": it is refused before any open.
    ("a device without a driver", make_device(240, 7)),
    ("a socket", make_socket),
    ("a FIFO with no writer", lambda place, outside: os.mkfifo(place)),  # nobody opens it
    ("a folder", lambda place, outside: os.mkdir(place)),
]


class FlagFilePlaceTest(FaultTestCase):
    def test_what_is_no_regular_file_is_refused_and_left_alone(self):
        for place_name, make_place in PLACES:
            for option in ("/UP:2", "/DOWN:2", "/NODE:2"):
                with self.subTest(place=place_name, option=option):
                    case_root = case_folder(self.root)
                    installation = make_installation(case_root)
                    outside = os.path.join(case_root, "outside")
                    os.mkdir(outside)
                    secret = os.path.join(outside, "secret.txt")
                    with open(secret, "wb") as file:
                        file.write(b"secret")
                    os.utime(secret, ns=(PAST, PAST))
                    make_place(flag_file(installation), outside)
                    before = every_entry(case_root)

                    run = self.start(installation, option)
                    screen = self.assert_error_report(run, 75)
                    if option == "/NODE:2":
                        self.assert_node_screen_kept(screen)
                    else:
                        self.assertEqual(screen.text(10).strip(), "", screen)
                    self.end_report(run)
                    self.assertEqual(every_entry(case_root), before)
                    run.close()

    def test_the_folder_may_be_a_link(self):
        # NET leads to a folder elsewhere, as a link to a shared disk would. The
        # flag file is missing at first: the hold request creates it there.
        installation = make_installation(self.root)
        net = os.path.join(installation, "NET")
        real = os.path.join(self.root, "shared-disk")
        os.rmdir(net)
        os.mkdir(real)
        os.symlink(real, net)
        real_flag_file = os.path.join(real, "zelto.txt")

        controller = self.start(installation, "/DOWN:2")
        wait_for(lambda: read_bytes(real_flag_file) == b"\x002", "the hold request in the real file")
        controller.terminal.wait_for_text(WAITING)
        write_record(real_flag_file, 2, "1")  # the node's answer
        screen = controller.terminal.wait_for_exit()
        self.assertEqual(screen.exit_status, 0, screen)
        self.assertEqual(screen.text(12), row_with(WAITING, 20), screen)

        release = self.start(installation, "/UP:2")
        screen = release.terminal.wait_for_exit()
        self.assertEqual(screen.exit_status, 0, screen)
        self.assertEqual(screen.text(12), row_with(CLEARED, 20), screen)
        self.assertEqual(read_bytes(real_flag_file), b"\x000")
        self.assertEqual(os.readlink(net), real)
        self.assertEqual(os.listdir(real), ["zelto.txt"])


class DriveMappingTest(FaultTestCase):
    def test_a_drive_letter_goes_under_the_folder_that_its_variable_names(self):
        # PCBOARD.DAT names the folder on drive D:, in small letters. With
        # EVENTSYNC_DRIVE_D the drive is this test's folder, whose PCB/NET the
        # letter case lookup finds; without it the letter is dropped, and
        # /pcb/net is no folder here.
        installation = make_installation(self.root, ["SYSOP", "d:\\pcb\\net\\USERNET.DAT"])
        flag = flag_file(installation)
        for env, row12, record in [({"EVENTSYNC_DRIVE_D": self.root}, row_with(CLEARED, 20), b"10"),
                                   ({}, row_with(error_number(76), 32), b"11")]:
            with self.subTest(env=env):
                write_record(flag, 1, "1")
                write_record(flag, 2, "1")
                terminal = Terminal([eventsync_binary(), "/UP:2"], cwd=installation, env=env)
                self.addCleanup(terminal.close)
                screen = terminal.wait_until(lambda s: s.text(12).strip(), "the release or report")
                self.assertEqual(screen.text(12), row12, screen)
                terminal.send_text("x")
                self.assertEqual(terminal.wait_for_exit().exit_status, 0)
                self.assertEqual(read_bytes(flag), record)
                self.assertEqual(os.listdir(os.path.dirname(flag)), ["zelto.txt"])


if __name__ == "__main__":
    unittest.main()
