/*
 * Checks the renderer by playing its bytes into an emulated terminal and comparing the result with
 * the Screen they were made from. A TerminalPicture remembers what it last sent and afterwards
 * sends only differences, so a picture and its terminal must see the same renders in the same
 * order, unless Invalidate or a new size forces a whole redraw. Some tests also pin the exact
 * bytes, to catch output that is right but longer than needed. The last tests cover the plain text
 * form of a screen and the line end sent after it.
 */
#include "terminal/render.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "terminal/cp437.h"

namespace eventsync {
namespace {

// A terminal with autowrap off that understands exactly the sequences the
// renderer may send; anything else is a test failure. Cells keep the glyph and
// the PC attribute that the SGR state maps back to.
class EmulatedTerminal {
 public:
  explicit EmulatedTerminal(TerminalSize size = {}) { Resize(size); }

  // A resized terminal keeps nothing the renderer could rely on.
  void Resize(TerminalSize size) {
    size_ = size;
    // No cell attribute can be -1, so a cell that was never drawn fails the comparison even where
    // the screen holds a "?". The cursor and colours are kept as they were, so the next bytes must
    // set a position before any glyph.
    glyphs_.assign(static_cast<std::size_t>(size.rows * size.columns), "?");
    attributes_.assign(glyphs_.size(), -1);
  }

  // Cursor, colours and cells carry over from call to call, as a partial update needs. A sequence
  // must be complete within one call, since no unfinished bytes are kept.
  void Apply(std::string_view bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
      auto byte = static_cast<unsigned char>(bytes[i]);
      if (byte == 0x1B) {
        i = Sequence(bytes, i);
      } else if (byte < 0x20 || byte == 0x7F) {
        ADD_FAILURE() << "control byte " << int{byte};
        ++i;
      } else {
        // The first byte of a UTF-8 glyph gives its length: 0xC3 starts two bytes, as in the sharp
        // s, and 0xE2 starts three.
        std::size_t length = byte < 0x80 ? 1 : byte < 0xE0 ? 2 : byte < 0xF0 ? 3 : 4;
        Put(bytes.substr(i, length));
        i += length;
      }
    }
  }

  // Checks every cell that fits, the cursor's visibility and the place of a
  // visible cursor against `screen`.
  void ExpectShows(const Screen& screen) const {
    for (int r = 1; r <= std::min(kRows, size_.rows); ++r) {
      for (int c = 1; c <= std::min(kColumns, size_.columns); ++c) {
        Cell cell = screen.At(r, c);
        std::size_t at = Index(r, c);
        ASSERT_EQ(glyphs_[at], Cp437Glyph(cell.byte)) << "row " << r << " column " << c;
        ASSERT_EQ(attributes_[at], cell.attribute) << "row " << r << " column " << c;
      }
    }
    EXPECT_EQ(visible_, screen.cursor_visible);
    if (!screen.cursor_visible) return;  // a hidden cursor may stand anywhere
    EXPECT_EQ(row_, std::min({screen.row, size_.rows}));
    // The pending column lies past column 80 but is shown at column 80, and a narrower terminal
    // limits it further: column 70 on 60 columns is expected at 60.
    EXPECT_EQ(column_, std::min({screen.column, kColumns, size_.columns}));
  }

  int Row() const { return row_; }
  int Column() const { return column_; }

 private:
  std::size_t Index(int r, int c) const {
    // Rows and columns count from 1, and the row length is the terminal's own, not kColumns: on
    // 100 columns, row 2 column 1 is index 100.
    return static_cast<std::size_t>((r - 1) * size_.columns + c - 1);
  }

  void Put(std::string_view glyph) {
    glyphs_[Index(row_, column_)] = std::string(glyph);
    attributes_[Index(row_, column_)] = Attribute();
    // In the last column the cursor stays put, so another glyph would overwrite that cell. The
    // renderer must send a position before it goes on to the next row.
    if (column_ < size_.columns) ++column_;
  }

  // Puts the PC attribute together: bit 7 blinks, bits 4 to 6 are the background, the low four
  // bits the foreground. Blinking 15 on 0 gives 0x8F.
  int Attribute() const { return (blink_ ? 0x80 : 0) | (background_ << 4) | foreground_; }

