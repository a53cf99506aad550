// The display: the seam through which the 25x80 screen reaches the person
// in front of the machine.
#pragma once

#include <string_view>

#include "terminal/screen.h"

namespace eventsync {

class Display {
 public:
  virtual ~Display() = default;

  // Brings the display up to date with `screen`; sends nothing when what a person
  // sees already matches it. After a resize, or after the process was stopped and
  // continued, it redraws the display whole.
  virtual void Show(const Screen& screen) = 0;
  // Hands the display back as it was found, with `screen` left on view and the
  // cursor shown; where the screen's cursor stands past column 1, the display's
  // cursor goes on to the start of the next line, for whatever writes next.
  // Called once, at the very end.
  virtual void Restore(const Screen& screen) = 0;
  // True when keyboard input and screen output both are the interactive console.
  virtual bool IsConsole() = 0;
  // Writes `text` (UTF-8, each line ended by "\n") to standard output as plain
  // text, for a run that draws no screen (the help, /CHECK's report): the
  // terminal is not taken, no mode changed, no escape sequence sent. Lines end
  // as this system's text has them. Output that refuses it loses it.
  virtual void Print(std::string_view text) = 0;
};

}  // namespace eventsync
