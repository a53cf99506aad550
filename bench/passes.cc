// Passes per second of the waiting loops beside the loop they are built on: one
// one-byte pread() after another on the same real file. A pass of WaitForHold is
// one record read; a pass of AckWait (NodeNumber 2) is one record read and one
// keyboard poll. The loops run on real files and the real keyboard through
// BoundedHost, which counts record reads so that a loop ends after a fixed
// number of passes; what that counting costs is measured too. The figures to
// read are the "ratio" counters of the *Paired runs: bare reads and loop
// passes timed back to back, so that the drift of a virtual machine's read
// cost touches both alike.
//
// The keyboard is the process's real standard input, left as it is: a terminal
// or pipe is read only after a signal says a key came, input at its end (such
// as /dev/null) is read once; either way a pass polls it without a system call.
// As the first poll takes the terminal (raw mode, hidden cursor), run this under
// bench/in_pty.py (bench/run.sh does) or with standard input not a terminal.
//
//   passes [benchmark flags] [--flag_dir=DIR]   DIR: where the flag file is made
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "coordination/flag_file.h"
#include "coordination/modes.h"
#include "coordination/program.h"
#include "platform/files_posix.h"
#include "platform/host.h"
#include "platform/terminal_posix.h"

namespace eventsync {
namespace {

// Passes per benchmark iteration: long enough that the reset and the end of a
// loop weigh nothing, short enough for many iterations.
constexpr std::int64_t kPasses = 10000;
constexpr std::int64_t kRecord2Offset = 1;

// The real host, except that the `reads`-th record read from now on gives
// `final_byte` (after its real read) and the `polls`-th keyboard poll gives a
// key. It stands in place of the real host rather than around it: record reads
// and keyboard polls call the same platform functions as the real host does, at
// the same call depth, so that a pass costs one counter more than on the real
// host (BoundedHostPaired measures it). With `io` off, record reads give
// `plain_byte` without touching the file: what is then left of a pass is the
// program's own work.
class BoundedHost final : public Host {
 public:
  explicit BoundedHost(Host& real) : real_(real) {}

  void BoundReads(std::int64_t reads, std::uint8_t final_byte) {
    reads_left_ = reads;
    final_byte_ = final_byte;
  }
  void BoundPolls(std::int64_t polls) { polls_left_ = polls; }
  void SetIo(bool io, std::uint8_t plain_byte) {
    io_ = io;
    plain_byte_ = plain_byte;
  }

  void Show(const Screen& screen) override { real_.Show(screen); }
  void Restore(const Screen& screen) override { real_.Restore(screen); }
  bool IsConsole() override { return real_.IsConsole(); }
  [[noreturn]] void EndProcess() override {
    real_.EndProcess();
    std::abort();
  }
  std::size_t ReadKeyboard(unsigned char* buffer, std::size_t capacity) override {
    if (--polls_left_ == 0 && capacity > 0) {
      buffer[0] = 'x';
      return 1;
    }
    return ReadKeyboardBytes(buffer, capacity);
  }
  bool KeyboardEnded() override { return real_.KeyboardEnded(); }
  TimeOfDay LocalTime() override { return real_.LocalTime(); }
  FileHandle OpenConfiguration() override { return real_.OpenConfiguration(); }
  std::size_t ReadNext(FileHandle file, char* buffer, std::size_t capacity) override {
    return real_.ReadNext(file, buffer, capacity);
  }
  FileHandle OpenShared(std::string_view pcboard_path) override {
    return real_.OpenShared(pcboard_path);
  }
  bool ReadByteAt(FileHandle file, std::int64_t offset, std::uint8_t& byte) override {
    bool got = true;
    if (io_) {
      got = ReadFileByte(file, offset, byte);
    } else {
      byte = plain_byte_;
    }
    if (--reads_left_ == 0) {
      byte = final_byte_;
      return true;
    }
    return got;
  }
  std::size_t WriteByteAt(FileHandle file, std::int64_t offset, std::uint8_t byte) override {
    return real_.WriteByteAt(file, offset, byte);
  }
  void Close(FileHandle file) override { real_.Close(file); }

