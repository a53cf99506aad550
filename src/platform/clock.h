// The clock: the local time of day, and a steady clock for spans of time.
#pragma once

#include <chrono>

namespace eventsync {

struct TimeOfDay {
  int hours;             // 0-23
  int minutes;           // 0-59
  int seconds;           // 0-59
  int hundredths;        // 0-99
  int microseconds = 0;  // 0-9999: past the hundredth, for waits that sleep to a moment
  // The date, for the log: 0 where a clock does not tell it.
  int year = 0;
  int month = 0;  // 1-12
  int day = 0;    // 1-31
};

// The time of day `microseconds` (0 to 999999) into the second `hours`:`minutes`:
// `seconds`; a leap second reads as the second before it.
constexpr TimeOfDay TimeOfDayAt(int hours, int minutes, int seconds, int microseconds) {
  return TimeOfDay{hours, minutes, seconds > 59 ? 59 : seconds, microseconds / 10'000,
                   microseconds % 10'000};
}

class Clock {
 public:
  virtual ~Clock() = default;

  // The local time of day, read afresh.
  virtual TimeOfDay LocalTime() = 0;
  // A clock that never jumps, for spans of time: the time since some moment
  // before the program started.
  virtual std::chrono::nanoseconds SteadyTime() = 0;
};

}  // namespace eventsync
