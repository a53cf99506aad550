// The console: the 25x80 colour text screen, the keyboard and the clock, as one
// process-wide service. Every operation leaves the terminal showing the screen
// (which sends nothing when what a person sees has not changed: a hidden
// cursor's place included).
// Rows, columns and colours are 16-bit integers; refused values raise 5.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/wait.h"
#include "terminal/colors.h"
#include "terminal/screen.h"

namespace eventsync {

// A row of blanks: written from column 1 it fills the row to column 80 and
// leaves the cursor pending, so that it neither wraps nor scrolls.
inline constexpr std::string_view kBlankRow =
    "                                                                                ";
static_assert(kBlankRow.size() == 80);

// Blanks every cell in the current colours; cursor to row 1, column 1.
void ClearScreen();
// Puts the cursor at `row` (1-25), `column` (1-80); with `visible` (0 or 1)
// also hides or shows it. Raises 5 for any other value, before anything changes.
// A pending cursor simply takes the new place.
void MoveCursor(std::int16_t row, std::int16_t column);
void MoveCursor(std::int16_t row, std::int16_t column, std::int16_t visible);
// Colours for every later write and blanking: foreground 0-31 (16 up: blinking),
// background 0-15. Raises 5 for any other value and keeps the old colours.
void SetColors(std::int16_t foreground, std::int16_t background);
// Writes `text` at the cursor: a text that does not fit in the rest of the row
// starts on the next one; a text ending in column 80 leaves the cursor pending.
void WriteText(std::string_view text);
// WriteText, then a line break: column 1 of the next row; below row 24 rows 1-24
// scroll up and row 24 comes back blank in the current colours. Row 25 never
// scrolls; a line break there goes to row 24 and scrolls.
void WriteLine(std::string_view text);
// WriteText of FormatNumber(value) followed by one blank, as one text, so that
// the fit rule counts the blank.
void WriteNumber(float value);
// The cursor column, 1 in the pending state.
std::int16_t CursorColumn();
// The oldest waiting keystroke: "" when none (never waits), one byte for a
// character, 0 and the PC scan code for a key without one. Keys come one per
// call in typing order; a Break never arrives (the terminal discards it).
std::string PollKey();
// True once no keystroke can ever come (redirected input at its end).
bool KeyboardEnded();
// The local time to the nearest second as "hh:mm:ss" (.50 goes up, through
// midnight to "00:00:00").
std::string ClockText();
// The local time in seconds since midnight, to the hundredth, as a single.
float SecondsSinceMidnight();
// The end of the console: row 25 blanked, everything else kept, the cursor shown
// where it stands, the terminal handed back.
void RestoreConsole();
// True when keyboard input and screen output both are the interactive console.
bool ConsoleIsInteractive();

// The waits. Each sleeps until what it names can have happened (it may end
// sooner; callers look again), until a resize or a continue after a stop,
// which the screen is then redrawn for, or until the run's time limit passes.
// A keyboard that has ended wakes nothing.
// Sleeps until something of `wake` or `limit` has passed.
void SleepUntil(WakeOn wake, std::chrono::nanoseconds limit);
// Sleeps until a keystroke can be waiting.
void SleepUntilKey();
// Sleeps until a keystroke can be waiting, the text of ClockText changes, or
// `seconds` have passed, counted to the hundredth that the clock reads then.
// Does not sleep when the text has changed since ClockText last gave it.
void SleepUntilClockChange(double seconds);

// Plain teletype output at the cursor, outside the fit rule: "\r" goes to column
// 1, "\n" makes a line break as WriteLine does, any other byte is written in the
// current colours and runs on to the next row after column 80. For the
// last-resort failure report.
void WritePlain(std::string_view text);

// What the console shows: its cells, cursor and the cursor's visibility.
const Screen& ConsoleScreen();
// The colours of the next write.
std::int16_t CurrentForeground();
std::int16_t CurrentBackground();

// Puts the console back as it is at the start of a run: a blank screen in
// white on black, the cursor hidden at row 1, column 1, no clock text drawn.
void ResetConsole();

}  // namespace eventsync