 private:
  Host& real_;
  std::int64_t reads_left_ = -1;  // never reaches 0 unless bounded
  std::int64_t polls_left_ = -1;
  std::uint8_t final_byte_ = 0;
  std::uint8_t plain_byte_ = '0';
  bool io_ = true;
};

Host* real_host = nullptr;
BoundedHost* bounded_host = nullptr;
std::string flag_dir;

// A fresh directory holding the flag file, opened by the program in file slot
// 1 through the real host, with record 2 reading "0".
void SetUpFlagFile(const char* parent) {
  std::string pattern = std::string(parent) + "/eventsync-passes-XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  if (!mkdtemp(name.data())) {
    std::perror("mkdtemp");
    std::exit(1);
  }
  flag_dir = name.data();
  NetDir = flag_dir + "/";
  NodeNumber = 2;
  SetHost(nullptr);
  real_host = &TheHost();
  OpenFlagFile();
  WriteFlag(2, FLAG_CLEARED);
  ReadFlag(2);  // the first read settles how the file is read (direct or cached)
  static BoundedHost host(*real_host);
  bounded_host = &host;
  SetHost(bounded_host);
}

void TearDownFlagFile() {
  CloseFileSlot1();
  std::remove((flag_dir + "/zelto.txt").c_str());
  rmdir(flag_dir.c_str());
}

void BM_BarePread(benchmark::State& state) {
  char byte;
  for (auto _ : state) {
    for (std::int64_t i = 0; i < kPasses; ++i) {
      if (pread(FileSlot1, &byte, 1, kRecord2Offset) != 1) state.SkipWithError("pread failed");
      benchmark::DoNotOptimize(byte);
    }
  }
  state.SetItemsProcessed(state.iterations() * kPasses);
}
BENCHMARK(BM_BarePread);

// kPasses passes of WaitForHold: the record reads "0" until the last read,
// which gives "2". One read before the loop puts "0" back into the record
// buffer, as opening does with its zero byte.
void WaitForHoldPasses() {
  bounded_host->BoundReads(kPasses + 1, '2');
  ReadFlag(NodeNumber);
  WaitForHold();
}

// kPasses passes of AckWait: the record reads "0" (sum -1) until the last read,
// which gives "1" (sum 0); every pass polls the real keyboard.
void AckWaitPasses() {
  bounded_host->BoundReads(kPasses, '1');
  AckWait();
}

// The program's own share of a pass: the loops with record reads that touch no
// file. (With real reads they run paired with the bare loop, below.)
template <void (*Passes)()>
void BM_WithoutIo(benchmark::State& state) {
  bounded_host->SetIo(false, '0');
  for (auto _ : state) Passes();
  bounded_host->SetIo(true, '0');
  state.SetItemsProcessed(state.iterations() * kPasses);
}
void BM_WaitForHoldWithoutIo(benchmark::State& state) { BM_WithoutIo<WaitForHoldPasses>(state); }
void BM_AckWaitWithoutIo(benchmark::State& state) { BM_WithoutIo<AckWaitPasses>(state); }
BENCHMARK(BM_WaitForHoldWithoutIo);
BENCHMARK(BM_AckWaitWithoutIo);

// The loops with real reads, paired with the bare loop: each iteration times
// kPasses bare reads and kPasses passes of the loop, back to back in
// alternating order, so that a drift of the machine's read cost (other
// processes, frequency, a virtual machine's neighbours) touches both alike.
// "ratio" is the median over iterations of loop passes per second divided by
// bare reads per second; "loop_per_second" and "bare_per_second" are the
// medians of each.
void BareReads() {
  char byte;
  for (std::int64_t i = 0; i < kPasses; ++i) {
    benchmark::DoNotOptimize(pread(FileSlot1, &byte, 1, kRecord2Offset));
    benchmark::DoNotOptimize(byte);
  }
}

template <typename Bare, typename Loop>
void RunPaired(benchmark::State& state, Bare bare, Loop loop) {
  std::vector<double> ratios, bare_rates, loop_rates;
  auto seconds = [](auto&& work) {
    auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  bool bare_first = true;
  for (auto _ : state) {
    double bare_time, loop_time;
    if (bare_first) {
      bare_time = seconds(bare);
      loop_time = seconds(loop);
    } else {
      loop_time = seconds(loop);
      bare_time = seconds(bare);
    }
    bare_first = !bare_first;
    ratios.push_back(bare_time / loop_time);
    bare_rates.push_back(kPasses / bare_time);
    loop_rates.push_back(kPasses / loop_time);
  }
  auto median = [](std::vector<double>& values) {
    if (values.empty()) return 0.0;
    std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
    return values[values.size() / 2];
  };
  state.counters["ratio"] = median(ratios);
  state.counters["bare_per_second"] = median(bare_rates);
  state.counters["loop_per_second"] = median(loop_rates);
  state.SetItemsProcessed(state.iterations() * kPasses * 2);
}

void BM_WaitForHoldPaired(benchmark::State& state) {
  RunPaired(state, BareReads, WaitForHoldPasses);
}
void BM_AckWaitPaired(benchmark::State& state) { RunPaired(state, BareReads, AckWaitPasses); }
// The wrapper's own cost, paired the same way: reads through BoundedHost
// against the same reads through the real host.
void BM_BoundedHostPaired(benchmark::State& state) {
  bounded_host->BoundReads(-1, 0);
  std::uint8_t byte;
  auto through = [&byte](Host* host) {
    return [&byte, host] {
      for (std::int64_t i = 0; i < kPasses; ++i) {
        benchmark::DoNotOptimize(host->ReadByteAt(FileSlot1, kRecord2Offset, byte));
      }
    };
  };
  RunPaired(state, through(real_host), through(bounded_host));
}
BENCHMARK(BM_WaitForHoldPaired);
BENCHMARK(BM_AckWaitPaired);
BENCHMARK(BM_BoundedHostPaired);

// Passes of a holding slice (clock redrawn, keyboard polled), ended by a key
// after kPasses polls; the record reads "1" so that the slice starts at once.
// The terminal gets the clock whenever its text changes, about once a second.
void BM_HoldingSlice(benchmark::State& state) {
  bounded_host->SetIo(false, '1');
  for (auto _ : state) {
    bounded_host->BoundPolls(kPasses);
    Holding(46);
  }
  bounded_host->BoundPolls(-1);
  bounded_host->SetIo(true, '0');
  state.SetItemsProcessed(state.iterations() * kPasses);
}
BENCHMARK(BM_HoldingSlice);

// The console reporter, which also keeps each benchmark's passes per second
// (the median when repetitions were asked for) to print the ratios at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& reports) override {
    for (const Run& run : reports) {
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      if (run.error_occurred || !(run.run_type == Run::RT_Iteration || median)) continue;
      auto rate = run.counters.find("items_per_second");
      if (rate != run.counters.end()) rates_[run.run_name.function_name] = rate->second.value;
      auto ratio = run.counters.find("ratio");
      if (ratio != run.counters.end()) ratios_[run.run_name.function_name] = ratio->second.value;
      auto loop = run.counters.find("loop_per_second");
      if (loop != run.counters.end()) loops_[run.run_name.function_name] = loop->second.value;
    }
    ConsoleReporter::ReportRuns(reports);
  }

