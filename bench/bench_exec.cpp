// The command runner's cost: how fast a talkative child may write while its
// output is captured, what an idle run costs the parent, and how much memory
// a large run takes.
//
// Every figure is set against a baseline measured in the same iteration: the
// same helper child, writing the same bytes straight into a file.
//
//   child_speed   = (child's time writing to a file) / (child's time captured);
//                   1.0 means the capture does not slow the child down at all
//   drained_speed = the same, up to the moment the last record is in the
//                   log file (the real-log consumer only)
//   peak_rss_MiB  = the parent's peak resident memory during the run, minus
//                   its resident memory before it
//   cpu_ms        = the parent's CPU time during a run whose child is silent
//
// Reproduce (the default RelWithDebInfo build, on a machine as quiet as can
// be had; the ratios move with the load of the other cores):
//   cmake -S . -B build/bench -G Ninja -DVORLANE_BENCH=ON
//   cmake --build build/bench --target bench_exec vorlane_helper
//   build/bench/bench/bench_exec
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "exec/uExec.h"
#include "platform/text.h"
#include "support/uLog.h"

extern char** environ;

namespace {

using Clock = platform::TAwakeClock;

constexpr long long kFloodBytes = 200LL * 1000 * 1000;

std::string Helper() { return VORLANE_HELPER; }

double Seconds(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

// A folder of its own for the files of one benchmark.
std::string ScratchFolder() {
  static const std::string folder = [] {
    std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("vorlane-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(path);
    return path.string() + "/";
  }();
  return folder;
}

// The baseline: the helper floods `path` directly; returns its wall time.
double FloodToFile(const std::string& shape, const std::string& path) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::string helper = Helper(), step = "flood", count = std::to_string(kFloodBytes);
  char* argv[] = {helper.data(), step.data(), count.data(), const_cast<char*>(shape.c_str()),
                  nullptr};
  const Clock::time_point start = Clock::now();
  pid_t pid = 0;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv, environ) != 0) std::abort();
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  const Clock::time_point end = Clock::now();
  posix_spawn_file_actions_destroy(&actions);
  std::remove(path.c_str());
  return Seconds(start, end);
}

std::u16string FloodLine(const std::string& shape) {
  std::string line = "'" + Helper() + "' flood " + std::to_string(kFloodBytes) + " " + shape;
  return std::u16string(line.begin(), line.end());
}

long StatusKiB(const char* key) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + std::string(key).size());
  return 0;
}

// Starts a new peak of resident memory from the current size.
void ResetPeakMemory() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
}

// One flood benchmark: each iteration floods a file (the baseline), then
// floods through RunAndCapture into `consumer`; `drain`, when given, waits
// until the consumer's work is done and counts towards drained_speed; `tidy`
// runs after each iteration's measurements.
void MeasureFlood(benchmark::State& state, const TOutputProc& consumer,
                  const std::function<void()>& drain = {}, const std::function<void()>& tidy = {}) {
  const std::string shape = state.range(0) ? "blocks" : "lines";
  double baseline = 0, captured = 0, drained = 0, peak = 0;
  for (auto _ : state) {
    baseline += FloodToFile(shape, ScratchFolder() + "baseline.out");
    long long bytes = 0;
    const long before = StatusKiB("VmRSS:");
    ResetPeakMemory();
    const Clock::time_point start = Clock::now();
    RunAndCapture(u"", FloodLine(shape), [&](const TOutputPiece& text) {
      bytes += static_cast<long long>(text.bytes.size());
      consumer(text);
    });
    const double seconds = Seconds(start, Clock::now());
    if (drain) drain();
    drained += Seconds(start, Clock::now());
    peak = std::max(peak, (StatusKiB("VmHWM:") - before) / 1024.0);
    if (bytes != kFloodBytes) state.SkipWithError("bytes were lost");
    captured += seconds;
    state.SetIterationTime(seconds);
    if (tidy) tidy();
  }
  state.SetBytesProcessed(state.iterations() * kFloodBytes);
  state.counters["child_speed"] = baseline / captured;
  if (drain) state.counters["drained_speed"] = baseline / drained;
  state.counters["peak_rss_MiB"] = peak;
}

void BM_FloodNullConsumer(benchmark::State& state) {
  MeasureFlood(state, [](const platform::TAnsiView&) {});
}
BENCHMARK(BM_FloodNullConsumer)
    ->ArgName("blocks")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_FloodRealLog(benchmark::State& state) {
  const std::string folder = ScratchFolder() + "log/";
  std::filesystem::create_directories(folder);
  if (!gLogThread) {
    TLogSettings settings;
    settings.directory = std::u16string(folder.begin(), folder.end());
    gLogThread = new TLogThread(std::move(settings));  // lives as long as the process
  }
  MeasureFlood(
      state, [](const platform::TAnsiView& text) { WriteLog(text); },
      [&] {
        if (!gLogThread->Flush(600000)) state.SkipWithError("the log did not drain");
      },
      [&] {
        std::filesystem::remove_all(folder);  // 200 MB a run
        std::filesystem::create_directories(folder);
      });
}
BENCHMARK(BM_FloodRealLog)
    ->ArgName("blocks")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(2)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

double CpuMs() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000.0 +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000.0;
}

void BM_SilentChild10s(benchmark::State& state) {
  const std::string line = "'" + Helper() + "' sleep 10000";
  double cpu = 0;
  for (auto _ : state) {
    const double before = CpuMs();
    RunAndCapture(u"", std::u16string(line.begin(), line.end()), [](const platform::TAnsiView&) {});
    cpu += CpuMs() - before;
  }
  state.counters["cpu_ms"] = cpu / static_cast<double>(state.iterations());
}
BENCHMARK(BM_SilentChild10s)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
