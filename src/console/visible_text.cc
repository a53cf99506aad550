/*
 * Walks text one UTF-8 sequence at a time, either rewriting its control characters or telling
 * whether it holds one. Both functions share one decoder and one test for controls, and step over
 * a malformed byte singly. They differ on such bytes: one escapes them, the other lets them pass.
 */
#include "console/visible_text.h"

#include <cstddef>
#include <cstdint>

namespace eventsync {
namespace {

// The length of the well-formed UTF-8 sequence at the front of `text` (no
// overlong form, no surrogate, nothing beyond U+10FFFF) and its code point;
// 0 where the first byte begins none.
std::size_t SequenceAt(std::string_view text, std::uint32_t& code_point) {
  const auto byte = [&text](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
  // Needs a non-empty `text`: this byte is read before any size check, and both callers' loops see
  // to that.
  const std::uint8_t first = byte(0);
  std::size_t length;
  std::uint32_t lowest;
  if (first < 0x80) {
    code_point = first;
    return 1;
  } else if (first >= 0xC2 && first <= 0xDF) {
    length = 2, lowest = 0x80, code_point = first & 0x1Fu;
  } else if (first >= 0xE0 && first <= 0xEF) {
    length = 3, lowest = 0x800, code_point = first & 0x0Fu;
  } else if (first >= 0xF0 && first <= 0xF4) {
    length = 4, lowest = 0x10000, code_point = first & 0x07u;
  } else {
    return 0;
  }
  if (text.size() < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
    code_point = code_point << 6 | (byte(i) & 0x3Fu);
  }
  // E0 80 80 decodes to 0, below 0x800, and is refused as overlong; ED A0 80 gives 0xD800, a
  // surrogate.
  if (code_point < lowest || code_point > 0x10FFFF ||
      (code_point >= 0xD800 && code_point <= 0xDFFF)) {
    return 0;
  }
  return length;
}

bool IsControl(std::uint32_t code_point) {
  return code_point < 0x20 || (code_point >= 0x7F && code_point <= 0x9F);
}

void AddEscaped(std::string& to, std::uint8_t byte) {
  constexpr char kDigits[] = "0123456789ABCDEF";
  to += "\\x";
  to += kDigits[byte >> 4];
  to += kDigits[byte & 0xF];
}

}  // namespace

std::string VisibleText(std::string_view text) {
  std::string visible;
  visible.reserve(text.size());
  while (!text.empty()) {
    std::uint32_t code_point = 0;
    std::size_t length = SequenceAt(text, code_point);
    if (length == 0 || IsControl(code_point)) {
      if (length == 0) length = 1;
      // U+0085, the bytes C2 85, becomes "\xC2\x85".
      for (std::size_t i = 0; i < length; ++i)
        AddEscaped(visible, static_cast<std::uint8_t>(text[i]));
    } else {
      visible += text.substr(0, length);
    }
    text.remove_prefix(length);
  }
  return visible;
}

bool HoldsControlCharacter(std::string_view text) {
  while (!text.empty()) {
    std::uint32_t code_point = 0;
    const std::size_t length = SequenceAt(text, code_point);
    // The length matters because a failed decode leaves a partial code point: C2 before "A" leaves
    // 2, which would pass for a control.
    if (length > 0 && IsControl(code_point)) return true;
    text.remove_prefix(length == 0 ? 1 : length);
  }
  return false;
}

}  // namespace eventsync
