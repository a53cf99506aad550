/*
 * Checks the conversions between text and numbers: text read as a double, singles and 16-bit
 * integers written out, values rounded to 16 or 32 bits or narrowed to a single, and a strict test
 * of whether a whole word is a number. Most tests walk a table and trace the input, so that a
 * failure names its row. CodeOf turns a raised failure into a number to compare: 6 where a value
 * does not fit its range, 13 where a type mark does not fit what stands before it. The tests share
 * no state and can run in any order.
 */
#include "console/number_text.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <utility>

#include "platform/failure.h"
#include "test_support.h"

namespace eventsync {
namespace {

using namespace std::literals;

struct ParseCase {
  // The rows use the sv suffix because it keeps embedded zero bytes: "\0"sv has length 1, where a
  // plain C string would end at the zero and be empty.
  std::string_view text;
  double value;
};

// Reading stops at the first character that cannot continue the number, and the rest is ignored;
// with no digit read the result is 0. Blanks inside a decimal number are skipped, so "2 5 E - 1"
// reads as 25E-1, which is 2.5.
TEST(ParseNumberTest, ReadsTheNumberAtTheFront) {
  const ParseCase cases[] = {
      {""sv, 0},
      {" "sv, 0},
      {"\0"sv, 0},
      {"2"sv, 2},
      {" 2"sv, 2},
      {"+2"sv, 2},
      {"2x"sv, 2},
      {"2!"sv, 2},
      {"1 2"sv, 12},
      {" - 3"sv, -3},
      {"--5"sv, 0},
      {"-"sv, 0},
      {"."sv, 0},
      {"E"sv, 0},
      {"A"sv, 0},
      {"&"sv, 0},
      {"2.5"sv, 2.5},
      {"25E-1"sv, 2.5},
      {"25d-1"sv, 2.5},
      {"2 5 E - 1"sv, 2.5},
      {".5"sv, 0.5},
      {"5."sv, 5},
      {"1.2.3"sv, 1.2},
      {"1,000"sv, 1},
      {"1E3"sv, 1000},
      {"1e3"sv, 1000},
      {"1D3"sv, 1000},
      {"12E"sv, 12},
      {"12EX"sv, 12},
      {"0E99999"sv, 0},
      {"1E-400"sv, 0},
      {"5%"sv, 5},
      {"5&"sv, 5},
      {"5#"sv, 5},
      {"5.5!"sv, 5.5},
      {"5 %"sv, 5},
      {"-32768%"sv, -32768},
      {"2147483647&"sv, 2147483647},
      {"-2147483648&"sv, -2147483648.0},
      // Zeros, signs and points that carry no digit.
      {"-0"sv, 0},
      {"-0.000E5"sv, 0},
      {"-1E-400"sv, 0},
      {"0.05"sv, 0.05},
      {"007"sv, 7},
      // What may be skipped: tab and line feed in front, carriage return too once inside.
      {"\t\n 2"sv, 2},
      {"\r2"sv, 2},
      {"1\t2\r\n3"sv, 123},
      // Bytes 11, 0, 178 and 255 (octal escapes) are nothing a number holds.
      {"\0132"sv, 0},
      {"1\0002"sv, 1},
      {"1\2622"sv, 1},
      {"\3775"sv, 0},
      // The edges of the double range.
      {"1.7976931348623157E308"sv, DBL_MAX},
      {"4.9E-324"sv, std::numeric_limits<double>::denorm_min()},
      {"2E-324"sv, 0},
      // An exponent far beyond its ceiling neither wraps nor overflows.
      {"1E-99999999999999999999"sv, 0},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    const double value = ParseNumber(c.text);
    // Compared exactly, not within a tolerance, so rounding must be right to the last bit: 2E-324
    // lies below half the smallest denormal and must become 0, while 4.9E-324 must become that
    // denormal.
    EXPECT_EQ(value, c.value);
    // 0 and -0 compare equal, so the check above would let a negative zero through; "-0" and the
    // underflowing "-1E-400" must both come out positive.
    if (c.value == 0) {
      EXPECT_FALSE(std::signbit(value)) << "negative zero";
    }
  }
}

// Without a mark, a value that fits 16 bits is taken as a signed 16-bit integer: &HFFFF is 65535 -
// 65536 = -1. The mark & makes it 32 bits wide, so &HFFFF& stays 65535. Unlike in a decimal
// number, a blank ends the digits: "&H1 2" is 1.
TEST(ParseNumberTest, ReadsBasedNumbers) {
  const ParseCase cases[] = {
      {"&H1F"sv, 31},
      {"&h1f"sv, 31},
      {"&O17"sv, 15},
      {"&o17"sv, 15},
      {"&17"sv, 15},
      {"&HFFFF"sv, -1},
      {"&H8000"sv, -32768},
      {"&H7FFF"sv, 32767},
      {"&HFFFF&"sv, 65535},
      {"&H10000"sv, 65536},
      {"&HFFFFFFFF"sv, -1},
      {"&H80000000"sv, -2147483648.0},
      {"&H1 2"sv, 1},
      {"&H1G"sv, 1},
      {"&H"sv, 0},
      {"&O8"sv, 0},
      {"&19"sv, 1},
      {"&H 1"sv, 0},
      {"&H-1"sv, -1},
      {"&H+1F"sv, 31},
      {"&-17"sv, -15},
      {"&H-8000"sv, -32768},
      {"&HFFFF%"sv, -1},
      {" \t&H10"sv, 16},
      // Digits beyond 32 bits: only the low 32 bits are kept.
      {"&H100000001"sv, 1},
      {"&H123456789"sv, 0x23456789},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    EXPECT_EQ(ParseNumber(c.text), c.value);
  }
}

// Digits after the 18th count as zeros but still hold their place, so the magnitude stays right.
// Leading zeros, even those after the point, use up none of the 18.
TEST(ParseNumberTest, CountsOnlyTheFirst18SignificantDigits) {
  EXPECT_EQ(ParseNumber("1234567890123456789"), 1234567890123456780.0);
  EXPECT_EQ(ParseNumber("1234567890123456789012345"), 123456789012345678e7);
  EXPECT_EQ(ParseNumber("0.1234567890123456789"), 0.123456789012345678);
  EXPECT_EQ(ParseNumber("12345678901234.56789"), 12345678901234.5678);
  EXPECT_EQ(ParseNumber("0.0000000000000000000012345678901234567891"), 1.23456789012345678e-21);
  EXPECT_EQ(ParseNumber("1234567890123456789E-19"), 0.123456789012345678);
}

struct FailCase {
  std::string_view text;
  int code;
};

// The mark % refuses a point or an exponent even when the value is whole, as in "5.0%". The limits
// are those of signed 16 and 32 bits, so "32768%" raises although "-32768%" in the first table
// reads.
TEST(ParseNumberTest, RaisesForOverflowAndUnfitTypeMarks) {
  const FailCase cases[] = {
      {"1E400"sv, 6},
      {"1E99999"sv, 6},
      {"-1E400"sv, 6},
      {"1.8E308"sv, 6},
      {"1E99999999999999999999"sv, 6},
      {"%"sv, 13},
      {"5.0%"sv, 13},
      {"5E0%"sv, 13},
      {"5E%"sv, 13},
      {"5.%"sv, 13},
      {"40000%"sv, 13},
      {"32768%"sv, 13},
      {"-32769%"sv, 13},
      {"5.5&"sv, 13},
      {"2147483648&"sv, 13},
      {"-2147483649&"sv, 13},
      {"-%"sv, 13},
      {"&H10000%"sv, 13},
      {"&H%"sv, 13},
      {"&&"sv, 13},
  };
  for (const FailCase& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    EXPECT_EQ(CodeOf([&] { ParseNumber(c.text); }), c.code);
  }
}

TEST(ParseNumberTest, ReadsOneByteRecords) {
  for (int byte = 0; byte < 256; ++byte) {
    // The count-and-character constructor makes byte 0 a text of length 1. Where char is signed,
    // bytes from 128 up arrive as negative values.
    const std::string text(1, static_cast<char>(byte));
    SCOPED_TRACE(byte);
    if (byte == '%') {
      EXPECT_EQ(CodeOf([&] { ParseNumber(text); }), 13);
    } else {
      // A lone "&" is a prefix without digits and gives 0; only "%" raises.
      const double expected = (byte >= '0' && byte <= '9') ? byte - '0' : 0;
      EXPECT_EQ(ParseNumber(text), expected);
    }
  }
}

TEST(ParseNumberTest, Reads255CharactersAtMost) {
  // Leading blanks do not count; blanks inside a number do.
  EXPECT_EQ(ParseNumber(std::string(300, ' ') + "7"), 7);
  EXPECT_EQ(ParseNumber("1" + std::string(254, '0')), 1e254);
  // The last zero is the 256th character and is not read, so the value is that of the line above.
  EXPECT_EQ(ParseNumber("1" + std::string(255, '0')), 1e254);
  EXPECT_EQ(ParseNumber("1" + std::string(253, ' ') + "2"), 12);
  // One blank more than above pushes the 2 to place 256, leaving just the 1.
  EXPECT_EQ(ParseNumber("1" + std::string(254, ' ') + "2"), 1);
  // A type mark beyond the limit is not seen.
  EXPECT_EQ(CodeOf([] { ParseNumber("5.5" + std::string(251, ' ') + "%"); }), 13);
  EXPECT_EQ(ParseNumber("5.5" + std::string(252, ' ') + "%"), 5.5);
  // A based number counts from the first character after its prefix.
  EXPECT_EQ(ParseNumber("&H" + std::string(254, '0') + "1"), 1);
  EXPECT_EQ(ParseNumber("&H" + std::string(255, '0') + "1"), 0);
  EXPECT_EQ(ParseNumber("&" + std::string(254, '0') + "1"), 1);
  EXPECT_EQ(ParseNumber("&" + std::string(255, '0') + "1"), 0);
  EXPECT_EQ(ParseNumber("&H" + std::string(250, '0') + "FFFF&"), 65535);
  // 251 zeros and FFFF fill the 255 places, so the & is not seen and FFFF is read as a signed
  // 16-bit value.
  EXPECT_EQ(ParseNumber("&H" + std::string(251, '0') + "FFFF&"), -1);
}

struct FormatCase {
  float value;
  std::string_view text;
};

// At most seven significant digits are written, with a blank in the place of a plus sign and no
// zero before the point. A value that needs more than seven digits or decimal places takes an
// exponent: .0000001 stays as it is, but 0.00000012 becomes 1.2E-07. The tie 123456.25 goes up to
// 123456.3, not to the even digit.
TEST(FormatNumberTest, WritesSingles) {
  const FormatCase cases[] = {
      {2, " 2"},
      {0, " 0"},
      {-0.0f, " 0"},
      {-1, "-1"},
      {1.5, " 1.5"},
      {0.5, " .5"},
      {-0.25, "-.25"},
      {100, " 100"},
      {1234567, " 1234567"},
      {12345678, " 1.234568E+07"},
      {10000000, " 1E+07"},
      {1234567.5, " 1234568"},
      {123456.25, " 123456.3"},
      {-123456.25, "-123456.3"},
      {1.0f / 3, " .3333333"},
      {2.0f / 3, " .6666667"},
      {0.0000001f, " .0000001"},
      {0.00000012f, " 1.2E-07"},
      {0.00000001f, " 1E-08"},
      {0.01234567f, " 1.234567E-02"},
      {0.1234567f, " .1234567"},
      {1E+20f, " 1E+20"},
      {-2.5E-10f, "-2.5E-10"},
      {1.9999999f, " 2"},
      // Runs of nines that round up to the next power of ten.
      {1E-23f, " 1E-23"},
      {9.9999995E-33f, " 1E-32"},
      // The ends of the single range.
      {FLT_MAX, " 3.402823E+38"},
      {-FLT_MAX, "-3.402823E+38"},
      {std::numeric_limits<float>::denorm_min(), " 1.401298E-45"},
  };
  for (const FormatCase& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(FormatNumber(c.value), c.text);
  }
}

TEST(FormatNumberTest, WritesIntegers) {
  // The pair holds int16_t so that the call passes a 16-bit integer, not an int or a float.
  const std::pair<std::int16_t, std::string_view> cases[] = {
      {53, " 53"}, {-7, "-7"}, {0, " 0"}, {32767, " 32767"}, {-32768, "-32768"},
  };
  for (const auto& [value, text] : cases) {
    EXPECT_EQ(FormatNumber(value), text);
  }
}

// Only spaces are removed; a leading tab stays, although ParseNumber skips one.
TEST(TrimLeftTest, RemovesLeadingBlanksOnly) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {" 53", "53"}, {"-7", "-7"}, {"   ", ""}, {"", ""}, {"\t5", "\t5"}, {"  a b ", "a b "},
  };
  for (const auto& [text, trimmed] : cases) {
    EXPECT_EQ(TrimLeft(text), trimmed);
  }
}