  // Returns the index of the next unread byte. It lies beyond `start` on the failing paths too, so
  // the loop in Apply moves on.
  std::size_t Sequence(std::string_view bytes, std::size_t start) {
    if (start + 1 >= bytes.size() || bytes[start + 1] != '[') {
      ADD_FAILURE() << "ESC without [";
      return start + 1;
    }
    // A sequence ends at the first byte from 0x40 to 0x7E. In ESC [12;40H the parameters are
    // "12;40" and the final byte is H.
    std::size_t end = start + 2;
    while (end < bytes.size() && !(bytes[end] >= 0x40 && bytes[end] <= 0x7E)) ++end;
    if (end == bytes.size()) {
      ADD_FAILURE() << "unfinished sequence";
      return end;
    }
    Control(bytes.substr(start + 2, end - start - 2), bytes[end]);
    return end + 1;
  }

  void Control(std::string_view parameters, char final) {
    std::string text(parameters);
    if (text == "?25") {
      if (final != 'h' && final != 'l') ADD_FAILURE() << text << final;
      visible_ = final == 'h';
      return;
    }
    std::vector<int> numbers;
    std::size_t from = 0;
    // For "12;40" the first pass takes 12 and sets `from` to 3, the second takes 40 and sets it to
    // 6, past the end. Empty text gives no numbers, which H below reads as 1;1.
    while (from <= text.size() && !text.empty()) {
      std::size_t to = text.find(';', from);
      if (to == std::string::npos) to = text.size();
      numbers.push_back(std::stoi(text.substr(from, to - from)));
      from = to + 1;
    }
    switch (final) {
      case 'H':
        if (numbers.empty()) numbers = {1, 1};
        ASSERT_EQ(numbers.size(), 2u);
        ASSERT_GE(numbers[0], 1);
        // These limits keep the index computed in Put inside the vectors, besides catching a
        // renderer that draws outside the terminal.
        ASSERT_LE(numbers[0], size_.rows) << "cursor below the terminal";
        ASSERT_GE(numbers[1], 1);
        ASSERT_LE(numbers[1], size_.columns) << "cursor beside the terminal";
        row_ = numbers[0];
        column_ = numbers[1];
        break;
      case 'J':
        ASSERT_EQ(numbers, std::vector<int>{2});
        std::fill(glyphs_.begin(), glyphs_.end(), " ");
        // Erasing paints with the colours in force at that moment, so the renderer has to select
        // them before it clears.
        std::fill(attributes_.begin(), attributes_.end(), Attribute());
        break;
      case 'm':
        // Numbers take effect from left to right: in 0;5;97;40 the 0 resets everything first, and
        // putting it last would undo the others.
        for (int n : numbers) Select(n);
        break;
      default:
        ADD_FAILURE() << "unexpected sequence " << text << final;
    }
  }

  void Select(int n) {
    // The PC numbers blue 1 and red 4, ANSI the other way round. SGR 93 is 93 - 90 = 3, which maps
    // to 6, and with 8 added gives the bright yellow 14.
    constexpr int kPcColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};  // of ANSI 0-7
    if (n == 0) {
      foreground_ = 7;
      background_ = 0;
      blink_ = false;
    } else if (n == 5) {
      blink_ = true;
    } else if (n >= 30 && n <= 37) {
      foreground_ = kPcColour[n - 30];
    } else if (n >= 90 && n <= 97) {
      foreground_ = 8 + kPcColour[n - 90];
    } else if (n >= 40 && n <= 47) {
      background_ = kPcColour[n - 40];
    } else {
      ADD_FAILURE() << "unexpected SGR " << n;
    }
  }

  TerminalSize size_;
  std::vector<std::string> glyphs_;
  // Kept as int, not as a byte, so that -1 can mark a cell not yet drawn.
  std::vector<int> attributes_;
  int row_ = 1;
  int column_ = 1;
  bool visible_ = true;
  int foreground_ = 7;
  int background_ = 0;
  bool blink_ = false;
};

// Each call returns only the bytes of that render, because `out` starts empty; what was drawn
// earlier is remembered in `picture`.
std::string Render(TerminalPicture& picture, const Screen& screen, TerminalSize size = {}) {
  std::string out;
  picture.Render(screen, size, out);
  return out;
}

// Sets cells only and leaves the screen's cursor where it is. The bytes are code page 437 codes,
// and there is no wrapping, so the text must fit in its row.
void Write(Screen& screen, int row, int column, std::string_view text,
           std::uint8_t attribute = 0x07) {
  for (char byte : text)
    screen.At(row, column++) = Cell{static_cast<std::uint8_t>(byte), attribute};
}

