#include "console/centred_line.h"

#include "console/console.h"
#include "console/number_text.h"

namespace eventsync {

void PrintCentered(float foreground, float background, float row, std::string_view text) {
  MoveCursor(RoundToInt16(row), 1);
  // 80 blanks from column 1 leave the cursor pending: no wrap and no scroll,
  // also on row 24. They take the colours of the call before.
  WriteText(kBlankRow);
  const std::int16_t fg = RoundToInt16(foreground);
  const std::int16_t bg = RoundToInt16(background);
  SetColors(fg, bg);
  // A text of 79 bytes or more gives column 0 or below, which MoveCursor refuses.
  const std::int16_t column = RoundToInt16(40.0f - static_cast<float>(text.size()) / 2.0f);
  MoveCursor(RoundToInt16(row), column);
  WriteText(text);
}

void PrintAside(float foreground, float row, std::string_view text) {
  const std::int16_t foreground_before = CurrentForeground();
  const std::int16_t background_before = CurrentBackground();
  const int row_before = ConsoleScreen().row;
  const int column_before = ConsoleScreen().column;
  PrintCentered(foreground, kBlack, row, text);
  SetColors(foreground_before, background_before);
  // A pending cursor has no place that MoveCursor takes: it stays after the text.
  if (column_before != kPendingColumn) {
    MoveCursor(static_cast<std::int16_t>(row_before), static_cast<std::int16_t>(column_before));
  }
}

}  // namespace eventsync
