"""What the benchmark drivers share: a throw-away installation, the program in a
pseudo-terminal, the node flag file, and summaries of timings.

The installation, the mounts, the /proc readers and the screens' texts are
the end-to-end tests' own (tests/e2e: installation.py, mounts.py, processes.py,
screens.py). An Installation is a PCBoard installation in a temporary directory
with its node flag file open in the driver; the flag file is in its NET/, or in
a folder reached through two mounts of one folder: TwoMounts, two bindfs
mounts, or SambaMounts, two smbnetfs mounts of a private Samba server's share.
A Run is one process started in a fresh pseudo-terminal of 25x80 with that
directory as its current directory; the driver reads the master itself, so that
nothing it does while timing competes with a reader thread. CpuUse reads what a
process has spent; Inotify watches a file for the driver.
"""

from __future__ import annotations

import argparse
import atexit
import contextlib
import ctypes
import errno
import fcntl
import json
import os
import pty
import select
import shutil
import statistics
import subprocess
import struct
import sys
import tempfile
import termios
import time

# The end-to-end tests' helpers, for the drivers too once they have imported this.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                                "tests", "e2e"))

from installation import make_installation  # noqa: E402
from mounts import CannotMount, Mounts, PrivateSmbd  # noqa: E402
from processes import holds_open, process_io, process_tree, processor_ticks  # noqa: E402
from screens import CURRENT_TIME_LABEL  # noqa: E402
from terminal import COLUMNS, ROWS  # noqa: E402

FLAG_CLEARED = b"0"
FLAG_ACKNOWLEDGED = b"1"
FLAG_HOLD = b"2"
NODE2_OFFSET = 1  # record 2 is the byte at offset 1
TIMEOUT = 10.0  # seconds for any wait that is not itself measured


def default_program() -> str:
    """build-bench/eventsync, else build/eventsync, next to this directory."""
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    for build in ("build-bench", "build"):
        candidate = os.path.join(root, build, "eventsync")
        if os.access(candidate, os.X_OK):
            return candidate
    raise SystemExit("no eventsync binary: build it first (bench/run.sh does)")


def parser(doc: str) -> argparse.ArgumentParser:
    """A driver's arguments: described by the first line of its `doc`, with
    --program and --json; parse them with parse_args()."""
    arguments = argparse.ArgumentParser(description=doc.splitlines()[0])
    arguments.add_argument("--program", default=None, help="the eventsync binary")
    arguments.add_argument("--json", default=None, help="also write the figures here")
    return arguments


def parse_args(arguments: argparse.ArgumentParser) -> argparse.Namespace:
    """The driver's arguments, `program` made the absolute path of the binary."""
    args = arguments.parse_args()
    args.program = os.path.abspath(args.program or default_program())
    return args


def flag_echo(program: str, without: str) -> str | None:
    """The bare partner built beside `program`; None where it was not built, after
    saying which figures are `without` it."""
    echo = os.path.join(os.path.dirname(program), "bench", "flag_echo")
    if os.access(echo, os.X_OK):
        return echo
    print(f"({echo} not built: no {without})")
    return None


