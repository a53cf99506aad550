// Small helpers shared by the unit tests.
#pragma once

#include <vector>

#include "platform/failure.h"
#include "terminal/screen.h"

namespace eventsync {

// The error code that `operation` raises, or 0 when it returns normally.
template <typename Operation>
int CodeOf(Operation operation) {
  try {
    operation();
  } catch (const Failure& failure) {
    return Number(failure.code);
  }
  return 0;
}

// The 80 cells of `row`.
inline std::vector<Cell> RowCells(const Screen& screen, int row) {
  return {screen.cells.begin() + (row - 1) * kColumns, screen.cells.begin() + row * kColumns};
}

}  // namespace eventsync
