"""Helpers for the fault tests: the program under a shell, mounts, a full disk.

ShellRun runs the program under `sh -c` in a Terminal, so that the shell outlives
it: the shell notes the terminal modes before the program starts and after it has
ended, however it ended, and ends with the program's own status (128 + the signal
for a program killed by one). The program starts only when `start()` is called,
so that a test can first attach a log of every byte the pane receives.

Mounts make and remove the read-only bind mounts and small tmpfs file systems
that the faults need; a test that cannot mount is skipped, saying why.
"""

from __future__ import annotations

import os
import shlex
import shutil
import subprocess
import tempfile

from terminal import TIMEOUT, Terminal, eventsync_binary, process_fields, read_bytes, wait_for


def process_state(pid):
    """The state letter of process `pid` ("T" when stopped), or None once it has gone."""
    fields = process_fields(pid)
    return fields[0] if fields else None


def process_running(pid):
    """True while `pid` exists and has not ended (a zombie has ended)."""
    return process_state(pid) not in (None, "Z", "X")


def attach_output_log(terminal, path):
    """Copies every byte that the pane receives from now on into the file `path`.

    Terminal keeps its tmux calls to itself; this is the one place that reaches
    past it, for tmux's pipe-pane.
    """
    terminal._tmux("pipe-pane", "-O", "-t", "e2e", f"cat > {shlex.quote(path)}")


class ShellRun:
    """The program under test with `args`, run by a shell in a Terminal in `cwd`.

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
        self.terminal = Terminal(["sh", "-c", script], cwd=cwd)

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


def require_root(test):
    if os.geteuid() != 0:
        test.skipTest("needs root: mounting a file system")


class Mounts:
    """Mounts that a test makes; `unmount_all` removes them, the last one first.

    Register `unmount_all` with addCleanup after the cleanup of the folders that
    hold the mount points, so that it runs before them.
    """

    def __init__(self, test):
        self._test = test
        self._points = []

    def mount(self, *args):
        """Runs `mount *args` (the mount point last), or skips the test if it fails."""
        result = subprocess.run(["mount", *args], capture_output=True, text=True, timeout=TIMEOUT)
        if result.returncode != 0:
            self._test.skipTest(f"cannot mount here (mount {' '.join(args)}): "
                                f"{result.stderr.strip().splitlines()[0]}")
        if args[-1] not in self._points:
            self._points.append(args[-1])

    def unmount_all(self):
        while self._points:
            point = self._points.pop()
            # A pane that has not quite gone may still hold a file there: then
            # detach the mount now, and the kernel drops it when it is free.
            if subprocess.run(["umount", point], capture_output=True, timeout=TIMEOUT).returncode:
                subprocess.run(["umount", "-l", point], capture_output=True, timeout=TIMEOUT)


def fill_file_system(path):
    """Writes into the file `path` until the file system holding it has no free block."""
    chunk = b"\xff" * 1024
    with open(path, "wb", buffering=0) as file:
        while True:
            try:
                file.write(chunk)
            except OSError:
                break
        for size in (512, 256, 128, 64, 32, 16, 8, 4, 2, 1):
            try:
                file.write(chunk[:size])
            except OSError:
                pass
    status = os.statvfs(os.path.dirname(path))
    if status.f_bfree != 0:
        raise AssertionError(f"{status.f_bfree} blocks still free after filling {path}")
