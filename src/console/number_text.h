// How text becomes a number and a number becomes text, and the conversions of
// numbers into the integers that the console and the flag file take. Texts are
// byte strings in the PC character set. Failures are raised, never returned.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace eventsync {

// The number at the front of `text` (decimal with blanks allowed inside, or
// &H / &O based), as a double; 0 when none. Raises 6 beyond the double range,
// 13 for a "%" or "&" type mark that the number does not fit. Based digits
// beyond 32 bits wrap: only the low 32 bits are kept.
double ParseNumber(std::string_view text);
// True when `text` is a number that ParseNumber reads and nothing else: one
// digit at least, and at most a type mark ("!", "#", "%", "&") after it.
bool IsNumberText(std::string_view text);

// The text of a finite single (every single the program stores is finite: a
// store beyond the range raises 6): a blank or "-" in front, at most 7
// significant digits, fixed or scientific notation (2 gives " 2", 0.5 gives
// " .5", 1E+20 " 1E+20").
std::string FormatNumber(float value);
// The text of a 16-bit integer: sign character and decimal digits (53 gives " 53").
std::string FormatNumber(std::int16_t value);
// A byte as the reports and the log show a record: "0x32".
std::string ByteText(std::uint8_t byte);

// `text` without its leading blanks (byte 32 only).
std::string TrimLeft(std::string_view text);
// `text` with its letters a to z in capitals, and every other byte as it was.
std::string Capitals(std::string_view text);

// `value` rounded to the nearest integer, halves to even; raises 6 outside
// -32768..32767 / the signed 32-bit range.
std::int16_t RoundToInt16(float value);
std::int32_t RoundToInt32(float value);

// `value` stored into a single: nearest, halves to even; raises 6 when its
// magnitude exceeds the largest single after rounding.
float ToSingle(double value);

}  // namespace eventsync
