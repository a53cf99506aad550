// The console's cell output: the rectangle of cells that one write brings up
// to date.
#include "platform/windows/display_windows.h"

#include <gtest/gtest.h>

#include "platform/windows/os_windows.h"

namespace eventsync {
namespace {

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

TEST(ConsoleAttribute, KeepsThePcColoursAndShowsBlinkAsABrightBackground) {
  EXPECT_EQ(ConsoleAttribute(0x07), FOREGROUND_RED | FOREGROUND_GREEN | FOREGROUND_BLUE);
  EXPECT_EQ(ConsoleAttribute(0x1E),
            BACKGROUND_BLUE | FOREGROUND_RED | FOREGROUND_GREEN | FOREGROUND_INTENSITY);
  EXPECT_EQ(ConsoleAttribute(0x8F), BACKGROUND_INTENSITY | 0x0F);
}

TEST(ConsoleAttribute, ABlankShowsBlinkOnlyInsideBlinkingText) {
  // Row 24 as the error trap leaves it, and row 25 blanked in its colours at the end.
  Screen screen;
  const std::string_view prompt = "Press any key to exit";
  for (std::size_t i = 0; i < prompt.size(); ++i) {
    screen.At(24, 30 + static_cast<int>(i)) = Cell{static_cast<std::uint8_t>(prompt[i]), 0x8F};
  }
  for (int column = 1; column <= kColumns; ++column) screen.At(25, column) = Cell{' ', 0x8F};
  const WORD shown = BACKGROUND_INTENSITY | 0x0F;
  EXPECT_EQ(ConsoleAttributeAt(screen, 24, 30), shown);  // "P"
  EXPECT_EQ(ConsoleAttributeAt(screen, 24, 35), shown);  // the blank after "Press"
  EXPECT_EQ(ConsoleAttributeAt(screen, 24, 29), 0x07);   // before the text: plain
  EXPECT_EQ(ConsoleAttributeAt(screen, 25, 1), 0x0F);    // no grey bar
  EXPECT_EQ(ConsoleAttributeAt(screen, 25, 80), 0x0F);
  // The blank after "Press" shows plain once the text before it is gone.
  Screen later = screen;
  for (int column = 30; column <= 34; ++column) later.At(24, column) = Cell{' ', 0x8F};
  EXPECT_EQ(ConsoleAttributeAt(later, 24, 35), 0x0F);
  EXPECT_FALSE(ChangedCells(screen, later, {25, 80}).Empty());
  EXPECT_EQ(ChangedCells(screen, later, {25, 80}).right, 35);
}

}  // namespace
}  // namespace eventsync