TEST(RenderTest, FirstRenderClearsAndDrawsEverything) {
  Screen screen;
  Write(screen, 1, 1, "Event", 0x0E);
  Write(screen, 24, 30, "Press any key to exit", 0x8F);
  TerminalPicture picture;
  EmulatedTerminal terminal;
  std::string out = Render(picture, screen);
  // The order matters: colours first, because the clear paints with them. The cursor is hidden
  // explicitly, since the terminal starts with it visible.
  EXPECT_TRUE(out.starts_with("\x1b[0;37;40m\x1b[H\x1b[2J\x1b[?25l")) << out;
  terminal.Apply(out);
  terminal.ExpectShows(screen);
}

TEST(RenderTest, ClearUsesTheColoursOfTheClearedScreen) {
  Screen screen;
  // With every cell on background 1 the clear itself must already use that blue, SGR 44.
  for (Cell& cell : screen.cells) cell.attribute = Attribute(7, 1);
  TerminalPicture picture;
  EXPECT_TRUE(Render(picture, screen).starts_with("\x1b[0;37;44m\x1b[H\x1b[2J"));
}

TEST(RenderTest, UnchangedScreenSendsNothing) {
  Screen screen;
  Write(screen, 12, 28, "I can't find PCBOARD.DAT");
  screen.cursor_visible = true;
  TerminalPicture picture;
  Render(picture, screen);
  EXPECT_EQ(Render(picture, screen), "");
  EXPECT_EQ(Render(picture, screen), "");
}

