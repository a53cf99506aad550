// The console of a Windows process, as the keyboard and the wait of this
// platform need it. The console is taken at its first use: its modes, cursor
// and colours are saved, input gives every key event (no line editing, no echo,
// Ctrl-C a character), output draws with virtual-terminal sequences where the
// console has them, else cell by cell; Ctrl-C and Ctrl-Break never end the
// process. Restore, an exit without it, or the closing of the console window
// put the saved state back. What was drawn stays on view.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/windows/os_windows.h"
#include "terminal/render.h"
#include "terminal/screen.h"

namespace eventsync {

// Takes the console if that has not happened yet.
void TakeConsole();

// The console's window changed size: the next Show draws it anew.
void NoteResize();

// The rectangle of cells (1-based, inclusive) in which `wanted` differs from
// `shown` within a window of `size`; empty (bottom < top) when none differs.
struct CellRectangle {
  int top = 1, left = 1, bottom = 0, right = 0;
  bool Empty() const { return bottom < top || right < left; }
};
CellRectangle ChangedCells(const Screen& shown, const Screen& wanted, TerminalSize size);

// The console attribute of a PC attribute byte: the same bits, foreground in
// the low nibble, background above; the blink bit reads as a bright background,
// as on a PC whose display shows intensity instead of blinking.
inline WORD ConsoleAttribute(std::uint8_t attribute) { return attribute; }
// The console attribute of the cell at `row`, `column` of `screen`. Blinking
// shows nothing of a blank, so a blank drops the blink bit, unless it stands
// inside blinking text of its own colours ("Press any key to exit"), which
// shows whole; else the blanked row 25 at the end of a blinking prompt would
// show as a grey bar.
WORD ConsoleAttributeAt(const Screen& screen, int row, int column);

}  // namespace eventsync
