"""The tmux driver: runs a command in a real terminal emulator and reads back what
a person sees.

A Terminal is a private tmux server with one pane of exactly 80x25 running the
command. screen() returns every cell's character, its colours in the PC palette
(0-15) and blink, the cursor (1-based) and its visibility, and whether the
command has ended with which exit status. Keys go in with send_text, send_bytes
and send_key; wait_for_text, wait_for_exit and wait_until poll until a condition
holds or a generous timeout passes, so tests stay reliable on a loaded machine,
and wait_for polls the same way for any other condition. resize and log_output
are tmux's own: the pane's size, and a copy of every byte the pane receives.

    with Terminal(["printf", "hello"]) as terminal:
        terminal.wait_for_exit()
        assert terminal.screen().text(1).startswith("hello")
"""

from __future__ import annotations

import os
import re
import shlex
import shutil
import subprocess
import tempfile
import time
import uuid
from dataclasses import dataclass

from processes import process_tree

ROWS = 25
COLUMNS = 80
TIMEOUT = 30.0  # seconds for any one wait; CI machines can be slow
POLL_INTERVAL = 0.05
MOMENT = 1.0  # seconds a program is left alone to show that it goes on waiting

# The pane's options, set before the command starts: no status line (it would take
# a row) and the pane's own TERM. Should the pane's shell die, the pane stays, with
# its exit status, and without a "Pane is dead" line (it would scroll the screen).
TMUX_CONFIG = """\
set -g status off
set -g remain-on-exit on
set -g remain-on-exit-format ""
set -g default-size 80x25
set -g default-shell /bin/sh
set -g default-terminal tmux-256color
set -g history-limit 0
"""

# ANSI colour order (black, red, green, yellow, blue, magenta, cyan, white) to the
# PC's (black, blue, green, cyan, red, magenta, brown, light grey).
ANSI_TO_PC = [0, 4, 2, 6, 1, 5, 3, 7]

SGR = re.compile(r"\x1b\[([0-9;:]*)m")


@dataclass(frozen=True)
class Cell:
    char: str
    fg: int | None  # PC colour 0-15; None for the terminal's default colour
    bg: int | None
    blink: bool = False


BLANK = Cell(" ", None, None)


@dataclass(frozen=True)
class Screen:
    rows: list  # ROWS lists of COLUMNS Cells
    cursor_row: int  # 1-based
    cursor_column: int  # 1-based
    cursor_visible: bool
    exit_status: int | None  # None while the command runs

    def cell(self, row, column):
        """The cell at a 1-based row and column."""
        return self.rows[row - 1][column - 1]

    def text(self, row):
        """The characters of a 1-based row, all 80 of them."""
        return "".join(cell.char for cell in self.rows[row - 1])

    def find(self, text):
        """The (row, column) where text first stands on one row, or None."""
        for row in range(1, ROWS + 1):
            column = self.text(row).find(text)
            if column >= 0:
                return row, column + 1
        return None

    def colours(self, row, column, length):
        """The set of (fg, bg, blink) of `length` cells from row, column on."""
        cells = self.rows[row - 1][column - 1 : column - 1 + length]
        return {(cell.fg, cell.bg, cell.blink) for cell in cells}

    def __str__(self):
        lines = [f"{row:2}|{self.text(row)}|" for row in range(1, ROWS + 1)]
        visible = "shown" if self.cursor_visible else "hidden"
        lines.append(f"cursor {self.cursor_row},{self.cursor_column} {visible}; "
                     f"exit status {self.exit_status}")
        return "\n".join(lines)


def _extended_colour(codes, i):
    """Reads 38;5;n or 38;2;r;g;b at codes[i]: (PC colour or None, index after it)."""
    if i + 2 < len(codes) and codes[i + 1] == "5":
        n = int(codes[i + 2] or 0)
        return (ANSI_TO_PC[n % 8] + (8 if n >= 8 else 0) if n < 16 else None), i + 3
    if i + 1 < len(codes) and codes[i + 1] == "2":
        return None, i + 5  # true colour has no PC equivalent
    return None, i + 1


