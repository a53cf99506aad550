// Text from outside (a path, an environment variable, a line of PCBOARD.DAT)
// as the report of /CHECK and the log show it: every control character made
// visible, so that a line of either is always one line and sends the terminal
// no command.
#pragma once

#include <string>
#include <string_view>

namespace eventsync {

// `text`, taken as UTF-8, with each byte of a C0 control (0-31), of DEL (127),
// of a C1 control (U+0080 to U+009F) and each byte that is no part of UTF-8
// written as "\xHH", in capital hexadecimal digits; everything else as it is.
std::string VisibleText(std::string_view text);

// True when `text` holds a C0 control, DEL or a C1 control (in UTF-8), which
// a path that the program is to make must not.
bool HoldsControlCharacter(std::string_view text);

}  // namespace eventsync
