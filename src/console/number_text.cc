#include "console/number_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/failure.h"

namespace eventsync {
namespace {

using enum ErrorCode;

// Characters of a number that take part, counted from its first character.
constexpr std::size_t kMaxNumberLength = 255;
// Mantissa digits that count; later ones only scale the value.
constexpr int kMaxSignificantDigits = 18;
// The exponent digits stop growing here.
constexpr int kExponentCeiling = 32767;
// Printed significant digits of a single.
constexpr int kSingleDigits = 7;

// A number read from the front of a text: its value, whether its text could
// stand for an integer (a digit, no point, no exponent), and the text after it.
struct ScannedNumber {
  double value = 0;
  bool integer_form = false;
  bool has_digit = false;  // a digit of the number was read
  std::string_view rest;
};

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// The value of `c` as a digit of `base` (8 or 16), or -1 when it is none.
int BasedDigit(char c, unsigned base) {
  if (c >= '0' && c <= '7') return c - '0';
  if (base == 16) {
    if (IsDigit(c)) return c - '0';
    const char upper = Upper(c);
    if (upper >= 'A' && upper <= 'F') return upper - 'A' + 10;
  }
  return -1;
}

// `text` from `pos` on, past the blanks, tabs, line feeds and carriage
// returns that a decimal number may hold anywhere.
std::size_t SkipDecimalBlanks(std::string_view text, std::size_t pos) {
  while (pos < text.size() &&
         (text[pos] == ' ' || text[pos] == '\t' || text[pos] == '\n' || text[pos] == '\r')) {
    ++pos;
  }
  return pos;
}

// The nearest double to `digits` (1 to 18 decimal digits, the first not 0)
// times ten to `exponent`. Raises 6 beyond the double range; a value below
// the smallest denormal becomes 0.
double DecimalToDouble(std::string_view digits, int exponent) {
  char buffer[kMaxSignificantDigits + 16];
  char* end = buffer;
  for (char digit : digits) *end++ = digit;
  *end++ = 'e';
  end = std::to_chars(end, buffer + sizeof buffer, exponent).ptr;
  double value = 0;
  if (std::from_chars(buffer, end, value).ec == std::errc::result_out_of_range) {
    // Out of range either way: the power of ten of the first digit tells which.
    const int first_digit_power = static_cast<int>(digits.size()) - 1 + exponent;
    if (first_digit_power > 0) Raise(kOverflow);
    return 0;
  }
  return value;
}

// A based number; `text` starts right after its "&". The digits wrap at 32
// bits (only the low 32 bits of a longer number are kept).
ScannedNumber ScanBased(std::string_view text) {
  unsigned base = 8;
  if (!text.empty() && (Upper(text[0]) == 'H' || Upper(text[0]) == 'O')) {
    base = Upper(text[0]) == 'H' ? 16 : 8;
    text.remove_prefix(1);
  }
  text = text.substr(0, kMaxNumberLength);

  std::size_t pos = 0;
  const bool negative = pos < text.size() && text[pos] == '-';
  if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) ++pos;
  std::uint32_t pattern = 0;
  bool has_digit = false;
  while (pos < text.size() && BasedDigit(text[pos], base) >= 0) {
    pattern = pattern * base + static_cast<std::uint32_t>(BasedDigit(text[pos++], base));
    has_digit = true;
  }
  if (negative) pattern = 0u - pattern;

  ScannedNumber number;
  number.integer_form = has_digit;
  number.has_digit = has_digit;
  number.rest = text.substr(pos);
  // A 16-bit pattern is a 16-bit integer unless a "&" asks for 32 bits.
  const bool long_mark = !number.rest.empty() && number.rest[0] == '&';
  if (pattern < 65536 && !long_mark) {
    number.value = static_cast<std::int16_t>(static_cast<std::uint16_t>(pattern));
  } else {
    number.value = static_cast<std::int32_t>(pattern);
  }
  return number;
}

// A decimal number at the front of `text` (at most kMaxNumberLength
// characters); `rest` starts at the first non-blank after it.
ScannedNumber ScanDecimal(std::string_view text) {
  std::size_t pos = SkipDecimalBlanks(text, 0);
  const bool negative = pos < text.size() && text[pos] == '-';
  if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) ++pos;

