#include "terminal/keys.h"

#include <cstring>
#include <string_view>

#include "terminal/cp437.h"

namespace eventsync {
namespace {

constexpr std::uint8_t kEsc = 27;

// What terminals send for those keys, without modifiers. The xterm modifier
// forms carry the same bytes with a parameter added ("ESC [1;5A", "ESC [15;5~",
// the older "ESC O5P") and are matched against these after it is taken out.
struct Sequence {
  std::string_view bytes;
  PcKey key;
};

constexpr Sequence kSequences[] = {
    // xterm and VT220: SS3 for F1-F4, numbered tilde forms for the rest.
    {"\x1bOP", kF1},
    {"\x1bOQ", kF2},
    {"\x1bOR", kF3},
    {"\x1bOS", kF4},
    {"\x1b[11~", kF1},
    {"\x1b[12~", kF2},
    {"\x1b[13~", kF3},
    {"\x1b[14~", kF4},
    {"\x1b[15~", kF5},
    {"\x1b[17~", kF6},
    {"\x1b[18~", kF7},
    {"\x1b[19~", kF8},
    {"\x1b[20~", kF9},
    {"\x1b[21~", kF10},
    {"\x1b[23~", kF11},
    {"\x1b[24~", kF12},
    // Linux console: F1-F5, and Shift-F3 to Shift-F10 as the keys F13 to F20
    // (as rxvt sends them too).
    {"\x1b[[A", kF1},
    {"\x1b[[B", kF2},
    {"\x1b[[C", kF3},
    {"\x1b[[D", kF4},
    {"\x1b[[E", kF5},
    {"\x1b[25~", {86, 86, 86, 86}},
    {"\x1b[26~", {87, 87, 87, 87}},
    {"\x1b[28~", {88, 88, 88, 88}},
    {"\x1b[29~", {89, 89, 89, 89}},
    {"\x1b[31~", {90, 90, 90, 90}},
    {"\x1b[32~", {91, 91, 91, 91}},
    {"\x1b[33~", {92, 92, 92, 92}},
    {"\x1b[34~", {93, 93, 93, 93}},
    // Cursor keys, normal and application mode.
    {"\x1b[A", kUp},
    {"\x1b[B", kDown},
    {"\x1b[C", kRight},
    {"\x1b[D", kLeft},
    {"\x1bOA", kUp},
    {"\x1bOB", kDown},
    {"\x1bOC", kRight},
    {"\x1bOD", kLeft},
    // Editing keys: xterm letters, VT220 and Linux console numbers, rxvt 7 and 8.
    {"\x1b[H", kHome},
    {"\x1bOH", kHome},
    {"\x1b[1~", kHome},
    {"\x1b[7~", kHome},
    {"\x1b[F", kEnd},
    {"\x1bOF", kEnd},
    {"\x1b[4~", kEnd},
    {"\x1b[8~", kEnd},
    {"\x1b[2~", kIns},
    {"\x1b[3~", kDel},
    {"\x1b[5~", kPgUp},
    {"\x1b[6~", kPgDn},
    {"\x1b[Z", kBackTab},
};

// Alt with a character key: the PC's codes run along the rows of the keyboard.
struct AltRow {
  std::string_view keys;
  std::uint8_t first_code;
};

constexpr AltRow kAltRows[] = {
    {"1234567890-=", 120}, {"QWERTYUIOP", 16}, {"ASDFGHJKL", 30}, {"ZXCVBNM", 44}};

KeyText Character(std::uint8_t code) { return KeyText{{code, 0}, 1}; }
KeyText ScanCode(std::uint8_t code) { return KeyText{{0, code}, 2}; }

bool IsParameter(std::uint8_t byte) { return byte >= 0x30 && byte <= 0x3F; }
bool IsIntermediate(std::uint8_t byte) { return byte >= 0x20 && byte <= 0x2F; }
bool IsFinal(std::uint8_t byte) { return byte >= 0x40 && byte <= 0x7E; }

// The Alt code of a character key, 0 for a character the PC gives none for.
std::uint8_t AltCode(std::uint8_t byte) {
  if (byte >= 'a' && byte <= 'z') byte = byte - 'a' + 'A';
  for (const AltRow& row : kAltRows) {
    std::size_t place = row.keys.find(static_cast<char>(byte));
    if (place != std::string_view::npos) return row.first_code + place;
  }
  return 0;
}

// The modifier parameter of the xterm forms: 1 + Shift 1 + Alt 2 + Ctrl 4 +
// Meta 8. On the PC, Alt wins over Ctrl and Ctrl over Shift. False when the
// parameter is no such number.
bool ApplyModifier(std::string_view parameter, const PcKey& key, std::uint8_t& code) {
  if (parameter.empty() || parameter.size() > 2) return false;
  int value = 0;
  for (char digit : parameter) {
    if (digit < '0' || digit > '9') return false;
    value = value * 10 + (digit - '0');
  }
  if (value < 1 || value > 16) return false;
  int held = value - 1;
  code = (held & 10) ? key.alt : (held & 4) ? key.ctrl : (held & 1) ? key.shift : key.plain;
  return true;
}

// The key of a complete sequence ESC, `introducer`, `parameters`, `final`;
// false when it is none the table knows.
bool FindKey(std::uint8_t introducer, std::string_view parameters, std::uint8_t final,
             std::uint8_t& code) {
  std::string_view base = parameters;
  std::string_view modifier;
  bool modified = false;
  if (std::size_t separator = parameters.rfind(';'); separator != std::string_view::npos) {
    base = parameters.substr(0, separator);
    modifier = parameters.substr(separator + 1);
    modified = true;
    if (final != '~' && base == "1") base = {};  // ESC [1;5A is ESC [A with Ctrl
  } else if (introducer == 'O' && !parameters.empty()) {
    base = {};  // the older SS3 form holds the modifier alone: ESC O 5 P
    modifier = parameters;
    modified = true;
  }
  // The modifier forms of the lettered keys come with either introducer: xterm
  // sends ESC [1;5P for Ctrl-F1, ESC OP for F1 alone.
  const bool any_introducer = modified && final != '~';
  for (const Sequence& sequence : kSequences) {
    std::string_view bytes = sequence.bytes;
    if (bytes.size() == base.size() + 3 && (bytes[1] == introducer || any_introducer) &&
        bytes.back() == final && bytes.substr(2, base.size()) == base) {
      if (!modified) {
        code = sequence.key.plain;
        return true;
      }
      return ApplyModifier(modifier, sequence.key, code);
    }
  }
  return false;
}

// An escape sequence at the front of `input`, which holds ESC and '[' or 'O'.
std::size_t DecodeSequence(std::span<const std::uint8_t> input, KeyText& key) {
  const std::uint8_t introducer = input[1];
  std::size_t end = 2;
  if (introducer == '[' && end < input.size() && input[end] == '[') {
    // Linux console function keys: ESC [ [ and one letter.
    ++end;
    if (end < input.size() && IsFinal(input[end])) ++end;
    std::string_view bytes(reinterpret_cast<const char*>(input.data()), end);
    for (const Sequence& sequence : kSequences) {
      if (sequence.bytes == bytes) {
        key = ScanCode(sequence.key.plain);
        return end;
      }
    }
    key = Character(kEsc);
    return end;
  }
  while (end < input.size() && IsParameter(input[end])) ++end;
  const std::size_t parameters_end = end;
  if (introducer == '[') {
    while (end < input.size() && IsIntermediate(input[end])) ++end;
  }
  if (end < input.size() && IsFinal(input[end])) {
    std::string_view parameters(reinterpret_cast<const char*>(input.data()) + 2,
                                parameters_end - 2);
    std::uint8_t code = 0;
    bool known = end == parameters_end && FindKey(introducer, parameters, input[end], code);
    key = known ? ScanCode(code) : Character(kEsc);
    return end + 1;
  }
  if (introducer == 'O' && end == 2) {
    // ESC O with nothing that could go on as a sequence: Alt-O.
    key = ScanCode(AltCode('O'));
    return 2;
  }
  // Cut short by the end of the input, or broken off by a byte that has no place
  // in a sequence: what came so far is taken as one unknown key, the rest is left.
  key = Character(kEsc);
  return end;
}

// A byte of 128 or more at the front of `input`: one UTF-8 character when it
// starts a well-formed one, else a single byte of no known character. A
// character cut short by the end of the input is taken whole, as unknown.
std::size_t DecodeUtf8(std::span<const std::uint8_t> input, KeyText& key) {
  const std::uint8_t lead = input[0];
  std::size_t length = 0;
  std::uint8_t low = 0x80, high = 0xBF;  // the range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // no overlong forms
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  }
  key = Character('?');
  if (length == 0) return 1;
  std::size_t taken = 1;
  while (taken < length && taken < input.size()) {
    const std::uint8_t byte = input[taken];
    if (byte < low || byte > high) return 1;
    low = 0x80;
    high = 0xBF;
    ++taken;
  }
  if (taken == length) {
    key = Character(Cp437Code({reinterpret_cast<const char*>(input.data()), length}));
  }
  return taken;
}

}  // namespace

std::size_t DecodeKey(std::span<const std::uint8_t> input, KeyText& key) {
  const std::uint8_t first = input[0];
  if (first == kEsc) {
    if (input.size() == 1) {
      key = Character(kEsc);
      return 1;
    }
    if (input[1] == '[' || input[1] == 'O') return DecodeSequence(input, key);
    const std::uint8_t alt = AltCode(input[1]);
    key = alt != 0 ? ScanCode(alt) : Character(kEsc);
    return alt != 0 ? 2 : 1;
  }
  if (first >= 0x80) return DecodeUtf8(input, key);
  if (first == 127) {
    key = Character(8);  // Backspace: terminals send DEL, the PC gives BS
  } else if (first == 0) {
    key = ScanCode(3);  // Ctrl-2 (Ctrl-@), the PC's key for the character 0
  } else {
    key = Character(first);
  }
  return 1;
}

bool KeyBytes::Take(KeyText& key) {
  if (count_ == 0) return false;
  const std::size_t taken = DecodeKey(std::span<const std::uint8_t>(bytes_.data(), count_), key);
  std::memmove(bytes_.data(), bytes_.data() + taken, count_ - taken);
  count_ -= taken;
  return true;
}

}  // namespace eventsync
