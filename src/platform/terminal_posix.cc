#include "platform/terminal_posix.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/render.h"

namespace eventsync {
namespace {

// Everything here is process-wide, as the terminal is. What a signal handler
// reads is either a sig_atomic_t or set while the termination signals are held
// off, before the terminal counts as taken.

enum Phase : int { kUntaken, kTaken, kReleased };
volatile std::sig_atomic_t phase = kUntaken;

bool input_is_terminal = false;
bool output_is_terminal = false;
termios saved_termios{};
termios raw_termios{};
volatile std::sig_atomic_t termios_changed = 0;

// How keystrokes are fetched from standard input.
enum class KeySource {
  kNone,       // not opened yet, or no input at all
  kSignalled,  // a terminal, pipe or socket: read only after a signal said so
  kPolled,     // anything else that may block: a non-blocking read per call
  kFile,       // a regular file: read on, chunk by chunk, to its end
};
KeySource key_source = KeySource::kNone;
int key_fd = -1;
// Our own open file description of standard input, so that O_ASYNC and
// O_NONBLOCK never touch the one the shell shares; closed at the end.
volatile std::sig_atomic_t key_fd_private = 0;
// When standard input's own description had to be changed: its flags, owner and
// signal, to be put back.
volatile std::sig_atomic_t key_flags_changed = 0;
int saved_key_flags = 0;
int saved_key_owner = 0;
int saved_key_signal = 0;
// The signal that input on `key_fd` sends. A terminal sends its first one to
// its whole foreground process group, before F_SETOWN narrows it to this
// process; SIGURG is ignored by default, so a neighbour in a pipeline survives
// it, where SIGIO would kill it.
constexpr int kKeySignal = SIGURG;

volatile std::sig_atomic_t key_signalled = 1;  // 1 at start: one read is always made
bool keyboard_ended = false;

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

constexpr int kTerminationSignals[] = {SIGHUP,  SIGQUIT, SIGTERM, SIGPIPE, SIGABRT,
                                       SIGSEGV, SIGBUS,  SIGFPE,  SIGILL};
struct sigaction previous_actions[std::size(kTerminationSignals)];

// Writes all of `bytes`, repeating only after an interruption or a partial
// write. Async-signal-safe.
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

// Puts back the terminal modes and the state of standard input; `when` is the
// tcsetattr action. Async-signal-safe; does nothing the second time.
void ReleaseInput(int when) {
  if (termios_changed) {
    termios_changed = 0;
    tcsetattr(STDIN_FILENO, when, &saved_termios);
  }
  if (key_fd_private) {
    key_fd_private = 0;
    close(key_fd);
  }
  if (key_flags_changed) {
    key_flags_changed = 0;
    fcntl(STDIN_FILENO, F_SETFL, saved_key_flags);
    fcntl(STDIN_FILENO, F_SETOWN, saved_key_owner);
    fcntl(STDIN_FILENO, F_SETSIG, saved_key_signal);
  }
}

// Hands the terminal back when the program ends without RestoreTerminal: the
// frame in flight is unknown, so a constant restores the terminal's modes.
// Async-signal-safe.
void Abandon(int when) {
  if (phase != kTaken) return;
  phase = kReleased;
  if (output_is_terminal) {
    WriteAll(STDOUT_FILENO, kAbandonTerminal);
  } else {
    WriteLastScreenPlain();
  }
  ReleaseInput(when);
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

extern "C" void OnKeyInput(int) { key_signalled = 1; }
extern "C" void OnResize(int) { size_changed = 1; }
// After a stop the shell may have put its own terminal modes back and written
// to the screen.
extern "C" void OnContinue(int) {
  resumed = 1;
  size_changed = 1;
}

void ExitHandler() { Abandon(TCSADRAIN); }

sigset_t TerminationSet() {
  sigset_t set;
  sigemptyset(&set);
  for (int signal_number : kTerminationSignals) sigaddset(&set, signal_number);
  return set;
}

void Handle(int signal_number, void (*handler)(int), int flags) {
  struct sigaction action {};
  action.sa_handler = handler;
  action.sa_mask = TerminationSet();
  action.sa_flags = flags;
  sigaction(signal_number, &action, nullptr);
}

// A signal that was ignored when the program started (nohup) stays ignored.
void InstallHandlers() {
  for (std::size_t i = 0; i < std::size(kTerminationSignals); ++i) {
    sigaction(kTerminationSignals[i], nullptr, &previous_actions[i]);
    if (previous_actions[i].sa_handler != SIG_IGN) Handle(kTerminationSignals[i], OnTermination, 0);
  }
  Handle(kKeySignal, OnKeyInput, SA_RESTART);
  Handle(SIGWINCH, OnResize, SA_RESTART);
  Handle(SIGCONT, OnContinue, SA_RESTART);
}

// Raw input: every byte as it comes, nothing echoed; Ctrl-C (3) and Ctrl-\ (28)
// are characters, not signals; XON/XOFF off; a Break is discarded; reads never
// wait (VMIN = VTIME = 0). Output is passed through as sent.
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

// Keeps what standard input's own description had, to be put back at the end.
void SaveKeyFlags(int flags) {
  if (key_fd_private || key_flags_changed) return;
  saved_key_flags = flags;
  saved_key_owner = fcntl(key_fd, F_GETOWN);
  saved_key_signal = fcntl(key_fd, F_GETSIG);
  key_flags_changed = 1;
}

// Asks for kKeySignal on input to `key_fd`, so that a waiting loop reads only
// when there is something to read. The owner is set last: enabling O_ASYNC on a
// terminal makes its foreground process group the owner.
bool SignalOnInput(int extra_flags) {
  int flags = fcntl(key_fd, F_GETFL);
  if (flags < 0) return false;
  SaveKeyFlags(flags);
  return fcntl(key_fd, F_SETSIG, kKeySignal) == 0 &&
         fcntl(key_fd, F_SETFL, flags | O_ASYNC | extra_flags) == 0 &&
         fcntl(key_fd, F_SETOWN, getpid()) == 0;
}

void OpenKeyboard() {
  struct stat status {};
  if (fstat(STDIN_FILENO, &status) != 0) {
    keyboard_ended = true;  // no standard input: no keystroke can ever come
    return;
  }
  if (S_ISREG(status.st_mode)) {
    key_fd = STDIN_FILENO;  // reading a file never waits, and a new opening would lose its offset
    key_source = KeySource::kFile;
    return;
  }
  key_fd = open("/proc/self/fd/0", O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  key_fd_private = key_fd >= 0;
  if (!key_fd_private) key_fd = STDIN_FILENO;
  // The shell's own description of a terminal keeps blocking reads: VMIN = 0
  // returns at once anyway. Anything else must not wait.
  int nonblocking = (key_fd_private || input_is_terminal) ? 0 : O_NONBLOCK;
  bool signals = input_is_terminal || S_ISFIFO(status.st_mode) || S_ISSOCK(status.st_mode);
  if (signals && SignalOnInput(nonblocking)) {
    key_source = KeySource::kSignalled;
    return;
  }
  // No signal on input here: read on every call, without ever waiting.
  int flags = fcntl(key_fd, F_GETFL);
  SaveKeyFlags(flags);
  if (flags >= 0) fcntl(key_fd, F_SETFL, (flags & ~O_ASYNC) | nonblocking);
  key_source = KeySource::kPolled;
}

// Takes the terminal at the first call of any function here: raw input,
// handlers, hidden cursor, autowrap off. Termination signals wait meanwhile, so
// that their handler finds either nothing taken or everything recorded.
void TakeTerminal() {
  sigset_t termination = TerminationSet();
  sigset_t old_mask;
  sigprocmask(SIG_BLOCK, &termination, &old_mask);
  signal(SIGINT, SIG_IGN);  // whatever standard input is, Ctrl-C never interrupts
  input_is_terminal = isatty(STDIN_FILENO);
  output_is_terminal = isatty(STDOUT_FILENO);
  bool raw = input_is_terminal && tcgetattr(STDIN_FILENO, &saved_termios) == 0;
  InstallHandlers();
  phase = kTaken;
  if (raw) EnterRawMode();
  OpenKeyboard();
  if (output_is_terminal) {
    frame.reserve(64 * 1024);  // more than a full redraw with a colour change per cell
    WriteAll(STDOUT_FILENO, kTakeTerminal);
  }
  std::atexit(ExitHandler);
  // The signals the program lives on are never left blocked, whatever the
  // parent handed down: a blocked key signal would leave every wait deaf.
  for (int signal_number : {kKeySignal, SIGWINCH, SIGCONT}) sigdelset(&old_mask, signal_number);
  sigprocmask(SIG_SETMASK, &old_mask, nullptr);
}

void EnsureTaken() {
  if (phase == kUntaken) TakeTerminal();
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

}  // namespace

void ShowOnTerminal(const Screen& screen) {
  EnsureTaken();
  CatchUp();
  if (phase != kTaken) return;
  if (!output_is_terminal) {
    Remember(screen);
    return;
  }
  RenderFrame(screen);
  if (!frame.empty() && !WriteAll(STDOUT_FILENO, frame)) picture.Invalidate();
}

void RestoreTerminal(const Screen& screen) {
  EnsureTaken();
  CatchUp();
  if (phase != kTaken) return;
  sigset_t termination = TerminationSet();
  sigset_t old_mask;
  sigprocmask(SIG_BLOCK, &termination, &old_mask);
  if (output_is_terminal) {
    Screen last = screen;
    last.cursor_visible = true;
    RenderFrame(last);
    frame += kReleaseTerminal;
    WriteAll(STDOUT_FILENO, frame);
  } else {
    WriteAll(STDOUT_FILENO, std::string_view(plain_text, FormatPlainScreen(screen, plain_text)));
  }
  ReleaseInput(TCSADRAIN);
  phase = kReleased;
  sigprocmask(SIG_SETMASK, &old_mask, nullptr);
}

bool TerminalIsConsole() {
  EnsureTaken();
  return input_is_terminal && output_is_terminal;
}

std::size_t ReadKeyboardBytes(unsigned char* buffer, std::size_t capacity) {
  EnsureTaken();
  CatchUp();
  if (phase != kTaken || keyboard_ended || capacity == 0) return 0;
  if (key_source == KeySource::kSignalled) {
    if (!key_signalled) return 0;  // the common case: no system call
    key_signalled = 0;             // before the read, so that later input sets it again
  }
  ssize_t got = read(key_fd, buffer, capacity);
  if (got > 0) {
    // Read again at the next call: more may wait, or a pipe's end may follow
    // the last bytes without another signal.
    key_signalled = 1;
    return static_cast<std::size_t>(got);
  }
  if (got < 0 && errno == EINTR) {
    key_signalled = 1;
  } else if (!input_is_terminal && (got == 0 || errno != EAGAIN)) {
    keyboard_ended = true;  // at its end, or failing: no keystroke can come from it any more
  }
  return 0;
}

bool KeyboardAtEnd() {
  EnsureTaken();
  return keyboard_ended;
}

TimeOfDay LocalTimeOfDay() {
  EnsureTaken();
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  tm local{};
  localtime_r(&now.tv_sec, &local);
  return TimeOfDay{local.tm_hour, local.tm_min, local.tm_sec > 59 ? 59 : local.tm_sec,
                   static_cast<int>(now.tv_nsec / 10'000'000)};
}

}  // namespace eventsync
