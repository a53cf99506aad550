#include "platform/posix/display_posix.h"

#include <errno.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/display.h"
#include "platform/system_seams.h"
#include "terminal/render.h"

namespace eventsync {
namespace {

// Everything here is process-wide, as the terminal is. What a signal handler
// reads is either a sig_atomic_t, a lock-free atomic (`phase`, the deferred
// signal and its end), or set while the termination signals are held off,
// before the terminal counts as taken.
// The terminal is handed back once: by whoever moves `phase` from kTaken, the
// program's end (which may run on the watchdog's thread) or a signal's handler.

enum Phase : int { kUntaken, kTaken, kReleasing, kReleased };
std::atomic<int> phase{kUntaken};
static_assert(std::atomic<int>::is_always_lock_free);

bool input_is_terminal = false;
bool output_is_terminal = false;
termios saved_termios{};
termios raw_termios{};
volatile std::sig_atomic_t termios_changed = 0;

// The signals the terminal answers; they reach the program only while it sleeps.
constexpr int kAnsweredSignals[] = {SIGWINCH, SIGCONT};
sigset_t sleep_mask;

volatile std::sig_atomic_t size_changed = 1;  // 1 at start: the size is not known yet
volatile std::sig_atomic_t resumed = 0;
TerminalSize size;
TerminalPicture picture;
std::string frame;  // reused by every flush, so that a flush allocates nothing

// For output that is not a terminal: the last screen shown, in two copies so
// that a signal handler always finds a whole one (the other is being filled).
Screen copies[2];
volatile std::sig_atomic_t current_copy = -1;  // -1: nothing shown yet
char plain_text[kPlainScreenCapacity];

constexpr int kTerminationSignals[] = {SIGHUP,  SIGQUIT, SIGTERM, SIGABRT,
                                       SIGSEGV, SIGBUS,  SIGFPE,  SIGILL};
struct sigaction previous_actions[std::size(kTerminationSignals)];

// The termination signals that the program's end may wait for: sent from
// outside to end a run, not by a fault of the program's own. Once an end is
// set for them, the first to come is kept until an end takes it; a second is
// passed over.
constexpr int kDeferredSignals[] = {SIGHUP, SIGTERM};
// The fallback for an end that does not come: the program's thread is in a
// call that hangs, or works on for longer.
constexpr unsigned kFallbackSeconds = 1;
// How long the end of a deferred signal may take, its log's second included.
constexpr unsigned kEndSeconds = 3;
std::atomic<void (*)(int)> deferred_end{nullptr};
std::atomic<int> deferred_signal{0};  // 0: none has come
std::atomic<bool> deferred_taken{false};
static_assert(std::atomic<void (*)(int)>::is_always_lock_free);
static_assert(std::atomic<bool>::is_always_lock_free);

// Writes all of `bytes`, repeating only after an interruption or a partial
// write; false when the output refuses them (a pipe whose reader has gone).
// Async-signal-safe.
bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t written = write(fd, bytes.data(), bytes.size());
    if (written > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(written));
    } else if (written < 0 && errno == EINTR) {
      continue;
    } else if (written < 0 && errno == EAGAIN) {
      // Someone made the output non-blocking: wait until it takes more.
      pollfd ready{fd, POLLOUT, 0};
      poll(&ready, 1, -1);
    } else {
      return false;
    }
  }
  return true;
}

// Writes the last screen shown as plain text. Async-signal-safe.
void WriteLastScreenPlain() {
  int copy = current_copy;
  std::atomic_signal_fence(std::memory_order_acquire);
  if (copy < 0) return;
  WriteAll(STDOUT_FILENO,
           std::string_view(plain_text, FormatPlainScreen(copies[copy], plain_text)));
}

// Puts back the terminal modes; `when` is the tcsetattr action.
// Async-signal-safe; does nothing the second time.
void RestoreModes(int when) {
  if (termios_changed) {
    termios_changed = 0;
    tcsetattr(STDIN_FILENO, when, &saved_termios);
  }
}

// Hands the terminal back when the program ends without Restore: the frame in
// flight is unknown, so a constant restores the terminal's modes.
// Async-signal-safe.
void Abandon(int when) {
  int taken = kTaken;
  const bool abandoned = phase.compare_exchange_strong(taken, kReleased);
  // Where it is being handed back on another thread, the watchdog's, when the
  // process is to die now, the constant ends whatever frame is in flight and
  // the modes go back here too; the plain screen is written only by whoever
  // moved `phase` from kTaken.
  if (!abandoned && taken != kReleasing) return;
  if (output_is_terminal) {
    WriteAll(STDOUT_FILENO, kAbandonTerminal);
  } else if (abandoned) {
    WriteLastScreenPlain();
  }
  RestoreModes(when);
}

// A terminating signal: hand the terminal back, then die of the signal as the
// process would have without this handler.
extern "C" void OnTermination(int signal_number) {
  Abandon(TCSANOW);
  for (std::size_t i = 0; i < std::size(kTerminationSignals); ++i) {
    if (kTerminationSignals[i] == signal_number)
      sigaction(signal_number, &previous_actions[i], nullptr);
  }
  raise(signal_number);  // delivered as soon as this handler returns
}

