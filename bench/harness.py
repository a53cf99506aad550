"""What the benchmark drivers share: a throw-away installation, the program in a
pseudo-terminal, the node flag file, and summaries of timings.

An Installation is a temporary directory holding a PCBOARD.DAT that names
<dir>/NET\\USERNET.DAT, so the node flag file is <dir>/NET/zelto.txt. A Run is one
process started in a fresh pseudo-terminal of 25x80 with that directory as its
current directory; the driver reads the master itself, so that nothing it does
while timing competes with a reader thread.
"""

from __future__ import annotations

import atexit
import errno
import fcntl
import json
import os
import pty
import select
import shutil
import signal
import statistics
import struct
import tempfile
import termios
import time

ROWS = 25
COLUMNS = 80
BANNER = "Event monitoring and control system"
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


class Installation:
    """A temporary PCBoard directory with NET/zelto.txt open in the driver."""

    def __init__(self, parent: str | None = None):
        self.dir = tempfile.mkdtemp(prefix="eventsync-bench-", dir=parent)
        os.mkdir(os.path.join(self.dir, "NET"))
        with open(os.path.join(self.dir, "PCBOARD.DAT"), "wb") as config:
            config.write(b"Benchmark installation\r\n")
            config.write(self.dir.encode() + b"/NET\\USERNET.DAT\r\n")
        self.flag_path = os.path.realpath(os.path.join(self.dir, "NET", "zelto.txt"))
        self.flag_fd = os.open(self.flag_path, os.O_RDWR | os.O_CREAT, 0o666)
        self.set_record(FLAG_CLEARED)

    def set_record(self, value: bytes) -> None:
        os.pwrite(self.flag_fd, value, NODE2_OFFSET)

    def record(self) -> bytes:
        return os.pread(self.flag_fd, 1, NODE2_OFFSET)

    def wait_record(self, value: bytes, timeout: float = TIMEOUT) -> None:
        deadline = time.monotonic() + timeout
        while self.record() != value:
            if time.monotonic() > deadline:
                raise TimeoutError(f"record 2 never read {value!r}")
            time.sleep(0.0002)

    def close(self) -> None:
        os.close(self.flag_fd)
        shutil.rmtree(self.dir, ignore_errors=True)

    def __enter__(self) -> "Installation":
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
    """`argv` running in a new pseudo-terminal, in `cwd`, as its session leader."""

    def __init__(self, argv: list[str], cwd: str, env: dict[str, str] | None = None):
        clock_pipe = os.pipe()
        pid, master = pty.fork()
        if pid == 0:
            try:
                os.chdir(cwd)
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
        """The process and its descendants (a tracer's tracee, for one)."""
        parents: dict[int, list[int]] = {}
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                with open(f"/proc/{entry}/stat") as stat:
                    # The parent follows the command name, which may hold blanks.
                    ppid = int(stat.read().rsplit(")", 1)[1].split()[1])
            except (OSError, IndexError, ValueError):
                continue
            parents.setdefault(ppid, []).append(int(entry))
        found, index = [self.pid], 0
        while index < len(found):
            found += parents.get(found[index], [])
            index += 1
        return found

    def has_open(self, path: str) -> bool:
        """True when the process or one of its descendants holds a descriptor of `path`."""
        for pid in self.family():
            fd_dir = f"/proc/{pid}/fd"
            try:
                names = os.listdir(fd_dir)
            except OSError:
                continue
            for name in names:
                try:
                    if os.readlink(os.path.join(fd_dir, name)) == path:
                        return True
                except OSError:
                    pass
        return False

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
        for pid in reversed(self.family()):
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        if self.status is None:
            try:
                os.waitpid(self.pid, 0)
            except ChildProcessError:
                pass
        _live_runs.discard(self)


def pin(cpus: str | None) -> None:
    """Keeps this process and its children on `cpus` ("0,1", "0-1"), if given."""
    if not cpus:
        return
    chosen: set[int] = set()
    for part in cpus.split(","):
        first, _, last = part.partition("-")
        chosen.update(range(int(first), int(last or first) + 1))
    os.sched_setaffinity(0, chosen)


def percentile(samples: list[float], fraction: float) -> float:
    """The nearest-rank percentile of `samples`."""
    ordered = sorted(samples)
    rank = max(1, int(-(-fraction * len(ordered) // 1)))
    return ordered[rank - 1]


def summary(samples_ns: list[int]) -> dict[str, float]:
    """Median, 99th percentile and maximum of nanosecond samples, in microseconds."""
    us = [s / 1000 for s in samples_ns]
    return {
        "n": len(us),
        "median": statistics.median(us),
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