// Each change starts from a blank screen in 7 on 0, already drawn whole, with
// the cursor at row 1, column 1, hidden unless `shown`; the SGR last sent is
// 7 on 0, and the terminal's cursor stands after the bottom right cell.
TEST(RenderTest, SendsOnlyWhatChanged) {
  struct Case {
    const char* name;
    bool shown;
    std::function<void(Screen&)> change;
    std::string_view bytes;
  };
  // A glyph moves the terminal's cursor one column on, so a run needs a position only at its
  // start. After the "A" in column 10 the cursor stands at 11, and reaching column 12 takes a new
  // position. Foreground 31 is 15 with the blink bit added, hence 5;97.
  const Case cases[] = {
      {"one cell", false, [](Screen& s) { Write(s, 12, 40, "X"); }, "\x1b[12;40HX"},
      {"a run of cells needs one position", false, [](Screen& s) { Write(s, 5, 10, "Hello"); },
       "\x1b[5;10HHello"},
      {"a gap needs a new position", false,
       [](Screen& s) {
         Write(s, 5, 10, "A");
         Write(s, 5, 12, "B");
       },
       "\x1b[5;10HA\x1b[5;12HB"},
      {"the last column is followed by a position", false,
       [](Screen& s) {
         Write(s, 3, 80, "A");
         Write(s, 4, 1, "B");
       },
       "\x1b[3;80HA\x1b[4;1HB"},
      {"new colours once for a run", false,
       [](Screen& s) { Write(s, 24, 30, "Press", Attribute(31, 0)); },
       "\x1b[24;30H\x1b[0;5;97;40mPress"},
      {"colours change back", false,
       [](Screen& s) {
         Write(s, 2, 1, "a", Attribute(14, 0));
         Write(s, 2, 2, "b");
       },
       "\x1b[2;1H\x1b[0;93;40ma\x1b[0;37;40mb"},
      {"code 225 is the sharp s", false, [](Screen& s) { s.At(10, 5).byte = 225; },
       "\x1b[10;5H\xc3\x9f"},
      {"a hidden cursor is not moved", false,
       [](Screen& s) {
         Write(s, 12, 40, "X");
         s.row = 22;
       },
       "\x1b[12;40HX"},
      {"a hidden cursor moving alone sends nothing", false, [](Screen& s) { s.row = 22; }, ""},
      {"a visible cursor returns after the cells", true, [](Screen& s) { Write(s, 12, 40, "X"); },
       "\x1b[12;40HX\x1b[1;1H"},
      {"a visible cursor stays after the cells it follows", true,
       [](Screen& s) {
         Write(s, 12, 40, "XY");
         s.row = 12;
         s.column = 42;
       },
       "\x1b[12;40HXY"},
      {"a visible cursor moving alone", true, [](Screen& s) { s.row = 22; }, "\x1b[22;1H"},
      {"the pending column is shown at column 80", true,
       [](Screen& s) {
         s.row = 24;
         s.column = kPendingColumn;
       },
       "\x1b[24;80H"},
      {"showing the cursor places it first", false, [](Screen& s) { s.cursor_visible = true; },
       "\x1b[1;1H\x1b[?25h"},
      {"hiding the cursor comes before the cells", true,
       [](Screen& s) {
         Write(s, 12, 40, "X");
         s.cursor_visible = false;
       },
       "\x1b[?25l\x1b[12;40HX"},
      {"the cursor shown where the program ends", false,
       [](Screen& s) {
         s.row = 24;
         s.column = 51;
         s.cursor_visible = true;
       },
       "\x1b[24;51H\x1b[?25h"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Screen before;
    before.cursor_visible = c.shown;
    TerminalPicture picture;
    EmulatedTerminal terminal;
    // The first, whole drawing has to reach the terminal too, or the short update that follows
    // would land on undrawn cells.
    terminal.Apply(Render(picture, before));
    Screen after = before;
    c.change(after);
    std::string out = Render(picture, after);
    EXPECT_EQ(out, c.bytes);
    terminal.Apply(out);
    // Shows that the expected bytes really produce the screen, so a wrong entry in the table
    // cannot pass by merely matching the renderer.
    terminal.ExpectShows(after);
  }
}

TEST(RenderTest, AttributesMapToAnsiColours) {
  // The background has only three bits: 15 becomes 7 and is sent as 47, and its fourth bit does
  // not turn on blinking. A foreground of 16 or more does: 16 is blinking 0, sent as 5;30.
  const std::map<int, std::string_view> sgr = {
      {Attribute(0, 7), "\x1b[0;30;47m"},    {Attribute(1, 0), "\x1b[0;34;40m"},
      {Attribute(2, 0), "\x1b[0;32;40m"},    {Attribute(3, 0), "\x1b[0;36;40m"},
      {Attribute(4, 0), "\x1b[0;31;40m"},    {Attribute(5, 0), "\x1b[0;35;40m"},
      {Attribute(6, 0), "\x1b[0;33;40m"},    {Attribute(7, 0), "\x1b[0;37;40m"},
      {Attribute(8, 0), "\x1b[0;90;40m"},    {Attribute(11, 0), "\x1b[0;96;40m"},
      {Attribute(12, 0), "\x1b[0;91;40m"},   {Attribute(14, 1), "\x1b[0;93;44m"},
      {Attribute(15, 4), "\x1b[0;97;41m"},   {Attribute(31, 0), "\x1b[0;5;97;40m"},
      {Attribute(16, 6), "\x1b[0;5;30;43m"}, {Attribute(7, 15), "\x1b[0;37;47m"},
  };
  for (const auto& [attribute, bytes] : sgr) {
    std::string out;
    AppendAttribute(static_cast<std::uint8_t>(attribute), out);
    EXPECT_EQ(out, bytes) << "attribute " << attribute;
  }
}

TEST(RenderTest, InvalidateRedrawsWhole) {
  Screen screen;
  Write(screen, 10, 16, "Reading configuration.  Please wait", 0x0B);
  TerminalPicture picture;
  Render(picture, screen);
  // Without this call the unchanged screen would send nothing, and the new terminal below would
  // stay undrawn.
  picture.Invalidate();
  EmulatedTerminal terminal;  // whatever it showed is lost
  std::string out = Render(picture, screen);
  EXPECT_TRUE(out.starts_with("\x1b[0;37;40m\x1b[H\x1b[2J")) << out;
  terminal.Apply(out);
  terminal.ExpectShows(screen);
}

TEST(RenderTest, SmallTerminalShowsWhatFitsAndGrowsWhole) {
  const TerminalSize small{20, 60};
  Screen screen;
  // The digits cover columns 55 to 64, so on 60 columns only the first six are visible.
  Write(screen, 5, 55, "0123456789");
  Write(screen, 22, 1, "below");
  screen.row = 24;
  screen.column = 70;
  screen.cursor_visible = true;
  TerminalPicture picture;
  EmulatedTerminal terminal(small);
  terminal.Apply(Render(picture, screen, small));
  terminal.ExpectShows(screen);
  EXPECT_EQ(terminal.Row(), 20);
  EXPECT_EQ(terminal.Column(), 60);

  // Changes beyond the terminal cost nothing until it grows.
  Write(screen, 23, 1, "hidden");
  Write(screen, 6, 70, "beside");
  EXPECT_EQ(Render(picture, screen, small), "");

  terminal.Resize({});
  // Nothing calls Invalidate here; the different size passed to Render is enough to bring about
  // the whole redraw.
  std::string out = Render(picture, screen);
  EXPECT_TRUE(out.starts_with("\x1b[0;37;40m\x1b[H\x1b[2J")) << out;
  terminal.Apply(out);
  terminal.ExpectShows(screen);
}

// Whatever the sequence of screens and sizes, the terminal ends up showing the
// last one.
TEST(RenderTest, RandomChangesKeepTheTerminalInStep) {
  // The fixed seed makes a failing step come up again on the next run with the same library.
  std::mt19937 random(437);
  auto below = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(random); };
  const TerminalSize sizes[] = {{}, {30, 100}, {24, 80}, {25, 79}, {10, 40}};
  TerminalSize size;
  Screen screen;
  TerminalPicture picture;
  EmulatedTerminal terminal(size);
  for (int step = 0; step < 400; ++step) {
    SCOPED_TRACE(step);
    int changes = below(4) == 0 ? 0 : below(40);
    for (int i = 0; i < changes; ++i) {
      // The four attributes are 0, 0x45, 0x8A and 0xCF. So few values make neighbours with equal
      // colours common, and the last two have the blink bit set.
      screen.cells[static_cast<std::size_t>(below(kRows * kColumns))] =
          Cell{static_cast<std::uint8_t>(below(256)), static_cast<std::uint8_t>(below(4) * 0x45)};
    }
    if (below(5) == 0) {
      screen.row = 1 + below(kRows);
      screen.column = 1 + below(kPendingColumn);
    }
    if (below(10) == 0) screen.cursor_visible = !screen.cursor_visible;
    if (below(40) == 0) {
      size = sizes[below(5)];
      terminal.Resize(size);
      // The size drawn may be the same as before, and Render could not notice from it that the
      // terminal has lost its contents.
      picture.Invalidate();
    }
    terminal.Apply(Render(picture, screen, size));
    terminal.ExpectShows(screen);
    if (HasFatalFailure()) return;
  }
}

