/*
 * Runs the console's operations on a screen of 25 rows and 80 columns and compares the cells,
 * colours and cursor of ConsoleScreen() with what they should be, and often with host.shown, the
 * picture that reached the fake terminal. Much turns on the pending state: text that ends in
 * column 80 leaves the cursor at kPendingColumn, 81, and only the next byte moves it to a new row.
 * The later tests cover the clock, the keyboard and the sleeps, whose time, keys and limits go
 * through the same fake host.
 */
#include "console/console.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "fake_host.h"
#include "platform/failure.h"
#include "terminal/screen.h"
#include "test_support.h"

namespace eventsync {
namespace {

constexpr std::uint8_t kGreyOnBlack = 0x07;

std::vector<Cell> BlankCells(std::uint8_t attribute) {
  return std::vector<Cell>(kColumns, Cell{' ', attribute});
}

// googletest makes a new fixture object for each test, so every test starts with a fake host of
// its own. The helpers read the console's own screen, not the picture on the terminal; a test that
// cares about the latter compares host.shown itself.
class ConsoleTest : public testing::Test {
 protected:
  // Expects `text` in the cells from `row`, `column` on, running on at column 80,
  // all with `attribute`.
  void ExpectText(int row, int column, const std::string& text, std::uint8_t attribute) {
    const Screen& screen = ConsoleScreen();
    for (char byte : text) {
      if (column > kColumns) {
        column = 1;
        ++row;
      }
      // A fatal assertion in a helper leaves only the helper, so a test goes on after a wrong
      // cell. It does keep one misplaced text from being reported once for each of its characters.
      ASSERT_EQ(screen.At(row, column), (Cell{static_cast<std::uint8_t>(byte), attribute}))
          << "row " << row << ", column " << column;
      ++column;
    }
  }

  // The column may be 81, for a cursor that is pending. CursorColumn() gives 1 in that state, so
  // the two cannot be exchanged in a check.
  void ExpectCursor(int row, int column) {
    EXPECT_EQ(ConsoleScreen().row, row);
    EXPECT_EQ(ConsoleScreen().column, column);
  }

