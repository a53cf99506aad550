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

#include "platform/os_windows.h"
#include "platform/render.h"
#include "platform/screen.h"

namespace eventsync {

// Takes the console if that has not happened yet.
void TakeConsole();

// What standard input is: the console (key events), a stream whose reads may
// wait (a pipe, a device), a file on a disk (bytes that are always ready), or
// nothing at all.
enum class InputKind { kConsole, kStream, kFile, kNone };
InputKind StandardInputKind();
HANDLE StandardInputHandle();

// A stream on standard input is read ahead by a thread of its own, since
// nothing tells without waiting whether a pipe holds bytes (wine's pipes do
// not even answer PeekNamedPipe). The event is signalled while bytes, or the
// stream's end, wait to be taken.
HANDLE StreamReadyEvent();
// Moves what the stream has brought into `room` and returns how many bytes;
// `ended` becomes true once the stream has ended and everything is taken.
std::size_t TakeStreamBytes(std::uint8_t* room, std::size_t capacity, bool& ended);

// Ctrl-C as a console control event, which is how some consoles (wine's in a
// Unix terminal) report it even with processed input off: the keyboard takes it
// as the character 3. The event is signalled while one is waiting.
HANDLE CtrlCEvent();
bool TakeCtrlC();
bool CtrlCPending();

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

}  // namespace eventsync