struct RoundCase {
  float value;
  std::int32_t rounded;  // 0 with `code` 6 when it raises
  int code;
};

// The range is checked on the rounded value: 32767.4 gives 32767, 32767.5 rounds to 32768 and
// raises, and -32768.5 goes to the even -32768 and fits. Adding a half in single precision and
// cutting off would turn 0.49999997 into 1.
TEST(RoundToIntTest, RoundsHalvesToEvenWithin16Bits) {
  const RoundCase cases[] = {
      {26.5, 26, 0},       {33.5, 34, 0},        {29.5, 30, 0},         {-0.5, 0, 0},
      {2.5, 2, 0},         {3.5, 4, 0},          {-2.5, -2, 0},         {-3.5, -4, 0},
      {0.49999997f, 0, 0}, {32767.4f, 32767, 0}, {-32768.5, -32768, 0}, {32767.5, 0, 6},
      {-32768.6f, 0, 6},   {40000, 0, 6},        {INFINITY, 0, 6},      {NAN, 0, 6},
  };
  for (const RoundCase& c : cases) {
    SCOPED_TRACE(c.value);
    if (c.code != 0) {
      EXPECT_EQ(CodeOf([&] { RoundToInt16(c.value); }), c.code);
    } else {
      EXPECT_EQ(RoundToInt16(c.value), c.rounded);
    }
  }
}

