// Code page 437, the PC character set, in Unicode.
#pragma once

#include <cstdint>
#include <string_view>

namespace eventsync {

// The UTF-8 text of the glyph that code page 437 shows for `code` (225: "ß"): one
// printable code point of at most 3 bytes, never a control character (0 is a blank).
std::string_view Cp437Glyph(std::uint8_t code);

// The Unicode character of the glyph that code page 437 shows for `code` (0 is a blank).
char16_t Cp437Unicode(std::uint8_t code);

// The code page 437 code of a Unicode character: its code below 128, the code
// whose glyph it is above, '?' for one that code page 437 does not have.
std::uint8_t Cp437Code(char16_t character);
// The same for one character in well-formed UTF-8.
std::uint8_t Cp437Code(std::string_view character);

}  // namespace eventsync
