// How a run ended.
#pragma once

namespace eventsync {

// How a run ended, in order of gravity: the exit status with /ERRORLEVEL.
enum class Ending {
  kDone = 0,       // its work done
  kKey = 1,        // a key ended a wait
  kTimeLimit = 2,  // the time limit ended a wait
  kFailure = 3,    // the error trap
  kSignal = 4,     // a termination signal: the process dies of it, and has no exit status
};

}  // namespace eventsync
