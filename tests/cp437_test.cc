#include "terminal/cp437.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace eventsync {
namespace {

// The one code point that `text` encodes as well-formed UTF-8 (shortest form,
// no surrogate), or nothing when it is anything else.
std::optional<char32_t> SingleCodePoint(std::string_view text) {
  if (text.empty()) return std::nullopt;
  auto lead = static_cast<unsigned char>(text[0]);
  std::size_t length = lead < 0x80           ? 1
                       : (lead >> 5) == 0x6  ? 2
                       : (lead >> 4) == 0xE  ? 3
                       : (lead >> 3) == 0x1E ? 4
                                             : 0;
  if (length == 0 || text.size() != length) return std::nullopt;
  char32_t code = length == 1 ? lead : lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    auto byte = static_cast<unsigned char>(text[i]);
    if ((byte & 0xC0) != 0x80) return std::nullopt;
    code = (code << 6) | (byte & 0x3F);
  }
  constexpr char32_t kShortest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (code < kShortest[length] || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) {
    return std::nullopt;
  }
  return code;
}

TEST(Cp437GlyphTest, KnownCodesShowTheirPcGlyphs) {
  const std::map<int, std::string_view> known = {
      {0, " "},   {1, "☺"},   {3, "♥"},   {13, "♪"},  {27, "←"},       {32, " "},  {65, "A"},
      {92, "\\"}, {126, "~"}, {127, "⌂"}, {128, "Ç"}, {129, "ü"},      {130, "é"}, {158, "₧"},
      {176, "░"}, {179, "│"}, {196, "─"}, {201, "╔"}, {219, "█"},      {224, "α"}, {225, "ß"},
      {227, "π"}, {230, "µ"}, {248, "°"}, {254, "■"}, {255, "\u00a0"},
  };
  for (const auto& [code, glyph] : known) {
    EXPECT_EQ(Cp437Glyph(static_cast<std::uint8_t>(code)), glyph) << "code " << code;
  }
}

TEST(Cp437GlyphTest, PrintableAsciiShowsItself) {
  for (int code = 32; code < 127; ++code) {
    EXPECT_EQ(Cp437Glyph(static_cast<std::uint8_t>(code)), std::string(1, static_cast<char>(code)))
        << "code " << code;
  }
}

// Every glyph must be a single printable character, so that a cell never moves
// the terminal's cursor, starts an escape sequence or takes two columns of text.
TEST(Cp437GlyphTest, EveryGlyphIsOnePrintableCodePoint) {
  for (int code = 0; code < 256; ++code) {
    std::string_view glyph = Cp437Glyph(static_cast<std::uint8_t>(code));
    std::optional<char32_t> point = SingleCodePoint(glyph);
    ASSERT_TRUE(point.has_value()) << "code " << code;
    EXPECT_LE(glyph.size(), 3u) << "code " << code;
    bool control = *point < 0x20 || (*point >= 0x7F && *point < 0xA0);
    EXPECT_FALSE(control) << "code " << code << " gives U+" << std::hex
                          << static_cast<std::uint32_t>(*point);
  }
}

// A glyph entered twice would hide a missing one; only 0 shares its blank.
TEST(Cp437GlyphTest, GlyphsAreDistinctExceptTheBlankOfCodeZero) {
  std::map<std::string_view, int> first_code;
  for (int code = 1; code < 256; ++code) {
    auto [it, inserted] = first_code.emplace(Cp437Glyph(static_cast<std::uint8_t>(code)), code);
    EXPECT_TRUE(inserted) << "codes " << it->second << " and " << code << " share " << it->first;
  }
  EXPECT_EQ(Cp437Glyph(0), Cp437Glyph(' '));
}

TEST(Cp437GlyphTest, UnicodeAndCodePage437RoundTrip) {
  for (int code = 32; code < 256; ++code) {
    if (code == 127) continue;  // the house, 127's glyph, is no character typed: it reads as '?'
    EXPECT_EQ(Cp437Code(Cp437Unicode(static_cast<std::uint8_t>(code))), code) << code;
  }
  EXPECT_EQ(Cp437Unicode(225), u'ß');
  EXPECT_EQ(Cp437Unicode(0), u' ');
  EXPECT_EQ(Cp437Code(u'░'), 176);
  EXPECT_EQ(Cp437Code(u'\u4e2d'), '?');
}

}  // namespace
}  // namespace eventsync
