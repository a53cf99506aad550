// Code page 437, the PC character set, in Unicode.
#pragma once

#include <cstdint>
#include <string_view>

namespace eventsync {

// The UTF-8 text of the glyph that code page 437 shows for `code` (225: "ß"): one
// printable code point of at most 3 bytes, never a control character (0 is a blank).
std::string_view Cp437Glyph(std::uint8_t code);

}  // namespace eventsync
