#include "platform/windows/console_keys_windows.h"

#include <array>
#include <string_view>

#include "terminal/cp437.h"

namespace eventsync {
namespace {

// The keys without a character, by their virtual key: the scan codes are the
// terminal decoder's, so that a key reads the same on either system.
struct VirtualKey {
  std::uint16_t virtual_key;
  PcKey codes;
};

constexpr VirtualKey kPcKeys[] = {
    {VK_F1, kF1},      {VK_F2, kF2},       {VK_F3, kF3},     {VK_F4, kF4},     {VK_F5, kF5},
    {VK_F6, kF6},      {VK_F7, kF7},       {VK_F8, kF8},     {VK_F9, kF9},     {VK_F10, kF10},
    {VK_F11, kF11},    {VK_F12, kF12},     {VK_HOME, kHome}, {VK_UP, kUp},     {VK_PRIOR, kPgUp},
    {VK_LEFT, kLeft},  {VK_RIGHT, kRight}, {VK_END, kEnd},   {VK_DOWN, kDown}, {VK_NEXT, kPgDn},
    {VK_INSERT, kIns}, {VK_DELETE, kDel},
};

// Keys that only change what other keys mean, and the keys that never give a
// keystroke on a PC: Pause, and Break (Ctrl with Pause or Scroll Lock).
constexpr std::uint16_t kNoKeystroke[] = {
    VK_SHIFT, VK_CONTROL, VK_MENU, VK_LSHIFT,  VK_RSHIFT,  VK_LCONTROL, VK_RCONTROL, VK_LMENU,
    VK_RMENU, VK_LWIN,    VK_RWIN, VK_CAPITAL, VK_NUMLOCK, VK_SCROLL,   VK_PAUSE,    VK_CANCEL,
};

// Characters that some consoles leave out of the event of their key.
struct KeyCharacter {
  std::uint16_t virtual_key;
  std::uint8_t character;
};
constexpr KeyCharacter kKeyCharacters[] = {
    {VK_ESCAPE, 27}, {VK_RETURN, 13}, {VK_BACK, 8}, {VK_TAB, 9}};

// The digit keys of the numeric keypad with Num Lock off, 0 to 9; the separate
// cursor block sends the same ones marked ENHANCED_KEY.
constexpr std::uint16_t kKeypadDigitKeys[] = {VK_INSERT, VK_END,   VK_DOWN, VK_NEXT, VK_LEFT,
                                              VK_CLEAR,  VK_RIGHT, VK_HOME, VK_UP,   VK_PRIOR};

constexpr std::uint32_t kAlt = LEFT_ALT_PRESSED | RIGHT_ALT_PRESSED;
constexpr std::uint32_t kCtrl = LEFT_CTRL_PRESSED | RIGHT_CTRL_PRESSED;

KeyText Character(std::uint8_t code) { return KeyText{{code, 0}, 1}; }
KeyText ScanCode(std::uint8_t code) { return KeyText{{0, code}, 2}; }

// The Alt code of the key with scan code `scan`: the digit row 1 to = gives
// 120 to 131, the letter rows their own scan codes; 0 for the other keys, whose
// character Alt does not change.
std::uint8_t AltCode(std::uint16_t scan) {
  if (scan >= 2 && scan <= 13) return static_cast<std::uint8_t>(scan + 118);
  if ((scan >= 16 && scan <= 25) || (scan >= 30 && scan <= 38) || (scan >= 44 && scan <= 50)) {
    return static_cast<std::uint8_t>(scan);
  }
  return 0;
}

// A digit key of the numeric keypad, whatever Num Lock says.
bool KeypadDigit(const ConsoleKeyEvent& event) {
  if (event.virtual_key >= VK_NUMPAD0 && event.virtual_key <= VK_NUMPAD9) return true;
  if (event.control_state & ENHANCED_KEY) return false;
  for (std::uint16_t key : kKeypadDigitKeys) {
    if (event.virtual_key == key) return true;
  }
  return false;
}

}  // namespace

bool KeyOfEvent(const ConsoleKeyEvent& event, KeyText& key) {
  // Alt let go after a number on the keypad: the character it composed.
  if (!event.down) {
    if (event.virtual_key == VK_MENU && event.character != 0) {
      key = Character(Cp437Code(event.character));
      return true;
    }
    return false;
  }
  for (std::uint16_t none : kNoKeystroke) {
    if (event.virtual_key == none) return false;
  }
  // The second half of a surrogate pair; the first half stands for the character.
  if (event.character >= 0xDC00 && event.character <= 0xDFFF) return false;
  const bool alt = event.control_state & kAlt;
  const bool ctrl = event.control_state & kCtrl;
  const bool shift = event.control_state & SHIFT_PRESSED;
  // Alt with digits of the keypad types a character code, given when Alt is
  // let go; the digits on the way give nothing, as on a PC.
  if (alt && !ctrl && KeypadDigit(event)) return false;
  for (const VirtualKey& pc : kPcKeys) {
    if (pc.virtual_key == event.virtual_key) {
      const PcKey& codes = pc.codes;
      key = ScanCode(alt ? codes.alt : ctrl ? codes.ctrl : shift ? codes.shift : codes.plain);
      return true;
    }
  }
  if (event.virtual_key == VK_TAB && shift && !alt && !ctrl) {
    key = ScanCode(kBackTab.plain);
    return true;
  }
  // Alt with a character key gives the key's Alt code; AltGr (Ctrl with Alt)
  // gives the character it makes.
  if (alt && !ctrl) {
    if (std::uint8_t code = AltCode(event.scan_code)) {
      key = ScanCode(code);
      return true;
    }
  }
  char16_t character = event.character;
  if (character == 0) {
    for (const KeyCharacter& known : kKeyCharacters) {
      if (known.virtual_key == event.virtual_key) character = known.character;
    }
  }
  if (character != 0) {
    key = Character(Cp437Code(character));
    return true;
  }
  // Any other key without a character: its own scan code.
  if (event.scan_code == 0 || event.scan_code > 255) return false;
  key = ScanCode(static_cast<std::uint8_t>(event.scan_code));
  return true;
}

bool KeyOfEvent(const KEY_EVENT_RECORD& event, KeyText& key) {
  return KeyOfEvent(
      ConsoleKeyEvent{event.bKeyDown != FALSE, event.wVirtualKeyCode, event.wVirtualScanCode,
                      static_cast<char16_t>(event.uChar.UnicodeChar), event.dwControlKeyState},
      key);
}

}  // namespace eventsync
