"""A whole event between a node and a controller that reach the node flag file
through two separate FUSE mounts of one folder, as two machines reach a shared
disk through two network clients, each with its own caches: two bindfs mounts,
two sshfs mounts through a private sshd on 127.0.0.1, and two smbnetfs mounts
of one share of a private smbd on 127.0.0.1, each mount with its own client
configuration.

Such a client keeps what it has read: a plain pread() through one mount of a file
kept open does not see a write made through the other. Measured with bindfs
1.14.7: after os.pwrite(b"2") through one mount, os.pread() of that byte on a
descriptor opened through the other (plain os.open, read once before the write)
still gave b"0" 2.5 s later, while a read with O_DIRECT gave b"2" at once, and so
did a fresh open. With kernel_cache even a fresh open keeps the old pages.

It also keeps the file's size: a read past the end that a mount last saw finds
nothing until that mount's attributes expire (FUSE's attr_timeout, 1 s by
default), unless the reader forces them to be fetched again. sshfs keeps its own
copy of them besides, for 20 s by default, which no forced fetch passes: with
sshfs's default options, a hold request that extends a new, empty flag file
reached the node after 20.2 to 20.5 s (attr_timeout=0 alone changes nothing),
against 2 to 5 ms with cache=no. The flag file's sshfs mounts have
cache=no,attr_timeout=0.

smbnetfs (0.6.3, over libsmbclient, SMB3 to Samba 4.17) keeps pages and sizes
as bindfs does with its defaults: a plain pread() through one mount of a file
kept open gave an old byte after the other mount's write, an O_DIRECT one the
new byte at once, and a read past the end that the mount last saw found
nothing for about 1 s.

Each event starts with the flag file missing (the node creates it through its
mount, empty, and the hold request extends it through the other), or as an
earlier event left it (both mounts have read and cached its records). The
hand-off, from the controller's hold request to its seeing the node's answer,
takes milliseconds on every kind of mount; it is measured from outside, held to
HAND_OFF_LIMIT and printed for each case.
"""

import os
import select
import subprocess
import sys
import time
import unittest

from cases import SLICE, MountsTestCase
from installation import eventsync_binary, read_bytes
from mounts import BINDFS, SMB_PORT, SMBNETFS, SSHFS, PrivateSmbd, PrivateSshd
from screens import CLEARED, WAITING, row_with
from terminal import TIMEOUT, Terminal, wait_for

HAND_OFF_LIMIT = 0.1  # seconds from the hold request to the controller's end
HAND_OFF_POLL = 0.001  # seconds between the test's looks at the flag file

# The kinds of mount: (name, program, options).
MOUNT_KINDS = [
    ("bindfs", BINDFS, []),
    # Pages kept across opens: only direct reads see the other mount's writes.
    ("bindfs kernel_cache", BINDFS, ["-o", "kernel_cache"]),
    # Attributes kept a minute: only a forced fetch sees the file grow.
    ("bindfs attr_timeout=60", BINDFS, ["-o", "attr_timeout=60"]),
    ("sshfs cache=no,attr_timeout=0", SSHFS, "cache=no,attr_timeout=0"),
    ("smbnetfs", SMBNETFS, None),
]

# The flag file at the start of an event: missing, or as an earlier event left it.
BEFORE = [None, b"00"]