  // Mantissa: the significant digits, and the power of ten that scales them.
  char digits[kMaxSignificantDigits];
  int digit_count = 0;
  int scale = 0;
  bool has_digit = false;
  bool has_point = false;
  for (pos = SkipDecimalBlanks(text, pos); pos < text.size();
       pos = SkipDecimalBlanks(text, pos + 1)) {
    const char c = text[pos];
    if (c == '.' && !has_point) {
      has_point = true;
    } else if (IsDigit(c)) {
      has_digit = true;
      if (digit_count == 0 && c == '0') {
        if (has_point) --scale;  // a leading zero only places the point
      } else if (digit_count < kMaxSignificantDigits) {
        digits[digit_count++] = c;
        if (has_point) --scale;
      } else if (!has_point) {
        ++scale;  // an ignored digit before the point still counts a place
      }
    } else {
      break;
    }
  }

  // Exponent: a letter alone counts as 0.
  bool has_exponent = false;
  int exponent = 0;
  if (pos < text.size() && (Upper(text[pos]) == 'E' || Upper(text[pos]) == 'D')) {
    has_exponent = true;
    pos = SkipDecimalBlanks(text, pos + 1);
    const bool exponent_negative = pos < text.size() && text[pos] == '-';
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
      pos = SkipDecimalBlanks(text, pos + 1);
    }
    for (; pos < text.size() && IsDigit(text[pos]); pos = SkipDecimalBlanks(text, pos + 1)) {
      exponent = std::min(exponent * 10 + (text[pos] - '0'), kExponentCeiling);
    }
    if (exponent_negative) exponent = -exponent;
  }

  ScannedNumber number;
  number.integer_form = has_digit && !has_point && !has_exponent;
  number.has_digit = has_digit;
  number.rest = text.substr(pos);
  if (digit_count > 0) {
    const double magnitude =
        DecimalToDouble(std::string_view(digits, digit_count), exponent + scale);
    number.value = (negative && magnitude != 0) ? -magnitude : magnitude;  // never a -0
  }
  return number;
}

// Applies the type mark that may follow `number`: "%" and "&" demand an
// integer text whose value fits 16 or 32 bits, else raise 13.
void CheckTypeMark(const ScannedNumber& number) {
  if (number.rest.empty()) return;
  const double value = number.value;
  if (number.rest[0] == '%' && !(number.integer_form && value >= -32768 && value <= 32767)) {
    Raise(kTypeMismatch);
  }
  if (number.rest[0] == '&' &&
      !(number.integer_form && value >= -2147483648.0 && value <= 2147483647.0)) {
    Raise(kTypeMismatch);
  }
}

// The printed digits of a single: d1 to dk (1 to 7 of them, no trailing zero)
// and the power of ten of d1.
struct SingleDigits {
  std::string digits;
  int power = 0;
};

// The digits of a positive finite `magnitude`: expanded to 16 significant
// digits, then cut to 7 with a half in the last one going up.
SingleDigits ToSingleDigits(float magnitude) {
  char buffer[32];  // d.ddddddddddddddde+dd
  const char* end = std::to_chars(buffer, buffer + sizeof buffer, static_cast<double>(magnitude),
                                  std::chars_format::scientific, 15)
                        .ptr;
  const std::string_view expanded(buffer, static_cast<std::size_t>(end - buffer));
  const std::size_t e = expanded.find('e');
  SingleDigits result;
  result.digits = expanded.substr(0, 1);
  result.digits += expanded.substr(2, e - 2);
  const char* power = buffer + e + (expanded[e + 1] == '+' ? 2 : 1);
  std::from_chars(power, end, result.power);

  std::string& digits = result.digits;
  digits.erase(digits.find_last_not_of('0') + 1);
  if (digits.size() > kSingleDigits) {
    const bool round_up = digits[kSingleDigits] >= '5';
    digits.resize(kSingleDigits);
    if (round_up) {
      std::size_t i = kSingleDigits;
      while (i > 0 && digits[i - 1] == '9') digits[--i] = '0';
      if (i > 0) {
        ++digits[i - 1];
      } else {
        digits.assign(1, '1');  // all nines: the next power of ten
        ++result.power;
      }
    }
    digits.erase(digits.find_last_not_of('0') + 1);
  }
  return result;
}