def parse_capture(output):
    """Turns `tmux capture-pane -p -e -N` output into ROWS rows of Cells.

    tmux writes each change of attributes as SGR sequences and carries them from
    one line to the next. Bold with one of the eight basic foregrounds is read as
    its bright variant, as a PC text screen shows it.
    """
    state = {"fg": None, "bg": None, "bold": False, "blink": False}

    def apply(parameters):
        codes = re.split("[;:]", parameters) if parameters else ["0"]
        i = 0
        while i < len(codes):
            code = int(codes[i] or 0)
            i += 1
            if code == 0:
                state.update(fg=None, bg=None, bold=False, blink=False)
            elif code in (1, 22):
                state["bold"] = code == 1
            elif code in (5, 6, 25):
                state["blink"] = code != 25
            elif 30 <= code <= 37 or 90 <= code <= 97:
                state["fg"] = ANSI_TO_PC[code % 10] + (8 if code >= 90 else 0)
            elif 40 <= code <= 47 or 100 <= code <= 107:
                state["bg"] = ANSI_TO_PC[code % 10] + (8 if code >= 100 else 0)
            elif code in (39, 49):
                state["fg" if code == 39 else "bg"] = None
            elif code in (38, 48):
                colour, i = _extended_colour(codes, i - 1)
                state["fg" if code == 38 else "bg"] = colour

    def cells_of(text):
        fg = state["fg"]
        if state["bold"] and fg is not None and fg < 8:
            fg += 8
        return [Cell(char, fg, state["bg"], state["blink"]) for char in text]

    rows = []
    for line in output.split("\n")[:ROWS]:
        cells = []
        position = 0
        for match in SGR.finditer(line):
            cells += cells_of(line[position:match.start()])
            apply(match.group(1))
            position = match.end()
        cells += cells_of(line[position:])
        cells = cells[:COLUMNS]
        rows.append(cells + [BLANK] * (COLUMNS - len(cells)))
    while len(rows) < ROWS:
        rows.append([BLANK] * COLUMNS)
    return rows