class Installation:
    """A PCBoard installation (make_installation()) in a temporary directory, with
    its node flag file open in the driver. The flag file is in the installation's
    NET/, or, given `mounts`, in a folder of its own reached through the first
    mount: the driver then writes through the second mount, as the other machine,
    and reads the folder itself (`real_flag_path`), so that its reads never load
    the mounts. `dir` is the installation, the program's current directory;
    `controller_dir` an installation whose flag file is the same one reached
    through the second mount, for a controller run as the other machine (on a
    local disk, `dir` itself)."""

    def __init__(self, mounts: "TwoMounts | SambaMounts | None" = None):
        self.root = tempfile.mkdtemp(prefix="eventsync-bench-")
        self.shared = None
        if mounts:
            name = os.path.basename(self.root)
            self.shared = os.path.join(mounts.real, name)
            os.mkdir(self.shared)
            net, write_net = os.path.join(mounts.node, name), os.path.join(mounts.controller, name)
            self.dir = make_installation(self.root, net=net)
            controller_root = os.path.join(self.root, "controller")
            os.mkdir(controller_root)
            self.controller_dir = make_installation(controller_root, net=write_net)
        else:
            self.dir = self.controller_dir = make_installation(self.root)
            net = write_net = os.path.join(self.dir, "NET")
        self.flag_path = os.path.realpath(os.path.join(net, "zelto.txt"))
        self.flag_fd = os.open(os.path.join(write_net, "zelto.txt"), os.O_RDWR | os.O_CREAT, 0o666)
        self.real_flag_path = self.flag_path
        self.read_fd = self.flag_fd
        if self.shared:
            self.real_flag_path = os.path.join(self.shared, "zelto.txt")
            self.read_fd = os.open(self.real_flag_path, os.O_RDONLY)
        self.set_record(FLAG_CLEARED)

    def set_record(self, value: bytes) -> None:
        os.pwrite(self.flag_fd, value, NODE2_OFFSET)

    def record(self) -> bytes:
        return os.pread(self.read_fd, 1, NODE2_OFFSET)

    def wait_record(self, value: bytes, timeout: float = TIMEOUT) -> None:
        deadline = time.monotonic() + timeout
        while self.record() != value:
            if time.monotonic() > deadline:
                raise TimeoutError(f"record 2 never read {value!r}")
            time.sleep(0.0002)

    def close(self) -> None:
        if self.read_fd != self.flag_fd:
            os.close(self.read_fd)
        os.close(self.flag_fd)
        shutil.rmtree(self.root, ignore_errors=True)
        if self.shared:
            shutil.rmtree(self.shared, ignore_errors=True)

    def __enter__(self) -> "Installation":
        return self

    def __exit__(self, *exc) -> None:
        self.close()


@contextlib.contextmanager
def mounts_if_possible(without: str, needed: bool = True, kind: type | None = None):
    """Two mounts of the `kind` given (TwoMounts by default, or SambaMounts) for the
    block, unmounted at its end; None where they are not `needed`, or cannot be
    made: then after saying which figures are `without` them and why."""
    if not needed:
        yield None
        return
    try:
        mounts = (kind or TwoMounts)()
    except CannotMount as error:
        print(f"(no {without}: {error})")
        yield None
        return
    with mounts:
        yield mounts


class TwoMounts:
    """Two FUSE mounts (bindfs) of one folder, as two machines reach a shared disk
    through two network clients, each with its own cache: `node` for the program,
    `controller` for the driver, `real` the folder itself. The bindfs daemons are
    children of the driver, so that their processor time can be read (`daemons`:
    the node's mount first). Where they cannot be made, CannotMount says why."""

    def __init__(self):
        self.root = tempfile.mkdtemp(prefix="eventsync-mounts-")
        self.real = os.path.join(self.root, "real")
        self.node = os.path.join(self.root, "m1")
        self.controller = os.path.join(self.root, "m2")
        os.mkdir(self.real)
        self._mounts = Mounts()
        try:
            self.daemons: list[subprocess.Popen] = [
                self._mounts.bindfs(self.real, point) for point in (self.node, self.controller)]
        except BaseException:
            self.close()
            raise

    def close(self) -> None:
        self._mounts.close()
        shutil.rmtree(self.root, ignore_errors=True)

    def servers(self) -> dict[str, list[int]]:
        """The processes that serve the mounts, by name: each bindfs daemon."""
        return {"bindfs, nodes' mount": [self.daemons[0].pid],
                "bindfs, controller's mount": [self.daemons[1].pid]}

    def requests(self) -> int:
        """The requests that the daemons have answered so far: each answer is one
        write to /dev/fuse (syscw of /proc/<pid>/io; a write passed on to the
        folder counts once more)."""
        return sum(process_io(daemon.pid)["syscw"] for daemon in self.daemons)

    def __enter__(self) -> "TwoMounts":
        return self

    def __exit__(self, *exc) -> None:
        self.close()


# The private Samba server's port: not the tests' 445, so that the benchmarks
# and the tests can run on one machine at the same time.
SMB_PORT = 4455


class _Cleanups(contextlib.ExitStack):
    """What a unittest case gives PrivateSmbd and Mounts: cleanups run in the
    reverse order of their registering, here at close()."""

    def addCleanup(self, function, *args) -> None:  # noqa: N802 (unittest's name)
        self.callback(function, *args)


