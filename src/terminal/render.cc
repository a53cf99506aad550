#include "terminal/render.h"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "terminal/cp437.h"

namespace eventsync {
namespace {

// ANSI colour number of each PC colour 0-7: the PC counts blue as 1 and red as
// 4, ANSI the other way round.
constexpr int kAnsiColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

void AppendNumber(int value, std::string& out) {
  char digits[12];
  out.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
}

void AppendCursorPosition(int row, int column, std::string& out) {
  out += "\x1b[";
  AppendNumber(row, out);
  out += ';';
  AppendNumber(column, out);
  out += 'H';
}

bool IsBlank(Cell cell) { return cell.byte == ' ' || cell.byte == 0; }

}  // namespace

void AppendAttribute(std::uint8_t attribute, std::string& out) {
  int foreground = attribute & 0x0F;
  int background = (attribute >> 4) & 0x07;
  out += "\x1b[0;";
  if (attribute & 0x80) out += "5;";
  AppendNumber((foreground >= 8 ? 90 : 30) + kAnsiColour[foreground % 8], out);
  out += ';';
  AppendNumber(40 + kAnsiColour[background], out);
  out += 'm';
}

namespace {

// Whether a terminal showing `shown` already shows what a person would see of
// `wanted`: the same cells, and the cursor alike where it is visible. A hidden
// cursor's place shows nothing, so a busy loop that moves it costs nothing.
bool LooksTheSame(const Screen& shown, const Screen& wanted) {
  return shown.cells == wanted.cells && shown.cursor_visible == wanted.cursor_visible &&
         (!wanted.cursor_visible || (shown.row == wanted.row && shown.column == wanted.column));
}

}  // namespace

void TerminalPicture::Render(const Screen& wanted, TerminalSize size, std::string& out) {
  bool whole = !known_ || size != size_;
  if (!whole && LooksTheSame(shown_, wanted)) return;
  if (whole) {
    size_ = size;
    Clear(wanted, out);
  }
  // A cursor that is to be hidden goes first, so that it is never seen crossing
  // the screen while cells are drawn.
  if (!wanted.cursor_visible) SetVisible(0, out);
  int rows = std::min(kRows, size_.rows);
  int columns = std::min(kColumns, size_.columns);
  for (int row = 1; row <= rows; ++row) {
    for (int column = 1; column <= columns; ++column) {
      Cell cell = wanted.At(row, column);
      if (whole || !(cell == shown_.At(row, column))) DrawCell(row, column, cell, out);
    }
  }
  if (wanted.cursor_visible) ShowCursor(wanted, out);
  shown_ = wanted;
  known_ = true;
}

// Starts a full redraw from a terminal in an unknown state. The clear uses the
// colours of the bottom right cell, which only blanking ever writes, so that the
// terminal beyond 25x80 matches the screen's background; every cell is drawn
// afterwards, since not every terminal erases in the current background.
void TerminalPicture::Clear(const Screen& wanted, std::string& out) {
  attribute_ = wanted.At(kRows, kColumns).attribute;
  AppendAttribute(static_cast<std::uint8_t>(attribute_), out);
  out += "\x1b[H\x1b[2J";
  row_ = 1;
  column_ = 1;
  visible_ = -1;
}

void TerminalPicture::DrawCell(int row, int column, Cell cell, std::string& out) {
  MoveTo(row, column, out);
  if (cell.attribute != attribute_) {
    attribute_ = cell.attribute;
    AppendAttribute(cell.attribute, out);
  }
  out += Cp437Glyph(cell.byte);
  // With autowrap off a glyph in the last column leaves the cursor on it; count
  // that as unknown so that the next cell is always positioned explicitly.
  if (column < size_.columns) {
    column_ = column + 1;
  } else {
    row_ = 0;
    column_ = 0;
  }
}

void TerminalPicture::ShowCursor(const Screen& wanted, std::string& out) {
  int row = std::clamp(wanted.row, 1, std::max(1, std::min(kRows, size_.rows)));
  int column = std::clamp(wanted.column, 1, std::max(1, std::min(kColumns, size_.columns)));
  MoveTo(row, column, out);
  SetVisible(1, out);
}

void TerminalPicture::SetVisible(int visible, std::string& out) {
  if (visible == visible_) return;
  visible_ = visible;
  out += visible ? "\x1b[?25h" : "\x1b[?25l";
}

void TerminalPicture::MoveTo(int row, int column, std::string& out) {
  if (row == row_ && column == column_) return;
  AppendCursorPosition(row, column, out);
  row_ = row;
  column_ = column;
}

std::size_t FormatPlainScreen(const Screen& screen, char* out) {
  char* end = out;
  for (int row = 1; row <= kRows; ++row) {
    int last = kColumns;
    while (last > 0 && IsBlank(screen.At(row, last))) --last;
    for (int column = 1; column <= last; ++column) {
      std::string_view glyph = Cp437Glyph(screen.At(row, column).byte);
      std::memcpy(end, glyph.data(), glyph.size());
      end += glyph.size();
    }
    *end++ = '\n';
  }
  return static_cast<std::size_t>(end - out);
}

}  // namespace eventsync