class Terminal:
    """A command running in a private 80x25 tmux pane. Close it (or use `with`).

    The command runs in `cwd` with a fixed environment (UTF-8 locale, TERM set by
    tmux to tmux-256color); `env` adds to it. `shell` runs it in place of /bin/sh.
    Keys sent after it has ended go to no program. `program` is the executable
    that program_pid looks for in the pane: the command's own by default.
    """

    def __init__(self, argv, cwd=None, env=None, shell=None, program=None):
        self._program = os.path.realpath(program or shutil.which(argv[0]) or argv[0])
        self._dir = tempfile.mkdtemp(prefix="e2e-tmux-")
        self._socket = f"e2e-{os.getpid()}-{uuid.uuid4().hex[:8]}"
        config = os.path.join(self._dir, "tmux.conf")
        with open(config, "w") as file:
            file.write(TMUX_CONFIG.replace("default-shell /bin/sh", f"default-shell {shell}")
                       if shell else TMUX_CONFIG)
        # A fixed environment: the tmux server passes it on to the command.
        self._env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": self._dir,
            "TERM": "xterm-256color",
            "LANG": "C.UTF-8",
            "LC_ALL": "C.UTF-8",
            "TMUX_TMPDIR": self._dir,
        }
        if "TZ" in os.environ:  # the same local time as the test's own clock
            self._env["TZ"] = os.environ["TZ"]
        self._env.update(env or {})
        self._closed = False
        try:
            self._tmux("-f", config, "new-session", "-d", "-s", "e2e", "-x", str(COLUMNS),
                       "-y", str(ROWS), "-c", cwd or self._dir, self._wrapped(argv))
        except BaseException:
            self.close()
            raise

    @staticmethod
    def _wrapped(argv):
        # tmux hides the cursor of a pane whose command has ended, so the pane is
        # kept alive instead: the shell records the exit status and then waits,
        # writing nothing, with the screen and the cursor as the command left them.
        tmux = shlex.quote(shutil.which("tmux"))
        return (f"{shlex.join(argv)}; {tmux} set -g @exit_status $? >/dev/null 2>&1; "
                f"exec {tmux} wait-for e2e-never")

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def close(self):
        """Kills the tmux server, then whatever the pane started and outlived it
        (a program that ignores the hangup), and removes its files. Safe to call twice."""
        if self._closed:
            return
        self._closed = True
        try:
            leftovers = process_tree(int(self._tmux("display-message", "-p", "-t", "e2e",
                                                    "#{pane_pid}")))
        except (RuntimeError, ValueError, subprocess.TimeoutExpired):
            leftovers = []
        subprocess.run(["tmux", "-L", self._socket, "kill-server"], env=self._env,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=TIMEOUT)
        for process in leftovers:
            process.kill()
        shutil.rmtree(self._dir, ignore_errors=True)

    def _tmux(self, *args):
        result = subprocess.run(["tmux", "-L", self._socket, *args], env=self._env,
                                capture_output=True, timeout=TIMEOUT)
        if result.returncode != 0:
            raise RuntimeError(f"tmux {' '.join(args)}: {result.stderr.decode(errors='replace')}")
        return result.stdout.decode("utf-8", errors="replace")

    def screen(self):
        """What the pane shows now, with the cursor and the exit status."""
        # One tmux call for both, so that they describe the same moment.
        output = self._tmux(
            "capture-pane", "-p", "-e", "-N", "-t", "e2e", ";",
            "display-message", "-p", "-t", "e2e",
            "#{cursor_x} #{cursor_y} #{cursor_flag} "
            "#{@exit_status}|#{pane_dead_status}|#{pane_dead_signal}")
        capture, _, status_line = output.rstrip("\n").rpartition("\n")
        x, y, flag, statuses = status_line.split(" ")
        # The command's status, else the pane's; a pane killed by a signal (a Ctrl-C
        # that reached the whole pane) gets 128 + the signal, as a shell reports it.
        command, pane, pane_signal = statuses.split("|")
        if command or pane:
            status = int(command or pane)
        else:
            status = 128 + int(pane_signal) if pane_signal else None
        return Screen(rows=parse_capture(capture), cursor_row=int(y) + 1,
                      cursor_column=int(x) + 1, cursor_visible=flag == "1",
                      exit_status=status)

    def program_pid(self, timeout=TIMEOUT):
        """The process id of the program (see Terminal) running in the pane."""
        pane = int(self._tmux("display-message", "-p", "-t", "e2e", "#{pane_pid}"))

        def program():
            for process in process_tree(pane):
                if process.executable() == self._program:
                    return process.pid
            return None

        return wait_for(program, "the program to start", timeout)

    def resize(self, rows, columns):
        """Makes the pane `rows` high and `columns` wide; tmux drops the rows that
        no longer fit."""
        self._tmux("resize-window", "-t", "e2e", "-x", str(columns), "-y", str(rows))

    def log_output(self, path):
        """Copies every byte that the pane receives from now on into the file `path`."""
        self._tmux("pipe-pane", "-O", "-t", "e2e", f"cat > {shlex.quote(path)}")

    def send_bytes(self, data):
        """Sends raw bytes as if typed, b"\\x03" for Ctrl-C."""
        if data:
            self._tmux("send-keys", "-t", "e2e", "-H", *(f"{byte:02x}" for byte in data))

    def send_text(self, text):
        """Types `text`, encoded as UTF-8."""
        self.send_bytes(text.encode("utf-8"))

    def send_key(self, *names):
        """Presses keys by tmux's names ("F1", "Up", "C-Up", "Enter")."""
        self._tmux("send-keys", "-t", "e2e", *names)

    def wait_until(self, condition, what="the condition", timeout=TIMEOUT):
        """Polls until condition(screen) is true; returns that screen."""
        deadline = time.monotonic() + timeout
        while True:
            screen = self.screen()
            if condition(screen):
                return screen
            if time.monotonic() > deadline:
                raise AssertionError(f"timed out after {timeout}s waiting for {what}; "
                                     f"the screen shows:\n{screen}")
            time.sleep(POLL_INTERVAL)

    def wait_for_text(self, text, timeout=TIMEOUT):
        """Waits until `text` stands on one row; returns the screen."""
        return self.wait_until(lambda screen: screen.find(text) is not None,
                               f"{text!r} to appear", timeout)

    def wait_for_exit(self, timeout=TIMEOUT):
        """Waits until the command has ended; returns its last screen."""
        return self.wait_until(lambda screen: screen.exit_status is not None,
                               "the command to end", timeout)


def wait_for(condition, what, timeout=TIMEOUT):
    """Polls condition() until it gives a true value, which it returns."""
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out after {timeout}s waiting for {what}")
        time.sleep(POLL_INTERVAL)