class SambaMounts:
    """Two smbnetfs mounts of the share of a private Samba server (the tests'
    PrivateSmbd, on SMB_PORT of 127.0.0.1), as two machines reach a file server:
    `node`, `controller` and `real` (the shared folder itself) as in TwoMounts,
    `daemons` the two smbnetfs daemons, children of the driver, and `smbd` the
    server, whose connections are its child processes. The server counts the
    requests it answers (smbcontrol profile count), for requests(). Where the
    mounts cannot be made, CannotMount says why."""

    def __init__(self):
        self.root = tempfile.mkdtemp(prefix="eventsync-samba-")
        self._cleanups = _Cleanups()
        try:
            server = os.path.join(self.root, "server")
            os.mkdir(server)
            self.smbd = PrivateSmbd(self._cleanups, server, port=SMB_PORT).start()
            mounts = Mounts(self._cleanups)
            points = [os.path.join(self.root, side) for side in ("m1", "m2")]
            self.daemons: list[subprocess.Popen] = [mounts.smbnetfs(self.smbd, point)
                                                    for point in points]
            self.node, self.controller = (self.smbd.path_on(point) for point in points)
            self.real = self.smbd.shared
            os.listdir(self.node)  # each mount's connection made now, not in a timed span
            os.listdir(self.controller)
            for process in process_tree(self.smbd.process.pid):
                subprocess.run(["smbcontrol", "-s", self.smbd.config, str(process.pid),
                                "profile", "count"], capture_output=True, timeout=TIMEOUT)
        except BaseException:
            self.close()
            raise

    def close(self) -> None:
        self._cleanups.close()
        shutil.rmtree(self.root, ignore_errors=True)

    def servers(self) -> dict[str, list[int]]:
        """The processes that serve the mounts, by name: each smbnetfs daemon, and
        smbd with the processes of its connections."""
        return {"smbnetfs, nodes' mount": [self.daemons[0].pid],
                "smbnetfs, controller's mount": [self.daemons[1].pid],
                "smbd": [process.pid for process in process_tree(self.smbd.process.pid)]}

    def requests(self) -> int:
        """The SMB requests that smbd has answered so far (smbstatus --profile's
        request_count). A server process publishes its counts up to a second
        after it has answered."""
        profile = subprocess.run(["smbstatus", "-s", self.smbd.config, "--profile"],
                                 capture_output=True, text=True, timeout=TIMEOUT).stdout
        for line in profile.splitlines():
            name, _, value = line.partition(":")
            if name.strip() == "request_count":
                return int(value)
        raise RuntimeError("smbstatus --profile gave no request_count")

    def __enter__(self) -> "SambaMounts":
        return self

    def __exit__(self, *exc) -> None:
        self.close()


class CpuUse:
    """What a process has used of the processor so far: utime + stime from
    /proc/<pid>/stat (every thread, in clock ticks), its run time in nanoseconds
    from /proc/<pid>/schedstat (the main thread) and its context switches, that is
    its wake-ups."""

    TICK = os.sysconf("SC_CLK_TCK")

    def __init__(self, pid: int):
        self.when = time.monotonic()
        self.ticks = processor_ticks(pid)
        try:
            with open(f"/proc/{pid}/schedstat") as schedstat:
                self.run_ns = int(schedstat.read().split()[0])
        except OSError:
            self.run_ns = None
        self.switches = 0
        with open(f"/proc/{pid}/status") as status:
            for line in status:
                if line.startswith(("voluntary_ctxt_switches:", "nonvoluntary_ctxt_switches:")):
                    self.switches += int(line.split()[-1])

    def since(self, earlier: "CpuUse") -> dict[str, float]:
        """The share of one processor between `earlier` and this, from the ticks
        and from the run time, and the wake-ups per second."""
        seconds = self.when - earlier.when
        figures = {
            "seconds": seconds,
            "share": (self.ticks - earlier.ticks) / self.TICK / seconds,
            "wakeups_per_second": (self.switches - earlier.switches) / seconds,
        }
        if self.run_ns is not None and earlier.run_ns is not None:
            figures["run_share"] = (self.run_ns - earlier.run_ns) / 1e9 / seconds
        return figures


class Inotify:
    """inotify on the file at `path` for the events of `mask` (IN_MODIFY...): `fd`,
    non-blocking, becomes readable at each; drain() reads what it holds."""

    IN_MODIFY, IN_CLOSE_WRITE, IN_CLOSE_NOWRITE = 0x2, 0x8, 0x10
    IN_NONBLOCK = 0o4000
    libc = ctypes.CDLL(None, use_errno=True)

    def __init__(self, path: str, mask: int):
        self.fd = self.libc.inotify_init1(self.IN_NONBLOCK)
        if self.fd < 0:
            raise OSError(ctypes.get_errno(), f"inotify for {path}")
        if self.libc.inotify_add_watch(self.fd, path.encode(), mask) < 0:
            error = ctypes.get_errno()
            os.close(self.fd)
            raise OSError(error, f"inotify on {path}")

    def drain(self) -> None:
        try:
            while os.read(self.fd, 4096):
                pass
        except BlockingIOError:
            pass

    def close(self) -> None:
        os.close(self.fd)

    def __enter__(self) -> "Inotify":
        return self

    def __exit__(self, *exc) -> None:
        self.close()


