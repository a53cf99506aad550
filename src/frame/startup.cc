#include "frame/startup.h"

#include <chrono>
#include <string_view>
#include <vector>

#include "console/centred_line.h"
#include "console/console.h"
#include "console/number_text.h"
#include "console/time_limit.h"
#include "coordination/event_log.h"
#include "coordination/modes.h"
#include "coordination/nodes.h"
#include "frame/check.h"
#include "frame/configuration.h"
#include "frame/error_trap.h"
#include "frame/options.h"
#include "frame/program_end.h"
#include "frame/usage.h"
#include "platform/failure.h"
#include "platform/host.h"

namespace eventsync {
namespace {

std::string command_text;

// The banner's second row.
constexpr std::string_view kNotice = "Holds and releases the nodes around an event";

void ShowBanner() {
  ClearScreen();
  PrintCentered(kLightCyan, kBlack, 1, "Event monitoring and control system");
  PrintCentered(kLightCyan, kBlack, 2, kNotice);
  PrintCentered(kLightCyan, kBlack, 3, "Version 1.00\xE1");
}

bool Contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// Where the watchdog of a time limit begins to look: a wait ends by itself at
// the limit, so only a call that has not come back by then needs it.
constexpr std::chrono::milliseconds kWatchdogGrace(200);

// Sets NodeNumber from `option` and starts the log with the mode option.
void TakeMode(std::string_view option) {
  SetNodeNumber(ReadNodeNumber(option));
  LogStart(std::string(option) + TrimLeft(FormatNumber(NodeNumber())));
}

// Runs the mode that the command line asks for and gives how it ended; kDone
// when it asks for none. The first option of this order decides, wherever it
// stands in the text.
Ending RunMode() {
  const std::string_view option = ModeOptionIn(command_text);
  if (option.empty()) return Ending::kDone;
  TakeMode(option);
  if (option == "/NODE:") return NodeMode();
  if (option == "/DOWN:") return HoldMode();
  return ReleaseMode();
}

}  // namespace

void RunProgram(std::span<const std::string> arguments) {
  // Before any file is opened: none may take the place of a standard stream.
  TheHost().process->Begin();
  TheHost().process->OnTermination(EndOnSignal);  // a SIGTERM's end has its last line too
  NoteStart();
  // The error trap receives every failure from here on.
  try {
    const std::vector<std::string> words = TakeOptions(arguments);
    // The help draws no screen and reads no file, whatever else the command
    // line holds; /CHECK draws no screen and changes nothing, and runs no mode.
    if (Options().help || Options().version) ShowUsage();
    if (Options().check) RunCheck(words);
    ShowBanner();
    // A time limit that nothing could keep, were a call to hang, is no limit.
    if (TimeLimit() &&
        !TheHost().process->Watch(TimeLimitAt() + kWatchdogGrace, EndInPlaceOfAStuckCall)) {
      Raise(ErrorCode::kOutOfStringSpace);
    }
    RefuseMalformedOption();
    PrintCentered(kYellow, kBlack, 10, "Reading configuration.  Please wait");
    FindNetDir();
    MoveCursor(10, 1);
    WriteText(kBlankRow);

    command_text = ReadCommandText(words);
    Finish(RunMode());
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

const std::string& CommandText() { return command_text; }

void ResetCommandText() { command_text.clear(); }

std::string_view ModeOptionIn(std::string_view command) {
  // The first option of this order decides, wherever it stands in the text.
  for (std::string_view option : {"/NODE:", "/DOWN:", "/UP:"}) {
    if (Contains(command, option)) return option;
  }
  return {};
}

float ReadNodeNumber(std::string_view option) { return NodeNumberIn(command_text, option); }

float NodeNumberIn(std::string_view command, std::string_view option) {
  std::string_view value = command;
  value.remove_prefix(value.find(option) + option.size());
  float node = ToSingle(ParseNumber(value));
  // NODE_LIMIT unless /NODES: names more.
  const float limit = static_cast<float>(InstallationNodes());
  return node > limit ? limit : node;
}

}  // namespace eventsync