TEST(FormatPlainScreenTest, GivesTwentyFiveLinesWithoutTrailingBlanks) {
  Screen screen;
  Write(screen, 1, 1, "Hello  ");
  Write(screen, 3, 2, std::string_view("a\0b", 3), 0x8F);
  screen.At(3, 5).byte = 0;  // a trailing code 0 is a blank too
  screen.At(12, 10).byte = 225;
  Write(screen, 25, 80, "z");
  char text[kPlainScreenCapacity];
  std::size_t length = FormatPlainScreen(screen, text);
  // Row 1, the empty row 2 and row 3 come first, then 8 empty rows, row 12 with its glyph in
  // column 10, 12 more empty rows and row 25: 25 lines in all.
  std::string expected = "Hello\n\n a b\n" + std::string(8, '\n') + "         ß\n" +
                         std::string(12, '\n') + std::string(79, ' ') + "z\n";
  EXPECT_EQ(std::string(text, length), expected);
}

TEST(FormatPlainScreenTest, ScreenOfWidestGlyphsFillsTheCapacity) {
  Screen screen;
  for (Cell& cell : screen.cells) cell.byte = 176;  // ░, 3 bytes
  std::vector<char> text(kPlainScreenCapacity);
  // Each of the 25 rows takes 80 * 3 bytes and a line feed, 241 in all, so the total is 6025. That
  // leaves no room for a terminating zero, and callers must use the returned length.
  EXPECT_EQ(FormatPlainScreen(screen, text.data()), kPlainScreenCapacity);
  std::string row;
  for (int i = 0; i < kColumns; ++i) row += "░";
  EXPECT_EQ(std::string_view(text.data(), row.size() + 1), row + "\n");
}

// Only the column decides: rows 22 and 25 both give nothing in column 1. The pending column counts
// as past column one.
TEST(LineEndAfterTest, ANewLineOnlyWhereTheCursorStandsPastColumnOne) {
  struct Case {
    int row, column;
    std::string_view after;
  } cases[] = {
      {24, 51, "\r\n"},  // after the error report's prompt
      {22, 1, ""},       // where the normal end puts it
      {25, 1, ""},
      {10, kPendingColumn, "\r\n"},
  };
  for (const Case& c : cases) {
    Screen screen;
    screen.row = c.row;
    screen.column = c.column;
    EXPECT_EQ(LineEndAfter(screen), c.after) << c.row << "," << c.column;
  }
}

}  // namespace
}  // namespace eventsync
