/*
 * Answers a command line that asks for help or the version: one of two fixed texts goes to
 * standard output as plain text, then the process ends. RunProgram comes here before it draws the
 * banner or reads the configuration, so there is no console to hand back.
 */
#include "frame/usage.h"

#include "frame/options.h"
#include "frame/program_end.h"
#include "platform/host.h"

#ifndef EVENTSYNC_VERSION
#error "EVENTSYNC_VERSION, the project's version, comes from CMake"
#endif

namespace eventsync {

// The header's extern declaration gives this const external linkage; without it the name would be
// local to this file.
const std::string_view kUsageText =
    R"(eventsync holds and releases the nodes of a PCBoard installation around an
event. It reads PCBOARD.DAT in the current directory; the nodes meet in the
flag file zelto.txt, in the folder that PCBOARD.DAT names for USERNET.DAT.

Usage:
  eventsync /DOWN:n [options]  node 1, before the event work: asks nodes 2 to
                               n to hold, and waits until they have answered
  eventsync /UP:n [options]    node 1, after the event work: releases them
  eventsync /NODE:n [options]  node n: waits for the hold request, answers it
                               and holds until it is released
  eventsync /CHECK [options]   reports how this node finds the installation,
                               and changes nothing
  eventsync --help | -h | /?   this text
  eventsync --version          the name and the version

A number n above 2 counts as 2, unless /NODES: says more. The options, each a
word of its own, in any letter case:
  /TIMEOUT:seconds  ends a wait after this long, 1 to 604800
  /ERRORLEVEL       the exit status tells how the run ended: 0 done, 1 a key,
                    2 the time limit, 3 a failure (with /CHECK: a problem
                    that would stop an event)
  /LOG:path         appends a line for each step to the file at path
  /NODES:n          the installation has n nodes, 2 to 999

On Linux EVENTSYNC_DRIVE_C=/srv/bbs/c puts PCBoard's drive C: in the folder
/srv/bbs/c, and so for every drive letter from A to Z.

Node 1's event batch:          Node 2's event batch:
  eventsync /DOWN:2              eventsync /NODE:2
  (the event work)
  eventsync /UP:2

The package puts README.md in /usr/share/doc/eventsync; cmake --install puts
it in share/doc/eventsync below its prefix.
Read more in the manual page (man eventsync) and in README.md.
)";

// The literals are joined at compile time, so EVENTSYNC_VERSION must itself be a string literal,
// and the view stays valid for the whole run.
std::string_view VersionText() { return "eventsync " EVENTSYNC_VERSION "\n"; }

void ShowUsage() {
  // Help wins when both options are given.
  TheHost().display->Print(Options().help ? kUsageText : VersionText());
  // No error is recorded on this path, so a malformed option beside --help still exits with 0;
  // only a termination signal changes the end.
  EndWithoutScreen(Ending::kDone);
}

}  // namespace eventsync
