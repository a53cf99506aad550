/*
 * Checks what PrintCentered leaves on the 25x80 console: the cells of its row, the cursor, the
 * current colours and the error code when an argument is refused. The expectations fix an order of
 * steps: the row is checked, then blanked in the colours still current, then the new colours are
 * set, and only then is the text placed and written. Calls within a test share one console, so
 * each sees the colours and cursor the one before left; cases that need a clean start call
 * ResetConsole.
 */
#include "console/centred_line.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "console/console.h"
#include "fake_host.h"
#include "platform/failure.h"
#include "terminal/screen.h"
#include "test_support.h"

namespace eventsync {
namespace {

// Row `row` as it should stand: blanks in `blank_attribute`, `text` from `column`
// in `text_attribute`.
std::vector<Cell> ExpectedRow(std::uint8_t blank_attribute, int column, const std::string& text,
                              std::uint8_t text_attribute) {
  // An empty text describes a row that was only blanked; `text_attribute` then plays no part.
  std::vector<Cell> cells(kColumns, Cell{' ', blank_attribute});
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Columns count from 1, the vector from 0. The text must end by column 80, as the index is not
    // checked. The cast keeps a byte such as 0xE1 at 225 where char is signed.
    cells[column - 1 + i] = Cell{static_cast<std::uint8_t>(text[i]), text_attribute};
  }
  return cells;
}

// GoogleTest builds the fixture anew for each test, so no test sees a host another one used.
class CentredLineTest : public testing::Test {
 protected:
  FakeHost host;
};

TEST_F(CentredLineTest, CentresByLengthWithHalvesToEven) {
  struct Case {
    int length, column;
  };
  // The column is 40 - length / 2, halves going to the even number: length 13 gives 33.5, so 34,
  // but 27 gives 26.5, so 26.
  const Case cases[] = {{0, 40},  {1, 40},  {2, 39},  {3, 38},  {13, 34}, {21, 30},
                        {27, 26}, {35, 22}, {36, 22}, {40, 20}, {78, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "length " << c.length);
    ResetConsole();
    FillRows();
    const std::string text = Pattern(c.length);
    PrintCentered(11, 0, 12, text);
    EXPECT_EQ(RowCells(ConsoleScreen(), 12), ExpectedRow(0x07, c.column, text, 0x0B));
    EXPECT_EQ(ConsoleScreen().row, 12);
    EXPECT_EQ(ConsoleScreen().column, c.column + c.length);
    EXPECT_EQ(host.shown, ConsoleScreen());
  }
}

TEST_F(CentredLineTest, TooLongATextRaises5AfterTheRowIsBlankedInTheNewColours) {
  // Length 79 is the first to fail: 40 - 39.5 is 0.5, which rounds to column 0.
  for (int length : {79, 80, 100}) {
    SCOPED_TRACE(testing::Message() << "length " << length);
    ResetConsole();
    FillRows();
    SetColors(14, 0);
    EXPECT_EQ(CodeOf([&] { PrintCentered(12, 1, 12, Pattern(length)); }), 5);
    EXPECT_EQ(RowCells(ConsoleScreen(), 12), ExpectedRow(0x0E, 1, "", 0));
    EXPECT_EQ(RowCells(ConsoleScreen(), 13), ExpectedRow(0x07, 1, std::string(80, 'M'), 0x07));
    // Blanking all 80 columns of row 12 has moved the cursor on, so the next write lands on row
    // 13. 0x1C is foreground 12 on background 1.
    WriteText("x");  // the new colours are current
    EXPECT_EQ(ConsoleScreen().At(13, 1), (Cell{'x', 0x1C}));
  }
}

TEST_F(CentredLineTest, DrawingOnRow24ScrollsNothing) {
  FillRows();
  // A copy, so that the drawing below cannot change what it is compared with.
  const Screen before = ConsoleScreen();
  PrintCentered(12, 0, 24, "Press any key to force exit");
  for (int row = 1; row <= kRows; ++row) {
    if (row != 24) {
      EXPECT_EQ(RowCells(ConsoleScreen(), row), RowCells(before, row)) << row;
    }
  }
  EXPECT_EQ(RowCells(ConsoleScreen(), 24),
            ExpectedRow(0x07, 26, "Press any key to force exit", 0x0C));
}

TEST_F(CentredLineTest, BlanksTakeTheColoursOfTheCallBefore) {
  PrintCentered(14, 0, 10, "Reading configuration.  Please wait");
  PrintCentered(12, 0, 24, "Press any key to force exit");
  EXPECT_EQ(RowCells(ConsoleScreen(), 10),
            ExpectedRow(0x07, 22, "Reading configuration.  Please wait", 0x0E));
  EXPECT_EQ(RowCells(ConsoleScreen(), 24),
            ExpectedRow(0x0E, 26, "Press any key to force exit", 0x0C));
  // The given colours stay current for what follows.
  WriteText("!");
  // The 27 characters from column 26 end at column 52, which leaves the cursor at 53.
  EXPECT_EQ(ConsoleScreen().At(24, 53), (Cell{'!', 0x0C}));
}

TEST_F(CentredLineTest, PressAnyKeyToExitLeavesTheCursorAtRow24Column51) {
  // Foreground 31 is 15 plus 16 for blinking, hence 0x8F. The 21 characters start at column 30.
  PrintCentered(31, 0, 24, "Press any key to exit");
  EXPECT_EQ(RowCells(ConsoleScreen(), 24), ExpectedRow(0x07, 30, "Press any key to exit", 0x8F));
  EXPECT_EQ(ConsoleScreen().row, 24);
  EXPECT_EQ(CursorColumn(), 51);
}

TEST_F(CentredLineTest, TheBannerTexts) {
  // The last byte is a single code page 437 code, not UTF-8, so the length is 13 and the text runs
  // from column 34 to 46.
  const std::string version = "Version 1.00\xe1";
  PrintCentered(11, 0, 1, "Event monitoring and control system");
  PrintCentered(11, 0, 3, version);
  EXPECT_EQ(RowCells(ConsoleScreen(), 1),
            ExpectedRow(0x07, 22, "Event monitoring and control system", 0x0B));
  EXPECT_EQ(RowCells(ConsoleScreen(), 3), ExpectedRow(0x0B, 34, version, 0x0B));
  EXPECT_EQ(CursorColumn(), 47);
}

TEST_F(CentredLineTest, NumbersReachTheConsoleRoundedHalvesToEven) {
  struct Case {
    float foreground, background, row;
    int row_drawn;
    std::uint8_t attribute;
  };
  const Case cases[] = {
      {11.5f, 0.4f, 12.5f, 12, 0x0C},  // 11.5 -> 12, 12.5 -> 12
      {12.5f, 0.5f, 13.5f, 14, 0x0C},  // 12.5 -> 12, 0.5 -> 0, 13.5 -> 14
      {14.6f, 1.5f, 0.6f, 1, 0x2F},    // 14.6 -> 15, 1.5 -> 2, 0.6 -> 1
  };
  for (const Case& c : cases) {
    ResetConsole();
    PrintCentered(c.foreground, c.background, c.row, "ab");
    EXPECT_EQ(RowCells(ConsoleScreen(), c.row_drawn), ExpectedRow(0x07, 39, "ab", c.attribute))
        << c.row;
  }
}

TEST_F(CentredLineTest, RefusedRowFailsBeforeAnythingChanges) {
  FillRows();
  MoveCursor(5, 5);
  const Screen before = ConsoleScreen();
  // These fit an integer but lie outside rows 1 to 25, which gives 5; 40000 below exceeds a signed
  // 16-bit integer and gives 6.
  const float rows[] = {0, 26, -1, 300};
  for (float row : rows) {
    EXPECT_EQ(CodeOf([&] { PrintCentered(12, 0, row, "text"); }), 5) << row;
    EXPECT_EQ(ConsoleScreen(), before) << row;
  }
  EXPECT_EQ(CodeOf([] { PrintCentered(12, 0, 40000, "text"); }), 6);
  EXPECT_EQ(ConsoleScreen(), before);
}

TEST_F(CentredLineTest, RefusedColourFailsAfterTheRowIsBlanked) {
  FillRows();
  SetColors(14, 0);
  EXPECT_EQ(CodeOf([] { PrintCentered(32, 0, 12, "text"); }), 5);
  EXPECT_EQ(RowCells(ConsoleScreen(), 12), ExpectedRow(0x0E, 1, "", 0));
  EXPECT_EQ(CodeOf([] { PrintCentered(7, 16, 13, "text"); }), 5);
  EXPECT_EQ(CodeOf([] { PrintCentered(7, 1e6f, 14, "text"); }), 6);
  EXPECT_EQ(RowCells(ConsoleScreen(), 14), ExpectedRow(0x0E, 1, "", 0));
  // Three refused calls blanked rows 12 to 14 in turn, so this lands on row 15, still in colour 14
  // on 0.
  WriteText("x");  // the old colours are kept
  EXPECT_EQ(ConsoleScreen().At(15, 1), (Cell{'x', 0x0E}));
}

}  // namespace
}  // namespace eventsync