class MountsTest(MountsTestCase):
    def through_each_kind(self, label, befores, event):
        """`event(before)` through a new pair of mounts of each kind, for each
        flag file `before` it starts with (None: missing)."""
        for name, program, options in MOUNT_KINDS:
            for before in befores:
                with self.subTest(mount=name, before=before):
                    kept = "missing" if before is None else "kept"
                    self.mount_pair(f"{name}{label} {kept}", program, options)
                    if before is not None:
                        with open(self.flag_file, "wb") as file:
                            file.write(before)
                    event(name, kept, before)

    def test_event_through_two_mounts(self):
        def event(name, kept, before):
            hand_off = self.run_event(before)
            print(f"  {name}, flag file {kept}: hand-off {hand_off * 1000:.1f} ms",
                  file=sys.stderr)
        self.through_each_kind("", BEFORE, event)

    def test_many_nodes_through_two_mounts(self):
        # The controller's one write of every request, and its one read of
        # every record a pass, through caches that keep pages and sizes.
        self.through_each_kind(" many", (None, b"X000Z"),
                               lambda name, kept, before: self.run_many_nodes_event(before))

    def run_many_nodes_event(self, before):
        nodes = [self.start(f"/NODE:{node}", "/NODES:4", installation=self.node_installation)
                 for node in (2, 3, 4)]
        for node in nodes:
            self.wait_until_node_waits(node)
        controller = self.start("/DOWN:4", "/NODES:4", "/LOG:event.log",
                                installation=self.controller_installation)
        self.assert_finished(controller.wait_for_exit())
        # Record 1 and the bytes past record 4 are left as they were.
        kept = (before or b"\0")[:1], (before or b"")[4:]
        self.assertEqual(read_bytes(self.flag_file), kept[0] + b"111" + kept[1])
        for node in nodes:
            self.assert_holding(node)
        release = self.start("/UP:4", "/NODES:4", "/LOG:event.log",
                             installation=self.controller_installation)
        self.assert_finished(release.wait_for_exit())
        self.assertEqual(read_bytes(self.flag_file), kept[0] + b"000" + kept[1])
        # Each with one write of the three records.
        log = read_bytes(os.path.join(self.controller_installation, "event.log")).decode()
        writes = [line.split(" ", 3)[3] for line in log.splitlines() if ": wrote " in line]
        self.assertEqual(writes, ['records 2 to 4: wrote "2"', 'records 2 to 4: wrote "0"'], log)
        for node in nodes:
            self.assert_finished(node.wait_for_exit(timeout=3 * SLICE))
        for terminal in (*nodes, controller, release):
            terminal.close()

    def run_event(self, before):
        node = self.start_node(installation=self.node_installation)
        self.assertEqual(read_bytes(self.flag_file), before or b"")  # created empty

        controller, hand_off = self.timed_hold_request()
        self.assertEqual(self.record(2), "1")  # the node saw the request, the controller its answer
        self.assertLess(hand_off, HAND_OFF_LIMIT,
                        f"the hand-off took {hand_off * 1000:.1f} ms")
        screen = controller.wait_for_exit()
        self.assert_finished(screen)
        self.assertEqual(screen.text(12), row_with(WAITING, 20), screen)
        self.assert_holding(node)

        release = self.start("/UP:2", installation=self.controller_installation)
        screen = release.wait_for_exit()
        self.assert_finished(screen)
        self.assertEqual(screen.text(12), row_with(CLEARED, 20), screen)
        self.assertEqual(self.record(2), "0")

        screen = node.wait_for_exit(timeout=3 * SLICE)  # the release seen through its mount
        self.assert_finished(screen)
        self.assertEqual(self.record(2), "0")
        for terminal in (node, controller, release):
            terminal.close()
        return hand_off

    def timed_hold_request(self):
        """Runs /DOWN:2 for the controller and returns its terminal and the seconds
        from its hold request to its end, which follows its reading the node's
        answer: an upper bound of the hand-off.

        The controller's shell waits for a line before it becomes the program, so
        that the test holds the process before the request can come. The request is
        dated by the last look that found record 2 neither "2" nor "1", the end by
        the first look that found the process gone: both err on the long side.
        """
        pid_file = os.path.join(self.root, "controller.pid")
        if os.path.exists(pid_file):
            os.remove(pid_file)
        controller = Terminal(["/bin/sh", "-c", 'echo $$ > "$0.new" && mv "$0.new" "$0" && '
                               'read line && exec "$@"', pid_file, eventsync_binary(), "/DOWN:2"],
                              cwd=self.controller_installation)
        self.addCleanup(controller.close)
        pid = int(wait_for(lambda: read_bytes(pid_file), "the controller's shell to start"))
        process = os.pidfd_open(pid)
        try:
            controller.send_key("Enter")
            before_request = ended = None
            deadline = time.monotonic() + TIMEOUT
            while ended is None:
                now = time.monotonic()
                if self.record(2) not in ("2", "1"):
                    before_request = now
                if select.select([process], [], [], 0)[0]:
                    ended = now
                elif now > deadline:
                    raise AssertionError(f"the controller did not end within {TIMEOUT}s; "
                                         f"record 2 reads {self.record(2)!r}; the screen "
                                         f"shows:\n{controller.screen()}")
                else:
                    time.sleep(HAND_OFF_POLL)
        finally:
            os.close(process)
        self.assertIsNotNone(before_request, "record 2 read the answer before the request")
        return controller, ended - before_request

    def test_private_sshd_admits_only_its_key_from_loopback(self):
        sshd = self.private_server(PrivateSshd)
        listening = self.listening_addresses(sshd.port, sshd.process.pid)
        self.assertEqual(listening, ["127.0.0.1"], listening)

        other_key = os.path.join(self.root, "other_key")
        sshd.keygen(other_key)
        cases = [
            ("its key, from 127.0.0.1", sshd.key, "127.0.0.1", True),
            ("another key", other_key, "127.0.0.1", False),
            ("its key, from 127.0.0.2", sshd.key, "127.0.0.2", False),
        ]
        for name, key, source, admitted in cases:
            with self.subTest(name):
                result = subprocess.run(
                    ["sftp", "-b", "-", *sshd.client_options(key), "-o", f"BindAddress={source}",
                     f"{sshd.user}@127.0.0.1"],
                    input=f"ls {self.root}\n", capture_output=True, text=True, timeout=TIMEOUT)
                self.assertEqual(result.returncode == 0, admitted,
                                 f"{result.stdout}{result.stderr}\n{sshd.read_log()}")
                if admitted:
                    self.assertIn("other_key", result.stdout)

    def test_private_smbd_admits_only_its_user_from_loopback(self):
        smbd = self.private_server(PrivateSmbd)
        listening = self.listening_addresses(SMB_PORT, smbd.process.pid)
        self.assertEqual(listening, ["127.0.0.1"], listening)

        with open(os.path.join(smbd.shared, "probe"), "w"):
            pass
        cases = [
            ("its user and password", smbd.client_options(), True),
            ("a wrong password", smbd.client_options(password="wrong"), False),
            ("another user with its password", smbd.client_options(user="nobody"), False),
            ("no password", smbd.client_options(password=""), False),
        ]
        for name, options, admitted in cases:
            with self.subTest(name):
                result = subprocess.run(
                    smbd.inside(["smbclient", *options, f"//127.0.0.1/{smbd.SHARE}", "-c", "ls"]),
                    capture_output=True, text=True, timeout=TIMEOUT, stdin=subprocess.DEVNULL)
                self.assertEqual(result.returncode == 0, admitted,
                                 f"{result.stdout}{result.stderr}\n{smbd.read_log()}")
                if admitted:
                    self.assertIn("probe", result.stdout)
        with self.subTest("from 127.0.0.2"):
            # smbclient cannot choose its address: a bare connection from another
            # address is answered with NetBIOS's refusal of the session
            # ("not listening on called name") before the client says anything.
            probe = ("import socket, sys\n"
                     "connection = socket.socket()\n"
                     f"connection.settimeout({TIMEOUT})\n"
                     "connection.bind(('127.0.0.2', 0))\n"
                     f"connection.connect(('127.0.0.1', {SMB_PORT}))\n"
                     "sys.stdout.write(connection.recv(5).hex())\n")
            result = subprocess.run(smbd.inside([sys.executable, "-c", probe]),
                                    capture_output=True, text=True, timeout=TIMEOUT)
            self.assertEqual(result.stdout, "8300000181", f"{result.stderr}{smbd.read_log()}")

    def test_two_private_smbds_on_one_port_do_not_meet(self):
        # Two test runs on one machine: each server in a namespace of its own,
        # each client reaching its own.
        servers = [PrivateSmbd(self, self.folder(f"smbd-{n}")).start() for n in (1, 2)]
        if not all(server.namespace for server in servers):
            self.skipTest("no network namespace here: the servers share the machine's loopback")
        self.assertNotEqual(*(os.readlink(f"/proc/{server.process.pid}/ns/net")
                              for server in servers))
        for n, server in enumerate(servers, 1):
            with open(os.path.join(server.shared, f"probe-{n}"), "w"):
                pass
        for n, server in enumerate(servers, 1):
            result = subprocess.run(
                server.inside(["smbclient", *server.client_options(),
                               f"//127.0.0.1/{server.SHARE}", "-c", "ls"]),
                capture_output=True, text=True, timeout=TIMEOUT, stdin=subprocess.DEVNULL)
            self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
            self.assertIn(f"probe-{n}", result.stdout)
            self.assertNotIn(f"probe-{3 - n}", result.stdout)

    @staticmethod
    def listening_addresses(port, pid):
        """The local IPv4 and IPv6 addresses on which a socket listens at `port`,
        in the network namespace of the process `pid`."""
        addresses = []
        for table in (f"/proc/{pid}/net/tcp", f"/proc/{pid}/net/tcp6"):
            try:
                with open(table) as file:
                    rows = file.read().splitlines()[1:]
            except FileNotFoundError:
                continue
            for row in rows:
                local, state = row.split()[1], row.split()[3]
                address, _, hex_port = local.partition(":")
                if state == "0A" and int(hex_port, 16) == port:  # LISTEN
                    if len(address) == 8:
                        addresses.append(".".join(str(int(address[i:i + 2], 16))
                                                  for i in (6, 4, 2, 0)))
                    else:
                        addresses.append(address)
        return addresses


if __name__ == "__main__":
    unittest.main()
