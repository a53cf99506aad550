#include "terminal/keys.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace eventsync {
namespace {

using namespace std::string_literals;

std::string Char(char c) { return std::string(1, c); }
std::string Scan(int code) { return std::string(1, '\0') + static_cast<char>(code); }

// The key texts of everything in `bytes`, decoded from the front as PollKey does.
std::vector<std::string> DecodeAll(std::string_view bytes) {
  // A buffer of exactly the input's size, so that a read past it is caught.
  std::vector<std::uint8_t> buffer(bytes.begin(), bytes.end());
  std::vector<std::string> keys;
  std::size_t offset = 0;
  while (offset < buffer.size()) {
    KeyText key;
    std::size_t taken = DecodeKey(std::span(buffer).subspan(offset), key);
    EXPECT_GE(taken, 1u);
    EXPECT_LE(taken, buffer.size() - offset);
    if (taken == 0 || taken > buffer.size() - offset) break;
    keys.emplace_back(reinterpret_cast<const char*>(key.bytes), key.length);
    offset += taken;
  }
  return keys;
}

std::string Printable(std::string_view bytes) {
  std::string text;
  for (unsigned char byte : bytes) {
    if (byte == 27) {
      text += "ESC ";
    } else if (byte < 32 || byte >= 127) {
      text += "\\x" + std::string(1, "0123456789abcdef"[byte >> 4]) + "0123456789abcdef"[byte & 15];
    } else {
      text += static_cast<char>(byte);
    }
  }
  return text;
}

struct Case {
  std::string input;
  std::vector<std::string> keys;
};

TEST(DecodeKeyTest, TurnsTerminalInputIntoPcKeyTexts) {
  const Case cases[] = {
      // Ordinary bytes stand for themselves; DEL is the Backspace key.
      {"AB", {Char('A'), Char('B')}},
      {"\r", {Char(13)}},
      {"\x7f", {Char(8)}},
      {"\x03", {Char(3)}},
      {"\b\t", {Char(8), Char(9)}},
      {"\0"s, {Scan(3)}},
      // Esc: alone, doubled, and before a byte that starts no sequence.
      {"\x1b", {Char(27)}},
      {"\x1b\x1b", {Char(27), Char(27)}},
      {"\x1b\x1b[A", {Char(27), Scan(72)}},
      {"\x1b;", {Char(27), Char(';')}},
      {"\x1b\r", {Char(27), Char(13)}},
      // Function keys: xterm, VT220 and Linux console forms.
      {"\x1bOP\x1bOQ\x1bOR\x1bOS", {Scan(59), Scan(60), Scan(61), Scan(62)}},
      {"\x1b[11~\x1b[12~\x1b[13~\x1b[14~", {Scan(59), Scan(60), Scan(61), Scan(62)}},
      {"\x1b[15~\x1b[17~\x1b[18~\x1b[19~", {Scan(63), Scan(64), Scan(65), Scan(66)}},
      {"\x1b[20~\x1b[21~\x1b[23~\x1b[24~", {Scan(67), Scan(68), Scan(133), Scan(134)}},
      {"\x1b[[A\x1b[[B\x1b[[C\x1b[[D\x1b[[E", {Scan(59), Scan(60), Scan(61), Scan(62), Scan(63)}},
      {"\x1b[25~\x1b[34~", {Scan(86), Scan(93)}},
      // Cursor and editing keys; the cursor block gives the numeric pad's codes.
      {"\x1b[A\x1b[B\x1b[C\x1b[D", {Scan(72), Scan(80), Scan(77), Scan(75)}},
      {"\x1bOA\x1bOB\x1bOC\x1bOD", {Scan(72), Scan(80), Scan(77), Scan(75)}},
      {"\x1b[H\x1bOH\x1b[1~\x1b[7~", {Scan(71), Scan(71), Scan(71), Scan(71)}},
      {"\x1b[F\x1bOF\x1b[4~\x1b[8~", {Scan(79), Scan(79), Scan(79), Scan(79)}},
      {"\x1b[2~\x1b[3~\x1b[5~\x1b[6~", {Scan(82), Scan(83), Scan(73), Scan(81)}},
      {"\x1b[Z", {Scan(15)}},
      // xterm modifiers: 2 Shift, 3 Alt, 5 Ctrl; Alt wins over Ctrl, Ctrl over Shift.
      {"\x1b[1;2P\x1b[1;5P\x1b[1;3P", {Scan(84), Scan(94), Scan(104)}},
      {"\x1b[1;2S\x1b[1;5S\x1b[1;3S", {Scan(87), Scan(97), Scan(107)}},
      {"\x1bO2P\x1bO5Q\x1bO1;3R", {Scan(84), Scan(95), Scan(106)}},
      {"\x1b[15;2~\x1b[15;5~\x1b[15;3~", {Scan(88), Scan(98), Scan(108)}},
      {"\x1b[21;2~\x1b[21;5~\x1b[21;3~", {Scan(93), Scan(103), Scan(113)}},
      {"\x1b[23;2~\x1b[23;5~\x1b[23;3~", {Scan(135), Scan(137), Scan(139)}},
      {"\x1b[24;2~\x1b[24;5~\x1b[24;3~", {Scan(136), Scan(138), Scan(140)}},
      {"\x1b[11;5~", {Scan(94)}},
      {"\x1b[1;6P\x1b[1;7P\x1b[1;4P\x1b[1;9P", {Scan(94), Scan(104), Scan(104), Scan(104)}},
      {"\x1b[1;5A\x1b[1;5B\x1b[1;5C\x1b[1;5D", {Scan(141), Scan(145), Scan(116), Scan(115)}},
      {"\x1b[1;5H\x1b[1;5F\x1b[5;5~\x1b[6;5~", {Scan(119), Scan(117), Scan(132), Scan(118)}},
      {"\x1b[2;5~\x1b[3;5~\x1b[1;5~\x1b[4;5~", {Scan(146), Scan(147), Scan(119), Scan(117)}},
      {"\x1b[1;2A\x1b[1;3B\x1b[3;2~", {Scan(72), Scan(80), Scan(83)}},
      // Alt with a letter or digit: ESC and the character, in either case.
      {"\x1b"
       "a\x1bQ\x1bz\x1bM",
       {Scan(30), Scan(16), Scan(44), Scan(50)}},
      {"\x1b"
       "1\x1b"
       "0\x1b-\x1b=",
       {Scan(120), Scan(129), Scan(130), Scan(131)}},
      {"\x1bO", {Scan(24)}},
      {"\x1bO\x1bOP", {Scan(24), Scan(59)}},
      // UTF-8: one character is one key, in code page 437 where it has one.
      {"\xc3\x9f", {Char('\xe1')}},
      {"\xc3\xa4\xc3\x9c", {Char('\x84'), Char('\x9a')}},
      {"\xe2\x96\x88", {Char('\xdb')}},
      {"\xe2\x82\xac", {Char('?')}},
      {"\xf0\x9f\x98\x80x", {Char('?'), Char('x')}},
      // Broken UTF-8: each stray byte is one unknown key; a cut-off end is one.
      {"\x9f"
       "A",
       {Char('?'), Char('A')}},
      {"\xc3"
       "A",
       {Char('?'), Char('A')}},
      {"\xc0\x80", {Char('?'), Char('?')}},
      {"\xed\xa0\x80", {Char('?'), Char('?'), Char('?')}},
      {"\xff", {Char('?')}},
      {"\xe2\x96", {Char('?')}},
      // Unknown complete sequences are taken whole as Esc, so nothing leaks out.
      {"\x1b[99~x", {Char(27), Char('x')}},
      {"\x1b[?1;2c", {Char(27)}},
      {"\x1b[1;5X", {Char(27)}},
      {"\x1b[1;99A\x1b[1;A\x1b[1;:5A", {Char(27), Char(27), Char(27)}},
      {"\x1b[2 q", {Char(27)}},
      {"\x1bOZ", {Char(27)}},
      {"\x1b[[Z", {Char(27)}},
      // Cut short at the end, or broken off by a byte that belongs to no sequence.
      {"\x1b[", {Char(27)}},
      {"\x1b[1;5", {Char(27)}},
      {"\x1b[[", {Char(27)}},
      {"\x1bO5", {Char(27)}},
      {"\x1b[1\r", {Char(27), Char(13)}},
      {"\x1b[\x1b[A", {Char(27), Scan(72)}},
      {"\x1bO\r", {Scan(24), Char(13)}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DecodeAll(c.input), c.keys) << "input: " << Printable(c.input);
  }
}

// Every key text has the shape PollKey hands on: one byte other than 0, or 0 and
// a scan code; and each call takes at least one byte and stays inside the input.
void ExpectWellFormed(const std::string& bytes) {
  std::vector<std::uint8_t> buffer(bytes.begin(), bytes.end());
  KeyText key;
  std::size_t taken = DecodeKey(buffer, key);
  ASSERT_GE(taken, 1u) << Printable(bytes);
  ASSERT_LE(taken, buffer.size()) << Printable(bytes);
  ASSERT_TRUE((key.length == 1 && key.bytes[0] != 0) || (key.length == 2 && key.bytes[0] == 0))
      << Printable(bytes);
}

TEST(DecodeKeyTest, AnyBytesMakeProgressWithinTheInput) {
  for (int first = 0; first < 256; ++first) {
    for (int second = 0; second < 256; ++second) {
      ExpectWellFormed({static_cast<char>(first), static_cast<char>(second)});
      ExpectWellFormed({'\x1b', static_cast<char>(first), static_cast<char>(second)});
    }
    ExpectWellFormed({static_cast<char>(first)});
  }
  // Longer strings, drawn mostly from the bytes that escape sequences and UTF-8
  // are made of, so that they run deep into the decoder.
  const std::string alphabet = "\x1b\x1b[[O;0125~APZ\x7f\x80\xbf\xc3\xe2\xf0\xf4\xff"s + '\0';
  std::mt19937 random(12345);
  std::uniform_int_distribution<std::size_t> length(1, 12);
  std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
  std::uniform_int_distribution<int> any_byte(0, 255);
  for (int round = 0; round < 200000; ++round) {
    std::string bytes(length(random), '\0');
    for (char& byte : bytes) {
      byte = random() % 4 == 0 ? static_cast<char>(any_byte(random)) : alphabet[pick(random)];
    }
    ExpectWellFormed(bytes);
    if (HasFatalFailure()) return;
  }
}

}  // namespace
}  // namespace eventsync