  void PrintRatios() const {
    std::printf("\nSummary:\n");
    auto rate = [this](const char* name) {
      auto found = rates_.find(name);
      return found == rates_.end() ? 0.0 : found->second;
    };
    const double bare = rate("BM_BarePread");
    if (bare > 0) std::printf("  bare pread loop %28.0f reads/s\n", bare);
    for (const auto& [name, ratio] : ratios_) {
      auto loop = loops_.find(name);
      std::printf("  %-24s %10.0f passes/s, %.3f of the bare loop beside it\n", name.c_str(),
                  loop == loops_.end() ? 0.0 : loop->second, ratio);
    }
    for (const char* name : {"BM_WaitForHoldWithoutIo", "BM_AckWaitWithoutIo", "BM_HoldingSlice"}) {
      if (rate(name) > 0) std::printf("  %-24s %8.1f ns per pass\n", name, 1e9 / rate(name));
    }
  }

 private:
  std::map<std::string, double> rates_;
  std::map<std::string, double> ratios_;
  std::map<std::string, double> loops_;
};

}  // namespace
}  // namespace eventsync

int main(int argc, char** argv) {
  const char* parent = std::getenv("TMPDIR");
  if (!parent || !*parent) parent = "/tmp";
  std::vector<char*> rest;
  for (int i = 0; i < argc; ++i) {
    constexpr std::string_view kDirFlag = "--flag_dir=";
    if (std::string_view(argv[i]).starts_with(kDirFlag)) {
      parent = argv[i] + kDirFlag.size();
    } else {
      rest.push_back(argv[i]);
    }
  }
  int rest_count = static_cast<int>(rest.size());
  benchmark::Initialize(&rest_count, rest.data());
  if (benchmark::ReportUnrecognizedArguments(rest_count, rest.data())) return 1;

  eventsync::SetUpFlagFile(parent);
  std::printf("flag file: %s/zelto.txt\n", eventsync::flag_dir.c_str());
  eventsync::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios();
  eventsync::TearDownFlagFile();
  benchmark::Shutdown();
  return 0;
}
