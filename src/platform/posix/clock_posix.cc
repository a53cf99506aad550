/*
 * Reads the wall clock as local date and time, and a separate steady count for measuring
 * intervals, through one shared clock object.
 */
#include <time.h>

#include "platform/clock.h"
#include "platform/system_seams.h"

namespace eventsync {
namespace {

class PosixClock final : public Clock {
 public:
  TimeOfDay LocalTime() override {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    tm local{};
    localtime_r(&now.tv_sec, &local);
    // Division truncates: 999999999 ns gives 999999, never a full second.
    TimeOfDay time = TimeOfDayAt(local.tm_hour, local.tm_min, local.tm_sec,
                                 static_cast<int>(now.tv_nsec / 1000));
    // tm counts years from 1900 and months from 0.
    time.year = local.tm_year + 1900;
    time.month = local.tm_mon + 1;
    time.day = local.tm_mday;
    return time;
  }

  std::chrono::nanoseconds SteadyTime() override {
    return std::chrono::steady_clock::now().time_since_epoch();
  }
};

}  // namespace

Clock& SystemClock() {
  static PosixClock clock;
  return clock;
}

}  // namespace eventsync
