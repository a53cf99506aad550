// The program's entry: banner, configuration, command line, mode, end.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace eventsync {

// Runs the program on the process's arguments (without its name). Every
// failure reaches the error trap; never returns.
[[noreturn]] void RunProgram(std::span<const std::string> arguments);

// The command-line text of `arguments`: joined with one blank, leading blanks
// removed, a-z made capital, cut at the first carriage return or zero byte.
std::string ReadCommandText(std::span<const std::string> arguments);

// The command line as the program reads it, once, after the configuration;
// empty before.
const std::string& CommandText();
// Puts it back as it is at the start of a run.
void ResetCommandText();

// The mode option that decides in `command`, a command text as
// ReadCommandText gives it: the first of "/NODE:", "/DOWN:" and "/UP:", in
// that order, that stands anywhere in it; empty when none does.
std::string_view ModeOptionIn(std::string_view command);

// The node number that follows `option` in `command`, as ReadNodeNumber reads
// it from CommandText.
float NodeNumberIn(std::string_view command, std::string_view option);

// The node number that follows `option` in CommandText, as a single never above
// NODE_LIMIT, or above the number of nodes when /NODES: gives one; 0 when no
// number follows. Raises 6 beyond
// the single range, 13 for a type mark the number does not fit.
float ReadNodeNumber(std::string_view option);

}  // namespace eventsync
