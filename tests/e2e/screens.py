"""What the program shows, as the tests compare it: every text of its screens,
the PC colours, the clock and where a node shows it, and row_with and clock_on
to build and read a row of 80 cells.
"""

import re

from terminal import COLUMNS

# The banner, rows 1 and 3 (row 2, the notice line, is read from the screen).
TITLE = "Event monitoring and control system"
VERSION = "Version 1.00\u00df"

# While PCBOARD.DAT is looked for, on row 10, and when it is not found, on row 12.
READING = "Reading configuration.  Please wait"
NOT_FOUND = "I can't find PCBOARD.DAT"

# A failure's report on row 12, followed by its number.
ERROR_NUMBER = "Error number : "

# The node's labels on rows 10 to 12. The node number follows its label as a
# number is printed, " 2 ", in another colour; the times follow their labels'
# last blank, at CLOCK_COLUMN.
NODE_NUMBER_LABEL = "Node number ...... :"
START_TIME_LABEL = "Start time ....... : "
CURRENT_TIME_LABEL = "Current time ..... : "

# The controller's messages for node 2 on row 12: /DOWN:2 waiting for the
# node's answer, and /UP:2 done.
WAITING = "Waiting for nodes 1 through 2 to respond"
CLEARED = "Nodes 1 through 2 are now cleared to run"

# The prompts on row 24: of a wait that a key ends early, and of a failure's
# report. PRESS_ANY_KEY is how both begin.
FORCE_EXIT = "Press any key to force exit"
PROMPT = "Press any key to exit"
PRESS_ANY_KEY = "Press any key"

# What row 24 shows, in the colours of the prompt it replaces, once the time
# limit (/TIMEOUT:) has ended a wait.
TIME_LIMIT = "Time limit reached"
# Row 23 while the flag file does not answer, followed by the error's number
# and RETRYING; row 20 when the log (/LOG:) could not be written, or its last
# line was not written in time.
RETRYING = ", retrying"
LOG_FAILURE = "The log could not be written: "
LAST_LINE_LOST = "The log's last line could not be written: its disk does not answer"

# PC colours, as Screen.colours() gives them.
BLACK = 0
LIGHT_GREY = 7
DARK_GREY = 8
LIGHT_CYAN = 11
LIGHT_RED = 12
YELLOW = 14
BRIGHT_WHITE = 15

# The time of day as the program shows it, and where a node shows it.
CLOCK = re.compile(r"([01]\d|2[0-3]):[0-5]\d:[0-5]\d")
CLOCK_COLUMN = 46


def error_number(code):
    """The report of error `code`, as row 12 shows it."""
    return f"{ERROR_NUMBER}{code}"


def centred(text):
    """The column where the program starts `text` that it centres on a row: 40
    less half its length, a half going to the even neighbour."""
    return round(40 - len(text) / 2)


def row_with(text, column):
    """A row of 80 cells holding `text` from `column` on, blank elsewhere."""
    return (" " * (column - 1) + text).ljust(COLUMNS)


def clock_on(screen, row):
    """The time shown at the clock column of `row`, or None when no time is there."""
    text = screen.text(row)[CLOCK_COLUMN - 1:CLOCK_COLUMN + 7]
    return text if CLOCK.fullmatch(text) else None
