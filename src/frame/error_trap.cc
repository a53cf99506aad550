#include "frame/error_trap.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

#include "console/centred_line.h"
#include "console/console.h"
#include "console/number_text.h"
#include "console/time_limit.h"
#include "coordination/flag_file.h"
#include "frame/options.h"
#include "frame/program_end.h"
#include "platform/failure.h"
#include "platform/host.h"

namespace eventsync {
namespace {

// Waits for one keystroke; at once when none can ever come. False when the
// time limit ended the wait.
bool WaitForKey() {
  while (PollKey().empty() && !KeyboardEnded()) {
    if (TimeLimitReached()) return false;
    SleepUntilKey();
  }
  return true;
}

// Sleeps for `seconds`, however often a signal wakes it.
void Pause(float seconds) {
  const float start = SecondsSinceMidnight();
  for (float now = start; now >= start && now - start < seconds && !TimeLimitReached();
       now = SecondsSinceMidnight()) {
    SleepUntil(WakeOn{}, std::chrono::duration_cast<std::chrono::nanoseconds>(
                             std::chrono::duration<double>(seconds - (now - start))));
  }
}

}  // namespace

ErrorCode FailureCode(const std::exception& exception) {
  // The memory for texts is exhausted, or a text would grow beyond what it
  // holds; or the system has no memory, or no thread, to give.
  if (dynamic_cast<const std::bad_alloc*>(&exception) ||
      dynamic_cast<const std::length_error*>(&exception)) {
    return ErrorCode::kOutOfStringSpace;
  }
  if (const auto* system = dynamic_cast<const std::system_error*>(&exception)) {
    if (system->code() == std::errc::not_enough_memory ||
        system->code() == std::errc::resource_unavailable_try_again) {
      return ErrorCode::kOutOfStringSpace;
    }
  }
  return ErrorCode::kUnprintableError;
}

void ErrorTrap(ErrorCode code) {
  BeginEnd(Ending::kFailure, code);
  try {
    if (code == ErrorCode::kFileNotFound) {
      PrintCentered(kWhite, kBlack, 12, "I can't find PCBOARD.DAT");
    } else if (code == ErrorCode::kSyntaxError) {
      PrintCentered(kWhite, kBlack, 12, RefusalText(Options().refusals.front()));
    } else {
      PrintCentered(
          kWhite, kBlack, 12,
          "Error number : " + TrimLeft(FormatNumber(static_cast<std::int16_t>(Number(code)))));
    }
    CloseFileSlot1();
    PrintCentered(kTrapPromptColor, kBlack, 24, "Press any key to exit");
    // A key typed before the failure ends the wait at its first poll.
    if (!WaitForKey()) PrintCentered(kTrapPromptColor, kBlack, 24, kTimeLimitReached);
    EndProgram();
    // The trap takes no second failure, of whatever kind.
  } catch (const Failure& failure) {
    FatalReport(failure.code);
  } catch (const std::exception& exception) {
    FatalReport(FailureCode(exception));
  }
}

void FatalReport(ErrorCode code) {
  BeginEnd(Ending::kFailure, code);
  // Nothing here may fail again: each step that could is passed over.
  PassOver([code] {
    char where[64];
    std::snprintf(where, sizeof where, " in line 0 of module %-8s at address %04X:%04X", "EVENTSYN",
                  0, Number(code) & 0xFFFF);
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
  EndPassingOver(false);
}

}  // namespace eventsync
