"""The program under test and the PCBoard folder it runs in.

eventsync_binary() is the program, named by the environment variable EVENTSYNC,
project_version() its version and sanitized_build() whether it is built with
AddressSanitizer. make_installation() makes a PCBoard folder
whose PCBOARD.DAT names its node flag file, flag_file(); read_bytes and
write_record watch and change that file from outside, as another node would,
and every_entry() takes stock of a folder, to show that nothing in it changed.
run_eventsync() starts the program in a Terminal; ShellRun starts it under a
shell that notes the terminal's modes before and after it. log_lines() reads the
log that /LOG: writes, and log_seconds() the time from its first line to its last.
"""

from __future__ import annotations

import datetime
import os
import pwd
import re
import shlex
import shutil
import socket
import stat
import tempfile

from terminal import Terminal, wait_for


def project_version():
    """The one version number: the project's in the top CMakeLists.txt."""
    source = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    with open(os.path.join(source, "CMakeLists.txt")) as cmake_lists:
        return re.search(r"project\(eventsync VERSION (\S+)", cmake_lists.read()).group(1)


def eventsync_binary():
    """The program under test, named by the environment variable EVENTSYNC."""
    path = os.environ.get("EVENTSYNC")
    if not path:
        raise RuntimeError("set EVENTSYNC to the path of the eventsync binary")
    return os.path.abspath(path)


def sanitized_build():
    """True when the program under test is built with AddressSanitizer, which
    reserves far more address space than any tight memory limit allows."""
    with open(eventsync_binary(), "rb") as binary:
        return b"__asan_init" in binary.read()


def pcboard_path(path):
    """A POSIX absolute path in PCBoard's form: C: and backslashes."""
    return "C:" + path.replace("/", "\\")


def make_installation(root, pcboard_lines=None, path_form=pcboard_path, net=None):
    """Makes a PCBoard folder in `root` (a folder that exists) and returns it.

    It holds NET/, and a PCBOARD.DAT whose USERNET.DAT line names USERNET.DAT in
    the folder `net` (NET/ by default) by its absolute path in the form
    `path_form` gives (PCBoard's C: form); the node flag file is then zelto.txt
    there, NET/zelto.txt by default. `pcboard_lines` replaces the file's lines
    (written with CR LF endings).
    """
    installation = os.path.join(os.path.realpath(root), "PCB")
    os.makedirs(os.path.join(installation, "NET"))
    if pcboard_lines is None:
        pcboard_lines = [
            "*** PCBoard data file ***",
            "SYSOP",
            path_form(os.path.join(net or os.path.join(installation, "NET"), "USERNET.DAT")),
            "C:\\PCB\\MAIN\\MSGS",
        ]
    with open(os.path.join(installation, "PCBOARD.DAT"), "wb") as file:
        file.write(b"".join(line.encode("latin-1") + b"\r\n" for line in pcboard_lines))
    return installation


def flag_file(installation):
    """The node flag file of an installation made by make_installation() with its
    own NET/."""
    return os.path.join(installation, "NET", "zelto.txt")


def read_bytes(path):
    """The bytes of a file, or None when it does not exist."""
    try:
        with open(path, "rb") as file:
            return file.read()
    except FileNotFoundError:
        return None


PAST = 1_000_000_000 * 10**9  # an mtime in 2001, in nanoseconds: any write moves it


def every_entry(root):
    """Every path under `root`, links not followed, with its kind, mtime, link target
    and, for a regular file, its bytes: a write, a creation or a removal shows."""
    entries = {}
    for folder, folders, files in os.walk(root):
        for name in folders + files:
            path = os.path.join(folder, name)
            status = os.lstat(path)
            entries[path] = (stat.S_IFMT(status.st_mode), status.st_mtime_ns,
                             os.readlink(path) if stat.S_ISLNK(status.st_mode) else None,
                             read_bytes(path) if stat.S_ISREG(status.st_mode) else None)
    return entries


def write_record(path, record, value):
    """Writes the one character `value` into record `record` (1-based) of a flag file,
    creating the file when it is missing."""
    fd = os.open(path, os.O_WRONLY | os.O_CREAT, 0o666)
    try:
        os.pwrite(fd, value.encode("latin-1"), record - 1)
    finally:
        os.close(fd)


# A log line: the local date and time to the millisecond, the mode option, what happened.
LOG_LINE = re.compile(r"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}) (\S+) (.*)")


def log_lines(path):
    """The log's lines as (time, mode option, what happened)."""
    lines = []
    for line in (read_bytes(path) or b"").decode().splitlines():
        match = LOG_LINE.fullmatch(line)
        assert match, f"not a log line: {line!r}"
        stamp = datetime.datetime.strptime(match.group(1), "%Y-%m-%d %H:%M:%S.%f")
        # The process id differs from run to run.
        what = re.sub(r"^(start: .*, process )\d+;", r"\1N;", match.group(3))
        lines.append((stamp, match.group(2), what))
    return lines


def start_line(flag_file, options):
    """What the first log line of a run of this machine's user tells, its
    process id as log_lines gives it ("process N")."""
    return (f"start: eventsync {project_version()} on {socket.gethostname()}, "
            f"user {pwd.getpwuid(os.geteuid()).pw_name}, process N; "
            f"flag file {flag_file}; options {options}")


def log_seconds(path):
    """The seconds from the log's first line to its last, by the program's clock."""
    lines = log_lines(path)
    return (lines[-1][0] - lines[0][0]).total_seconds()


def run_eventsync(installation, *args):
    """Starts the program under test in `installation` with the given arguments."""
    return Terminal([eventsync_binary(), *args], cwd=installation)


class ShellRun:
    """The program under test with `args`, run by a shell in a Terminal in `cwd`.

    The shell outlives the program: it notes the terminal modes before the program
    starts and after it has ended, however it ended, and ends with the program's
    own status (128 + the signal for a program killed by one). The program starts
    only when `start()` is called, so that a test can first log what the pane
    receives (Terminal.log_output).

    Close it (or use `with`): that ends the tmux server and with it the shell and
    the program, should either still run.
    """

    def __init__(self, cwd, *args):
        self._dir = tempfile.mkdtemp(prefix="e2e-shell-")
        self.before_path = os.path.join(self._dir, "stty.before")
        self.after_path = os.path.join(self._dir, "stty.after")
        self._gate = os.path.join(self._dir, "go")
        q = shlex.quote
        script = "\n".join([
            f"stty -a > {q(self.before_path)}",
            f"while [ ! -e {q(self._gate)} ]; do sleep 0.02; done",
            shlex.join([eventsync_binary(), *args]),
            "status=$?",
            f"stty -a > {q(self.after_path)}",
            "exit $status",
        ])
        self.terminal = Terminal(["sh", "-c", script], cwd=cwd, program=eventsync_binary())

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def close(self):
        """Ends the shell and the program; safe to call twice."""
        self.terminal.close()
        shutil.rmtree(self._dir, ignore_errors=True)

    def start(self):
        """Lets the program start, once the shell has noted the terminal's modes."""
        wait_for(lambda: read_bytes(self.before_path), "the shell to note the terminal modes")
        open(self._gate, "w").close()

    def pid(self):
        """The program's process id, once it runs."""
        return self.terminal.program_pid()

    def stty(self):
        """The terminal modes before the program and after it (after the shell ended)."""
        return read_bytes(self.before_path).decode(), read_bytes(self.after_path).decode()
