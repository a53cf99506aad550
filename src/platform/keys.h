// Turns what a terminal sends for a keystroke (xterm, VT220, Linux console) into
// the text a PC keyboard gives for it: one byte for a character, 0 and the scan
// code for a key without one.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace eventsync {

struct KeyText {
  std::uint8_t bytes[2] = {0, 0};
  std::uint8_t length = 0;  // 1 for a character, 2 for 0 and a scan code
};

// Decodes the keystroke at the front of `input` (not empty) into `key` and
// returns how many bytes it took (at least 1). What `input` holds is all there
// is: an ESC with nothing after it is the Esc key.
std::size_t DecodeKey(std::span<const std::uint8_t> input, KeyText& key);

// Bytes that a terminal has sent and no keystroke has taken yet, big enough for a
// few typed-ahead keys and the longest sequence a terminal sends for one key.
class KeyBytes {
 public:
  // Where more bytes can go; empty when the buffer is full.
  std::span<std::uint8_t> Room() { return std::span(bytes_).subspan(count_); }
  // Counts `count` bytes just put into Room() as sent.
  void Added(std::size_t count) { count_ += count; }
  // Takes the keystroke at the front into `key`; false when no byte is waiting.
  bool Take(KeyText& key);
  bool Empty() const { return count_ == 0; }

 private:
  std::array<std::uint8_t, 32> bytes_{};
  std::size_t count_ = 0;
};

}  // namespace eventsync
