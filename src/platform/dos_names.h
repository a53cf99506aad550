// The file names that DOS refuses, refused alike on every system before its
// file system is asked, whatever that would take.
#pragma once

#include <string_view>

namespace eventsync {

// True when `name` holds a character that DOS refuses in a file name: a
// control character (below 32), or one of * ? < > | ".
constexpr bool MalformedDosName(std::string_view name) {
  for (const char character : name) {
    const unsigned char c = static_cast<unsigned char>(character);
    if (c < 32 || c == '*' || c == '?' || c == '<' || c == '>' || c == '|' || c == '"') {
      return true;
    }
  }
  return false;
}

}  // namespace eventsync
