// The log writer's throughput: records per second from WriteLog until they
// are in the day's file, for 80-byte texts (a typical line) and 2400-byte
// texts (a full chunk of a child's output), with and without a sink that
// is handed what was written. Baselines in the same run: the same records written with one
// write() each to a file held open (what no per-record writer can beat), and
// with an open, a write and a close each (the file handling of a writer that
// opens the day's file for every record).
//
//   cmake -S . -B build/bench -G Ninja -DVORLANE_BENCH=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo
//   cmake --build build/bench --target bench_log && build/bench/bench/bench_log
//
// Compare items_per_second of BM_WriteLog/<size>/<delivery> with
// BM_BaselineHeldOpen/<size> and BM_BaselineOpenPerRecord/<size>.
// producer_waits counts how often WriteLog found the bounded queue full.
// BM_IdleWriterWakeups counts the context switches of the process's other
// threads (idle log writers) over one second of idleness.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <thread>

#include "platform/files.h"
#include "platform/text.h"
#include "support/uLog.h"

namespace {

constexpr int kRecordsPerIteration = 1000;

std::string gFolder;  // a temporary folder for everything written here

void RemoveFiles() {
  if (DIR* folder = opendir(gFolder.c_str())) {
    while (dirent* entry = readdir(folder)) {
      std::string name = entry->d_name;
      if (name != "." && name != "..") unlink((gFolder + name).c_str());
    }
    closedir(folder);
  }
}

std::string Text(std::size_t size) {
  std::string text;
  for (std::size_t i = 0; i < size; ++i) text += static_cast<char>('a' + i % 26);
  return text;
}

// A sink that looks at each hand-on as a feed would, briefly.
class TCountingSink final : public ILogSink {
 public:
  void Written(std::string_view records, std::size_t count) override {
    fBytes += records.size() + (records.empty() ? 0 : records[0] != 0 ? count : 0);
  }
  void Notice(std::string_view) override {}
  std::size_t fBytes = 0;
};

// One writer per delivery setting (with a sink or without), kept for the
// whole run (writers are never destroyed).
TLogThread& Writer(bool delivery) {
  static std::map<bool, TLogThread*> writers;
  auto& slot = writers[delivery];
  if (slot == nullptr) {
    TLogSettings settings;
    settings.directory = platform::ToUtf16(gFolder, platform::kCodePageUtf8);
    slot = new TLogThread(settings);
    if (delivery) slot->AddSink(*new TCountingSink);
  }
  return *slot;
}

void BM_WriteLog(benchmark::State& state) {
  const platform::TAnsiText text =
      platform::AnsiText(Text(static_cast<std::size_t>(state.range(0))));
  TLogThread& writer = Writer(state.range(1) != 0);
  gLogThread = &writer;
  RemoveFiles();
  const std::uint64_t waitsBefore = writer.ProducerWaits();
  for (auto _ : state) {
    for (int i = 0; i < kRecordsPerIteration; ++i) WriteLog(text);
    if (!writer.Flush(600000)) state.SkipWithError("flush timed out");
  }
  // How often this thread found the queue full and waited for the writer.
  state.counters["producer_waits"] =
      static_cast<double>(writer.ProducerWaits() - waitsBefore);
  state.SetItemsProcessed(state.iterations() * kRecordsPerIteration);
  state.SetBytesProcessed(state.iterations() * kRecordsPerIteration * state.range(0));
  RemoveFiles();
}
BENCHMARK(BM_WriteLog)
    ->ArgsProduct({{80, 2400}, {0, 1}})
    ->ArgNames({"bytes", "delivery"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

std::string Record(const std::string& text) { return "2016-07-27 12:34:56\t" + text + "\r\n"; }

void BM_BaselineHeldOpen(benchmark::State& state) {
  const std::string record = Record(Text(static_cast<std::size_t>(state.range(0))));
  RemoveFiles();
  int fd = open((gFolder + "held.txt").c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  for (auto _ : state) {
    for (int i = 0; i < kRecordsPerIteration; ++i) {
      if (write(fd, record.data(), record.size()) != static_cast<ssize_t>(record.size())) {
        state.SkipWithError("write failed");
      }
    }
  }
  close(fd);
  state.SetItemsProcessed(state.iterations() * kRecordsPerIteration);
  RemoveFiles();
}
BENCHMARK(BM_BaselineHeldOpen)->Arg(80)->Arg(2400)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BaselineOpenPerRecord(benchmark::State& state) {
  const std::string record = Record(Text(static_cast<std::size_t>(state.range(0))));
  const std::string path = gFolder + "reopened.txt";
  RemoveFiles();
  for (auto _ : state) {
    for (int i = 0; i < kRecordsPerIteration; ++i) {
      int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
      if (write(fd, record.data(), record.size()) != static_cast<ssize_t>(record.size())) {
        state.SkipWithError("write failed");
      }
      close(fd);
    }
  }
  state.SetItemsProcessed(state.iterations() * kRecordsPerIteration);
  RemoveFiles();
}
BENCHMARK(BM_BaselineOpenPerRecord)
    ->Arg(80)
    ->Arg(2400)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The voluntary context switches of all threads but the calling one.
long long OtherThreadsSwitches() {
  long long total = 0;
  const std::string self = std::to_string(gettid());
  if (DIR* tasks = opendir("/proc/self/task")) {
    while (dirent* entry = readdir(tasks)) {
      std::string tid = entry->d_name;
      if (tid == "." || tid == ".." || tid == self) continue;
      std::ifstream status("/proc/self/task/" + tid + "/status");
      for (std::string line; std::getline(status, line);) {
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0) {
          total += std::stoll(line.substr(std::strlen("voluntary_ctxt_switches:")));
        }
      }
    }
    closedir(tasks);
  }
  return total;
}

void BM_IdleWriterWakeups(benchmark::State& state) {
  Writer(false);
  Writer(true);
  for (auto _ : state) {
    long long before = OtherThreadsSwitches();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    state.counters["wakeups_per_s"] = static_cast<double>(OtherThreadsSwitches() - before);
  }
}
BENCHMARK(BM_IdleWriterWakeups)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  char folder[] = "/tmp/vorlane-bench-XXXXXX";
  if (mkdtemp(folder) == nullptr) return 1;
  gFolder = std::string(folder) + "/";
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  RemoveFiles();
  rmdir(folder);
  return 0;
}