// Singles just below 2^31 lie 128 apart, so INT32_MAX itself is not one and no halves occur near
// the limits.
TEST(RoundToIntTest, RoundsHalvesToEvenWithin32Bits) {
  const RoundCase cases[] = {
      {2, 2, 0},
      {2.5, 2, 0},
      {-2.5, -2, 0},
      {40000, 40000, 0},
      {2147483520.0f, 2147483520, 0},  // the largest single below 2^31
      {-2147483648.0f, INT32_MIN, 0},
      {2147483648.0f, 0, 6},
      {-2147483904.0f, 0, 6},  // the next single below -2^31
      {-INFINITY, 0, 6},
      {NAN, 0, 6},
  };
  for (const RoundCase& c : cases) {
    SCOPED_TRACE(c.value);
    if (c.code != 0) {
      EXPECT_EQ(CodeOf([&] { RoundToInt32(c.value); }), c.code);
    } else {
      EXPECT_EQ(RoundToInt32(c.value), c.rounded);
    }
  }
}

TEST(ToSingleTest, RoundsHalvesToEven) {
  const std::pair<double, float> cases[] = {
      {2, 2},
      {1 + 0x1p-24, 1},                       // halfway, down to the even neighbour
      {1 + 3 * 0x1p-24, 1 + 0x1p-22f},        // halfway, up to the even neighbour
      {1 + 0x1p-24 + 0x1p-40, 1 + 0x1p-23f},  // just past halfway
      {-1.9999999, -1.9999999f},
      {std::nextafter(0x1.ffffffp127, 0.0), FLT_MAX},
      {-FLT_MAX, -FLT_MAX},
      {1e-40, 1e-40f},  // a denormal single
      {1e-50, 0},
  };
  for (const auto& [value, single] : cases) {
    SCOPED_TRACE(value);
    EXPECT_EQ(ToSingle(value), single);
  }
}

