#include <cstdint>

#include "platform/clock.h"
#include "platform/os_windows.h"

namespace eventsync {
namespace {

class WindowsClock final : public Clock {
 public:
  TimeOfDay LocalTime() override {
    FILETIME now{};
    GetSystemTimePreciseAsFileTime(&now);
    const std::uint64_t ticks =
        (static_cast<std::uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
    // The part of the second, in 100 ns ticks; time zones move by whole seconds.
    const int micro = static_cast<int>(ticks % 10'000'000 / 10);
    SYSTEMTIME universal{}, local{};
    FileTimeToSystemTime(&now, &universal);
    if (!SystemTimeToTzSpecificLocalTime(nullptr, &universal, &local)) local = universal;
    // A leap second reads as the second before it.
    return TimeOfDay{local.wHour, local.wMinute, local.wSecond > 59 ? 59 : local.wSecond,
                     micro / 10'000, micro % 10'000};
  }
};

}  // namespace

Clock& SystemClock() {
  static WindowsClock clock;
  return clock;
}

}  // namespace eventsync
