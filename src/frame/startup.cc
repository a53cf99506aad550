#include "frame/startup.h"

#include <chrono>
#include <string_view>
#include <vector>

#include "console/centred_line.h"
#include "console/console.h"
#include "console/number_text.h"
#include "console/state.h"
#include "console/time_limit.h"
#include "coordination/event_log.h"
#include "coordination/modes.h"
#include "coordination/program.h"
#include "frame/check.h"
#include "frame/configuration.h"
#include "frame/error_trap.h"
#include "frame/options.h"
#include "frame/usage.h"
#include "platform/failure.h"
#include "platform/host.h"

namespace eventsync {
namespace {

// The banner's second row.
constexpr std::string_view kNotice = "Holds and releases the nodes around an event";

void ShowBanner() {
  ClearScreen();
  PrintCentered(11, 0, 1, "Event monitoring and control system");
  PrintCentered(11, 0, 2, kNotice);
  PrintCentered(11, 0, 3, "Version 1.00\xE1");
}

bool Contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// Where the watchdog of a time limit begins to look: a wait ends by itself at
// the limit, so only a call that has not come back by then needs it.
constexpr std::chrono::milliseconds kWatchdogGrace(200);

// Sets NodeNumber from `option` and notes the mode option for the log.
void TakeMode(std::string_view option) {
  Program.NodeNumber = ReadNodeNumber(option);
  Program.ModeOption = std::string(option) + TrimLeft(FormatNumber(Program.NodeNumber));
  LogStart();
}

}  // namespace

void RunProgram(std::span<const std::string> arguments) {
  // Before any file is opened: none may take the place of a standard stream.
  TheHost().process->Begin();
  NoteStart();
  // The error trap receives every failure from here on.
  try {
    const std::vector<std::string> words = TakeOptions(arguments);
    // The help draws no screen and reads no file, whatever else the command
    // line holds; /CHECK draws no screen and changes nothing, and runs no mode.
    if (Program.Options.help || Program.Options.version) ShowUsage();
    if (Program.Options.check) RunCheck();
    ShowBanner();
    // A time limit that nothing could keep, were a call to hang, is no limit.
    if (Program.Options.time_limit &&
        !TheHost().process->Watch(TimeLimitAt() + kWatchdogGrace, EndInPlaceOfAStuckCall)) {
      Raise(ErrorCode::kOutOfStringSpace);
    }
    RefuseMalformedOption();
    PrintCentered(14, 0, 10, "Reading configuration.  Please wait");
    FindNetDir();
    MoveCursor(10, 1);
    WriteText(kBlankRow);

    Program.CommandText = ReadCommandText(words);
    // The first option of this order decides, wherever it stands in the text.
    const std::string_view command = Program.CommandText;
    if (Contains(command, "/NODE:")) {
      TakeMode("/NODE:");
      NodeMode();
    } else if (Contains(command, "/DOWN:")) {
      TakeMode("/DOWN:");
      HoldMode();
    } else if (Contains(command, "/UP:")) {
      TakeMode("/UP:");
      ReleaseMode();
    }
    Finish();
  } catch (const Failure& failure) {
    ErrorTrap(failure.code);
  } catch (const std::exception& exception) {
    ErrorTrap(FailureCode(exception));
  }
}

std::string ReadCommandText(std::span<const std::string> arguments) {
  std::string text;
  for (const std::string& argument : arguments) {
    if (&argument != &arguments.front()) text += ' ';
    text += argument;
  }
  std::size_t first = text.find_first_not_of(' ');
  text.erase(0, first == std::string::npos ? text.size() : first);
  std::size_t end = text.find_first_of(std::string_view("\r\0", 2));
  if (end != std::string::npos) text.resize(end);
  return Capitals(text);
}

float ReadNodeNumber(std::string_view option) {
  std::string_view value = Program.CommandText;
  value.remove_prefix(value.find(option) + option.size());
  float node = ToSingle(ParseNumber(value));
  // NODE_LIMIT unless /NODES: names more.
  const float limit = static_cast<float>(Program.Options.nodes);
  return node > limit ? limit : node;
}

void Finish() {
  Program.EndBegun = true;
  CloseFileSlot1();
  MoveCursor(22, 1);
  EndProgram();
}

}  // namespace eventsync
