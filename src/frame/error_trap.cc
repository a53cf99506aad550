#include "frame/error_trap.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <new>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

#include "console/centred_line.h"
#include "console/console.h"
#include "console/number_text.h"
#include "coordination/program.h"
#include "platform/failure.h"
#include "platform/process.h"
#include "platform/wait.h"

namespace eventsync {
namespace {

constexpr ErrorMessage kErrorMessages[] = {
    {5, "Illegal function call"},
    {6, "Overflow"},
    {13, "Type mismatch"},
    {14, "Out of string space"},
    {25, "Device fault"},
    {53, "File not found"},
    {57, "Device I/O error"},
    {61, "Disk full"},
    {62, "Input past end of file"},
    {63, "Bad record number"},
    {64, "Bad file name"},
    {67, "Too many files"},
    {68, "Device unavailable"},
    {70, "Permission denied"},
    {71, "Disk not ready"},
    {72, "Disk-media error"},
    {73, "Advanced feature unavailable"},
    {75, "Path/File access error"},
    {76, "Path not found"},
};

constexpr int kOutOfStringSpace = 14;
// What the table does not know: FatalReport shows it as "Unprintable error".
constexpr int kUnknownFailure = 255;

// Waits for one keystroke; at once when none can ever come.
void WaitForKey() {
  while (PollKey().empty() && !KeyboardEnded()) SleepUntilKey();
}

// Sleeps for `seconds`, however often a signal wakes it.
void Pause(float seconds) {
  const float start = SecondsSinceMidnight();
  for (float now = start; now >= start && now - start < seconds; now = SecondsSinceMidnight()) {
    SleepUntil(WakeOn{}, std::chrono::duration_cast<std::chrono::nanoseconds>(
                             std::chrono::duration<double>(seconds - (now - start))));
  }
}

// Runs `step`; a failure in it, of whatever kind, is passed over.
template <typename Step>
void PassOver(Step step) {
  try {
    step();
  } catch (const Failure&) {
  } catch (const std::exception&) {
  }
}

}  // namespace

std::span<const ErrorMessage> ErrorMessages() { return kErrorMessages; }

int FailureCode(const std::exception& exception) {
  // The memory for texts is exhausted, or a text would grow beyond what it holds.
  if (dynamic_cast<const std::bad_alloc*>(&exception) ||
      dynamic_cast<const std::length_error*>(&exception)) {
    return kOutOfStringSpace;
  }
  return kUnknownFailure;
}

std::string_view MessageOf(int code) {
  for (const ErrorMessage& message : kErrorMessages) {
    if (message.code == code) return message.text;
  }
  return "Unprintable error";
}

void ErrorTrap(int code) {
  try {
    if (code == 53) {
      PrintCentered(7, 0, 12, "I can't find PCBOARD.DAT");
    } else {
      PrintCentered(7, 0, 12,
                    "Error number : " + TrimLeft(FormatNumber(static_cast<std::int16_t>(code))));
    }
    CloseFileSlot1();
    PrintCentered(31, 0, 24, "Press any key to exit");
    // A key typed before the failure ends the wait at its first poll.
    WaitForKey();
    EndProgram();
    // The trap takes no second failure, of whatever kind.
  } catch (const Failure& failure) {
    FatalReport(failure.code);
  } catch (const std::exception& exception) {
    FatalReport(FailureCode(exception));
  }
}

void EndProgram() {
  CloseFileSlot1();
  RestoreConsole();
  EndProcess();
}

void FatalReport(int code) {
  // Nothing here may fail again: each step that could is passed over.
  PassOver([code] {
    char where[64];
    std::snprintf(where, sizeof where, " in line 0 of module %-8s at address %04X:%04X", "EVENTSYN",
                  0, code & 0xFFFF);
    WritePlain("\r\n");
    WritePlain(MessageOf(code));
    WritePlain(where);
    WritePlain("\r\n");
  });
  PassOver(CloseFileSlot1);
  PassOver([] {
    if (!ConsoleIsInteractive()) return;
    WritePlain("\r\nHit any key to return to system");
    // A short pause, so that a key held down as the failure came is let go,
    // then whatever was typed ahead is dropped.
    Pause(0.5f);
    while (!PollKey().empty()) {
    }
    WaitForKey();
    WritePlain("\r\n");
  });
  PassOver(RestoreConsole);
  EndProcess();
}

}  // namespace eventsync
