// The 25x80 screen as bytes for a terminal: the difference between what an
// ANSI (xterm-like) terminal shows and what it should show, and the plain-text
// form of a screen for output that is not a terminal. Pure: no I/O, no waiting,
// so that the terminal layer stays thin and a signal handler can format text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "terminal/screen.h"

namespace eventsync {

// The size of the terminal window in character cells.
struct TerminalSize {
  int rows = kRows;
  int columns = kColumns;
  friend bool operator==(const TerminalSize&, const TerminalSize&) = default;
};

// What a terminal is believed to show (cells, the colours last sent, where its
// cursor stands, whether it is visible) and the bytes that change it. The
// terminal is expected to have autowrap off, so that a glyph in its last column
// leaves the cursor there instead of wrapping.
class TerminalPicture {
 public:
  // Forgets what the terminal shows, as after a resize or when someone else has
  // written to it: the next Render redraws it whole.
  void Invalidate() { known_ = false; }

  // Appends to `out` the bytes that bring a terminal of `size` from what it is
  // believed to show to `wanted`, and from then on believes it shows `wanted`.
  // Appends nothing when it shows it already. Only cells that differ are sent;
  // cells beyond a terminal smaller than 25x80 are left out, and a change of size
  // redraws everything. A visible cursor ends at the screen's cursor (the
  // pending column 81 at column 80), clamped to the terminal; a hidden one is
  // left where the last glyph put it, since moving it would show nothing and
  // cost a write for every cursor move of a busy loop.
  void Render(const Screen& wanted, TerminalSize size, std::string& out);

 private:
  void Clear(const Screen& wanted, std::string& out);
  void DrawCell(int row, int column, Cell cell, std::string& out);
  void ShowCursor(const Screen& wanted, std::string& out);
  void SetVisible(int visible, std::string& out);
  void MoveTo(int row, int column, std::string& out);

  bool known_ = false;
  TerminalSize size_;
  Screen shown_;
  int attribute_ = -1;  // what the last SGR set; -1: not known
  int row_ = 0;         // where the terminal's cursor stands; 0: not known
  int column_ = 0;
  int visible_ = -1;  // cursor visibility last sent: 0 or 1; -1: not known
};

// Appends the SGR sequence that selects `attribute`: reset, then blink (SGR 5)
// when bit 7 is set, the foreground (30-37, 90-97 for 8-15) and the background
// (40-47), with PC colour numbers mapped to ANSI ones (PC 1 blue is ANSI 4).
void AppendAttribute(std::uint8_t attribute, std::string& out);

// Takes a terminal for the screen: cursor hidden, autowrap off, so that writing
// the bottom right cell can never scroll.
inline constexpr std::string_view kTakeTerminal = "\x1b[?25l\x1b[?7l";
// Hands it back after the last frame: default colours, autowrap on.
inline constexpr std::string_view kReleaseTerminal = "\x1b[0m\x1b[?7h";
// Hands it back at an abrupt end, whatever was sent last: CAN ends an escape
// sequence cut short, then default colours, autowrap on, and the cursor shown at
// row 25, column 1, below everything the program draws, where a shell prompt
// overwrites nothing.
inline constexpr std::string_view kAbandonTerminal = "\x18\x1b[0m\x1b[?7h\x1b[25;1H\x1b[?25h";

// What follows the last frame of `screen` at the end of a run: a new line when
// its cursor stands past column 1 (after the error report's prompt on row 24,
// say), else nothing, so that whatever runs next starts a line of its own, as
// DOS's command processor has it and a shell's prompt needs it. Only the
// terminal's cursor moves: the screen keeps its own.
constexpr std::string_view LineEndAfter(const Screen& screen) {
  return screen.column == 1 ? std::string_view() : std::string_view("\r\n");
}

// The longest plain text of a screen: every glyph takes at most 3 bytes.
inline constexpr std::size_t kPlainScreenCapacity = kRows * (kColumns * 3 + 1);

// Writes `screen` to `out` (room for kPlainScreenCapacity bytes) as 25 lines of
// UTF-8 text in code page 437 glyphs, each without its trailing blanks (codes 32
// and 0) and ended by "\n", and returns the number of bytes. Allocates nothing
// and takes no lock, so that a signal handler may call it.
std::size_t FormatPlainScreen(const Screen& screen, char* out);

}  // namespace eventsync