bool IsDeferred(int signal_number) {
  for (int deferred : kDeferredSignals) {
    if (deferred == signal_number) return true;
  }
  return false;
}

// SIGHUP, SIGTERM: kept for the end, where there is one to wait for; the
// fallback's alarm is armed by the first. A second one, while the first waits
// for its end, acts at once: whoever sends it will not wait.
extern "C" void OnDeferred(int signal_number) {
  const int saved_errno = errno;
  int none = 0;
  if (deferred_end.load() == nullptr ||
      !deferred_signal.compare_exchange_strong(none, signal_number)) {
    OnTermination(signal_number);
    return;
  }
  alarm(kFallbackSeconds);
  errno = saved_errno;
}

// The alarm of a deferred signal: no end has taken it (the program's thread
// did not come to a sleep in time), or the end that took it has not finished
// in the time it has. Either way the signal acts as it would have at once.
// An alarm from elsewhere, with no signal deferred, ends the program as it
// always did, the terminal handed back first.
extern "C" void OnFallback(int) {
  const int signal_number = deferred_signal.load();
  const bool end_running = deferred_taken.exchange(true);
  if (signal_number != 0 && !end_running) {
    OnTermination(signal_number);
    return;
  }
  if (signal_number != 0) {
    // The end holds the signal off while it runs, so it cannot act now: the
    // process ends with the status a shell gives a death by that signal.
    Abandon(TCSANOW);
    _exit(128 + signal_number);
  }
  Abandon(TCSANOW);
  signal(SIGALRM, SIG_DFL);
  raise(SIGALRM);  // delivered as soon as this handler returns
}

extern "C" void OnResize(int) { size_changed = 1; }
// After a stop the shell may have put its own terminal modes back and written
// to the screen.
extern "C" void OnContinue(int) {
  resumed = 1;
  size_changed = 1;
}

void ExitHandler() { Abandon(TCSADRAIN); }

// The termination signals, and the alarm that may stand in for a deferred one.
sigset_t TerminationSet() {
  sigset_t set;
  sigemptyset(&set);
  for (int signal_number : kTerminationSignals) sigaddset(&set, signal_number);
  sigaddset(&set, SIGALRM);
  return set;
}

void Handle(int signal_number, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  action.sa_mask = TerminationSet();
  sigaction(signal_number, &action, nullptr);
}

// A signal that was ignored when the program started (nohup) stays ignored.
void InstallHandlers() {
  for (std::size_t i = 0; i < std::size(kTerminationSignals); ++i) {
    sigaction(kTerminationSignals[i], nullptr, &previous_actions[i]);
    const int signal_number = kTerminationSignals[i];
    if (previous_actions[i].sa_handler != SIG_IGN) {
      Handle(signal_number, IsDeferred(signal_number) ? OnDeferred : OnTermination);
    }
  }
  Handle(SIGALRM, OnFallback);
  Handle(SIGWINCH, OnResize);
  Handle(SIGCONT, OnContinue);
}

// Raw input: every byte as it comes, nothing echoed; Ctrl-C (3), Ctrl-Z (26)
// and Ctrl-\ (28) are characters, not signals; XON/XOFF off; a Break is
// discarded; reads never wait (VMIN = VTIME = 0). Output is passed through as sent.
void EnterRawMode() {
  raw_termios = saved_termios;
  raw_termios.c_iflag &= ~(BRKINT | ICRNL | INLCR | IGNCR | INPCK | ISTRIP | IXON | PARMRK);
  raw_termios.c_iflag |= IGNBRK;
  raw_termios.c_oflag &= ~OPOST;
  raw_termios.c_cflag &= ~(CSIZE | PARENB);
  raw_termios.c_cflag |= CS8;
  raw_termios.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  raw_termios.c_cc[VMIN] = 0;
  raw_termios.c_cc[VTIME] = 0;
  termios_changed = 1;
  tcsetattr(STDIN_FILENO, TCSANOW, &raw_termios);
}

void Take() {
  // Termination signals wait meanwhile, so that their handler finds either
  // nothing taken or everything recorded.
  sigset_t termination = TerminationSet();
  sigset_t old_mask;
  sigprocmask(SIG_BLOCK, &termination, &old_mask);
  signal(SIGINT, SIG_IGN);  // whatever standard input is, Ctrl-C never interrupts
  // Output into a pipe whose reader has gone fails quietly; the work goes on.
  signal(SIGPIPE, SIG_IGN);
  input_is_terminal = isatty(STDIN_FILENO);
  output_is_terminal = isatty(STDOUT_FILENO);
  bool raw = input_is_terminal && tcgetattr(STDIN_FILENO, &saved_termios) == 0;
  InstallHandlers();
  phase = kTaken;
  if (raw) EnterRawMode();
  if (output_is_terminal) {
    frame.reserve(64 * 1024);  // more than a full redraw with a colour change per cell
    WriteAll(STDOUT_FILENO, kTakeTerminal);
  }
  std::atexit(ExitHandler);
  // The signals the terminal answers are held off outside a sleep and let
  // through in it, whatever the parent handed down; the fallback's alarm is
  // let through everywhere.
  sigdelset(&old_mask, SIGALRM);
  sleep_mask = old_mask;
  for (int signal_number : kAnsweredSignals) {
    sigaddset(&old_mask, signal_number);
    sigdelset(&sleep_mask, signal_number);
  }
  sigprocmask(SIG_SETMASK, &old_mask, nullptr);
}