// The number at the front of `text`, its leading blanks, tabs and line feeds
// passed over, as ParseNumber reads it, before its type mark is checked.
ScannedNumber ScanNumber(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size() &&
         (text[start] == ' ' || text[start] == '\t' || text[start] == '\n')) {
    ++start;
  }
  text.remove_prefix(start);
  return (!text.empty() && text[0] == '&') ? ScanBased(text.substr(1))
                                           : ScanDecimal(text.substr(0, kMaxNumberLength));
}

}  // namespace

double ParseNumber(std::string_view text) {
  const ScannedNumber number = ScanNumber(text);
  CheckTypeMark(number);
  return number.value;
}

bool IsNumberText(std::string_view text) {
  const ScannedNumber number = ScanNumber(text);
  std::string_view rest = number.rest;
  if (!rest.empty() && std::string_view("!#%&").find(rest.front()) != std::string_view::npos) {
    rest.remove_prefix(1);
  }
  return number.has_digit && rest.empty();
}

std::string FormatNumber(float value) {
  if (value == 0) return " 0";
  std::string text(1, std::signbit(value) ? '-' : ' ');
  const auto [digits, power] = ToSingleDigits(std::fabs(value));
  const int k = static_cast<int>(digits.size());
  const int e = power - (k - 1);  // the magnitude is the integer `digits` times 10^e
  const int p = e + k;            // digits in front of the point
  if (e >= -kSingleDigits && p <= kSingleDigits) {
    if (p <= 0) {
      text += '.';
      text.append(static_cast<std::size_t>(-p), '0');
      text += digits;
    } else if (p >= k) {
      text += digits;
      text.append(static_cast<std::size_t>(p - k), '0');
    } else {
      text.append(digits, 0, p);
      text += '.';
      text.append(digits, p);
    }
  } else {
    text += digits[0];
    if (k > 1) {
      text += '.';
      text.append(digits, 1);
    }
    text += power < 0 ? "E-" : "E+";
    const int exponent = std::abs(power);
    if (exponent < 10) text += '0';
    text += std::to_string(exponent);
  }
  return text;
}

std::string FormatNumber(std::int16_t value) {
  std::string text(1, value < 0 ? '-' : ' ');
  text += std::to_string(std::abs(static_cast<int>(value)));
  return text;
}

std::string Capitals(std::string_view text) {
  std::string capitals(text);
  for (char& c : capitals) c = Upper(c);
  return capitals;
}

std::string ByteText(std::uint8_t byte) {
  constexpr char kDigits[] = "0123456789ABCDEF";
  return {'0', 'x', kDigits[byte >> 4], kDigits[byte & 0xF]};
}

std::string TrimLeft(std::string_view text) {
  const std::size_t start = text.find_first_not_of(' ');
  return start == std::string_view::npos ? std::string() : std::string(text.substr(start));
}

std::int16_t RoundToInt16(float value) {
  // Under the default rounding mode nearbyint rounds halves to even.
  const double rounded = std::nearbyint(static_cast<double>(value));
  if (!(rounded >= -32768.0 && rounded <= 32767.0)) Raise(kOverflow);  // NaN too
  return static_cast<std::int16_t>(rounded);
}

std::int32_t RoundToInt32(float value) {
  const double rounded = std::nearbyint(static_cast<double>(value));
  if (!(rounded >= -2147483648.0 && rounded <= 2147483647.0)) Raise(kOverflow);  // NaN too
  return static_cast<std::int32_t>(rounded);
}

float ToSingle(double value) {
  // Halfway between the largest single and 2^128: from here on the nearest
  // single (halves to even) would be infinity.
  constexpr double kSingleLimit = 0x1.ffffffp127;
  if (!(std::fabs(value) < kSingleLimit)) Raise(kOverflow);  // NaN too
  return static_cast<float>(value);  // nearest, halves to even, denormal or 0 when tiny
}

}  // namespace eventsync
