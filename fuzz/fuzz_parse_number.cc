// ParseNumber on arbitrary bytes. It either raises one of its two codes (6 for
// a magnitude beyond the double range, 13 for a type mark the number does not
// fit) or gives a finite double that is never a negative zero. Two checks that
// do not repeat its rules: the shortest exact decimal text of the result reads
// back as the same double, and blanks, tabs and line feeds in front of a text
// change nothing, neither the value nor the failure.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "console/number_text.h"
#include "platform/failure.h"

namespace {

void Require(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "fuzz_parse_number: %s\n", what);
  __builtin_trap();
}

// The outcome of one ParseNumber: a value, or the code it raised (0 for none).
struct Outcome {
  double value = 0;
  int code = 0;
};

Outcome Parse(std::string_view text) {
  Outcome outcome;
  try {
    outcome.value = eventsync::ParseNumber(text);
  } catch (const eventsync::Failure& failure) {
    outcome.code = eventsync::Number(failure.code);
  }
  return outcome;
}

bool SameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const Outcome outcome = Parse(text);

  const Outcome indented = Parse(" \t\n" + std::string(text));
  Require(indented.code == outcome.code, "leading blanks changed the failure");
  Require(outcome.code != 0 || SameBits(indented.value, outcome.value),
          "leading blanks changed the value");

  if (outcome.code != 0) {
    Require(outcome.code == 6 || outcome.code == 13, "a failure other than 6 or 13");
    return 0;
  }
  Require(std::isfinite(outcome.value), "a result that is not finite");
  Require(!(outcome.value == 0 && std::signbit(outcome.value)), "a negative zero");

  // 17 significant digits name every double exactly; the text is the plain
  // decimal form (digits, point, "e", signs) that ParseNumber reads.
  char exact[40];
  std::snprintf(exact, sizeof exact, "%.17g", outcome.value);
  const Outcome again = Parse(exact);
  Require(again.code == 0, "the exact text of a result raised a failure");
  Require(SameBits(again.value, outcome.value), "the exact text of a result read back differently");
  return 0;
}
