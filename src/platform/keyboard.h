// The keyboard: keystrokes in the order they were typed, as the PC keyboard gives
// them (keys.h), taken without ever waiting.
#pragma once

#include "terminal/keys.h"

namespace eventsync {

class Keyboard {
 public:
  virtual ~Keyboard() = default;

  // Takes the oldest waiting keystroke into `key`; false, at once, when none is
  // waiting. Keys typed meanwhile wait in typing order; a Break never arrives.
  virtual bool TakeKey(KeyText& key) = 0;
  // True once no keystroke can ever come (redirected input at its end).
  virtual bool Ended() = 0;
};

}  // namespace eventsync
