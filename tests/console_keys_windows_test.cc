// Console key events as PC keystrokes, and the code page 437 characters of the
// console's Unicode.
#include "platform/windows/console_keys_windows.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/windows/os_windows.h"

namespace eventsync {
namespace {

constexpr std::uint32_t kShift = SHIFT_PRESSED;
constexpr std::uint32_t kCtrl = LEFT_CTRL_PRESSED;
constexpr std::uint32_t kAlt = LEFT_ALT_PRESSED;
// Windows reports AltGr as the right Alt key together with the left Ctrl key, so a test for Ctrl
// or Alt alone would take these characters for control or Alt codes.
constexpr std::uint32_t kAltGr = RIGHT_ALT_PRESSED | LEFT_CTRL_PRESSED;

// What a key gives, written as the bytes: "a", "\0;" and the scan code, or
// "none".
std::string Text(const ConsoleKeyEvent& event) {
  KeyText key;
  // A false result means that the event is no keystroke, and the bytes of key are then not looked
  // at.
  if (!KeyOfEvent(event, key)) return "none";
  if (key.length == 1) return std::string(1, static_cast<char>(key.bytes[0]));
  // A longer key is 0 and a scan code; the code is written in decimal, so F1 reads "0,59". A
  // character is always a single letter here, so the two forms can't be mixed up.
  return "0," + std::to_string(key.bytes[1]);
}

// The event's values stand in this order: key down, virtual key, scan code, character, and the
// state of the modifier keys.
struct Case {
  const char* what;
  ConsoleKeyEvent event;
  std::string expected;
};

// Modifiers shift the scan code by a fixed amount for F1 to F10: F1 is 59, with Shift 84, with
// Ctrl 94, with Alt 104. Alt with a digit of the top row adds 118, so Alt-1 goes from 2 to 120.
// Alt-End and Alt with keypad 1 share the key and scan code 79; ENHANCED_KEY alone tells the
// cursor block, which gives a key, from the keypad, where the digit is part of a number being
// composed. That number's character arrives when Alt is let go, the one release in the table that
// gives a key.
TEST(KeyOfEvent, GivesThePcKeystrokeOfEachEvent) {
  const Case cases[] = {
      // Characters give themselves.
      {"a", {true, 'A', 30, u'a', 0}, "a"},
      {"Shift-A", {true, 'A', 30, u'A', kShift}, "A"},
      {"Enter", {true, VK_RETURN, 28, u'\r', 0}, "\r"},
      {"Ctrl-C is the character 3", {true, 'C', 46, 3, kCtrl}, "\x03"},
      {"Ctrl-Z", {true, 'Z', 44, 26, kCtrl}, "\x1a"},
      {"sharp s in code page 437", {true, 0xDB, 12, u'ß', 0}, "\xe1"},
      {"a character code page 437 lacks", {true, 'E', 18, u'€', kAltGr}, "?"},
      {"AltGr makes a character, not an Alt code", {true, 'Q', 16, u'@', kAltGr}, "@"},
      {"Esc without its character", {true, VK_ESCAPE, 1, 0, 0}, "\x1b"},
      {"Backspace", {true, VK_BACK, 14, 8, 0}, "\b"},
      // Keys without a character give 0 and the PC's scan code.
      {"F1", {true, VK_F1, 59, 0, 0}, "0,59"},
      {"Shift-F1", {true, VK_F1, 59, 0, kShift}, "0,84"},
      {"Ctrl-F1", {true, VK_F1, 59, 0, kCtrl}, "0,94"},
      {"Alt-F1", {true, VK_F1, 59, 0, kAlt}, "0,104"},
      {"F12", {true, VK_F12, 88, 0, 0}, "0,134"},
      {"Up", {true, VK_UP, 72, 0, ENHANCED_KEY}, "0,72"},
      {"Ctrl-Up", {true, VK_UP, 72, 0, kCtrl | ENHANCED_KEY}, "0,141"},
      {"Delete", {true, VK_DELETE, 83, 0, ENHANCED_KEY}, "0,83"},
      {"Ctrl-PgDn", {true, VK_NEXT, 81, 0, kCtrl}, "0,118"},
      {"Alt-End of the cursor block is a key", {true, VK_END, 79, 0, kAlt | ENHANCED_KEY}, "0,79"},
      {"Shift-Tab", {true, VK_TAB, 15, u'\t', kShift}, "0,15"},
      {"Alt-A", {true, 'A', 30, u'a', kAlt}, "0,30"},
      {"Alt-M", {true, 'M', 50, u'm', kAlt}, "0,50"},
      {"Alt-1", {true, '1', 2, u'1', kAlt}, "0,120"},
      {"Alt with a key the PC gives no Alt code for", {true, VK_OEM_COMMA, 51, u',', kAlt}, ","},
      {"Ctrl-2 (NUL)", {true, '2', 3, 0, kCtrl}, "0,3"},
      {"keypad 5 without Num Lock", {true, VK_CLEAR, 76, 0, 0}, "0,76"},
      // Events that are no keystroke.
      {"a key let go", {false, 'A', 30, u'a', 0}, "none"},
      {"Shift alone", {true, VK_SHIFT, 42, 0, kShift}, "none"},
      {"Ctrl alone", {true, VK_CONTROL, 29, 0, kCtrl}, "none"},
      {"Alt alone", {true, VK_MENU, 56, 0, kAlt}, "none"},
      {"the Windows key", {true, VK_LWIN, 91, 0, ENHANCED_KEY}, "none"},
      {"Caps Lock", {true, VK_CAPITAL, 58, 0, CAPSLOCK_ON}, "none"},
      {"Pause", {true, VK_PAUSE, 69, 0, 0}, "none"},
      {"Break (Ctrl-Pause)", {true, VK_CANCEL, 70, 0, kCtrl}, "none"},
      {"the second half of a surrogate pair", {true, 0, 0, char16_t(0xDE00), 0}, "none"},
      {"a key without character or scan code", {true, 0xFF, 0, 0, 0}, "none"},
      {"Alt with a keypad digit", {true, VK_NUMPAD1, 79, 0, kAlt}, "none"},
      {"Alt with a keypad digit, Num Lock off", {true, VK_END, 79, 0, kAlt}, "none"},
      // Alt let go after a number on the keypad: the composed character.
      {"Alt+keypad 1 3 0", {false, VK_MENU, 56, u'é', 0}, "\x82"},
  };
  // Each event is translated by itself with a fresh KeyText, so the order of the table doesn't
  // matter; a failure names its case and the loop goes on.
  for (const Case& c : cases) {
    EXPECT_EQ(Text(c.event), c.expected) << c.what;
  }
}

}  // namespace
}  // namespace eventsync
