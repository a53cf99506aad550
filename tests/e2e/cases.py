"""The test cases' base classes, for the test modules to build on.

EventTestCase starts copies of the program in an installation of its own, each
in its own terminal, and brings a node or a controller into its wait; it reads
and waits for the flag file's records and checks a node's holding and a
program's normal end. WaitsTestCase brings the program, in a fresh installation
each time, into each of its four waits. FaultTestCase runs the program under a
shell (ShellRun) and checks a failure's report and the end that a key gives it.
FrameTestCase checks the error report of a configuration that fails.
MountsTestCase puts the flag file past two mounts of one folder.

Beside them: case_folder() gives each case of a table a folder of its own;
start_shell_run() starts a ShellRun, and run_printing() runs one to its end and
reads what it printed; read_only_net() keeps an installation's NET from being
written; assert_prompt() checks the prompt on row 24.
"""

import contextlib
import itertools
import os
import subprocess
import tempfile
import unittest

from installation import (ShellRun, eventsync_binary, flag_file, log_lines, log_seconds,
                          make_installation, pcboard_path, read_bytes, run_eventsync, write_record)
from mounts import (BINDFS, GLUSTERFS, SMBNETFS, Mounts, PrivateGluster, PrivateSmbd, PrivateSshd,
                    require_fuse)
from screens import (BLACK, BRIGHT_WHITE, CLOCK_COLUMN, CURRENT_TIME_LABEL, ERROR_NUMBER,
                     FORCE_EXIT, LIGHT_GREY, NODE_NUMBER_LABEL, NOT_FOUND, PROMPT,
                     START_TIME_LABEL, WAITING, clock_on, error_number, row_with)
from terminal import COLUMNS, ROWS, TIMEOUT, Terminal, wait_for

SLICE = 5.0  # seconds between a holding node's reads of its record
# Where the terminal's cursor is once a failure's report has ended: the start
# of the line after the prompt on row 24, where the next output begins.
AFTER_THE_PROMPT = (25, 1)


def run_check(installation, *args, env=None):
    """/CHECK with `args` in `installation`, input and output redirected: its exit
    status and the lines it printed."""
    result = subprocess.run([eventsync_binary(), "/CHECK", *args], cwd=installation,
                            stdin=subprocess.DEVNULL, capture_output=True, timeout=TIMEOUT,
                            env={**os.environ, **(env or {})})
    assert result.stderr == b"", result.stderr
    return result.returncode, result.stdout.decode()


def case_folder(root):
    """A new, empty folder in `root` for one case: case1, case2, ..., the first
    name not taken."""
    for number in itertools.count(1):
        path = os.path.join(root, f"case{number}")
        try:
            os.mkdir(path)
            return path
        except FileExistsError:
            pass


def start_shell_run(case, cwd, *args, output_log=None):
    """Starts the program with `args` in `cwd` under a shell (ShellRun), what the
    pane receives copied into the file `output_log` where given; closed at the
    end of `case`."""
    run = ShellRun(cwd, *args)
    case.addCleanup(run.close)
    if output_log:
        run.terminal.log_output(output_log)
    run.start()
    return run


def pane_output(log, done, what="the pane's output"):
    """Waits until the bytes that the pane's copy `log` holds are `done` (a test
    of them); returns them."""
    def output():
        received = read_bytes(log) or b""
        return received if done(received) else None

    return wait_for(output, what)


def run_printing(case, cwd, *args, done, what="the pane's output"):
    """Runs the program with `args` in `cwd` under a shell to its end, which must
    be exit code 0 with the terminal's modes as before; waits until what the pane
    received is `done` (a test of the bytes). Its last screen and those bytes."""
    folder = tempfile.TemporaryDirectory()  # elsewhere: the run's folder stays as it is
    case.addCleanup(folder.cleanup)
    log = os.path.join(folder.name, "pane-output")
    run = start_shell_run(case, cwd, *args, output_log=log)
    screen = run.terminal.wait_for_exit()
    case.assertEqual(screen.exit_status, 0, screen)
    before, after = run.stty()
    case.assertEqual(after, before)
    output = pane_output(log, done, what)
    run.close()
    return screen, output


