// The configuration lookup on arbitrary bytes as PCBOARD.DAT. It either raises
// 62 (no line names USERNET.DAT) or 5 (a line beyond 32767 bytes), or sets
// NetDir to a text that ends in a backslash, holds no zero byte and stands in
// front of USERNET.DAT in the file. Two checks that do not repeat the line
// rules: zero bytes are dropped, so spreading more of them through the file
// changes nothing (they are kept out from between the two bytes of a line end,
// where whether a zero byte parts them is a question of the line rules); and
// nothing after a Ctrl-Z is read, so cutting the file there changes nothing.
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "coordination/flag_file.h"
#include "fake_host.h"
#include "frame/configuration.h"
#include "platform/failure.h"

namespace {

constexpr std::string_view kName = "USERNET.DAT";
constexpr std::size_t kLongestLine = 32767;
constexpr char kEndOfFile = 26;  // Ctrl-Z

void Require(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "fuzz_configuration: %s\n", what);
  __builtin_trap();
}

// What FindNetDir made of a file: NetDir, or the code it raised (0 for none).
struct Outcome {
  std::string net_dir;
  int code = 0;
  bool operator==(const Outcome&) const = default;
};

Outcome Lookup(std::string file) {
  eventsync::FakeHost host;
  host.files["PCBOARD.DAT"] = std::move(file);
  Outcome outcome;
  try {
    eventsync::FindNetDir();
    outcome.net_dir = eventsync::NetDir();
  } catch (const eventsync::Failure& failure) {
    outcome.code = eventsync::Number(failure.code);
  }
  return outcome;
}

// The bytes that can reach a line: those in front of the first Ctrl-Z, without
// the zero bytes.
std::string ReadableBytes(std::string_view file) {
  std::string bytes;
  for (char byte : file.substr(0, file.find(kEndOfFile))) {
    if (byte != '\0') bytes += byte;
  }
  return bytes;
}

// Whether `net_dir` was made from a text in front of USERNET.DAT in `readable`:
// NetDir itself, or NetDir without the backslash the lookup appended, followed
// by the name, with the first occurrence of the name and no line end inside.
bool FindsItsLine(const std::string& net_dir, const std::string& readable) {
  std::string stems[] = {net_dir, net_dir.substr(0, net_dir.size() - 1)};
  for (const std::string& stem : stems) {
    const std::string match = stem + std::string(kName);
    if (match.find(kName) != stem.size()) continue;  // the first occurrence decides
    if (readable.find(match) == std::string::npos) continue;
    // A carriage return inside the text is there only right after a line feed.
    bool line_breaks = false;
    for (std::size_t i = 0; i < stem.size(); ++i) {
      if (stem[i] == '\r' && (i == 0 || stem[i - 1] != '\n')) line_breaks = true;
    }
    if (!line_breaks) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string file(reinterpret_cast<const char*>(data), size);
  const Outcome outcome = Lookup(file);

  if (outcome.code != 0) {
    Require(outcome.code == 62 || outcome.code == 5, "a failure other than 62 or 5");
  } else {
    const std::string& net_dir = outcome.net_dir;
    Require(!net_dir.empty() && net_dir.back() == '\\', "NetDir does not end in a backslash");
    Require(net_dir.size() <= kLongestLine + 1, "NetDir is longer than a line can be");
    Require(net_dir.find('\0') == std::string::npos, "NetDir holds a zero byte");
    Require(FindsItsLine(net_dir, ReadableBytes(file)),
            "NetDir is not the text in front of USERNET.DAT in a line of the file");
  }

  std::string spread;
  spread.reserve(2 * size + 1);
  spread += '\0';
  for (char byte : file) {
    spread += byte;
    if (byte != '\r' && byte != '\n') spread += '\0';
  }
  Require(Lookup(std::move(spread)) == outcome, "zero bytes spread through the file changed it");

  if (const std::size_t end = file.find(kEndOfFile); end != std::string::npos) {
    Require(Lookup(file.substr(0, end)) == outcome, "bytes after a Ctrl-Z changed the lookup");
  }
  return 0;
}
