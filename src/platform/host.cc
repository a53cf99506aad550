/*
 * Keeps the current host in one function-local static, which reads and swaps share.
 */
#include "platform/host.h"

#include <utility>

#include "platform/system_seams.h"

namespace eventsync {
namespace {

Host& InUse() {
  static Host host = SystemHost();
  return host;
}

}  // namespace

const Host& TheHost() { return InUse(); }

// A first call here still makes the system's seams, since they are what it returns.
Host UseHost(const Host& host) { return std::exchange(InUse(), host); }

Host SystemHost() {
  return Host{&SystemDisplay(), &SystemKeyboard(), &SystemClock(),
              &SystemFiles(),   &SystemWait(),     &SystemProcess()};
}

}  // namespace eventsync