def read_only_net(case, installation):
    """Keeps this user from writing the NET folder of `installation`: for root,
    whose writes no file mode stops, a read-only mount over it (its files moved
    into a writable folder beside the installation, which the mount shows); for
    anybody else its flag file's mode, where the file exists. The writable folder
    that NET shows, and the error code that a write through NET meets."""
    net = os.path.join(installation, "NET")
    if os.geteuid() != 0:
        if os.path.exists(flag_file(installation)):
            os.chmod(flag_file(installation), 0o444)
        return net, 75
    writable = os.path.join(os.path.dirname(installation), "NET-writable")
    os.mkdir(writable)
    for name in os.listdir(net):
        os.rename(os.path.join(net, name), os.path.join(writable, name))
    Mounts(case).read_only_bind(writable, net)
    return writable, 70


def assert_prompt(case, screen, text=PROMPT, column=30):
    """Row 24 holds `text` from `column` on, blinking bright white on black: a
    failure report's prompt by default."""
    case.assertEqual(screen.text(24), row_with(text, column), screen)
    case.assertEqual(screen.colours(24, column, len(text)), {(BRIGHT_WHITE, BLACK, True)}, screen)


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
        node.wait_until(lambda s: s.text(12) == row_with(CURRENT_TIME_LABEL, 25)
                        and s.find(FORCE_EXIT), "the node to wait for its request")
        # The screen is drawn before the flag file is opened: wait for that too.
        wait_for(lambda: read_bytes(self.flag_file) is not None, "the node to open its flag file")

    def start_controller(self):
        """Starts /DOWN:2 and waits until it waits for the node's answer."""
        controller = self.start("/DOWN:2")
        self.wait_until_controller_waits(controller)
        return controller

    def wait_until_controller_waits(self, controller):
        """Waits until a controller for node 2 waits for the node's answer."""
        controller.wait_until(lambda s: s.text(12) == row_with(WAITING, 20)
                              and s.text(24) == row_with(FORCE_EXIT, 26), "the controller to wait")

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
        self.assertEqual(screen.text(12),
                         row_with(CURRENT_TIME_LABEL + clock_on(screen, 12), 25), screen)
        self.assertEqual(screen.colours(12, CLOCK_COLUMN, 8), {(LIGHT_GREY, BLACK, False)}, screen)
        self.assertFalse(screen.cursor_visible, screen)
        self.assertIsNone(screen.exit_status, screen)
        return screen

    def assert_finished(self, screen):
        """A program that has ended through its normal end."""
        self.assertEqual(screen.exit_status, 0, screen)
        self.assertEqual((screen.cursor_row, screen.cursor_column), (22, 1), screen)
        self.assertTrue(screen.cursor_visible, screen)

    def assert_ended_at_limit(self, log, limit):
        """The last line of the log `log` came at the time limit `limit`, by the
        program's own clock: the limit counts from its start, a moment before its
        first line."""
        took = log_seconds(log)
        self.assertGreater(took, limit - 0.2, log_lines(log))
        self.assertLess(took, limit + 0.5, log_lines(log))


class WaitsTestCase(EventTestCase):
    def setUp(self):
        # No installation yet: each wait is entered in one of its own.
        root = tempfile.TemporaryDirectory()
        self.addCleanup(root.cleanup)
        self.root = root.name

    def new_installation(self):
        """A fresh installation, and beside it a folder without PCBOARD.DAT."""
        run = case_folder(self.root)
        self.installation = make_installation(run)
        self.flag_file = flag_file(self.installation)
        self.empty = os.path.join(run, "empty")
        os.mkdir(self.empty)

    @contextlib.contextmanager
    def waiting(self, enter):
        """The program in a fresh installation, in the wait that `enter` brings it
        into: its terminal and process id. It ends with the block."""
        self.new_installation()
        terminal, pid = enter()
        try:
            yield terminal, pid
        finally:
            terminal.close()

    # The four waits. Each starts the program, brings it into the wait and returns
    # its terminal and process id.

    def node_waiting(self):
        """/NODE:2 with no request in record 2."""
        terminal = self.start_node()
        return terminal, terminal.program_pid()

    def controller_waiting(self):
        """/DOWN:2 with no node to answer."""
        terminal = self.start_controller()
        return terminal, terminal.program_pid()

    def node_holding(self):
        """/NODE:2 that has acknowledged its request and shows the time."""
        terminal, _ = self.node_waiting()
        write_record(self.flag_file, 2, "2")
        self.wait_for_record(2, "1")
        terminal.wait_until(lambda s: clock_on(s, 12), "the node's current time")
        return terminal, terminal.program_pid()

    def error_report(self):
        """The report of a missing PCBOARD.DAT, waiting for a key."""
        terminal = self.start(installation=self.empty)
        terminal.wait_until(lambda s: s.text(24) == row_with(PROMPT, 30), "the report's prompt")
        return terminal, terminal.program_pid()

    def ends_at_a_key(self, terminal):
        """Nothing more is needed: the key already sent ends the wait."""

    def ends_after_the_request(self, terminal):
        """A node's key is kept until it has acknowledged its request; then it ends
        the holding at once."""
        write_record(self.flag_file, 2, "2")


