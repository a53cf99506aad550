// The process itself: its start and its end, and a watchdog for a run with a
// time limit.
#pragma once

#include <chrono>
#include <string>

namespace eventsync {

// Who runs the program, for the first line of its log: texts as the system
// gives them, empty where it does not tell.
struct Identity {
  std::string host;  // the machine's name
  std::string user;  // the user the process runs as
  long process = 0;  // the process id
};

class Process {
 public:
  virtual ~Process() = default;

  // Readies the process before anything else runs: a standard stream (input,
  // output, error) that was closed when the program started is opened on the
  // null device, so that no file of the program ever takes its place. Input
  // there is at its end (no key can ever come) and output is discarded.
  virtual void Begin() = 0;
  // Ends the process with exit code `status`. Called once, after the terminal
  // was handed back: everything is written by then. It may be called from the
  // watchdog's thread while the program's own waits in a call. Once a
  // termination signal has come, the process dies of it instead, as DieOf.
  [[noreturn]] virtual void End(int status) = 0;
  // A termination signal from outside that the program's end can wait for
  // (SIGHUP, SIGTERM) is not acted on where it lands: it is kept, and the
  // program's own thread calls `end` with it at its next sleep (before the
  // sleep, or as the signal ends it). `end` writes what is left, hands the
  // terminal back and calls DieOf; it runs once, and a second such signal
  // changes nothing. Where that thread does not come to a sleep within about
  // a second (a call that hangs), the process dies of the signal without it,
  // the terminal handed back as on any other termination signal. Called once,
  // at the start; a system without such signals keeps nothing.
  virtual void OnTermination(void (*end)(int signal)) = 0;
  // The termination signal that has come and that no end has taken yet, taken
  // now: the caller's end is the signal's, with DieOf as its last step, and
  // nothing else ends the process in its place. 0 when none has come or it
  // was taken before. From any thread.
  virtual int TakeTermination() = 0;
  // The signal's name as the system gives it ("SIGTERM"), for the log.
  virtual std::string SignalName(int signal) = 0;
  // Ends the process as `signal` would have ended it without the program: a
  // shell or a service manager sees it die of the signal, with no exit code.
  // Called as End is, once everything is written and handed back, from any
  // thread.
  [[noreturn]] virtual void DieOf(int signal) = 0;
  // From the steady time `from` on, read on the clock of the same host's
  // Clock::SteadyTime, calls `check` every tenth of a second on a thread of
  // its own, until the process ends; signals go to the program's own thread
  // all the same. So that a call into the file system that a frozen server
  // never answers cannot keep a run with a time limit from ending. False when
  // no thread can be had for it.
  virtual bool Watch(std::chrono::nanoseconds from, void (*check)()) = 0;
  // The machine, the user and the process, as the system names them.
  virtual Identity Who() = 0;
};

}  // namespace eventsync
