// Arbitrary terminal input through the key decoder and through the console's
// PollKey. DecodeKey takes at least one byte and never more than it was given,
// and yields no text, one byte from 1 to 255, or a zero and a scan code. PollKey
// gives every keystroke as a text of one or two bytes, one per call, takes all
// the bytes the keyboard sent, and reports "nothing waiting" only once they are
// all taken; for input as short as one keystroke's sequence it gives exactly
// the keys that DecodeKey finds in it.
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include "console/console.h"
#include "fake_host.h"
#include "terminal/keys.h"

namespace {

// Input no longer than this is held by the console all at once, so that its
// keys cannot be cut apart by the console's buffer.
constexpr std::size_t kOneReading = 16;

void Require(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "fuzz_keys: %s\n", what);
  __builtin_trap();
}

// The key texts DecodeKey finds in `input`, read from its front to its end.
std::vector<std::string> DecodeAll(std::span<const std::uint8_t> input) {
  std::vector<std::string> keys;
  while (!input.empty()) {
    eventsync::KeyText key;
    const std::size_t taken = eventsync::DecodeKey(input, key);
    Require(taken >= 1 && taken <= input.size(), "DecodeKey took no byte or more than it had");
    Require(key.length <= 2, "a key text longer than two bytes");
    Require(key.length != 1 || key.bytes[0] != 0, "a one-byte key text that is a zero byte");
    Require(key.length != 2 || (key.bytes[0] == 0 && key.bytes[1] != 0),
            "a two-byte key text that is not a zero and a scan code");
    if (key.length > 0) keys.emplace_back(reinterpret_cast<const char*>(key.bytes), key.length);
    input = input.subspan(taken);
  }
  return keys;
}

// The key texts PollKey gives for `input` typed ahead, up to its first empty text.
std::vector<std::string> PollAll(const std::uint8_t* data, std::size_t size) {
  eventsync::FakeHost host;
  host.keyboard.assign(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> keys;
  for (;;) {
    std::string key = eventsync::PollKey();
    if (key.empty()) break;
    Require(key.size() <= 2, "PollKey gave a text longer than two bytes");
    keys.push_back(std::move(key));
    Require(keys.size() <= size, "PollKey gave more keys than bytes were typed");
  }
  Require(host.keyboard.empty(), "PollKey gave nothing while keyboard bytes were waiting");
  Require(eventsync::PollKey().empty(), "PollKey gave a key after it had given nothing");
  return keys;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::string> decoded = DecodeAll({data, size});
  const std::vector<std::string> polled = PollAll(data, size);
  if (size <= kOneReading) {
    Require(polled == decoded, "PollKey and DecodeKey disagree on the keys of a short input");
  }
  return 0;
}
