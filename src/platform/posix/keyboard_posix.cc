#include <errno.h>
#include <poll.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/keyboard.h"
#include "platform/posix/display_posix.h"
#include "platform/system_seams.h"
#include "terminal/keys.h"

namespace eventsync {
namespace {

// Keystrokes are standard input: a terminal in raw mode, or whatever was
// redirected there, whose bytes are then the keys. Nothing about standard input
// is changed (its flags belong to the shell too): a read is made only when
// poll() says it will not wait.
class PosixKeyboard final : public Keyboard {
 public:
  bool TakeKey(KeyText& key) override {
    TakeTerminal();  // raw mode first, so that nothing is echoed or waits for a line
    Fill();
    return bytes_.Take(key);
  }

  bool Ended() override { return ended_ && bytes_.Empty(); }

 private:
  // Reads what standard input has ready into the free part of the buffer.
  void Fill() {
    const std::span<std::uint8_t> room = bytes_.Room();
    if (ended_ || room.empty()) return;
    pollfd input{STDIN_FILENO, POLLIN, 0};
    int ready;
    do ready = poll(&input, 1, 0);
    while (ready < 0 && errno == EINTR);
    if (ready <= 0) return;
    if (input.revents & POLLNVAL) {
      ended_ = true;  // no standard input at all
      return;
    }
    ssize_t got;
    do got = read(STDIN_FILENO, room.data(), room.size());
    while (got < 0 && errno == EINTR);
    if (got > 0) {
      bytes_.Added(static_cast<std::size_t>(got));
    } else if (got < 0 ? errno != EAGAIN : !isatty(STDIN_FILENO) || (input.revents & POLLHUP)) {
      // Redirected input at its end, a terminal hung up, or input that fails:
      // no keystroke can come from it any more.
      ended_ = true;
    }
  }

  KeyBytes bytes_;
  bool ended_ = false;
};

}  // namespace

Keyboard& SystemKeyboard() {
  static PosixKeyboard keyboard;
  return keyboard;
}

}  // namespace eventsync