class ScreenModel:
    """The characters an ANSI terminal of 25x80 with autowrap off shows for the
    program's output: cursor positioning, clearing and glyphs; colours and
    cursor visibility are ignored."""

    def __init__(self):
        self.cells = [[" "] * COLUMNS for _ in range(ROWS)]
        self.row = self.column = 1
        self.pending = b""

    def feed(self, data: bytes) -> None:
        data = self.pending + data
        self.pending = b""
        i = 0
        while i < len(data):
            byte = data[i]
            if byte == 0x1B:
                end = i + 1
                if end >= len(data):
                    break
                if data[end] != ord("["):
                    i = end + 1
                    continue
                end += 1
                while end < len(data) and not 0x40 <= data[end] <= 0x7E:
                    end += 1
                if end >= len(data):
                    break
                self._control(data[i + 2:end].decode(), chr(data[end]))
                i = end + 1
            elif byte < 0x20:
                i += 1
            else:
                length = 1 if byte < 0x80 else 2 if byte < 0xE0 else 3 if byte < 0xF0 else 4
                if i + length > len(data):
                    break
                self.cells[self.row - 1][self.column - 1] = data[i:i + length].decode(
                    errors="replace")
                self.column = min(self.column + 1, COLUMNS)
                i += length
        self.pending = data[i:]

    def _control(self, params: str, final: str) -> None:
        if final == "H":
            parts = [int(p) if p else 1 for p in params.split(";")] if params else [1, 1]
            self.row = min(max(parts[0], 1), ROWS)
            self.column = min(max(parts[1] if len(parts) > 1 else 1, 1), COLUMNS)
        elif final == "J" and params == "2":
            self.cells = [[" "] * COLUMNS for _ in range(ROWS)]

    def text(self, row: int) -> str:
        return "".join(self.cells[row - 1])

    def contains(self, text: str) -> bool:
        return any(text in self.text(row) for row in range(1, ROWS + 1))


_live_runs: set["Run"] = set()


@atexit.register
def _kill_live_runs() -> None:
    """A driver that failed half-way leaves no spinning program behind."""
    for run in list(_live_runs):
        run.kill()


