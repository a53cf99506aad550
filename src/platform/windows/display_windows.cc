#include "platform/windows/display_windows.h"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/display.h"
#include "platform/system_seams.h"
#include "platform/windows/console_input_windows.h"
#include "platform/windows/os_windows.h"
#include "terminal/cp437.h"
#include "terminal/render.h"

namespace eventsync {
namespace {

// Everything here is process-wide, as the console is. A console control event
// (a Ctrl-C, the window closing) runs its handler on a thread of its own: the
// lock keeps it from writing into a frame in flight.

enum Phase : int { kUntaken, kTaken, kReleased };
std::atomic<int> phase{kUntaken};
CRITICAL_SECTION lock;

HANDLE output = INVALID_HANDLE_VALUE;
bool output_is_console = false;
bool virtual_terminal = false;  // output takes VT sequences

DWORD saved_input_mode = 0;
DWORD saved_output_mode = 0;
bool input_mode_changed = false;
bool output_mode_changed = false;
CONSOLE_CURSOR_INFO saved_cursor{25, TRUE};
WORD saved_attributes = 0x07;

std::atomic<bool> size_changed{true};  // true at start: the size is not known yet
TerminalSize size;
COORD origin{0, 0};  // the window's top left cell in the screen buffer

// Virtual-terminal output: what the console shows, in the terminal renderer's terms.
TerminalPicture picture;
std::string frame;
std::wstring wide_frame;

// Cell output: what the console shows, and the cursor as last set.
Screen shown_cells;
bool cells_known = false;
int cursor_shown = -1;  // 0 or 1; -1: not known
int cursor_row = 0, cursor_column = 0;
std::vector<CHAR_INFO> cell_buffer;

// For output that is not a console: the last screen shown, written at the end.
Screen last_screen;
bool have_last_screen = false;

class Locked {
 public:
  Locked() { EnterCriticalSection(&lock); }
  ~Locked() { LeaveCriticalSection(&lock); }
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;
};

// `bytes` (UTF-8) in UTF-16, into `wide`.
void Widen(std::string_view bytes, std::wstring& wide) {
  const int length =
      MultiByteToWideChar(CP_UTF8, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
  wide.resize(static_cast<std::size_t>(length));
  MultiByteToWideChar(CP_UTF8, 0, bytes.data(), static_cast<int>(bytes.size()), wide.data(),
                      length);
}

// Writes all of `bytes` (UTF-8) to the console with one WriteConsoleW where it
// takes them all at once; false when the console refuses them.
bool WriteConsoleText(std::string_view bytes) {
  if (bytes.empty()) return true;
  Widen(bytes, wide_frame);
  return WriteAll(output, std::wstring_view(wide_frame), WriteConsoleW);
}

// `text` with a CR before each LF, as Windows text ends its lines.
std::string WithCrLf(std::string_view text) {
  std::string lines;
  for (char c : text) {
    if (c == '\n') lines += '\r';
    lines += c;
  }
  return lines;
}

// The screen as 25 lines of plain text, each ended by CR LF.
void WritePlainScreen(const Screen& screen) {
  static char text[kPlainScreenCapacity];
  const std::string lines = WithCrLf(std::string_view(text, FormatPlainScreen(screen, text)));
  WriteAll(output, std::string_view(lines), WriteFile);
}

void QuerySize() {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (GetConsoleScreenBufferInfo(output, &info) && info.srWindow.Right >= info.srWindow.Left &&
      info.srWindow.Bottom >= info.srWindow.Top) {
    origin = {info.srWindow.Left, info.srWindow.Top};
    size = {info.srWindow.Bottom - info.srWindow.Top + 1,
            info.srWindow.Right - info.srWindow.Left + 1};
  } else {
    origin = {0, 0};
    size = {};
  }
}

// Puts back the modes, the cursor and the colours that the console had.
void RestoreModes() {
  if (input_mode_changed) {
    input_mode_changed = false;
    SetConsoleMode(StandardInputHandle(), saved_input_mode);
  }
  if (output_mode_changed) {
    output_mode_changed = false;
    SetConsoleTextAttribute(output, saved_attributes);
    CONSOLE_CURSOR_INFO cursor = saved_cursor;
    cursor.bVisible = TRUE;
    SetConsoleCursorInfo(output, &cursor);
    SetConsoleMode(output, saved_output_mode);
  }
}

// Hands the console back when the program ends without Restore: the frame in
// flight is unknown, so a constant ends it, and the cursor is shown at row 25,
// column 1, below everything the program draws.
void Abandon() {
  if (phase != kTaken) return;
  Locked hold;
  if (phase != kTaken) return;
  phase = kReleased;
  if (output_is_console) {
    if (virtual_terminal) {
      WriteConsoleText(kAbandonTerminal);
    } else {
      SetConsoleCursorPosition(
          output, COORD{origin.X, static_cast<SHORT>(origin.Y + std::min(size.rows, kRows) - 1)});
    }
  } else if (have_last_screen) {
    WritePlainScreen(last_screen);
  }
  RestoreModes();
}

BOOL WINAPI OnControl(DWORD type) {
  switch (type) {
    case CTRL_C_EVENT:
      NoteCtrlC();
      return TRUE;
    case CTRL_BREAK_EVENT:
      return TRUE;  // no key, and no end
    default:
      // The window closes, or the user logs off: the process ends after this.
      Abandon();
      return FALSE;
  }
}

void ExitHandler() { Abandon(); }

extern "C" void OnAbort(int) { Abandon(); }

LONG WINAPI OnCrash(EXCEPTION_POINTERS*) {
  Abandon();
  return EXCEPTION_CONTINUE_SEARCH;
}

void Take() {
  InitializeCriticalSection(&lock);
  output = GetStdHandle(STD_OUTPUT_HANDLE);
  const HANDLE input = StandardInputHandle();
  // Whatever standard input is, Ctrl-C and Ctrl-Break never end the program.
  SetConsoleCtrlHandler(OnControl, TRUE);
  if (StandardInputKind() == InputKind::kConsole && GetConsoleMode(input, &saved_input_mode)) {
    // Every key as an event: no line editing, no echo, Ctrl-C a character, no
    // quick-edit selection that would stop the program's output, mouse events
    // off; a change of the window's size is reported.
    input_mode_changed = SetConsoleMode(input, ENABLE_EXTENDED_FLAGS | ENABLE_WINDOW_INPUT);
  }
  output_is_console = output != INVALID_HANDLE_VALUE && output != nullptr &&
                      GetConsoleMode(output, &saved_output_mode);
  phase = kTaken;
  if (output_is_console) {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (GetConsoleScreenBufferInfo(output, &info)) saved_attributes = info.wAttributes;
    GetConsoleCursorInfo(output, &saved_cursor);
    output_mode_changed = true;
    // No wrap at the end of a line, so that the bottom right cell can never
    // scroll; sequences where the console reads them (Windows 10 and later),
    // since only they can make text blink. Not under wine: its console parses
    // a long write in pieces and loses the sequences cut at their seams.
    const DWORD base = (saved_output_mode & ~ENABLE_WRAP_AT_EOL_OUTPUT) | ENABLE_PROCESSED_OUTPUT;
    virtual_terminal =
        !UnderWine() && SetConsoleMode(output, base | ENABLE_VIRTUAL_TERMINAL_PROCESSING |
                                                   DISABLE_NEWLINE_AUTO_RETURN);
    if (virtual_terminal) {
      frame.reserve(64 * 1024);
      WriteConsoleText(kTakeTerminal);
    } else {
      SetConsoleMode(output, base);
      CONSOLE_CURSOR_INFO hidden = saved_cursor;
      hidden.bVisible = FALSE;
      SetConsoleCursorInfo(output, &hidden);
      cursor_shown = 0;
    }
  }
  std::atexit(ExitHandler);
  std::signal(SIGABRT, OnAbort);
  SetUnhandledExceptionFilter(OnCrash);
}

// Cell output: writes the rectangle of cells that changed with one call, then
// moves and shows or hides the cursor where that changed.
void ShowCells(const Screen& screen) {
  if (size_changed.exchange(false)) {
    QuerySize();
    cells_known = false;
  }
  CellRectangle changed = cells_known ? ChangedCells(shown_cells, screen, size)
                                      : CellRectangle{1, 1, std::min(size.rows, kRows),
                                                      std::min(size.columns, kColumns)};
  if (!changed.Empty()) {
    const int width = changed.right - changed.left + 1;
    const int height = changed.bottom - changed.top + 1;
    cell_buffer.resize(static_cast<std::size_t>(width * height));
    for (int row = 0; row < height; ++row) {
      for (int column = 0; column < width; ++column) {
        const Cell& cell = screen.At(changed.top + row, changed.left + column);
        CHAR_INFO& out = cell_buffer[static_cast<std::size_t>(row * width + column)];
        out.Char.UnicodeChar = static_cast<WCHAR>(Cp437Unicode(cell.byte));
        out.Attributes = ConsoleAttributeAt(screen, changed.top + row, changed.left + column);
      }
    }
    SMALL_RECT region{static_cast<SHORT>(origin.X + changed.left - 1),
                      static_cast<SHORT>(origin.Y + changed.top - 1),
                      static_cast<SHORT>(origin.X + changed.right - 1),
                      static_cast<SHORT>(origin.Y + changed.bottom - 1)};
    if (!WriteConsoleOutputW(output, cell_buffer.data(),
                             COORD{static_cast<SHORT>(width), static_cast<SHORT>(height)},
                             COORD{0, 0}, &region)) {
      cells_known = false;
      return;
    }
  }
  shown_cells = screen;
  cells_known = true;
  const int visible = screen.cursor_visible ? 1 : 0;
  if (visible) {
    const int row = std::min(screen.row, std::max(size.rows, 1));
    const int column = std::min({screen.column, kColumns, std::max(size.columns, 1)});
    if (row != cursor_row || column != cursor_column) {
      SetConsoleCursorPosition(output, COORD{static_cast<SHORT>(origin.X + column - 1),
                                             static_cast<SHORT>(origin.Y + row - 1)});
      cursor_row = row;
      cursor_column = column;
    }
  }
  if (visible != cursor_shown) {
    CONSOLE_CURSOR_INFO cursor = saved_cursor;
    cursor.bVisible = visible;
    SetConsoleCursorInfo(output, &cursor);
    cursor_shown = visible;
  }
}

// Virtual-terminal output: the bytes the terminal renderer makes, in one write.
void ShowSequences(const Screen& screen, std::string_view after = {}) {
  if (size_changed.exchange(false)) {
    QuerySize();
    picture.Invalidate();
  }
  frame.clear();
  picture.Render(screen, size, frame);
  frame += after;
  if (!frame.empty() && !WriteConsoleText(frame)) picture.Invalidate();
}

class WindowsDisplay final : public Display {
 public:
  // Output that is not a console gets nothing yet: the screen is kept for the end.
  void Show(const Screen& screen) override {
    TakeConsole();
    if (phase != kTaken) return;
    Locked hold;
    if (phase != kTaken) return;
    if (!output_is_console) {
      last_screen = screen;
      have_last_screen = true;
    } else if (virtual_terminal) {
      ShowSequences(screen);
    } else {
      ShowCells(screen);
    }
  }

  // The cursor is shown at the screen's cursor (the pending column 81 at column
  // 80), then goes to the next line where the screen's cursor is past column 1.
  // Output that is not a console gets the screen as 25 lines of plain UTF-8
  // text instead. Afterwards nothing here touches the console again.
  void Restore(const Screen& screen) override {
    TakeConsole();
    if (phase != kTaken) return;
    Locked hold;
    if (phase != kTaken) return;
    if (output_is_console) {
      Screen last = screen;
      last.cursor_visible = true;
      if (virtual_terminal) {
        ShowSequences(last, std::string(kReleaseTerminal) + std::string(LineEndAfter(last)));
      } else {
        ShowCells(last);
        // In the console's own output mode of the run, which reads a line end.
        WriteConsoleText(LineEndAfter(last));
      }
    } else {
      WritePlainScreen(screen);
    }
    RestoreModes();
    phase = kReleased;
  }

  bool IsConsole() override {
    TakeConsole();
    return StandardInputKind() == InputKind::kConsole && output_is_console;
  }

  // Past the console that Take keeps: its modes are the ones it was found in,
  // which read a line end.
  void Print(std::string_view text) override {
    const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    if (out == INVALID_HANDLE_VALUE || out == nullptr) return;
    const std::string lines = WithCrLf(text);
    DWORD mode = 0;
    if (GetConsoleMode(out, &mode)) {
      std::wstring wide;
      Widen(lines, wide);
      WriteAll(out, std::wstring_view(wide), WriteConsoleW);
    } else {
      WriteAll(out, std::string_view(lines), WriteFile);
    }
  }
};

}  // namespace

void TakeConsole() {
  if (phase == kUntaken) Take();
}

void NoteResize() { size_changed = true; }

namespace {

bool Blank(Cell cell) { return cell.byte == 0 || cell.byte == ' ' || cell.byte == 255; }

// True when the nearest glyph from `column` on in the direction `step` (1 or -1)
// has the attribute `attribute`.
bool GlyphBeside(const Screen& screen, int row, int column, int step, std::uint8_t attribute) {
  for (int c = column + step; c >= 1 && c <= kColumns; c += step) {
    const Cell cell = screen.At(row, c);
    if (!Blank(cell)) return cell.attribute == attribute;
  }
  return false;
}

}  // namespace

WORD ConsoleAttributeAt(const Screen& screen, int row, int column) {
  const Cell cell = screen.At(row, column);
  constexpr std::uint8_t kBlink = 0x80;
  if (!(cell.attribute & kBlink) || !Blank(cell)) return ConsoleAttribute(cell.attribute);
  const bool inside_text = GlyphBeside(screen, row, column, -1, cell.attribute) &&
                           GlyphBeside(screen, row, column, 1, cell.attribute);
  return ConsoleAttribute(inside_text ? cell.attribute
                                      : static_cast<std::uint8_t>(cell.attribute & ~kBlink));
}

CellRectangle ChangedCells(const Screen& shown, const Screen& wanted, TerminalSize size) {
  CellRectangle changed{kRows + 1, kColumns + 1, 0, 0};
  const int rows = std::min(size.rows, kRows);
  const int columns = std::min(size.columns, kColumns);
  for (int row = 1; row <= rows; ++row) {
    for (int column = 1; column <= columns; ++column) {
      // What the console shows of a blank can change with the cells beside it.
      if (shown.At(row, column).byte == wanted.At(row, column).byte &&
          ConsoleAttributeAt(shown, row, column) == ConsoleAttributeAt(wanted, row, column)) {
        continue;
      }
      changed.top = std::min(changed.top, row);
      changed.bottom = std::max(changed.bottom, row);
      changed.left = std::min(changed.left, column);
      changed.right = std::max(changed.right, column);
    }
  }
  return changed;
}

Display& SystemDisplay() {
  static WindowsDisplay terminal;
  return terminal;
}

}  // namespace eventsync
