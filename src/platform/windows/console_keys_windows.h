// What a Windows console reports for a keystroke, turned into the text a PC
// keyboard gives for it (keys.h): one byte for a character, 0 and the scan code
// for a key without one. Pure: no console is touched, so that a table of events
// can test it.
#pragma once

#include <cstdint>

#include "platform/windows/os_windows.h"
#include "terminal/keys.h"

namespace eventsync {

// The fields of a console KEY_EVENT_RECORD that decide the key.
struct ConsoleKeyEvent {
  bool down = true;
  std::uint16_t virtual_key = 0;    // VK_...
  std::uint16_t scan_code = 0;      // the keyboard's own code (set 1)
  char16_t character = 0;           // UTF-16 unit, 0 for a key without one
  std::uint32_t control_state = 0;  // LEFT_ALT_PRESSED, SHIFT_PRESSED, ...
};

// The keystroke of `event` into `key`; false when the event is none: a key
// released, a modifier alone (Shift, Ctrl, Alt, the Windows keys, the locks),
// Pause and Break, a digit of the keypad typed with Alt, the second half of a
// character outside the BMP. A character outside code page 437 is '?'. The
// release of Alt after a number typed on the keypad gives the character that
// Windows composed from it.
bool KeyOfEvent(const ConsoleKeyEvent& event, KeyText& key);
// The same for the event as the console reports it.
bool KeyOfEvent(const KEY_EVENT_RECORD& event, KeyText& key);

}  // namespace eventsync
