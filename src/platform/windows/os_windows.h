// The Windows API as the platform layer of this system uses it: the lean
// headers, no min/max macros, the wide-character functions; and whether it is
// wine's. The Windows files of the platform layer, and their tests, include it
// instead of <windows.h>; nothing above the platform layer does.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef UNICODE
#define UNICODE
#endif

#include <windows.h>

#include <string_view>

namespace eventsync {

// Writes all of `text` to `to` with `write` (WriteConsoleW or WriteFile),
// repeating after a partial write; false when the output refuses it (a pipe
// whose reader has gone).
template <typename Char, typename Write>
bool WriteAll(HANDLE to, std::basic_string_view<Char> text, Write write) {
  while (!text.empty()) {
    DWORD written = 0;
    if (!write(to, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) ||
        written == 0) {
      return false;
    }
    text.remove_prefix(written);
  }
  return true;
}

// True when the program runs under wine rather than on Windows itself.
inline bool UnderWine() {
  static const bool under_wine = [] {
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
  }();
  return under_wine;
}

}  // namespace eventsync