class Run:
    """`argv` running in a new pseudo-terminal, in `cwd`, as its session leader;
    on the processors `cpus`, or on the driver's."""

    def __init__(self, argv: list[str], cwd: str, env: dict[str, str] | None = None,
                 cpus: set[int] | None = None):
        clock_pipe = os.pipe()
        pid, master = pty.fork()
        if pid == 0:
            try:
                os.chdir(cwd)
                if cpus:
                    os.sched_setaffinity(0, cpus)
                # Sized before the program starts, so that it never sees a resize.
                fcntl.ioctl(0, termios.TIOCSWINSZ, struct.pack("HHHH", ROWS, COLUMNS, 0, 0))
                os.write(clock_pipe[1], struct.pack("q", time.perf_counter_ns()))
                os.execvpe(argv[0], argv, env if env is not None else os.environ)
            finally:
                os._exit(127)
        os.close(clock_pipe[1])
        # The monotonic clock as the child stood at exec, for start-up times.
        self.exec_ns = struct.unpack("q", os.read(clock_pipe[0], 8))[0]
        os.close(clock_pipe[0])
        self.pid = pid
        self.master = master
        _live_runs.add(self)
        os.set_blocking(master, False)
        self.output = bytearray()
        self.screen = ScreenModel()
        self.closed = False  # the slave side has gone: every byte has been read
        self.status: int | None = None
        self.rusage = None

    def read_available(self) -> int:
        """Appends what the master holds now to `output`; returns the byte count."""
        total = 0
        while not self.closed:
            try:
                chunk = os.read(self.master, 65536)
            except BlockingIOError:
                break
            except OSError as error:
                if error.errno != errno.EIO:
                    raise
                chunk = b""
            if not chunk:
                self.closed = True
                break
            self.output += chunk
            self.screen.feed(chunk)
            total += len(chunk)
        return total

    def wait_screen(self, text: str, timeout: float = TIMEOUT) -> None:
        """Reads until `text` stands on the screen."""
        deadline = time.monotonic() + timeout
        while not self.screen.contains(text):
            left = deadline - time.monotonic()
            if left <= 0 or self.closed:
                raise TimeoutError(f"{text!r} never appeared; got {bytes(self.output[-300:])!r}")
            select.select([self.master], [], [], min(left, 0.05))
            self.read_available()

    def family(self) -> list[int]:
        """The process and its descendants, each after its parent (GNU time's
        child, for one)."""
        return [process.pid for process in process_tree(self.pid)]

    def has_open(self, path: str) -> bool:
        """True when the process or one of its descendants holds a descriptor of `path`."""
        return any(holds_open(pid, path) for pid in self.family())

    def wait_open(self, path: str, timeout: float = TIMEOUT) -> None:
        deadline = time.monotonic() + timeout
        while not self.has_open(path):
            if time.monotonic() > deadline:
                raise TimeoutError(f"{path} never opened")
            self.read_available()
            time.sleep(0.0002)

    def type(self, data: bytes) -> None:
        os.write(self.master, data)

    def poll_exit(self) -> bool:
        """Reaps the process if it has ended, without waiting."""
        if self.status is None:
            pid, status, rusage = os.wait4(self.pid, os.WNOHANG)
            if pid == 0:
                return False
            self.status, self.rusage = status, rusage
        return True

    def finish(self, timeout: float | None = TIMEOUT) -> int:
        """Reads the master to its end and reaps the process; its exit code. The
        process is killed when it has not ended after `timeout` seconds."""
        deadline = None if timeout is None else time.monotonic() + timeout
        while not (self.poll_exit() and self.closed):
            if deadline is not None and time.monotonic() > deadline:
                self.kill()
                raise TimeoutError(f"pid {self.pid} did not end")
            select.select([self.master], [], [], 0.01)
            self.read_available()
        os.close(self.master)
        _live_runs.discard(self)
        return os.waitstatus_to_exitcode(self.status)

    def kill(self) -> None:
        """Ends the process and its descendants at once (SIGKILL) and reaps it."""
        for process in reversed(process_tree(self.pid)):
            process.kill()
        if self.status is None:
            try:
                os.waitpid(self.pid, 0)
            except ChildProcessError:
                pass
        _live_runs.discard(self)


def wait_node_waiting(run: Run, inst: Installation) -> None:
    """Returns once the /NODE: `run` waits for the request: its clock shown and
    the flag file open."""
    run.wait_screen(CURRENT_TIME_LABEL)
    run.wait_open(inst.flag_path)


def idle(deadline: float, runs: list[Run]) -> None:
    """Sleeps until `deadline` (time.monotonic()), reading the runs' terminals
    every second meanwhile, so that none of them fills."""
    while (left := deadline - time.monotonic()) > 0:
        time.sleep(min(left, 1.0))
        for run in runs:
            run.read_available()


def finish_ok(*runs: Run, name: str | None = None) -> None:
    """Finishes each of `runs` (Run.finish()); raises RuntimeError, naming the
    run `name` or by its pid, for one that did not exit with 0."""
    for run in runs:
        code = run.finish()
        if code != 0:
            raise RuntimeError(f"{name or f'pid {run.pid}'} exited with {code}, not 0")


def percentile(samples: list[float], fraction: float) -> float:
    """The nearest-rank percentile of `samples`."""
    ordered = sorted(samples)
    rank = max(1, int(-(-fraction * len(ordered) // 1)))
    return ordered[rank - 1]


def summary(samples_ns: list[int]) -> dict[str, float]:
    """Median, 90th and 99th percentile and maximum of nanosecond samples, in microseconds."""
    us = [s / 1000 for s in samples_ns]
    return {
        "n": len(us),
        "median": statistics.median(us),
        "p90": percentile(us, 0.9),
        "p99": percentile(us, 0.99),
        "max": max(us),
    }


def format_summary(name: str, stats: dict[str, float]) -> str:
    return (f"{name:<34} n={stats['n']:<5} median {stats['median']:9.1f} us"
            f"   p99 {stats['p99']:9.1f} us   max {stats['max']:9.1f} us")


def write_json(path: str | None, results) -> None:
    """Keeps `results` as JSON in `path`, when one was asked for."""
    if path:
        with open(path, "w") as out:
            json.dump(results, out, indent=1)
