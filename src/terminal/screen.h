// The 25x80 text screen as the program sees it: cells, cursor and its visibility.
// The console changes it; the terminal shows it.
#pragma once

#include <array>
#include <cstdint>

namespace eventsync {

constexpr int kRows = 25;
constexpr int kColumns = 80;
constexpr int kPendingColumn = 81;  // the cursor after a write filled column 80

// Attribute byte: bit 7 blink, bits 6-4 background (0-7), bits 3-0 foreground (0-15).
constexpr std::uint8_t Attribute(int foreground, int background) {
  return static_cast<std::uint8_t>((foreground >= 16 ? 0x80 : 0) | ((background % 8) << 4) |
                                   (foreground % 16));
}

struct Cell {
  std::uint8_t byte = ' ';        // code page 437 character code
  std::uint8_t attribute = 0x07;  // light grey on black
  friend bool operator==(const Cell&, const Cell&) = default;
};

struct Screen {
  std::array<Cell, kRows * kColumns> cells{};
  int row = 1;     // 1 to 25
  int column = 1;  // 1 to 81 (81: pending)
  bool cursor_visible = false;

  // The cell at `row` 1-25, `column` 1-80.
  Cell& At(int r, int c) { return cells[(r - 1) * kColumns + (c - 1)]; }
  const Cell& At(int r, int c) const { return cells[(r - 1) * kColumns + (c - 1)]; }
  friend bool operator==(const Screen&, const Screen&) = default;
};

}  // namespace eventsync