// 0x1.ffffffp127 is halfway between FLT_MAX and 2^128; the tie goes to the even 2^128, which no
// single holds. The next double towards zero still rounds to FLT_MAX, as the table above shows.
TEST(ToSingleTest, RaisesBeyondTheLargestSingle) {
  const double cases[] = {1e39, -1e39, 0x1.ffffffp127, -0x1.ffffffp127, INFINITY, NAN};
  for (double value : cases) {
    SCOPED_TRACE(value);
    EXPECT_EQ(CodeOf([&] { ToSingle(value); }), 6);
  }
}

// The option value «1E39» reads as a double and fails only when stored.
TEST(ToSingleTest, RaisesWhenAParsedNumberIsStored) {
  const double value = ParseNumber("1E39");
  EXPECT_EQ(value, 1e39);
  EXPECT_EQ(CodeOf([&] { ToSingle(value); }), 6);
}

}  // namespace
}  // namespace eventsync

namespace eventsync {
namespace {

// A word that is a number by the number rule and nothing more: the words a
// strict command line takes after a mode word that ends at its colon.
TEST(IsNumberText, ANumberAndAtMostItsTypeMark) {
  for (const char* yes : {"2", "+2", "-1", "1.5", ".5", "2.", "1E3", "1d-2", "&H1F", "&O17",
                          "&17", "2%", "2&", "2!", "2#"}) {
    EXPECT_TRUE(IsNumberText(yes)) << yes;
  }
  // ParseNumber gives a value for words such as "2x" and "", but here at least one digit is needed
  // and nothing may be left over after one type mark.
  for (const char* no : {"", "x", "2x", "&H", ".", "-", "2%%", "/2", "E3"}) {
    EXPECT_FALSE(IsNumberText(no)) << no;
  }
}

}  // namespace
}  // namespace eventsync