class FaultTestCase(unittest.TestCase):
    def setUp(self):
        root = tempfile.TemporaryDirectory()
        self.addCleanup(root.cleanup)
        self.root = os.path.realpath(root.name)

    def start(self, installation, *args, output_log=None):
        """Starts the program in `installation` under a shell; closed at the test's end."""
        return start_shell_run(self, installation, *args, output_log=output_log)

    def assert_error_report(self, run, code):
        """Waits for the report of error `code` and checks it, the program still waiting."""
        text = error_number(code)
        screen = run.terminal.wait_for_text(PROMPT)
        self.assertEqual(screen.text(12), row_with(text, 32), screen)
        self.assertEqual(screen.colours(12, 32, len(text)), {(LIGHT_GREY, BLACK, False)}, screen)
        assert_prompt(self, screen)
        self.assertIsNone(screen.exit_status, screen)
        return screen

    def end_with_key(self, run):
        """Presses a key; the program ends with exit code 0 and the terminal handed back."""
        run.terminal.send_text("x")
        screen = run.terminal.wait_for_exit()
        self.assertEqual(screen.exit_status, 0, screen)
        self.assertTrue(screen.cursor_visible, screen)
        before, after = run.stty()
        self.assertEqual(after, before)
        return screen

    def end_report(self, run):
        """Ends the prompt of a failure report; the cursor goes from the prompt on
        row 24 to the start of the next line."""
        screen = self.end_with_key(run)
        self.assertEqual((screen.cursor_row, screen.cursor_column), AFTER_THE_PROMPT, screen)
        self.assertIsNotNone(screen.find(ERROR_NUMBER), screen)

    def assert_node_screen_kept(self, screen):
        """Rows 10 and 11 of the node screen stand as they were drawn."""
        self.assertEqual(screen.text(10), row_with(NODE_NUMBER_LABEL + " 2 ", 25), screen)
        self.assertTrue(screen.text(11).startswith(" " * 24 + START_TIME_LABEL), screen)
        self.assertIsNotNone(clock_on(screen, 11), screen)


class FrameTestCase(unittest.TestCase):
    def setUp(self):
        root = tempfile.TemporaryDirectory()
        self.addCleanup(root.cleanup)
        self.root = os.path.realpath(root.name)

    def start(self, cwd, *args):
        """Starts the program in `cwd`; its terminal is closed when the test ends."""
        terminal = Terminal([eventsync_binary(), *args], cwd=cwd)
        self.addCleanup(terminal.close)
        return terminal

    def assert_error_report(self, terminal, report):
        """Waits for the trap's prompt; checks row 12's report, row 24 and that it waits."""
        screen = terminal.wait_for_text(PROMPT)
        column = 28 if report == NOT_FOUND else 32
        self.assertEqual(screen.text(12), row_with(report, column), screen)
        self.assertEqual(screen.colours(12, column, len(report)), {(LIGHT_GREY, BLACK, False)},
                         screen)
        # The blanks around a message keep the colours of the one before: only
        # their black background shows.
        for row in (12, 24):
            self.assertEqual({bg for _, bg, _ in screen.colours(row, 1, COLUMNS)}, {BLACK},
                             f"row {row}\n{screen}")
        assert_prompt(self, screen)
        self.assertEqual(screen.text(25), " " * COLUMNS, screen)
        self.assertFalse(screen.cursor_visible, screen)
        self.assertIsNone(screen.exit_status, screen)
        return screen

    def assert_ended_by_key(self, terminal, key=b"x"):
        """Presses `key` at the prompt: the program ends with 0, the report still in view."""
        before = terminal.screen()
        terminal.send_bytes(key)
        screen = terminal.wait_for_exit()
        self.assertEqual(screen.exit_status, 0, screen)
        for row in range(1, ROWS):
            self.assertEqual(screen.text(row), before.text(row), f"row {row}\n{screen}")
        self.assertEqual((screen.cursor_row, screen.cursor_column), AFTER_THE_PROMPT, screen)
        self.assertTrue(screen.cursor_visible, screen)
        return screen


