// The status line: a whole row blanked and a text centred on it in given colours.
#pragma once

#include <string_view>

#include "terminal/colors.h"

namespace eventsync {

// Blanks `row` in the colours current before the call, makes `foreground` on
// `background` current and writes `text` centred (column 40 - length/2, halves
// to even). Leaves the cursor right after the text. The numbers reach the
// console through RoundToInt16 (6 beyond 16 bits); a refused row raises 5
// before anything changes, a refused colour after the blanking, and a text of 79
// bytes or more raises 5 after the blanking with the new colours current.
void PrintCentered(float foreground, float background, float row, std::string_view text);

// PrintCentered of `text` in `foreground` on black, for a message beside the
// mode's own: the colours and the cursor's place stay as they were, so that
// what the mode draws next, and the end, look as they would have.
void PrintAside(float foreground, float row, std::string_view text);

}  // namespace eventsync
