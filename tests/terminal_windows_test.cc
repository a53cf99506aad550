// The console's cell output: the rectangle of cells that one write brings up
// to date.
#include "platform/terminal_windows.h"

#include <gtest/gtest.h>

#include "platform/os_windows.h"

namespace eventsync {
namespace {

// Rows and columns count from 1, and the bottom and right edges belong to the rectangle. Changes
// at (1, 80) and (25, 1) therefore give the whole screen, though only two cells differ. A change
// outside the window is left out: with 10 rows and 40 columns, (20, 70) does not widen the
// rectangle around (3, 5).
TEST(ChangedCells, IsTheSmallestRectangleAroundEveryChange) {
  struct Case {
    const char* what;
    std::initializer_list<std::pair<int, int>> changes;  // row, column
    TerminalSize size;
    CellRectangle expected;
  };
  const Case cases[] = {
      {"one cell", {{12, 40}}, {25, 80}, {12, 40, 12, 40}},
      {"two corners", {{1, 80}, {25, 1}}, {25, 80}, {1, 1, 25, 80}},
      {"a row's ends", {{24, 26}, {24, 52}}, {25, 80}, {24, 26, 24, 52}},
      {"beyond a small window", {{3, 5}, {20, 70}}, {10, 40}, {3, 5, 3, 5}},
  };
  for (const Case& c : cases) {
    // Both screens start equal, so the cells set below are the only differences.
    Screen shown, wanted;
    for (auto [row, column] : c.changes) wanted.At(row, column).byte = 'x';
    const CellRectangle changed = ChangedCells(shown, wanted, c.size);
    EXPECT_EQ(changed.top, c.expected.top) << c.what;
    EXPECT_EQ(changed.left, c.expected.left) << c.what;
    EXPECT_EQ(changed.bottom, c.expected.bottom) << c.what;
    EXPECT_EQ(changed.right, c.expected.right) << c.what;
  }
}

TEST(ChangedCells, IsEmptyWhenOnlyTheCursorOrNothingChanged) {
  Screen shown, wanted;
  wanted.row = 22;
  wanted.cursor_visible = true;
  EXPECT_TRUE(ChangedCells(shown, wanted, {25, 80}).Empty());
  wanted.At(5, 5).attribute = 0x1E;  // a colour alone is a change
  EXPECT_FALSE(ChangedCells(shown, wanted, {25, 80}).Empty());
}

// The low four bits are the text colour and the next three the background: 0x1E is bright yellow
// on blue. Bit 7, blink on a PC, becomes BACKGROUND_INTENSITY.
TEST(ConsoleAttribute, KeepsThePcColoursAndShowsBlinkAsABrightBackground) {
  EXPECT_EQ(ConsoleAttribute(0x07), FOREGROUND_RED | FOREGROUND_GREEN | FOREGROUND_BLUE);
  EXPECT_EQ(ConsoleAttribute(0x1E),
            BACKGROUND_BLUE | FOREGROUND_RED | FOREGROUND_GREEN | FOREGROUND_INTENSITY);
  EXPECT_EQ(ConsoleAttribute(0x8F), BACKGROUND_INTENSITY | 0x0F);
}

}  // namespace
}  // namespace eventsync
