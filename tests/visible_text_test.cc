// Text from outside as the report and the log show it: control characters and
// bytes that are no UTF-8 as \xHH, everything else as it is.
#include "console/visible_text.h"

#include <gtest/gtest.h>

#include <string>

namespace eventsync {
namespace {

using namespace std::string_literals;

TEST(VisibleText, ShowsControlsAndStrayBytesAsHexAndKeepsTheRest) {
  struct Case {
    std::string text;
    std::string shown;
  } cases[] = {
      {"/srv/pcb/NET/zelto.txt", "/srv/pcb/NET/zelto.txt"},
      {"C:\\PCB\\NET\\", "C:\\PCB\\NET\\"},  // backslashes are no controls
      {"", ""},
      {"\x1b[2J", "\\x1B[2J"},
      {"a\nb\r\tc", "a\\x0Ab\\x0D\\x09c"},
      {"\0"s, "\\x00"},
      {"\x7f", "\\x7F"},
      {"Gr\xc3\xbc\xc3\x9f"
       "e",
       "Gr\xc3\xbc\xc3\x9f"
       "e"},  // UTF-8 letters stay
      {"\xe2\x82\xac \xf0\x9f\x98\x80", "\xe2\x82\xac \xf0\x9f\x98\x80"},
      {"\xc2\x9b"
       "31m",
       "\\xC2\\x9B31m"},                    // a C1 control: the CSI of 8-bit terminals
      {"\xc2\xa0", "\xc2\xa0"},             // U+00A0 is no control
      {"caf\xe9", "caf\\xE9"},              // Latin-1, no UTF-8
      {"\xc0\xaf", "\\xC0\\xAF"},           // an overlong form
      {"\xed\xa0\x80", "\\xED\\xA0\\x80"},  // a surrogate
      {"\xe2\x82", "\\xE2\\x82"},           // cut short
  };
  for (const Case& c : cases) EXPECT_EQ(VisibleText(c.text), c.shown) << c.text;
}

TEST(HoldsControlCharacter, FindsC0C1AndDelButNotStrayBytes) {
  EXPECT_FALSE(HoldsControlCharacter("/srv/pcb/event.log"));
  EXPECT_FALSE(HoldsControlCharacter("caf\xe9.log"));
  EXPECT_FALSE(HoldsControlCharacter("\xc3\xa9v\xc3\xa9nement.log"));
  EXPECT_TRUE(HoldsControlCharacter("event\n.log"));
  EXPECT_TRUE(HoldsControlCharacter("\x1b[2Jevent.log"));
  EXPECT_TRUE(HoldsControlCharacter("event\x7f.log"));
  EXPECT_TRUE(HoldsControlCharacter("event\xc2\x9b.log"));
}

}  // namespace
}  // namespace eventsync
