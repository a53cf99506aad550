// The keyboard: keystrokes in the order they were typed, as the PC keyboard gives
// them (keys.h), taken without ever waiting.
#pragma once

#include "platform/keys.h"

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

// The keyboard in use: the system's own unless a test has put another in its place.
Keyboard& TheKeyboard();
// Puts `keyboard` (not owned) in place of the system's; nullptr puts it back.
void UseKeyboard(Keyboard* keyboard);
// The system's own keyboard: standard input.
Keyboard& SystemKeyboard();

}  // namespace eventsync
