"""Processes as /proc shows them: the fields of a process's stat, its state and
whether it still runs, the processor time it has used, its counts of input and
output, its pending signals and open files, and a process with every process
descended from it.
"""

from __future__ import annotations

import os
import signal
from dataclasses import dataclass


def process_fields(pid):
    """The fields of /proc/pid/stat after the command name, from its state on, or
    None once the process has gone."""
    try:
        with open(f"/proc/{pid}/stat") as file:
            return file.read().rpartition(")")[2].split()
    except OSError:
        return None


def process_state(pid):
    """The state letter of process `pid` ("T" when stopped), or None once it has gone."""
    fields = process_fields(pid)
    return fields[0] if fields else None


def process_running(pid):
    """True while `pid` exists and has not ended (a zombie has ended)."""
    return process_state(pid) not in (None, "Z", "X")


def processor_ticks(pid):
    """The processor time, user and system (utime + stime, every thread), that
    process `pid` has used so far, in clock ticks; None once it has gone."""
    fields = process_fields(pid)
    return int(fields[11]) + int(fields[12]) if fields else None


def processor_seconds(pid):
    """The processor time, user and system, that process `pid` has used so far."""
    return processor_ticks(pid) / os.sysconf("SC_CLK_TCK")


def process_io(pid):
    """The counts of /proc/<pid>/io, by name: syscr and syscw are the read and
    write calls the process has made (pread64 and pwrite64 among them)."""
    with open(f"/proc/{pid}/io") as io:
        return {name: int(value) for name, _, value in
                (line.partition(":") for line in io)}


def signal_pending(pid, number):
    """True while signal `number` waits to be delivered to process `pid`; False once
    the process has gone."""
    try:
        with open(f"/proc/{pid}/status") as file:
            masks = [line.split()[1] for line in file
                     if line.startswith(("SigPnd:", "ShdPnd:"))]
    except FileNotFoundError:
        return False
    return any(int(mask, 16) & (1 << (number - 1)) for mask in masks)


def open_paths(pid):
    """The paths of the files that process `pid` has open; none once it has gone."""
    folder = f"/proc/{pid}/fd"
    try:
        names = os.listdir(folder)
    except OSError:
        return []
    paths = []
    for name in names:
        try:
            paths.append(os.readlink(os.path.join(folder, name)))
        except OSError:
            pass  # closed meanwhile
    return paths


def holds_open(pid, path):
    """True when process `pid` has a descriptor of the file `path` open."""
    return path in open_paths(pid)


@dataclass(frozen=True)
class Process:
    """A process, known by its id and its start time so that a reused id is told apart."""

    pid: int
    start: str

    def executable(self):
        try:
            return os.readlink(f"/proc/{self.pid}/exe")
        except OSError:
            return None

    def kill(self):
        """SIGKILL, unless the process has ended (or its id now names another)."""
        fields = process_fields(self.pid)
        if fields and fields[0] not in ("Z", "X") and fields[19] == self.start:
            try:
                os.kill(self.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass


def process_tree(root):
    """`root` and every process descended from it, as Process values, each after
    its parent; nothing once `root` has gone."""
    parents = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            fields = process_fields(entry)
            if fields:
                parents[int(entry)] = (int(fields[1]), fields[19])
    tree = [root] if root in parents else []
    for pid in tree:  # grows while it is walked
        tree += [child for child, (parent, _) in parents.items() if parent == pid]
    return [Process(pid, parents[pid][1]) for pid in tree]
