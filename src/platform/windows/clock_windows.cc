#include <cstdint>

#include "platform/clock.h"
#include "platform/system_seams.h"
#include "platform/windows/os_windows.h"

namespace eventsync {
namespace {

class WindowsClock final : public Clock {
 public:
  TimeOfDay LocalTime() override {
    FILETIME now{};
    GetSystemTimePreciseAsFileTime(&now);
    const std::uint64_t ticks =
        (static_cast<std::uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
    SYSTEMTIME universal{}, local{};
    FileTimeToSystemTime(&now, &universal);
    if (!SystemTimeToTzSpecificLocalTime(nullptr, &universal, &local)) local = universal;
    // Time zones move by whole minutes: the local second starts where the
    // universal one does, and the ticks (100 ns) give the microseconds into it.
    TimeOfDay time = TimeOfDayAt(local.wHour, local.wMinute, local.wSecond,
                                 static_cast<int>(ticks % 10'000'000 / 10));
    time.year = local.wYear;
    time.month = local.wMonth;
    time.day = local.wDay;
    return time;
  }

  std::chrono::nanoseconds SteadyTime() override {
    return std::chrono::steady_clock::now().time_since_epoch();
  }
};

}  // namespace

Clock& SystemClock() {
  static WindowsClock clock;
  return clock;
}

}  // namespace eventsync