// Takes the terminal again after the process was stopped and continued.
void CatchUp() {
  if (!resumed || phase != kTaken) return;
  resumed = 0;
  if (termios_changed) tcsetattr(STDIN_FILENO, TCSANOW, &raw_termios);
  if (output_is_terminal) {
    WriteAll(STDOUT_FILENO, kTakeTerminal);
    picture.Invalidate();
  }
}

void QuerySize() {
  winsize window{};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &window) == 0 && window.ws_row > 0 && window.ws_col > 0) {
    size = {window.ws_row, window.ws_col};
  } else {
    size = {};
  }
}

// Renders into `frame` the bytes that bring the terminal up to date with
// `screen`; after a resize they redraw it whole.
void RenderFrame(const Screen& screen) {
  if (size_changed) {
    size_changed = 0;
    QuerySize();
    picture.Invalidate();
  }
  frame.clear();
  picture.Render(screen, size, frame);
}

// Keeps `screen` where a signal handler can dump it.
void Remember(const Screen& screen) {
  int copy = current_copy;
  if (copy >= 0 && copies[copy] == screen) return;
  int next = copy == 0 ? 1 : 0;
  copies[next] = screen;
  std::atomic_signal_fence(std::memory_order_release);
  current_copy = next;
}

class PosixDisplay final : public Display {
 public:
  // Output that is not a terminal gets nothing yet: the screen is kept for the end.
  void Show(const Screen& screen) override {
    TakeTerminal();
    CatchUp();
    if (phase != kTaken) return;
    if (!output_is_terminal) {
      Remember(screen);
      return;
    }
    RenderFrame(screen);
    if (!frame.empty() && !WriteAll(STDOUT_FILENO, frame)) picture.Invalidate();
  }

  // The cursor is shown at the screen's cursor (the pending column 81 at column
  // 80), then goes to the next line where the screen's cursor is past column 1.
  // Output that is not a terminal gets the screen as 25 lines of plain UTF-8
  // text instead. Afterwards nothing here touches the terminal again.
  void Restore(const Screen& screen) override {
    TakeTerminal();
    CatchUp();
    sigset_t termination = TerminationSet();
    sigset_t old_mask;
    pthread_sigmask(SIG_BLOCK, &termination, &old_mask);
    int taken = kTaken;
    if (!phase.compare_exchange_strong(taken, kReleasing)) {
      pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
      return;
    }
    if (output_is_terminal) {
      Screen last = screen;
      last.cursor_visible = true;
      RenderFrame(last);
      frame += kReleaseTerminal;
      frame += LineEndAfter(last);
      WriteAll(STDOUT_FILENO, frame);
    } else {
      WriteAll(STDOUT_FILENO, std::string_view(plain_text, FormatPlainScreen(screen, plain_text)));
    }
    RestoreModes(TCSADRAIN);
    phase = kReleased;
    pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  }

  bool IsConsole() override {
    TakeTerminal();
    return input_is_terminal && output_is_terminal;
  }

  void Print(std::string_view text) override { WriteAll(STDOUT_FILENO, text); }
};

}  // namespace

void TakeTerminal() {
  if (phase == kUntaken) Take();
}

const sigset_t& SleepMask() {
  TakeTerminal();
  return sleep_mask;
}

void DeferTermination(void (*end)(int signal)) { deferred_end = end; }

int TakeDeferredSignal() {
  const int signal_number = deferred_signal.load();
  bool untaken = false;
  if (signal_number == 0 || !deferred_taken.compare_exchange_strong(untaken, true)) return 0;
  // The end has its log's second and a moment more; then the alarm ends it.
  alarm(kEndSeconds);
  return signal_number;
}

int DeferredSignal() { return deferred_signal.load(); }

void EndOnDeferredSignal() {
  const int signal_number = TakeDeferredSignal();
  if (signal_number == 0) return;
  deferred_end.load()(signal_number);
  // An end comes back only against its contract: the signal acts at last.
  Abandon(TCSADRAIN);
  SystemProcess().DieOf(signal_number);
}

DeferredSignalsHeld::DeferredSignalsHeld() {
  // Taken inside the hold, the terminal would keep these signals held in
  // every sleep from then on.
  TakeTerminal();
  sigset_t deferred;
  sigemptyset(&deferred);
  for (int signal_number : kDeferredSignals) sigaddset(&deferred, signal_number);
  pthread_sigmask(SIG_BLOCK, &deferred, &before_);
}

DeferredSignalsHeld::~DeferredSignalsHeld() { pthread_sigmask(SIG_SETMASK, &before_, nullptr); }

Display& SystemDisplay() {
  static PosixDisplay terminal;
  return terminal;
}

}  // namespace eventsync
