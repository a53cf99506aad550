#include <string_view>

#include "console/centred_line.h"
#include "console/console.h"
#include "console/number_text.h"
#include "coordination/event_log.h"
#include "coordination/flag_file.h"
#include "coordination/modes.h"
#include "coordination/nodes.h"

namespace eventsync {
namespace {

constexpr double kSliceSeconds = 5;
constexpr double kSecondsPerDay = 24 * 60 * 60;

// Seconds since `start`, across midnight too, where the clock falls back to 0.
double SecondsSince(double start) {
  double elapsed = SecondsSinceMidnight() - start;
  return elapsed < 0 ? elapsed + kSecondsPerDay : elapsed;
}

}  // namespace

Ending NodeMode() {
  PrintCentered(kLightRed, kBlack, 24, "Press any key to force exit");
  SetColors(kBrightWhite, kBlack);
  MoveCursor(10, 25);
  WriteText("Node number ...... :");
  SetColors(kWhite, kBlack);
  WriteNumber(NodeNumber());
  SetColors(kBrightWhite, kBlack);
  MoveCursor(11, 25);
  WriteText("Start time ....... : ");
  SetColors(kWhite, kBlack);
  WriteLine(ClockText());
  SetColors(kBrightWhite, kBlack);
  MoveCursor(12, 25);
  WriteText("Current time ..... : ");
  SetColors(kWhite, kBlack);
  float clock_column = CursorColumn();

  OpenFlagFile();
  // At the time limit the record is left as it is.
  if (!WaitForHold()) return Ending::kTimeLimit;
  WriteFlag(NodeNumber(), FLAG_ACKNOWLEDGED);
  return Holding(clock_column);
}

bool WaitForHold() {
  // Opening left a zero byte in the buffer, so the record is read at least once,
  // and before any sleep.
  while (FlagText() != FLAG_HOLD) {
    ReadFlag(NodeNumber());
    if (FlagText() == FLAG_HOLD) break;
    if (WaitEndedAtTimeLimit()) return false;
    SleepUntilFlagChange(false);
  }
  LogLine("hold requested");
  return true;
}

Ending Holding(float clock_column) {
  bool stop = false;
  Ending ending = Ending::kDone;
  while (!stop) {
    ReadFlag(NodeNumber());
    if (FlagText() == FLAG_CLEARED) {
      stop = true;
      LogLine("released");
    } else {
      // A new request while the node holds, from a controller's next event
      // that came before this node saw the release of the last: the node
      // holds already, and says so again, or that controller would wait for
      // an answer that never comes.
      if (FlagText() == FLAG_HOLD) {
        LogLine("hold requested again");
        WriteFlag(NodeNumber(), FLAG_ACKNOWLEDGED);
      }
      double slice_start = SecondsSinceMidnight();
      while (SecondsSince(slice_start) < kSliceSeconds && !stop) {
        MoveCursor(12, RoundToInt16(clock_column), 0);
        WriteText(ClockText());
        if (!PollKey().empty()) {
          stop = true;
          ending = Ending::kKey;
        } else if (WaitEndedAtTimeLimit()) {
          stop = true;
          ending = Ending::kTimeLimit;
        } else {
          // Nothing is left to do until a key comes, the clock shows another
          // second or the slice ends.
          SleepUntilClockChange(kSliceSeconds - SecondsSince(slice_start));
        }
      }
    }
  }
  return ending;
}

}  // namespace eventsync
