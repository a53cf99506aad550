#include "console/console.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "console/number_text.h"
#include "console/time_limit.h"
#include "platform/failure.h"
#include "platform/host.h"
#include "terminal/keys.h"

namespace eventsync {
namespace {

constexpr int kScrollBottom = 24;  // rows 1 to 24 scroll; row 25 never does

// The console's state, process-wide as the terminal is: what the screen shows
// (cells, cursor, the pending column, the cursor's visibility) and the colours
// of the next write.
struct ConsoleState {
  Screen screen;
  std::int16_t foreground = kWhite;
  std::int16_t background = kBlack;
  // What ClockText last gave, so that a clock wait can tell that the text has
  // changed since it was drawn.
  std::string last_clock_text;
};
ConsoleState console;

Screen& TheScreen() { return console.screen; }

std::uint8_t CurrentAttribute() { return Attribute(console.foreground, console.background); }

void ShowScreen() { TheHost().display->Show(TheScreen()); }

void BlankRow(int row) {
  const Cell blank{' ', CurrentAttribute()};
  for (int column = 1; column <= kColumns; ++column) TheScreen().At(row, column) = blank;
}

// Column 1 of the next row; below row 24 rows 1 to 24 move up by one and row 24
// comes back blank. Row 25 is left where it is, and a break there lands on row 24.
void LineBreak() {
  Screen& screen = TheScreen();
  screen.column = 1;
  if (screen.row == kRows) screen.row = kScrollBottom;
  if (screen.row == kScrollBottom) {
    auto first = screen.cells.begin();
    std::copy(first + kColumns, first + kScrollBottom * kColumns, first);
    BlankRow(kScrollBottom);
  } else {
    ++screen.row;
  }
}

// One byte at the cursor in the current colours. A cursor left pending by a
// write that filled column 80 first moves to the next row.
void PutByte(char byte) {
  Screen& screen = TheScreen();
  if (screen.column == kPendingColumn) LineBreak();
  screen.At(screen.row, screen.column) = Cell{static_cast<std::uint8_t>(byte), CurrentAttribute()};
  ++screen.column;
}

// A text that does not fit into what is left of the row starts on the next row,
// unless it already starts in column 1; a pending cursor has nothing left.
void PutText(std::string_view text) {
  if (text.empty()) return;
  const int column = TheScreen().column;
  const std::size_t left = static_cast<std::size_t>(kPendingColumn - column);
  if (text.size() > left && column != 1) LineBreak();
  for (char byte : text) PutByte(byte);
}

// Refuses with 5 a value outside `lowest` to `highest`.
void CheckArgument(std::int16_t value, int lowest, int highest) {
  if (value < lowest || value > highest) Raise(ErrorCode::kIllegalFunctionCall);
}

void CheckPosition(std::int16_t row, std::int16_t column) {
  CheckArgument(row, 1, kRows);
  CheckArgument(column, 1, kColumns);
}

void PlaceCursor(std::int16_t row, std::int16_t column, bool visible) {
  Screen& screen = TheScreen();
  screen.row = row;
  screen.column = column;
  screen.cursor_visible = visible;
  ShowScreen();
}

}  // namespace

void ClearScreen() {
  for (int row = 1; row <= kRows; ++row) BlankRow(row);
  TheScreen().row = 1;
  TheScreen().column = 1;
  ShowScreen();
}

void MoveCursor(std::int16_t row, std::int16_t column) {
  CheckPosition(row, column);
  PlaceCursor(row, column, TheScreen().cursor_visible);
}

void MoveCursor(std::int16_t row, std::int16_t column, std::int16_t visible) {
  CheckPosition(row, column);
  CheckArgument(visible, 0, 1);
  PlaceCursor(row, column, visible == 1);
}

void SetColors(std::int16_t foreground, std::int16_t background) {
  CheckArgument(foreground, 0, 31);
  CheckArgument(background, 0, 15);
  console.foreground = foreground;
  console.background = background;
  ShowScreen();
}

void WriteText(std::string_view text) {
  PutText(text);
  ShowScreen();
}

void WriteLine(std::string_view text) {
  PutText(text);
  LineBreak();
  ShowScreen();
}

void WriteNumber(float value) {
  std::string text = FormatNumber(value);
  text += ' ';
  WriteText(text);
}

std::int16_t CursorColumn() {
  const int column = TheScreen().column;
  return static_cast<std::int16_t>(column == kPendingColumn ? 1 : column);
}

std::string PollKey() {
  KeyText key;
  if (!TheHost().keyboard->TakeKey(key)) return std::string();
  return std::string(reinterpret_cast<const char*>(key.bytes), key.length);
}

bool KeyboardEnded() { return TheHost().keyboard->Ended(); }

namespace {

// The clock text of `now`: the nearest whole second, carried up through midnight.
std::string ClockTextOf(const TimeOfDay& now) {
  int hours = now.hours;
  int minutes = now.minutes;
  int seconds = now.seconds;
  if (now.hundredths >= 50 && ++seconds == 60) {
    seconds = 0;
    if (++minutes == 60) {
      minutes = 0;
      if (++hours == 24) hours = 0;
    }
  }
  const int parts[] = {hours, minutes, seconds};
  std::string text = "00:00:00";
  for (int i = 0; i < 3; ++i) {
    text[3 * i] = static_cast<char>('0' + parts[i] / 10 % 10);
    text[3 * i + 1] = static_cast<char>('0' + parts[i] % 10);
  }
  return text;
}

}  // namespace

std::string ClockText() {
  console.last_clock_text = ClockTextOf(TheHost().clock->LocalTime());
  return console.last_clock_text;
}

float SecondsSinceMidnight() {
  const TimeOfDay now = TheHost().clock->LocalTime();
  const long hundredths =
      ((now.hours * 60L + now.minutes) * 60L + now.seconds) * 100L + now.hundredths;
  // The double quotient lies so much closer to the exact one than half a step of
  // a single that storing it gives the single nearest to the exact quotient.
  return static_cast<float>(static_cast<double>(hundredths) / 100.0);
}

void RestoreConsole() {
  BlankRow(kRows);
  TheScreen().cursor_visible = true;
  TheHost().display->Restore(TheScreen());
}

bool ConsoleIsInteractive() { return TheHost().display->IsConsole(); }

void SleepUntil(WakeOn wake, std::chrono::nanoseconds limit) {
  // A keyboard that has ended has nothing more to tell.
  if (wake.key && KeyboardEnded()) wake.key = false;
  // A run with a time limit wakes when it passes, whatever the wait.
  limit = std::min(limit, TimeLeft());
  TheHost().wait->Sleep(wake, std::max(limit, std::chrono::nanoseconds::zero()));
  // The sleep may have ended for a resize or a continue after a stop: the
  // terminal is then drawn anew, and otherwise sent nothing.
  ShowScreen();
}

void SleepUntilKey() { SleepUntil(WakeOn{.key = true}, kForever); }

void SleepUntilClockChange(double seconds) {
  using std::chrono::microseconds;
  const TimeOfDay now = TheHost().clock->LocalTime();
  // The text drawn last may already be out of date: the half second passed
  // between that reading and this one. There is nothing to sleep for then.
  const std::string& drawn = console.last_clock_text;
  if (!drawn.empty() && ClockTextOf(now) != drawn) return;
  const long into_second = now.hundredths * 10'000L + now.microseconds;
  // ClockText rounds to the nearest second, so its text changes at the half second.
  long until = into_second < 500'000 ? 500'000 : 1'500'000;
  if (seconds <= 0) {
    until = into_second;
  } else if (seconds < 1) {
    // The clock is read to the hundredth: a span ends on the hundredth that
    // reads as the span gone.
    constexpr long kHundredth = 10'000;
    const long end = into_second + static_cast<long>(std::ceil(seconds * 1e6));
    until = std::min(until, (end + kHundredth - 1) / kHundredth * kHundredth);
  }
  SleepUntil(WakeOn{.key = true}, microseconds(until - into_second));
}

void WritePlain(std::string_view text) {
  for (char byte : text) {
    if (byte == '\r') {
      TheScreen().column = 1;
    } else if (byte == '\n') {
      LineBreak();
    } else {
      PutByte(byte);
    }
  }
  ShowScreen();
}

const Screen& ConsoleScreen() { return TheScreen(); }

std::int16_t CurrentForeground() { return console.foreground; }
std::int16_t CurrentBackground() { return console.background; }

void ResetConsole() { console = ConsoleState{}; }

}  // namespace eventsync
