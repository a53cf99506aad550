// The terminal of a Linux process, as the keyboard and the wait of this platform
// need it. The terminal is taken at its first use (saved modes, raw input, hidden
// cursor, autowrap off, signal handlers; SIGINT and SIGPIPE ignored) and handed
// back by Restore or, on a terminating signal or an exit without it, by a handler
// that restores the saved state and then lets the process end as it would have.
// SIGHUP and SIGTERM wait for the program's end instead where one is set.
// The alternate screen is not used: what was drawn stays on view.
#pragma once

#include <signal.h>

namespace eventsync {

// Takes the terminal if that has not happened yet.
void TakeTerminal();

// The signal mask to sleep with: the program's own, with the signals that the
// terminal answers (a resize, a continue after a stop) and the deferred
// termination signals let through. Outside a sleep the former are held off,
// so that one arriving just before a sleep still ends it.
const sigset_t& SleepMask();

// SIGHUP and SIGTERM, once `end` is set, are deferred: their handler keeps the
// first that comes and arms a fallback, an alarm a second later, which hands
// the terminal back and dies of it unless an end has taken it by then.
void DeferTermination(void (*end)(int signal));
// The deferred signal, taken: the alarm is disarmed and nothing else acts on
// it. 0 when none has come or it was taken before. Any thread.
int TakeDeferredSignal();
// The deferred signal, taken or not; 0 when none has come.
int DeferredSignal();
// Calls the deferred end with the deferred signal when one has come and is
// not taken yet; returns at once otherwise. For a sleep, before it starts and
// after it ends, on the program's own thread, with the deferred signals held.
void EndOnDeferredSignal();

// Holds the deferred signals off on this thread for as long as it lives,
// taking the terminal first. A sleep looks for one that came, then lets them
// through only in its ppoll, so that one that comes after it looked still
// ends the sleep.
class DeferredSignalsHeld {
 public:
  DeferredSignalsHeld();
  ~DeferredSignalsHeld();
  DeferredSignalsHeld(const DeferredSignalsHeld&) = delete;
  DeferredSignalsHeld& operator=(const DeferredSignalsHeld&) = delete;

 private:
  sigset_t before_;
};

}  // namespace eventsync