class MountsTestCase(EventTestCase):
    """Events whose flag file lies past mounts: two mounts of one folder, by
    bindfs, sshfs through a private sshd, smbnetfs of a private smbd's share or
    GlusterFS's client of a private volume; a case that cannot mount here is
    skipped with the reason."""

    def setUp(self):
        require_fuse()
        root = tempfile.TemporaryDirectory(prefix="e2e-mounts-")
        self.addCleanup(root.cleanup)
        self.root = os.path.realpath(root.name)
        # Each mount is unmounted by a cleanup of its own: after the closing of
        # the terminals started later, before the removal of the folders above.
        self.mounts = Mounts(self)
        self.servers = {}  # the servers started, by class
        self.refused = {}  # why a server cannot run here, by class, once that is known

    def folder(self, *names):
        path = os.path.join(self.root, *names)
        os.makedirs(path)
        return path

    def mount_pair(self, name, program, options):
        """Two mounts of one new folder; sets the folder (real), where each mount
        shows it (seen), the flag file (as seen past both mounts) and the
        node's and the controller's installations, whose PCBOARD.DAT names the
        NET folder of the first and of the second mount."""
        place = name.replace(" ", "_").replace(",", "_").replace("=", "_")
        real, seen = self.mount_twice(program, options, place)
        self.real, self.seen = real, seen
        os.makedirs(os.path.join(real, "NET"), exist_ok=True)  # a volume's is made through a mount
        self.flag_file = os.path.join(real, "NET", "zelto.txt")
        self.node_installation, self.controller_installation = [
            make_installation(self.folder(place, role), [
                "*** PCBoard data file ***",
                "SYSOP",
                pcboard_path(os.path.join(folder, "NET", "USERNET.DAT")),
            ]) for role, folder in (("node", seen[0]), ("controller", seen[1]))
        ]

    def mount_twice(self, program, options, place):
        """Mounts a new folder twice with `program` and its `options` (for
        GlusterFS, its volume's), on points in the folder `place`; returns the
        folder and where each mount shows it. A GlusterFS volume's folder, with
        its NET, is made through the first mount; the one returned is where
        its brick holds it, to be read only."""
        points = [os.path.join(self.root, place, side) for side in ("a", "b")]
        if program == GLUSTERFS:
            gluster = self.private_gluster(options)
            for point in points:
                self.mounts.glusterfs(gluster, point)
            os.makedirs(os.path.join(points[0], place, "NET"))
            return gluster.on_brick(place), [os.path.join(point, place) for point in points]
        if program == SMBNETFS:
            smbd = self.private_server(PrivateSmbd)
            real = os.path.join(smbd.shared, place)
            os.makedirs(real)
            for point in points:
                self.mounts.smbnetfs(smbd, point, options)
            return real, [os.path.join(smbd.path_on(point), place) for point in points]
        real = self.folder(place, "real")
        for point in points:
            if program == BINDFS:
                self.mounts.bindfs(real, point, options)
            else:
                self.mounts.sshfs(self.private_server(PrivateSshd), real, point, options)
        return real, points

    def private_server(self, server):
        """The one server of the class `server` (PrivateSshd, PrivateSmbd) of the
        test, started when first needed; skips the case (again for every later
        case) where it cannot run."""
        if server in self.refused:
            self.skipTest(self.refused[server])
        if server not in self.servers:
            try:
                self.servers[server] = server(self, self.folder(server.__name__)).start()
            except unittest.SkipTest as skip:
                self.refused[server] = str(skip)
                raise
        return self.servers[server]

    def private_gluster(self, options):
        """The test's GlusterFS volume with the volume `options` (see
        PrivateGluster), one for each set of them, made when first needed;
        skips the case (again for every later case) where none can be made."""
        if PrivateGluster in self.refused:
            self.skipTest(self.refused[PrivateGluster])
        volumes = self.servers.setdefault(PrivateGluster, {})
        if options not in volumes:
            try:
                volumes[options] = PrivateGluster(
                    self, self.folder(f"PrivateGluster-{len(volumes) + 1}"), options).start()
            except unittest.SkipTest as skip:
                self.refused[PrivateGluster] = str(skip)
                raise
        return volumes[options]
