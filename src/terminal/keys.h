// Keystrokes as a PC keyboard gives them: one byte for a character, 0 and the
// scan code for a key without one. The PC's scan codes, which the Windows
// console's key events are read into as well, and the decoder of what a
// terminal sends for a keystroke (xterm, VT220, Linux console).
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

// A key without a character: the scan code the PC gives for it alone and with
// each modifier. Where the PC has no code of its own for a combination (Shift
// or Alt with a cursor key), the combination gives the key's own code, as the
// PC's separate cursor block does for Shift.
struct PcKey {
  std::uint8_t plain, shift, ctrl, alt;
};

inline constexpr PcKey kF1{59, 84, 94, 104}, kF2{60, 85, 95, 105}, kF3{61, 86, 96, 106},
    kF4{62, 87, 97, 107}, kF5{63, 88, 98, 108}, kF6{64, 89, 99, 109}, kF7{65, 90, 100, 110},
    kF8{66, 91, 101, 111}, kF9{67, 92, 102, 112}, kF10{68, 93, 103, 113}, kF11{133, 135, 137, 139},
    kF12{134, 136, 138, 140};
inline constexpr PcKey kHome{71, 71, 119, 71}, kUp{72, 72, 141, 72}, kPgUp{73, 73, 132, 73},
    kLeft{75, 75, 115, 75}, kRight{77, 77, 116, 77}, kEnd{79, 79, 117, 79}, kDown{80, 80, 145, 80},
    kPgDn{81, 81, 118, 81}, kIns{82, 82, 146, 82}, kDel{83, 83, 147, 83}, kBackTab{15, 15, 15, 15};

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