  FakeHost host;
};

TEST_F(ConsoleTest, StartsBlankInGreyOnBlackWithTheCursorHiddenAtTheTop) {
  EXPECT_EQ(ConsoleScreen(), Screen{});
  for (const Cell& cell : ConsoleScreen().cells) EXPECT_EQ(cell, (Cell{' ', kGreyOnBlack}));
  ExpectCursor(1, 1);
  EXPECT_FALSE(ConsoleScreen().cursor_visible);

  WriteText("x");
  ExpectText(1, 1, "x", kGreyOnBlack);
}

TEST_F(ConsoleTest, ResetForgetsScreenAndColours) {
  SetColors(14, 1);
  WriteText("text");
  ResetConsole();
  EXPECT_EQ(ConsoleScreen(), Screen{});
  WriteText("x");
  ExpectText(1, 1, "x", kGreyOnBlack);
}

TEST_F(ConsoleTest, ClearScreenBlanksEveryRowInTheCurrentColours) {
  FillRows();
  MoveCursor(12, 40, 1);
  SetColors(7, 1);
  ClearScreen();
  // The attribute 0x17 is foreground 7 in the low half and background 1 in the high half: clearing
  // uses the colours set just before, not the default 0x07.
  for (int row = 1; row <= kRows; ++row)
    EXPECT_EQ(RowCells(ConsoleScreen(), row), BlankCells(0x17));
  ExpectCursor(1, 1);
  EXPECT_TRUE(ConsoleScreen().cursor_visible);
  WriteText("x");  // the colours stay
  ExpectText(1, 1, "x", 0x17);
  EXPECT_EQ(host.shown, ConsoleScreen());
}

TEST_F(ConsoleTest, WritesTakeTheAttributeOfTheCurrentColours) {
  struct Case {
    int foreground, background;
    std::uint8_t attribute;
  };
  // The low four bits of the foreground are the low half of the attribute, the background modulo 8
  // goes into the next three bits, and a foreground of 16 or more sets the top bit. So 31 on 15 is
  // 0x0F + 0x70 + 0x80 = 0xFF, and 15 on 9 is 0x0F + 0x10 = 0x1F.
  const Case cases[] = {
      {7, 0, 0x07},   {11, 0, 0x0B}, {12, 0, 0x0C}, {14, 0, 0x0E},
      {15, 0, 0x0F},  {31, 0, 0x8F},                                // blinking bright white
      {16, 0, 0x80},  {0, 7, 0x70},  {7, 1, 0x17},  {15, 9, 0x1F},  // background modulo 8
      {31, 15, 0xFF}, {0, 0, 0x00},
  };
  int column = 1;
  for (const Case& c : cases) {
    SetColors(static_cast<std::int16_t>(c.foreground), static_cast<std::int16_t>(c.background));
    WriteText("#");
    ExpectText(1, column++, "#", c.attribute);
  }
  // Cells already written keep their attribute when the colours change.
  column = 1;
  for (const Case& c : cases) ExpectText(1, column++, "#", c.attribute);
}

TEST_F(ConsoleTest, RefusedColoursRaise5AndKeepTheOldOnes) {
  // A background of 256 would turn into 0 if it were cut to a byte before the check, and would
  // then be accepted. The range has to be tested on the full 16-bit value.
  const std::int16_t refused[][2] = {{32, 0},  {7, 16},  {-1, 0},  {7, -1},
                                     {255, 0}, {300, 0}, {0, 256}, {-32768, 0}};
  SetColors(14, 1);
  for (const auto& colours : refused) {
    EXPECT_EQ(CodeOf([&] { SetColors(colours[0], colours[1]); }), 5)
        << colours[0] << " on " << colours[1];
  }
  // The attribute 0x1E is 14 on 1, set before the loop. In pairs such as 7 on 16 one number is
  // good, so neither may be stored before both have been checked.
  WriteText("x");
  ExpectText(1, 1, "x", 0x1E);
}

TEST_F(ConsoleTest, MoveCursorTakesRows1To25AndColumns1To80) {
  const std::int16_t accepted[][2] = {{1, 1}, {25, 1}, {1, 80}, {25, 80}, {12, 46}};
  for (const auto& place : accepted) {
    MoveCursor(place[0], place[1]);
    ExpectCursor(place[0], place[1]);
  }
  WriteText("x");
  ExpectText(12, 46, "x", kGreyOnBlack);
}

TEST_F(ConsoleTest, RefusedPlacesRaise5AndLeaveTheCursorAlone) {
  // Values beyond a byte are here for a reason: 300 cut to a byte would be 44, a valid column, and
  // 256 would be 0, a valid visibility. The rows with a good place and a bad third number check
  // that the cursor is not moved before the visibility is checked.
  const std::int16_t refused[][3] = {
      {0, 1, 0},   {26, 1, 0}, {1, 0, 0}, {1, 81, 0}, {300, 1, 0}, {-1, 1, 0},
      {1, 300, 0}, {1, -1, 0}, {1, 1, 2}, {1, 1, -1}, {1, 1, 256}, {256, 1, 0},
  };
  MoveCursor(7, 9, 1);
  for (const auto& place : refused) {
    EXPECT_EQ(CodeOf([&] { MoveCursor(place[0], place[1], place[2]); }), 5)
        << place[0] << ", " << place[1] << ", " << place[2];
    // The call with two arguments is tried only where the place itself is bad. The rows that are
    // refused for their third number name the valid place 1, 1, to which such a call would really
    // move.
    if (place[2] == 0) {
      EXPECT_EQ(CodeOf([&] { MoveCursor(place[0], place[1]); }), 5) << place[0] << ", " << place[1];
    }
    ExpectCursor(7, 9);
    EXPECT_TRUE(ConsoleScreen().cursor_visible);
  }
}

TEST_F(ConsoleTest, VisibilityChangesOnlyWhenGiven) {
  MoveCursor(12, 46, 0);
  EXPECT_FALSE(ConsoleScreen().cursor_visible);
  EXPECT_EQ(host.show_calls, 1);  // the first operation takes the terminal, whatever it is
  MoveCursor(3, 4, 1);
  EXPECT_TRUE(ConsoleScreen().cursor_visible);
  // Without a third argument the cursor keeps the visibility it had, here visible from the call
  // before.
  MoveCursor(5, 6);
  EXPECT_TRUE(ConsoleScreen().cursor_visible);
  EXPECT_EQ(host.shown, ConsoleScreen());  // a visible cursor is shown where it stands
  MoveCursor(5, 6, 0);
  EXPECT_FALSE(ConsoleScreen().cursor_visible);
  EXPECT_EQ(host.shown, ConsoleScreen());
}

TEST_F(ConsoleTest, MoveCursorReplacesThePendingState) {
  // Ten characters from column 71 end exactly in column 80, which leaves the cursor pending.
  // MoveCursor has to drop that state: otherwise "xy" would start on row 11, which is checked to
  // be blank at the end.
  MoveCursor(10, 71);
  WriteText(Pattern(10));
  ExpectCursor(10, kPendingColumn);
  MoveCursor(10, 5);
  WriteText("xy");
  ExpectText(10, 5, "xy", kGreyOnBlack);
  ExpectText(10, 71, Pattern(10), kGreyOnBlack);
  EXPECT_EQ(RowCells(ConsoleScreen(), 11), BlankCells(kGreyOnBlack));
}

TEST_F(ConsoleTest, TextThatDoesNotFitStartsOnTheNextRow) {
  struct Case {
    int column, length;
    int text_row, text_column;  // where the text begins (it runs on at column 80)
    int end_row, end_column;    // the cursor afterwards
  };
  // A text longer than the rest of the row moves to the next row as a whole, unless it starts in
  // column 1. From column 75 there are 6 cells, so 10 characters go to row 6 and end before column
  // 11; from column 71 they just fit. From column 1, 161 characters fill rows 5 and 6 and put one
  // on row 7, leaving the cursor in column 2.
  const Case cases[] = {
      {75, 10, 6, 1, 6, 11}, {71, 10, 5, 71, 5, kPendingColumn},
      {80, 1, 5, 80, 5, 81}, {80, 2, 6, 1, 6, 3},
      {1, 80, 5, 1, 5, 81},  {1, 100, 5, 1, 6, 21},
      {2, 80, 6, 1, 6, 81},  {1, 161, 5, 1, 7, 2},
  };
  for (const Case& c : cases) {
    ResetConsole();
    MoveCursor(5, static_cast<std::int16_t>(c.column));
    WriteText(Pattern(c.length));
    SCOPED_TRACE(testing::Message() << "column " << c.column << ", length " << c.length);
    ExpectText(c.text_row, c.text_column, Pattern(c.length), kGreyOnBlack);
    ExpectCursor(c.end_row, c.end_column);
    // When the text has moved down, the cells it skipped must be left as they were, not partly
    // written.
    if (c.text_row == 6) {
      EXPECT_EQ(RowCells(ConsoleScreen(), 5), BlankCells(kGreyOnBlack));
    }
  }
}

TEST_F(ConsoleTest, PendingCursorMovesOnWithTheNextByte) {
  MoveCursor(5, 1);
  WriteText(Pattern(80));
  // The column reported is already that of the next byte, while the screen still holds 81 on row 5
  // and row 6 is untouched.
  EXPECT_EQ(CursorColumn(), 1);
  ExpectCursor(5, kPendingColumn);
  EXPECT_EQ(RowCells(ConsoleScreen(), 6), BlankCells(kGreyOnBlack));
  WriteText("xyz");
  ExpectText(6, 1, "xyz", kGreyOnBlack);
  ExpectCursor(6, 4);
}

TEST_F(ConsoleTest, EightyBlanksOnRow24NeitherWrapNorScroll) {
  FillRows();
  const Screen before = ConsoleScreen();
  MoveCursor(24, 1);
  // Filling the row to its last cell must not scroll by itself. If the move to the next row were
  // made at once, and not left pending, the rows above would all shift by one.
  WriteText(std::string(80, ' '));
  for (int row = 1; row <= kRows; ++row) {
    if (row != 24) {
      EXPECT_EQ(RowCells(ConsoleScreen(), row), RowCells(before, row)) << row;
    }
  }
  EXPECT_EQ(RowCells(ConsoleScreen(), 24), BlankCells(kGreyOnBlack));
  EXPECT_EQ(CursorColumn(), 1);
  ExpectCursor(24, kPendingColumn);
}

TEST_F(ConsoleTest, ByteAfterPendingRow24ScrollsRows1To24AndKeepsRow25) {
  FillRows();
  MoveCursor(24, 1);
  WriteText(std::string(80, 'X'));
  const Screen before = ConsoleScreen();
  // The colours change between filling the row and the byte that scrolls, which shows that the new
  // row 24 is blanked in the colours now current, 0x1E, and not in those of the text that moved
  // up.
  SetColors(14, 1);
  WriteText("z");
  for (int row = 1; row <= 23; ++row) {
    EXPECT_EQ(RowCells(ConsoleScreen(), row), RowCells(before, row + 1)) << row;
  }
  std::vector<Cell> row24 = BlankCells(0x1E);
  row24[0] = Cell{'z', 0x1E};
  EXPECT_EQ(RowCells(ConsoleScreen(), 24), row24);
  // The region that scrolls ends at row 24, so what stands on row 25 stays through any scrolling
  // caused by text.
  EXPECT_EQ(RowCells(ConsoleScreen(), 25), RowCells(before, 25));
  ExpectCursor(24, 2);
}

TEST_F(ConsoleTest, LineBreaks) {
  struct Case {
    const char* name;
    int row, column;
    std::string text;
    bool scrolls;
    int end_row;
  };
  // On row 25 a line break scrolls rows 1 to 24 and puts the cursor on row 24, so rows 24 and 25
  // end alike. The x differs: written on row 24 it moves up to row 23, written on row 25 it stays
  // there.
  const Case cases[] = {
      {"mid-screen", 10, 5, "text", false, 11},
      {"after a text that ends in column 80", 10, 71, Pattern(10), false, 11},
      {"from a pending cursor", 10, 1, "", false, 11},  // see below: starts pending
      {"on row 23", 23, 1, "x", false, 24},
      {"on row 24", 24, 1, "x", true, 24},
      {"on row 25", 25, 1, "x", true, 24},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetConsole();
    FillRows();
    MoveCursor(static_cast<std::int16_t>(c.row), static_cast<std::int16_t>(c.column));
    // An empty text in the table stands for a start from the pending state. WriteLine then has
    // only the line break to do and must go down one row, to 11; moving on for the pending cursor
    // and again for the break would end on row 12.
    if (c.text.empty()) WriteText(std::string(80, '*'));  // leaves the cursor pending
    const Screen before = ConsoleScreen();
    SetColors(14, 1);
    WriteLine(c.text);
    // The expected screen is built from the one before the call, first the text and then the
    // scroll, so that text written on row 24 is carried up with its row.
    Screen expected = before;
    for (std::size_t i = 0; i < c.text.size(); ++i) {
      expected.At(c.row, c.column + static_cast<int>(i)) =
          Cell{static_cast<std::uint8_t>(c.text[i]), 0x1E};
    }
    if (c.scrolls) {
      // From the top down, so that each row is read before it is overwritten. The other way round,
      // row 24 would be copied into all of them.
      for (int row = 1; row <= 23; ++row) {
        for (int column = 1; column <= kColumns; ++column) {
          expected.At(row, column) = expected.At(row + 1, column);
        }
      }
      for (int column = 1; column <= kColumns; ++column) expected.At(24, column) = {' ', 0x1E};
    }
    expected.row = c.end_row;
    expected.column = 1;
    EXPECT_EQ(ConsoleScreen(), expected);
    EXPECT_EQ(host.shown, expected);
  }
}

TEST_F(ConsoleTest, EmptyTextChangesNothingEvenWhenPending) {
  for (int column : {40, 71}) {
    MoveCursor(24, static_cast<std::int16_t>(column));
    // The text is as long as the rest of the row, 41 characters from column 40 and 10 from column
    // 71, so both rounds end pending. An empty text has no byte to place and must not settle that
    // state.
    WriteText(Pattern(81 - column));
    const Screen before = ConsoleScreen();
    WriteText("");
    EXPECT_EQ(ConsoleScreen(), before) << column;
  }
}

TEST_F(ConsoleTest, CursorColumnFollowsTheText) {
  MoveCursor(12, 25);
  WriteText("Current time ..... : ");
  // The label is 21 characters long, and 25 + 21 = 46, the column where other tests here draw the
  // clock.
  EXPECT_EQ(CursorColumn(), 46);
  MoveCursor(12, 80);
  EXPECT_EQ(CursorColumn(), 80);
  WriteText("x");
  EXPECT_EQ(CursorColumn(), 1);
}

TEST_F(ConsoleTest, NumbersAreWrittenWithATrailingBlankAsOneText) {
  MoveCursor(3, 1);
  WriteNumber(2);
  WriteNumber(-1);
  // A number that is not negative has a blank where the minus sign would be. " 2 " and "-1 " are
  // three characters each, so the cursor ends in column 7.
  ExpectText(3, 1, " 2 -1 ", kGreyOnBlack);
  EXPECT_EQ(CursorColumn(), 7);

  // " 2 " fits from column 78 exactly; from column 79 the trailing blank does not.
  MoveCursor(5, 78);
  WriteNumber(2);
  ExpectText(5, 78, " 2 ", kGreyOnBlack);
  ExpectCursor(5, kPendingColumn);
  // Only two cells are left here and the text needs three. Since the number and its blanks are one
  // text, all of it moves to row 8 and row 7 stays empty; written in pieces, part of it would be
  // left behind.
  MoveCursor(7, 79);
  WriteNumber(2);
  ExpectText(8, 1, " 2 ", kGreyOnBlack);
  EXPECT_EQ(RowCells(ConsoleScreen(), 7), BlankCells(kGreyOnBlack));
}

TEST_F(ConsoleTest, PlainTextWrapsWithoutTheFitRule) {
  SetColors(12, 0);
  MoveCursor(5, 75);
  // Six characters go into columns 75 to 80 and four on the next row, so the cursor ends in column
  // 5 of row 6. WriteText would have moved all ten down.
  WritePlain(Pattern(10));
  ExpectText(5, 75, Pattern(10), 0x0C);
  ExpectCursor(6, 5);
  // The carriage return goes back to column 1 of row 6 without leaving the row, so "ab" overwrites
  // what wrapped there. Only the line feed goes down a row.
  WritePlain("\rab\r\nc");
  ExpectText(6, 1, "ab", 0x0C);
  ExpectText(7, 1, "c", 0x0C);
  ExpectCursor(7, 2);
  // A line that fills the row ends in one new line, not two.
  MoveCursor(9, 1);
  WritePlain(Pattern(80) + "\r\nd");
  ExpectText(10, 1, "d", 0x0C);
  EXPECT_EQ(host.shown, ConsoleScreen());
}

TEST_F(ConsoleTest, PlainNewLineAtTheBottomScrollsRows1To24) {
  FillRows();
  const Screen before = ConsoleScreen();
  // The console is reset and filled anew for each start row, so the copy taken before the loop is
  // good for both. Resetting also brings back the default colours in which row 24 is expected to
  // be blanked.
  for (int row : {24, 25}) {
    ResetConsole();
    FillRows();
    MoveCursor(static_cast<std::int16_t>(row), 3);
    WritePlain("\r\n");
    for (int r = 1; r <= 23; ++r) EXPECT_EQ(RowCells(ConsoleScreen(), r), RowCells(before, r + 1));
    EXPECT_EQ(RowCells(ConsoleScreen(), 24), BlankCells(kGreyOnBlack));
    EXPECT_EQ(RowCells(ConsoleScreen(), 25), RowCells(before, 25));
    ExpectCursor(24, 1);
  }
}

TEST_F(ConsoleTest, RestoreBlanksRow25AndShowsTheCursorWhereItStands) {
  FillRows();
  MoveCursor(22, 1, 0);
  SetColors(7, 1);
  const Screen before = ConsoleScreen();
  RestoreConsole();
  Screen expected = before;
  // Only row 25 is blanked, in the current colours 7 on 1, which is 0x17. The other rows and the
  // place of the cursor are kept from the copy.
  for (int column = 1; column <= kColumns; ++column) expected.At(25, column) = {' ', 0x17};
  expected.cursor_visible = true;
  EXPECT_EQ(ConsoleScreen(), expected);
  EXPECT_TRUE(host.restored);
  EXPECT_EQ(host.shown, expected);
}

TEST_F(ConsoleTest, EveryWriteReachesTheTerminalBeforeItReturns) {
  const std::vector<std::pair<const char*, void (*)()>> operations = {
      {"ClearScreen", [] { ClearScreen(); }},
      {"WriteText", [] { WriteText("abc"); }},
      {"WriteLine", [] { WriteLine("abc"); }},
      {"WritePlain", [] { WritePlain("abc\r\n"); }},
      {"MoveCursor shown", [] { MoveCursor(3, 4, 1); }},
      {"SetColors", [] { SetColors(14, 0); }},
  };
  for (const auto& [name, operation] : operations) {
    const int calls = host.show_calls;
    operation();
    // Exactly one call for each operation: none would leave the terminal behind, and more would
    // show half-done steps. It holds for SetColors too, which writes no text.
    EXPECT_EQ(host.show_calls, calls + 1) << name;
    EXPECT_EQ(host.shown, ConsoleScreen()) << name;
  }
}

TEST_F(ConsoleTest, ClockRedrawnInATightLoopChangesTheTerminalOnlyWhenItsTextChanges) {
  // Three readings per hundredth, from 12:00:00.20 to 12:00:01.20.
  int readings = 0;
  host.clock = [&] {
    // The division gives three readings the same hundredth: readings 0 to 2 are .20, 3 to 5 are
    // .21. The text changes at .50, and the next change would come at 1.50, after the last
    // reading, so one change of text is expected in all.
    const int hundredths = 20 + readings++ / 3;
    return TimeOfDay{12, 0, hundredths / 100, hundredths % 100};
  };
  ClearScreen();
  MoveCursor(12, 46, 0);
  std::string previous = ClockText();
  WriteText(previous);
  // show_changes counts changes of the picture, unlike show_calls, which rises with every
  // operation. Redrawing the same text may call the terminal but must not alter what it shows.
  int expected_changes = host.show_changes;
  int text_changes = 0;
  while (readings < 3 * 101) {
    MoveCursor(12, 46, 0);
    const std::string text = ClockText();
    WriteText(text);
    if (text != previous) {
      ++expected_changes;
      ++text_changes;
      previous = text;
    }
    ASSERT_EQ(host.show_changes, expected_changes) << "reading " << readings;
  }
  EXPECT_EQ(text_changes, 1);
  // substr counts from 0, so 45 is column 46, where the clock was drawn.
  EXPECT_EQ(RowText(host.shown, 12).substr(45, 8), "12:00:01");
}

TEST_F(ConsoleTest, ClockTextRoundsToTheNearestSecond) {
  struct Case {
    TimeOfDay time;
    const char* text;
  };
  // From 50 hundredths on the text shows the next second, and the carry runs through minutes and
  // hours: 10:59:59.99 gives 11:00:00 and 23:59:59.50 gives 00:00:00, not 24:00:00.
  const Case cases[] = {
      {{12, 34, 56, 49}, "12:34:56"}, {{12, 34, 56, 50}, "12:34:57"},
      {{23, 59, 59, 50}, "00:00:00"}, {{23, 59, 59, 49}, "23:59:59"},
      {{9, 6, 0, 0}, "09:06:00"},     {{0, 0, 0, 0}, "00:00:00"},
      {{10, 59, 59, 99}, "11:00:00"}, {{0, 0, 59, 50}, "00:01:00"},
      {{7, 8, 9, 99}, "07:08:10"},
  };
  for (const Case& c : cases) {
    host.time = c.time;
    EXPECT_EQ(ClockText(), c.text);
  }
}

TEST_F(ConsoleTest, ClockIsReadOnEveryCall) {
  int readings = 0;
  host.clock = [&] { return TimeOfDay{0, 0, readings++, 0}; };
  EXPECT_EQ(ClockText(), "00:00:00");
  EXPECT_EQ(ClockText(), "00:00:01");
  // The third reading gives 2 seconds, so this function reads the clock afresh as well and does
  // not reuse the time that ClockText read.
  EXPECT_EQ(SecondsSinceMidnight(), 2.0f);
}

TEST_F(ConsoleTest, SecondsSinceMidnightKeepsTheHundredths) {
  host.time = {0, 0, 0, 0};
  EXPECT_EQ(SecondsSinceMidnight(), 0.0f);
  host.time = {0, 0, 1, 50};
  EXPECT_EQ(SecondsSinceMidnight(), 1.5f);
  host.time = {12, 34, 56, 49};  // not rounded to whole seconds
  // 12 * 3600 + 34 * 60 + 56 is 45296. ClockText would show :56 here and round a later hundredth
  // up, but a measured span must keep the fraction. The margin of 0.004 is just above half a step
  // of a single late in the day, 1/256 of a second.
  EXPECT_NEAR(SecondsSinceMidnight(), 45296.49, 0.004);

  // Late in the day a single steps by 1/128 of a second.
  host.time = {23, 59, 59, 99};
  const float late = SecondsSinceMidnight();
  EXPECT_NEAR(late, 86399.99, 0.004);
  EXPECT_EQ(late * 128, std::floor(late * 128));
}

TEST_F(ConsoleTest, SecondsSinceMidnightIsTheNearestSingleAllDay) {
  long hundredths = 0;
  host.clock = [&] {
    const long seconds = hundredths / 100;
    return TimeOfDay{static_cast<int>(seconds / 3600), static_cast<int>(seconds / 60 % 60),
                     static_cast<int>(seconds % 60), static_cast<int>(hundredths % 100)};
  };
  // Steps of 7 hundredths cut the work to about 1.2 million readings and still meet every value of
  // the hundredths, as 7 and 100 have no common factor.
  for (; hundredths < 24L * 3600 * 100; hundredths += 7) {
    const float value = SecondsSinceMidnight();
    const long double exact = hundredths / 100.0L;
    const long double error = std::fabs(value - exact);
    // The result is the nearest single if neither neighbour, the next one up or the next one down,
    // lies closer to the exact time. The exact value is a long double, so its own rounding does
    // not disturb the comparison.
    ASSERT_LE(error, std::fabs(std::nextafter(value, 1e9f) - exact)) << hundredths;
    ASSERT_LE(error, std::fabs(std::nextafter(value, -1e9f) - exact)) << hundredths;
  }
}

class PollKeyTest : public ConsoleTest {
 protected:
  // Polls until nothing is waiting.
  std::vector<std::string> PollAll() {
    std::vector<std::string> keys;
    // An empty string means that nothing is waiting. Keys without a character begin with a zero
    // byte but are two bytes long, so they do not end the loop.
    for (std::string key = PollKey(); !key.empty(); key = PollKey()) keys.push_back(key);
    return keys;
  }
};

TEST_F(PollKeyTest, GivesTypedKeysOnePerCallInOrder) {
  EXPECT_EQ(PollKey(), "");
  host.keyboard = "AB";
  EXPECT_EQ(PollKey(), "A");
  EXPECT_EQ(PollKey(), "B");
  EXPECT_EQ(PollKey(), "");
  host.keyboard = "C";  // typed later
  EXPECT_EQ(PollKey(), "C");
  EXPECT_EQ(PollKey(), "");
}

TEST_F(PollKeyTest, CharactersAndKeysWithoutOne) {
  struct Case {
    const char* name;
    std::string sent;
    std::string key;
  };
  // Keys without a character come back as a zero byte and a code, built with a length of 2 because
  // a plain literal would end at the zero. The two UTF-8 bytes of the sharp s become the one byte
  // 0xE1.
  const Case cases[] = {
      {"Ctrl-C", "\x03", "\x03"},
      {"Enter", "\r", "\r"},
      {"Backspace", "\x7f", "\b"},
      {"Esc alone", "\x1b", "\x1b"},
      {"sharp s", "\xc3\x9f", "\xe1"},  // sent as UTF-8
      {"F1", "\x1bOP", std::string("\0\x3b", 2)},
      {"up arrow", "\x1b[A", std::string("\0\x48", 2)},
  };
  for (const Case& c : cases) {
    host.keyboard = c.sent;
    EXPECT_EQ(PollKey(), c.key) << c.name;
    // A second poll finds nothing, so the whole sequence was taken as one key: the "[A" of the up
    // arrow must not turn up as typed letters.
    EXPECT_EQ(PollKey(), "") << c.name;
  }
}

TEST_F(PollKeyTest, NothingTypedAheadIsLost) {
  std::string sent;
  std::vector<std::string> expected;
  // Every third key is F1, sent as three bytes, and the rest are letters: 14 of the one and 26 of
  // the other, 68 bytes in all. Mixed like this, a sequence that is split or a letter swallowed by
  // its neighbour shows up as a wrong list.
  for (int i = 0; i < 40; ++i) {
    if (i % 3 == 0) {
      sent += "\x1bOP";
      expected.push_back(std::string("\0\x3b", 2));
    } else {
      sent += static_cast<char>('a' + i % 26);
      expected.push_back(std::string(1, static_cast<char>('a' + i % 26)));
    }
  }
  host.keyboard = sent;
  EXPECT_EQ(PollAll(), expected);
}

TEST_F(PollKeyTest, ReadsTheKeyboardAtMostOnceAndNeverTheScreen) {
  host.keyboard = std::string(100, 'k');
  // Twenty polls more than there are keys, so that polls with nothing waiting are held to the
  // limit of one read too.
  for (int i = 0; i < 120; ++i) {
    const int reads = host.keyboard_reads;
    PollKey();
    EXPECT_LE(host.keyboard_reads, reads + 1);
  }
  EXPECT_EQ(host.show_calls, 0);
  EXPECT_TRUE(host.keyboard.empty());
}

TEST_F(PollKeyTest, KeyboardEndsOnlyOnceTheWaitingKeysAreTaken) {
  host.keyboard = "ab";
  host.keyboard_ended = true;
  EXPECT_FALSE(KeyboardEnded());
  EXPECT_EQ(PollKey(), "a");  // "b" has been read and waits to be taken
  EXPECT_FALSE(KeyboardEnded());
  EXPECT_EQ(PollKey(), "b");
  EXPECT_TRUE(KeyboardEnded());
  EXPECT_EQ(PollKey(), "");
}

using std::chrono::milliseconds;
using std::chrono::nanoseconds;

TEST_F(ConsoleTest, TheClockWaitSleepsToTheNextChangeOfTheClockTextOrTheLimit) {
  struct Case {
    TimeOfDay now;
    double seconds;  // the limit
    // The expected sleep is the shorter of the limit and the time to the next half second, where
    // the text changes. With .70 and 5000 microseconds the clock stands at .705, and 1.5 - .705 is
    // .795. A limit of 0.125 from .20 ends at .325 and is rounded up to .33, hence 130
    // milliseconds.
    nanoseconds expected;
  } cases[] = {
      {{12, 0, 0, 20}, 5, milliseconds(300)},        // 12:00:00 until .50 makes it 12:00:01
      {{12, 0, 0, 49, 9999}, 5, nanoseconds(1000)},  // a microsecond before the change
      {{12, 0, 0, 50}, 5, milliseconds(1000)},       // the change has just come
      {{12, 0, 0, 70, 5000}, 5, std::chrono::microseconds(795000)},
      {{23, 59, 59, 60}, 5, milliseconds(900)},    // across midnight alike
      {{12, 0, 0, 20}, 0.125, milliseconds(130)},  // the slice ends first, on a hundredth
      {{12, 0, 0, 20}, -0.01, nanoseconds(0)},     // already over: no sleep at all
  };
  for (const Case& c : cases) {
    host.time = c.now;
    host.sleeps.clear();
    SleepUntilClockChange(c.seconds);
    ASSERT_EQ(host.sleeps.size(), 1u);
    EXPECT_EQ(host.sleeps[0].limit, c.expected) << c.now.hundredths << " " << c.seconds;
    // A key may end the wait early, while no file is watched during it.
    EXPECT_TRUE(host.sleeps[0].wake.key);
    EXPECT_EQ(host.sleeps[0].wake.watch, nullptr);
  }
}

TEST_F(ConsoleTest, TheClockWaitDoesNotSleepPastAChangeSinceTheClockWasDrawn) {
  // The half second passes between the reading that draws the clock and the
  // one that times the sleep: the new second is to be drawn at once.
  std::vector<TimeOfDay> readings = {{12, 0, 0, 49, 9999}, {12, 0, 0, 50, 1}};
  std::size_t next = 0;
  // Readings beyond the list repeat its last entry, so the clock stands still at .500001 from the
  // second reading on.
  host.clock = [&] { return readings[std::min(next++, readings.size() - 1)]; };
  EXPECT_EQ(ClockText(), "12:00:00");
  SleepUntilClockChange(5);
  // The wait has to compare the time with the text that ClockText last gave. Going by the time
  // alone it would sleep almost a second, to the next half, and 12:00:01 would be drawn that much
  // late.
  EXPECT_TRUE(host.sleeps.empty());
  EXPECT_EQ(ClockText(), "12:00:01");
  SleepUntilClockChange(5);
  ASSERT_EQ(host.sleeps.size(), 1u);
  // From .500001 to 1.5 is 999999 microseconds. The text is up to date by now, so this call does
  // sleep.
  EXPECT_EQ(host.sleeps[0].limit, std::chrono::microseconds(999'999));
}

// The plus sign in front of each lambda turns it into a function pointer, which gives the three
// entries of the list one common type.
TEST_F(ConsoleTest, AfterEverySleepTheTerminalIsBroughtUpToDate) {
  // A resize or a continue ends a sleep; the terminal then redraws what it must.
  for (auto sleep : {+[] { SleepUntilKey(); }, +[] { SleepUntilClockChange(1); },
                     +[] { SleepUntil(WakeOn{}, milliseconds(5)); }}) {
    const int shows = host.show_calls;
    sleep();
    EXPECT_EQ(host.show_calls, shows + 1);
  }
}

// Input that has ended counts as ready to read on Unix-like systems, so a sleep that still watched
// it would return at once each time and the waiting loop would spin.
TEST_F(ConsoleTest, AnEndedKeyboardWakesNoSleep) {
  host.keyboard_ended = true;
  // This poll is made before the sleeps, so that the console has met the end of the keyboard by
  // the time they choose what may wake them.
  PollKey();
  SleepUntilKey();
  SleepUntilClockChange(1);
  ASSERT_EQ(host.sleeps.size(), 2u);
  EXPECT_FALSE(host.sleeps[0].wake.key);
  EXPECT_FALSE(host.sleeps[1].wake.key);
}

}  // namespace
}  // namespace eventsync
