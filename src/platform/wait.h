// Waiting: a sleep that ends as soon as something the program reacts to can
// have changed, so that a wait costs no processor time and still reacts at once.
#pragma once

#include <chrono>

#include "platform/files.h"

namespace eventsync {

// What may end a sleep, besides its time limit and a signal that the terminal
// answers (a resize, a continue after a stop).
struct WakeOn {
  bool key = false;  // a keystroke arriving at the keyboard
  // What the watch tells of, by this machine or another: a change of an open
  // file, or a file's appearing in a folder. Not owned; it outlives the sleep.
  const FileWatch* watch = nullptr;
};

// A sleep without a time limit.
constexpr std::chrono::nanoseconds kForever = std::chrono::nanoseconds::max();

class Wait {
 public:
  virtual ~Wait() = default;

  // Sleeps until something of `wake` can have happened, a signal came, or
  // `limit` has passed. It may end early; the caller looks again and sleeps
  // again. What a remote FileWatch watches may change with nothing to tell of
  // it (a network or FUSE client hears nothing of other machines' writes):
  // then `limit`, which the caller keeps short, is the time to look again.
  // A keystroke already taken from the keyboard does not end it: the caller
  // takes waiting keys before it sleeps.
  virtual void Sleep(WakeOn wake, std::chrono::nanoseconds limit) = 0;
};

}  // namespace eventsync
