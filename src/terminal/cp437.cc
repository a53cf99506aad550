#include "terminal/cp437.h"

#include <array>
#include <cstddef>

namespace eventsync {
namespace {

// The glyph of every code as the PC shows it. Codes 1-31 and 127 are the PC's
// pictures, not control characters, so that a cell can never drive the terminal;
// 0 shows as a blank, as on the PC. Every glyph is one code point of the Basic
// Multilingual Plane, at most 3 bytes of UTF-8, one column wide.
// Sixteen codes a line, aligned by characters rather than by bytes.
// clang-format off
constexpr std::array<std::string_view, 256> kGlyphs = {
    " ", "☺", "☻", "♥", "♦", "♣", "♠", "•", "◘", "○", "◙", "♂", "♀", "♪", "♫", "☼",  // 0-15
    "►", "◄", "↕", "‼", "¶", "§", "▬", "↨", "↑", "↓", "→", "←", "∟", "↔", "▲", "▼",  // 16-31
    " ", "!", "\"", "#", "$", "%", "&", "'", "(", ")", "*", "+", ",", "-", ".", "/",  // 32-47
    "0", "1", "2", "3", "4", "5", "6", "7", "8", "9", ":", ";", "<", "=", ">", "?",  // 48-63
    "@", "A", "B", "C", "D", "E", "F", "G", "H", "I", "J", "K", "L", "M", "N", "O",  // 64-79
    "P", "Q", "R", "S", "T", "U", "V", "W", "X", "Y", "Z", "[", "\\", "]", "^", "_",  // 80-95
    "`", "a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l", "m", "n", "o",  // 96-111
    "p", "q", "r", "s", "t", "u", "v", "w", "x", "y", "z", "{", "|", "}", "~", "⌂",  // 112-127
    "Ç", "ü", "é", "â", "ä", "à", "å", "ç", "ê", "ë", "è", "ï", "î", "ì", "Ä", "Å",  // 128-143
    "É", "æ", "Æ", "ô", "ö", "ò", "û", "ù", "ÿ", "Ö", "Ü", "¢", "£", "¥", "₧", "ƒ",  // 144-159
    "á", "í", "ó", "ú", "ñ", "Ñ", "ª", "º", "¿", "⌐", "¬", "½", "¼", "¡", "«", "»",  // 160-175
    "░", "▒", "▓", "│", "┤", "╡", "╢", "╖", "╕", "╣", "║", "╗", "╝", "╜", "╛", "┐",  // 176-191
    "└", "┴", "┬", "├", "─", "┼", "╞", "╟", "╚", "╔", "╩", "╦", "╠", "═", "╬", "╧",  // 192-207
    "╨", "╤", "╥", "╙", "╘", "╒", "╓", "╫", "╪", "┘", "┌", "█", "▄", "▌", "▐", "▀",  // 208-223
    "α", "ß", "Γ", "π", "Σ", "σ", "µ", "τ", "Φ", "Θ", "Ω", "δ", "∞", "φ", "ε", "∩",  // 224-239
    "≡", "±", "≥", "≤", "⌠", "⌡", "÷", "≈", "°", "∙", "·", "√", "ⁿ", "²", "■", "\u00a0",  // 240-255
};
// clang-format on

// The code point of the UTF-8 text of one glyph.
constexpr char16_t DecodeUtf8(std::string_view text) {
  const auto byte = [&](std::size_t i) {
    return static_cast<unsigned>(static_cast<unsigned char>(text[i]));
  };
  if (text.size() == 1) return static_cast<char16_t>(byte(0));
  if (text.size() == 2) return static_cast<char16_t>(((byte(0) & 0x1F) << 6) | (byte(1) & 0x3F));
  return static_cast<char16_t>(((byte(0) & 0x0F) << 12) | ((byte(1) & 0x3F) << 6) |
                               (byte(2) & 0x3F));
}

// The glyphs as Unicode characters.
constexpr std::array<char16_t, 256> kUnicode = [] {
  std::array<char16_t, 256> table{};
  for (std::size_t code = 0; code < table.size(); ++code) table[code] = DecodeUtf8(kGlyphs[code]);
  return table;
}();

}  // namespace

std::string_view Cp437Glyph(std::uint8_t code) { return kGlyphs[code]; }

char16_t Cp437Unicode(std::uint8_t code) { return kUnicode[code]; }

std::uint8_t Cp437Code(char16_t character) {
  if (character < 128) return static_cast<std::uint8_t>(character);
  for (int code = 128; code < 256; ++code) {
    if (kUnicode[code] == character) return static_cast<std::uint8_t>(code);
  }
  return '?';
}

std::uint8_t Cp437Code(std::string_view character) {
  // Every glyph is one code point of at most 3 bytes: a longer one is none of them.
  return character.size() <= 3 ? Cp437Code(DecodeUtf8(character)) : '?';
}

}  // namespace eventsync
