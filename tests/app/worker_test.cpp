// The task worker with a real runner, real child processes and a real log in
// a temporary program folder. Pauses go through an injected sleep, which also
// tells the test what the worker did and when its thread has ended.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

#include "app/mainFrm.h"
#include "common/test_common.h"
#include "exec/probe.h"
#include "platform/clock.h"
#include "platform/text.h"
#include "support/uLog.h"

namespace {

using testing_support::HelperPath;
using testing_support::TTempDir;
using testing_support::U16;
using testing_support::U8;

constexpr int kFlushMs = 20000;

// The log of this test program: one writer for every test (WriteLog always
// goes to gLogThread), in a temporary program folder, with a clock that
// always reads the same moment so that the day's file is known. Texts are
// UTF-8 (the locale is set before anything else runs); on Windows they are in
// the ANSI code page of the environment, 936 as ctest runs this program (and
// 1252 for its crash test besides).
class TWorkerLog : public testing::Environment {
 public:
  void SetUp() override {
#ifndef _WIN32
    setenv("LC_ALL", "C.UTF-8", 1);
#endif
    platform::InitTextLocale();
    ASSERT_EQ(gLogThread, nullptr) << "the log writer must be this test program's own";
    fDir = new TTempDir;
    TLogSettings settings;
    settings.directory = fDir->Path16();
    settings.clock = [] { return platform::TDateTime{2031, 5, 6 + fNextDays.load(), 7, 8, 9}; };
    gLogThread = new TLogThread(settings);
  }

  void TearDown() override {
    gLogThread->Flush(kFlushMs);
    delete fDir;
    fDir = nullptr;
  }

  static std::string File() { return fDir->ReadFile("2031-05-06.txt"); }
  // The day's table of runs ("" while there is none).
  static std::string Table() {
    return fDir->Exists("2031-05-06.runs.csv") ? fDir->ReadFile("2031-05-06.runs.csv") : "";
  }
  static std::string NextDayFile() { return fDir->ReadFile("2031-05-07.txt"); }
  // 1: the clock reads the next day, 0: the day of every test.
  static inline std::atomic<int> fNextDays{0};

 private:
  static inline TTempDir* fDir = nullptr;
};

const auto* const gWorkerLog = testing::AddGlobalTestEnvironment(new TWorkerLog);

// The texts of the records in `file` from byte `offset` on: each record is
// stamp, TAB, text, CR LF.
std::vector<std::string> Texts(const std::string& file, std::size_t offset) {
  std::vector<std::string> texts;
  std::size_t pos = offset;
  while (pos < file.size()) {
    std::size_t end = file.find("\r\n", pos);
    if (end == std::string::npos) end = file.size();
    std::string record = file.substr(pos, end - pos);
    std::size_t tab = record.find('\t');
    texts.push_back(tab == std::string::npos ? "<no stamp>" + record : record.substr(tab + 1));
    pos = end + 2;
  }
  return texts;
}

// What a test's worker shares with the test. It lives as long as the worker,
// which is never destroyed; the test reads it under the lock.
struct TWorkerProbe {
  std::mutex lock;
  std::condition_variable changed;
  std::vector<long long> pauses;               // each pause asked for, in order
  std::vector<std::vector<std::string>> seen;  // the test's records when each pause began
  bool ended = false;                          // the worker's thread has ended
  std::atomic<bool> stop{false};               // the worker's stop flag
  std::size_t logOffset = 0;                   // where the test's records start
  // Run on the worker thread when pause number n (from 1) begins, after it
  // has been recorded; what it does is the pause.
  std::function<void(TWorkerProbe&, std::size_t n, long long ms)> onPause;
  TConvertThread* worker = nullptr;
#ifdef _WIN32
  HANDLE thread = nullptr;  // the worker's thread, waited for to see its end
#endif
};

#ifdef _WIN32
// mingw-w64's emulated thread-local storage may free a thread's objects
// before their destructors run, so on Windows the end of the worker's thread
// is seen by waiting for the thread itself.
void RememberThread(TWorkerProbe& probe) {
  std::lock_guard<std::mutex> hold(probe.lock);
  if (!probe.thread) probe.thread = ::OpenThread(SYNCHRONIZE, FALSE, ::GetCurrentThreadId());
  probe.changed.notify_all();
}
#else
// Tells the probe when the worker's thread ends: a thread-local object is
// destroyed as its thread exits.
struct TThreadEndSignal {
  std::shared_ptr<TWorkerProbe> probe;
  ~TThreadEndSignal() {
    if (!probe) return;
    std::lock_guard<std::mutex> hold(probe->lock);
    probe->ended = true;
    probe->changed.notify_all();
  }
};
thread_local TThreadEndSignal tThreadEnd;
#endif

// Workers are never destroyed, as in the program; kept reachable here.
std::vector<TConvertThread*>* const gWorkers = new std::vector<TConvertThread*>;

class WorkerTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(gLogThread->Flush(kFlushMs));
    fOffset = TWorkerLog::File().size();
  }

  // Starts a worker for `plan` whose pauses are recorded and then handed to
  // `onPause`; stops it (by its own flag) at pause `stopAt`, 0 = never.
  std::shared_ptr<TWorkerProbe> Start(
      const TPlan& plan, std::size_t stopAt,
      std::function<void(TWorkerProbe&, std::size_t, long long)> onPause = {}, bool ownFlag = true,
      TWorkerHooks hooks = {}) {
    auto probe = std::make_shared<TWorkerProbe>();
    probe->logOffset = fOffset;
    probe->onPause = std::move(onPause);
    hooks.stopping = ownFlag ? &probe->stop : nullptr;
    hooks.sleep = [probe, stopAt](long long ms) {
#ifdef _WIN32
      RememberThread(*probe);
#else
      tThreadEnd.probe = probe;
#endif
      EXPECT_TRUE(gLogThread->Flush(kFlushMs));
      std::size_t n;
      {
        std::lock_guard<std::mutex> hold(probe->lock);
        probe->pauses.push_back(ms);
        probe->seen.push_back(Texts(TWorkerLog::File(), probe->logOffset));
        n = probe->pauses.size();
        probe->changed.notify_all();
      }
      if (n == stopAt) probe->stop.store(true);
      if (probe->onPause) probe->onPause(*probe, n, ms);
    };
    // The probe owns nothing of the worker; the pointer is for Terminate.
    TConvertThread* worker = new TConvertThread(plan, std::move(hooks));
    gWorkers->push_back(worker);
    {
      std::lock_guard<std::mutex> hold(probe->lock);
      probe->worker = worker;
      probe->changed.notify_all();
    }
    return probe;
  }

  // Waits until the worker's thread has ended.
  static bool WaitEnded(TWorkerProbe& probe) {
#ifdef _WIN32
    HANDLE thread;
    {
      std::unique_lock<std::mutex> hold(probe.lock);
      if (!probe.changed.wait_for(hold, std::chrono::seconds(60), [&] { return probe.thread; }))
        return false;
      thread = probe.thread;
    }
    if (::WaitForSingleObject(thread, 60000) != WAIT_OBJECT_0) return false;
    std::lock_guard<std::mutex> hold(probe.lock);
    probe.ended = true;
    return true;
#else
    std::unique_lock<std::mutex> hold(probe.lock);
    return probe.changed.wait_for(hold, std::chrono::seconds(60), [&] { return probe.ended; });
#endif
  }

  // The test's records so far.
  std::vector<std::string> Records() const {
    EXPECT_TRUE(gLogThread->Flush(kFlushMs));
    return Texts(TWorkerLog::File(), fOffset);
  }

  std::size_t fOffset = 0;
};

#ifdef _WIN32
std::string Quoted(const std::string& word) { return "\"" + word + "\""; }
// 执行任务 in the ANSI code page: 936, as ctest runs this program, or 1252,
// which has none of its characters.
std::string TaskWords() {
  return platform::AnsiCodePage() == 1252 ? "????" : "\xD6\xB4\xD0\xD0\xC8\xCE\xCE\xF1";
}
#else
std::string Quoted(const std::string& word) { return "'" + word + "'"; }
std::string TaskWords() { return "\xE6\x89\xA7\xE8\xA1\x8C\xE4\xBB\xBB\xE5\x8A\xA1"; }  // 执行任务
#endif

#ifdef _WIN32
// 任务结束 in the ANSI code page, as TaskWords.
std::string EndWords() {
  return platform::AnsiCodePage() == 1252 ? "????" : "\xC8\xCE\xCE\xF1\xBD\xE1\xCA\xF8";
}
#else
std::string EndWords() { return "\xE4\xBB\xBB\xE5\x8A\xA1\xE7\xBB\x93\xE6\x9D\x9F"; }  // 任务结束
#endif

std::string TaskLine(const std::string& cmd, const std::string& parameters) {
  return TaskWords() + cmd + " " + parameters;
}

// `texts` with the output pieces of each run joined into one text: how the
// runner cuts the output into pieces depends on when it looks.
std::vector<std::string> Runs(const std::vector<std::string>& texts) {
  const std::string prefix = TaskWords();
  std::vector<std::string> runs;
  bool output = false;
  for (const std::string& text : texts) {
    if (text.compare(0, prefix.size(), prefix) == 0) {
      runs.push_back(text);
      output = false;
    } else if (output) {
      runs.back() += text;
    } else {
      runs.push_back(text);
      output = true;
    }
  }
  return runs;
}

TPlan Plan(const std::string& cmd, std::int32_t interval, const std::string& parameters) {
  return TPlan{U16(cmd), interval, U16(parameters)};
}

TEST_F(WorkerTest, TaskLineAtOnceThenTheOutputThenThePause) {
  const std::string cmd = Quoted(HelperPath());
  const std::string parameters = "out first-run";
  auto probe = Start(Plan(cmd, 5, parameters), 1);
  ASSERT_TRUE(WaitEnded(*probe));

  std::lock_guard<std::mutex> hold(probe->lock);
  EXPECT_EQ(probe->pauses, std::vector<long long>{5000});
  const std::vector<std::string> expected{TaskLine(cmd, parameters), "first-run"};
  ASSERT_EQ(probe->seen.size(), 1u);
  EXPECT_EQ(probe->seen[0], expected);  // logged before the first pause began
  EXPECT_EQ(Records(), expected);
}

TEST_F(WorkerTest, NoSettingsFileLogsTheBareTaskLineEverySixtySeconds) {
  TTempDir programDir;
  const TPlan plan = ReadPlan(PlanPath(programDir.Path16()));
  auto probe = Start(plan, 2);
  ASSERT_TRUE(WaitEnded(*probe));

  std::lock_guard<std::mutex> hold(probe->lock);
  EXPECT_EQ(probe->pauses, (std::vector<long long>{60000, 60000}));
  const std::string bare = TaskWords() + " ";
  EXPECT_EQ(Records(), (std::vector<std::string>{bare, bare}));
}

TEST_F(WorkerTest, PercentSignsAreNeverAFormat) {
  const std::string cmd = Quoted(HelperPath());
  const std::string parameters = "out " + Quoted("100% %s %d %% %1$s %n");
  auto probe = Start(Plan(cmd, 1, parameters), 1);
  ASSERT_TRUE(WaitEnded(*probe));
  EXPECT_EQ(Records(),
            (std::vector<std::string>{TaskLine(cmd, parameters), "100% %s %d %% %1$s %n"}));
}

TEST_F(WorkerTest, CommandThatCannotStartLogsOnlyTheTaskLineEachCycle) {
  const std::string cmd = "/nonexistent/vorlane-%s-%d";
  const std::string parameters = "x %%";
  auto probe = Start(Plan(cmd, 2, parameters), 3);
  ASSERT_TRUE(WaitEnded(*probe));

  std::lock_guard<std::mutex> hold(probe->lock);
  EXPECT_EQ(probe->pauses, (std::vector<long long>{2000, 2000, 2000}));
  const std::string line = TaskLine(cmd, parameters);
  EXPECT_EQ(Records(), (std::vector<std::string>{line, line, line}));
}

// A command line longer than the settings reader gives would run, cut, as
// another command than the one written: it is only logged, each cycle. One
// that just fits runs.
TEST_F(WorkerTest, CutCommandLineIsLoggedEachCycleButNeverRun) {
  const struct {
    std::size_t parametersLength;
    bool runs;
  } cases[] = {{2047, true}, {2048, false}, {100000, false}};
  for (const auto& c : cases) {
    SetUp();  // this case's records start here
    TTempDir programDir;
    const std::string cmd = HelperPath();
    const std::string parameters = "out " + std::string(c.parametersLength - 4, 'y');
    programDir.WriteFile("Vorlane.ini",
                         "[Set]\nCommand=" + cmd + "\nInterval=3\nParameters=" + parameters + "\n");
    const TPlan plan = ReadPlan(PlanPath(programDir.Path16()));
    auto probe = Start(plan, 2);
    ASSERT_TRUE(WaitEnded(*probe));

    std::lock_guard<std::mutex> hold(probe->lock);
    EXPECT_EQ(probe->pauses, (std::vector<long long>{3000, 3000}));
    const std::string line = TaskLine(cmd, parameters.substr(0, 2047));
    const std::string output = parameters.substr(4);
    const std::vector<std::string> expected =
        c.runs ? std::vector<std::string>{line, output, line, output}
               : std::vector<std::string>{line, line};
    EXPECT_EQ(Runs(Records()), expected)
        << "Parameters of " << c.parametersLength << " characters";
  }
}

// A program whose path has blanks, written in the settings file the ways the
// README gives; on Linux the outer quotes alone are taken by the reader, and
// the path is cut into words.
TEST_F(WorkerTest, ProgramPathWithBlanksFromTheSettingsFile) {
  TTempDir programDir;
  const std::filesystem::path helper(HelperPath());
  const std::filesystem::path folder = std::filesystem::path(programDir.Path()) / "my tools";
  std::filesystem::create_directory(folder);
  const std::filesystem::path copy = folder / helper.filename();
  std::filesystem::copy_file(helper, copy);
  const std::string program = copy.string();
  std::string escaped;  // each blank after a backslash
  for (char ch : program) escaped += ch == ' ' ? std::string("\\ ") : std::string(1, ch);
  const struct {
    std::string command;  // as written in the file
    std::string read;     // as the reader gives it
    bool starts;
  } cases[] = {
      {"\"\"" + program + "\"\"", "\"" + program + "\"", true},
#ifndef _WIN32
      {escaped, escaped, true},
      {"'\"" + program + "\"'", "\"" + program + "\"", true},
      {"\"" + program + "\"", program, false},
      {"'" + program + "'", program, false},
#endif
  };
  for (const auto& c : cases) {
    SetUp();  // this case's records start here
    programDir.WriteFile("Vorlane.ini",
                         "[Set]\nCommand=" + c.command + "\nInterval=1\nParameters=out ran\n");
    const TPlan plan = ReadPlan(PlanPath(programDir.Path16()));
    EXPECT_EQ(plan.cmd, U16(c.read));
    auto probe = Start(plan, 1);
    ASSERT_TRUE(WaitEnded(*probe));
    const std::string line = TaskLine(c.read, "out ran");
    const std::vector<std::string> expected =
        c.starts ? std::vector<std::string>{line, "ran"} : std::vector<std::string>{line};
    EXPECT_EQ(Runs(Records()), expected)
        << "Command=" << c.command;
  }
}

TEST_F(WorkerTest, ACrashingCommandEndsItsRunAndTheNextRunFollows) {
  const std::string cmd = Quoted(HelperPath());
  const std::string parameters = "out before-the-crash crash";
  auto probe = Start(Plan(cmd, 2, parameters), 2);
  const bool ended = WaitEnded(*probe);
  // A run that waits for its crashed child (in a crash dialog, say) fails
  // the test; the child is ended so that nothing is left waiting.
  if (!ended) testing_support::KillChildrenOfThisProcess();
  ASSERT_TRUE(ended) << "a run waited for its crashed child";

  std::lock_guard<std::mutex> hold(probe->lock);
  EXPECT_EQ(probe->pauses, (std::vector<long long>{2000, 2000}));
  const std::string line = TaskLine(cmd, parameters);
  // What each run wrote before it crashed is recorded.
  EXPECT_EQ(Runs(Records()),
            (std::vector<std::string>{line, "before-the-crash", line, "before-the-crash"}));
}

// With LogExit each run's output is followed by one record of how it ended,
// which starts with the same words for every way of ending.
TEST_F(WorkerTest, LogExitRecordsHowEachRunEnded) {
  const std::string helper = Quoted(HelperPath());
  struct TCase {
    std::string cmd, parameters;
    std::int32_t timeout;
    std::string output, how;  // how: the end record's text up to the duration
  };
  const TCase cases[] = {
      {helper, "out fine", 0, "fine", "exit code 0"},
      {helper, "out failed exit 3", 0, "failed", "exit code 3"},
#ifdef _WIN32
      {helper, "out x crash", 0, "x", "exit code 3221225477 (0xC0000005)"},
      {helper, "out x sleep 600000", 1, "x", "time limit of 1 s reached, ended (exit code 1)"},
      {"vorlane-no-such-program-anywhere.exe", "x", 0, "", "could not start: "},
#else
      {helper, "out x crash", 0, "x", "signal SIGSEGV"},
      {helper, "out x sleep 600000", 1, "x", "time limit of 1 s reached, ended (signal SIGTERM)"},
      {"/nonexistent/vorlane-program", "x", 0, "",
       "could not start: " + std::string(std::strerror(ENOENT))},
#endif
  };
  for (const TCase& c : cases) {
    SetUp();
    TPlan plan = Plan(c.cmd, 1, c.parameters);
    plan.Timeout = c.timeout;
    plan.LogExit = true;
    auto probe = Start(plan, 1);
    ASSERT_TRUE(WaitEnded(*probe)) << c.parameters;
    std::vector<std::string> records = Records();
    ASSERT_FALSE(records.empty());
    const std::string end = records.back();
    records.pop_back();
    records = Runs(records);
    std::vector<std::string> expected{TaskLine(c.cmd, c.parameters)};
    if (!c.output.empty()) expected.push_back(c.output);
    EXPECT_EQ(records, expected) << c.parameters;
    const std::string prefix = EndWords() + " " + c.how;
    EXPECT_EQ(end.substr(0, prefix.size()), prefix) << end;
    // Then ", <seconds>.<tenth> s".
    const std::size_t comma = end.rfind(", ");
    ASSERT_NE(comma, std::string::npos) << end;
    const std::string duration = end.substr(comma + 2);
    EXPECT_TRUE(duration.size() >= 5 && duration.substr(duration.size() - 2) == " s" &&
                duration[duration.size() - 4] == '.')
        << end;
  }
}

// The fields of one line of RFC 4180 (no line break inside a field).
std::vector<std::string> CsvFields(const std::string& line) {
  std::vector<std::string> fields(1);
  bool quoted = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (quoted && c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
      fields.back() += '"';
      ++i;
    } else if (c == '"') {
      quoted = !quoted;
    } else if (c == ',' && !quoted) {
      fields.emplace_back();
    } else {
      fields.back() += c;
    }
  }
  return fields;
}

// With RunTable each run, however it ended, gives one row of the day's table
// of runs: its times (the log's clock), its duration, the end record's words,
// its exit code or signal, its bytes of output, and whether it failed.
TEST_F(WorkerTest, RunTableHasARowForEachWayARunEnds) {
  const std::string helper = Quoted(HelperPath());
  struct TCase {
    std::string cmd, parameters;
    std::int32_t timeout;
    bool cut;
    std::string ended, exit, bytes, failed;  // ended: the words' beginning
  };
  const std::string cut = "not run: Command or Parameters is longer than 2047 characters";
  const TCase cases[] = {
      {helper, "out fine", 0, false, "exit code 0", "0", "4", "no"},
      {helper, "out failed exit 3", 0, false, "exit code 3", "3", "6", "yes"},
#ifdef _WIN32
      {helper, "out x crash", 0, false, "exit code 3221225477 (0xC0000005)", "3221225477", "1",
       "yes"},
      {helper, "out x sleep 600000", 1, false, "time limit of 1 s reached, ended (exit code 1)",
       "1", "1", "yes"},
      {"vorlane-no-such-program-anywhere.exe", "x", 0, false, "could not start: ", "", "0", "yes"},
#else
      {helper, "out x crash", 0, false, "signal SIGSEGV", "SIGSEGV", "1", "yes"},
      {helper, "out x sleep 600000", 1, false, "time limit of 1 s reached, ended (signal SIGTERM)",
       "SIGTERM", "1", "yes"},
      {"/nonexistent/vorlane-program", "x", 0, false,
       "could not start: " + std::string(std::strerror(ENOENT)), "", "0", "yes"},
#endif
      {helper, "out never", 0, true, cut, "", "0", "yes"},
  };
  for (const TCase& c : cases) {
    SetUp();
    const std::string before = TWorkerLog::Table();
    TPlan plan = Plan(c.cmd, 1, c.parameters);
    plan.Timeout = c.timeout;
    plan.Cut = c.cut;
    plan.RunTable = true;
    auto probe = Start(plan, 1);
    ASSERT_TRUE(WaitEnded(*probe)) << c.parameters;
    const std::string table = TWorkerLog::Table();
    const std::string header =
        "start,end,seconds,ended,exit code or signal,bytes of output,failed\r\n";
    ASSERT_EQ(table.substr(0, header.size()), header);
    ASSERT_GT(table.size(), before.size()) << "no row for " << c.parameters;
    const std::string row = table.substr(std::max(before.size(), header.size()));
    ASSERT_EQ(row.substr(row.size() - 2), "\r\n") << row;
    EXPECT_EQ(row.find("\r\n"), row.size() - 2) << "more than one row: " << row;
    const std::vector<std::string> fields = CsvFields(row.substr(0, row.size() - 2));
    ASSERT_EQ(fields.size(), 7u) << row;
    EXPECT_EQ(fields[0], "2031-05-06 07:08:09") << row;
    EXPECT_EQ(fields[1], "2031-05-06 07:08:09") << row;
    EXPECT_TRUE(fields[2].size() >= 3 && fields[2][fields[2].size() - 2] == '.') << row;
    EXPECT_EQ(fields[3].substr(0, c.ended.size()), c.ended) << row;
    EXPECT_EQ(fields[4], c.exit) << row;
    EXPECT_EQ(fields[5], c.bytes) << row;
    EXPECT_EQ(fields[6], c.failed) << row;
  }
}

// A command that writes in another code page than the ANSI one: its bytes
// are converted to the ANSI code page, and a character its first write cut
// in two is recorded whole.
TEST_F(WorkerTest, OutputInItsOwnCodePageIsRecordedInTheAnsiOne) {
  const std::string cmd = Quoted(HelperPath());
  const std::string parameters = "hex d6 sleep 300 hex d0cec4";  // 中文 in code page 936, cut
  TPlan plan = Plan(cmd, 1, parameters);
  plan.OutputCodePage = 936;
  auto probe = Start(plan, 1);
  ASSERT_TRUE(WaitEnded(*probe));
#ifdef _WIN32
  const std::string chinese = platform::AnsiCodePage() == 936 ? "\xD6\xD0\xCE\xC4" : "??";
#else
  const std::string chinese = "\xE4\xB8\xAD\xE6\x96\x87";
#endif
  EXPECT_EQ(Records(), (std::vector<std::string>{TaskLine(cmd, parameters), chinese}));
}

TEST_F(WorkerTest, IntervalZeroStartsTheNextRunWhenTheLastHasEnded) {
  const std::string cmd = Quoted(HelperPath());
  const std::string parameters = "out run sleep 200 out " + Quoted(" ended");
  // The pause is the platform's own sleep, of 0 ms.
  auto probe = Start(Plan(cmd, 0, parameters), 3,
                     [](TWorkerProbe&, std::size_t, long long ms) { platform::Sleep(ms); });
  ASSERT_TRUE(WaitEnded(*probe));

  std::lock_guard<std::mutex> hold(probe->lock);
  EXPECT_EQ(probe->pauses, (std::vector<long long>{0, 0, 0}));
  const std::string line = TaskLine(cmd, parameters);
  // Runs never overlap: each one's output is complete before the next line.
  EXPECT_EQ(Runs(Records()),
            (std::vector<std::string>{line, "run ended", line, "run ended", line, "run ended"}));
}

TEST_F(WorkerTest, PauseBeginsWhenTheRunHasEnded) {
  const std::string cmd = Quoted(HelperPath());
  const std::string parameters = "out begin sleep 1000 out end";
  auto probe = Start(Plan(cmd, 7, parameters), 2);
  ASSERT_TRUE(WaitEnded(*probe));

  std::lock_guard<std::mutex> hold(probe->lock);
  EXPECT_EQ(probe->pauses, (std::vector<long long>{7000, 7000}));
  const std::string line = TaskLine(cmd, parameters);
  ASSERT_EQ(probe->seen.size(), 2u);
  // When each pause began, that run had ended: its last output was logged.
  EXPECT_EQ(Runs(probe->seen[0]), (std::vector<std::string>{line, "beginend"}));
  EXPECT_EQ(Runs(probe->seen[1]), (std::vector<std::string>{line, "beginend", line, "beginend"}));
}

TEST_F(WorkerTest, GStoppingSetDuringAPauseEndsTheWorkerAfterIt) {
  ASSERT_FALSE(gStopping.load());
  const std::string cmd = Quoted(HelperPath());
  const std::string parameters = "out once";
  // The window closes while the worker pauses: no run after that pause.
  auto probe = Start(
      Plan(cmd, 30, parameters), 0,
      [](TWorkerProbe&, std::size_t, long long) { gStopping.store(true); }, false);
  ASSERT_TRUE(WaitEnded(*probe));
  gStopping.store(false);  // the flag of the program; this test program goes on

  std::lock_guard<std::mutex> hold(probe->lock);
  EXPECT_EQ(probe->pauses, std::vector<long long>{30000});
  EXPECT_EQ(Records(), (std::vector<std::string>{TaskLine(cmd, parameters), "once"}));
}

TEST_F(WorkerTest, StopRequestEndsTheWorkerAfterThePause) {
  const std::string cmd = "/nonexistent/vorlane";
  auto probe = Start(Plan(cmd, 1, ""), 0, [](TWorkerProbe& p, std::size_t n, long long) {
    if (n == 2) {
      std::unique_lock<std::mutex> hold(p.lock);
      p.changed.wait(hold, [&] { return p.worker != nullptr; });
      p.worker->Terminate();
    }
  });
  ASSERT_TRUE(WaitEnded(*probe));
  std::lock_guard<std::mutex> hold(probe->lock);
  EXPECT_EQ(probe->pauses.size(), 2u);
  EXPECT_EQ(Records(), (std::vector<std::string>{TaskLine(cmd, ""), TaskLine(cmd, "")}));
}

TEST_F(WorkerTest, PauseOfNegativeAndHugeIntervals) {
  const struct {
    std::int32_t interval;
    long long pause;
  } cases[] = {
      {-1, 0},
      {INT32_MIN, 0},
      {2147484, 2147484000LL},  // about 24.9 days: more than a 32-bit count holds
      {INT32_MAX, 2147483647000LL},
  };
  for (const auto& c : cases) {
    auto probe = Start(Plan("/nonexistent/vorlane", c.interval, ""), 1);
    ASSERT_TRUE(WaitEnded(*probe));
    std::lock_guard<std::mutex> hold(probe->lock);
    EXPECT_EQ(probe->pauses, std::vector<long long>{c.pause}) << "Interval " << c.interval;
  }
}

TEST_F(WorkerTest, AnErrorEndsTheWorkerOnlyAndSilently) {
  const std::string cmd = "/nonexistent/vorlane";
  auto probe = Start(Plan(cmd, 1, ""), 0, [](TWorkerProbe&, std::size_t, long long) {
    throw std::runtime_error("out of resources");
  });
  ASSERT_TRUE(WaitEnded(*probe));
  {
    std::lock_guard<std::mutex> hold(probe->lock);
    EXPECT_EQ(probe->pauses.size(), 1u);
  }
  // The process and the log writer go on; nothing about the error is logged.
  WriteLog(platform::AnsiText("still here"));
  EXPECT_EQ(Records(), (std::vector<std::string>{TaskLine(cmd, ""), "still here"}));
}

// ---------------------------------------------------------------------------
// The settings read again between runs

std::string Notice(const std::string& what) { return "-- vorlane: " + what + " --"; }

std::string Settings(const std::string& cmd, int interval, const std::string& parameters,
                     int timeout = 0) {
  return "[Set]\nCommand=" + cmd + "\nInterval=" + std::to_string(interval) +
         "\nParameters=" + parameters + "\nTimeout=" + std::to_string(timeout) + "\n";
}

// A worker that reads `programDir`'s settings file again before each run.
TWorkerHooks Rereading(const TTempDir& programDir, TPlanInForce* inForce = nullptr) {
  TWorkerHooks hooks;
  hooks.planPath = PlanPath(programDir.Path16());
  hooks.inForce = inForce;
  return hooks;
}

// Written in a pause, the new Command, Interval, Parameters and Timeout are
// those of the next run, and one record says what changed from what.
TEST_F(WorkerTest, ChangedSettingsAreReadBeforeTheNextRun) {
  TTempDir programDir;
  const std::string helper = HelperPath();
  programDir.WriteFile("Vorlane.ini", Settings("/nonexistent/vorlane", 5, "out one"));
  const TPlan plan = ReadPlan(PlanPath(programDir.Path16()));
  auto* inForce = new TPlanInForce(plan);  // outlives the worker, as in the program
  auto probe = Start(
      plan, 2,
      [&](TWorkerProbe&, std::size_t n, long long) {
        if (n == 1) programDir.WriteFile("Vorlane.ini", Settings(helper, 7, "out two", 30));
      },
      true, Rereading(programDir, inForce));
  ASSERT_TRUE(WaitEnded(*probe));

  std::lock_guard<std::mutex> hold(probe->lock);
  EXPECT_EQ(probe->pauses, (std::vector<long long>{5000, 7000}));
  EXPECT_EQ(
      Runs(Records()),
      (std::vector<std::string>{
          TaskLine("/nonexistent/vorlane", "out one"),
          Notice("Vorlane.ini read again: Command \"/nonexistent/vorlane\" -> \"" + helper +
                 "\", Interval 5 -> 7, Parameters \"out one\" -> \"out two\", Timeout 0 -> 30"),
          TaskLine(helper, "out two"), "two"}));
  const TPlan now = inForce->Get();
  EXPECT_EQ(now.Interval, 7);
  EXPECT_EQ(now.Timeout, 30);
  EXPECT_EQ(now.cmd, U16(helper));
}

// A file written again with the same values is read, and nothing is said.
TEST_F(WorkerTest, SettingsWrittenAgainUnchangedSayNothing) {
  TTempDir programDir;
  const std::string cmd = "/nonexistent/vorlane";
  programDir.WriteFile("Vorlane.ini", Settings(cmd, 4, "x"));
  auto probe = Start(
      ReadPlan(PlanPath(programDir.Path16())), 2,
      [&](TWorkerProbe&, std::size_t n, long long) {
        if (n == 1) programDir.WriteFile("Vorlane.ini", Settings(cmd, 4, "x") + "\n; same\n");
      },
      true, Rereading(programDir));
  ASSERT_TRUE(WaitEnded(*probe));
  std::lock_guard<std::mutex> hold(probe->lock);
  EXPECT_EQ(probe->pauses, (std::vector<long long>{4000, 4000}));
  EXPECT_EQ(Records(), (std::vector<std::string>{TaskLine(cmd, "x"), TaskLine(cmd, "x")}));
}

// A file written in place is read once written, not between its truncation
// and its last write: the defaults of an empty file never run.
TEST_F(WorkerTest, SettingsWrittenInPlaceAreReadOnceWritten) {
  TTempDir programDir;
  const std::string cmd = "/nonexistent/vorlane";
  programDir.WriteFile("Vorlane.ini", Settings(cmd, 4, "x"));
  std::thread writer;
  auto probe = Start(
      ReadPlan(PlanPath(programDir.Path16())), 2,
      [&](TWorkerProbe&, std::size_t n, long long) {
        if (n != 1) return;
        programDir.WriteFile("Vorlane.ini", "");  // the editor's truncation
        writer = std::thread([&] {
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
          programDir.WriteFile("Vorlane.ini", Settings(cmd, 6, "x"));
        });
      },
      true, Rereading(programDir));
  const bool ended = WaitEnded(*probe);
  if (writer.joinable()) writer.join();
  ASSERT_TRUE(ended);
  std::lock_guard<std::mutex> hold(probe->lock);
  EXPECT_EQ(probe->pauses, (std::vector<long long>{4000, 6000}));
  EXPECT_EQ(Records(), (std::vector<std::string>{TaskLine(cmd, "x"),
                                                 Notice("Vorlane.ini read again: Interval 4 -> 6"),
                                                 TaskLine(cmd, "x")}));
}

// A settings file that is gone, or that cannot be read (a folder in its
// place), keeps the plan in force, said once until it can be read again.
TEST_F(WorkerTest, SettingsThatCannotBeReadKeepThePlanInForce) {
  const std::string cmd = "/nonexistent/vorlane";
  const struct {
    const char* name;
    void (*spoil)(const TTempDir&);
  } cases[] = {
      {"missing",
       [](const TTempDir& dir) {
         std::filesystem::remove(std::filesystem::path(dir.Path()) / "Vorlane.ini");
       }},
      {"a folder",
       [](const TTempDir& dir) {
         const std::filesystem::path file = std::filesystem::path(dir.Path()) / "Vorlane.ini";
         std::filesystem::remove(file);
         std::filesystem::create_directory(file);
       }},
  };
  for (const auto& c : cases) {
    SetUp();  // this case's records start here
    TTempDir programDir;
    programDir.WriteFile("Vorlane.ini", Settings(cmd, 5, "x"));
    auto probe = Start(
        ReadPlan(PlanPath(programDir.Path16())), 4,
        [&](TWorkerProbe&, std::size_t n, long long) {
          if (n == 1) c.spoil(programDir);
          if (n == 3) {
            std::filesystem::remove_all(std::filesystem::path(programDir.Path()) / "Vorlane.ini");
            programDir.WriteFile("Vorlane.ini", Settings(cmd, 9, "x"));
          }
        },
        true, Rereading(programDir));
    ASSERT_TRUE(WaitEnded(*probe)) << c.name;
    std::lock_guard<std::mutex> hold(probe->lock);
    EXPECT_EQ(probe->pauses, (std::vector<long long>{5000, 5000, 5000, 9000})) << c.name;
    const std::string line = TaskLine(cmd, "x");
    EXPECT_EQ(Records(),
              (std::vector<std::string>{
                  line, Notice("Vorlane.ini cannot be read; the settings in force are kept"), line,
                  line, Notice("Vorlane.ini read again: Interval 5 -> 9"), line}))
        << c.name;
  }
}

// ---------------------------------------------------------------------------
// The machine's sleep

// Two clocks of the test's own: each pause moves both on by its length, and
// `slept` (milliseconds, by the worker's reading of the clocks: 1 its first,
// before the first run; then the end of that run, the end of its pause …)
// moves the one that counts a sleep on further, as a sleep of the machine
// before that reading would.
struct TFakeClocks {
  std::mutex lock;
  long long withSleep = 1000000, awake = 500000;
  std::size_t reads = 0;
  std::vector<std::pair<std::size_t, long long>> slept;
};

TWorkerHooks WithClocks(const std::shared_ptr<TFakeClocks>& clocks) {
  TWorkerHooks hooks;
  hooks.clocks = [clocks] {
    std::lock_guard<std::mutex> hold(clocks->lock);
    ++clocks->reads;
    for (const auto& [at, ms] : clocks->slept) {
      if (at == clocks->reads) clocks->withSleep += ms;
    }
    return platform::TClockReadings{clocks->withSleep, clocks->awake};
  };
  return hooks;
}

void AwakePause(const std::shared_ptr<TFakeClocks>& clocks, long long ms) {
  std::lock_guard<std::mutex> hold(clocks->lock);
  clocks->withSleep += ms;
  clocks->awake += ms;
}

// A sleep in a pause or a run is recorded with its length after it; one
// shorter than a second is the clocks' own jitter. Each pause is one wait
// whatever the sleep, so one run follows it.
TEST_F(WorkerTest, ASleepOfTheMachineIsRecordedAfterThePauseOrRunItFellIn) {
  const std::string cmd = "/nonexistent/vorlane";
  const std::string line = TaskLine(cmd, "");
  const struct {
    std::size_t at;  // the reading after which the sleep is seen
    long long ms;
    std::vector<std::string> records;
  } cases[] = {
      {3,
       3 * 3600000LL + 65000,  // in the first pause
       {line, Notice("the machine slept 3 h 1 min 5 s during the pause"), line}},
      {2,
       45400,  // in the first run
       {line, Notice("the machine slept 45 s during the run"), line}},
      {4,
       125000,  // in the second run: a sleep of its own
       {line, line, Notice("the machine slept 2 min 5 s during the run")}},
      {3, 999, {line, line}},  // jitter
  };
  for (const auto& c : cases) {
    SetUp();
    auto clocks = std::make_shared<TFakeClocks>();
    clocks->slept.push_back({c.at, c.ms});
    auto probe = Start(
        Plan(cmd, 60, ""), 2,
        [clocks](TWorkerProbe&, std::size_t, long long ms) { AwakePause(clocks, ms); }, true,
        WithClocks(clocks));
    ASSERT_TRUE(WaitEnded(*probe)) << c.ms;
    std::lock_guard<std::mutex> hold(probe->lock);
    EXPECT_EQ(probe->pauses, (std::vector<long long>{60000, 60000})) << c.ms;
    EXPECT_EQ(Records(), c.records) << c.ms;
  }
}

// A machine that sleeps through midnight: the record of the sleep and the
// run that was due go into the day's file of the resume.
TEST_F(WorkerTest, ASleepAcrossMidnightIsRecordedInTheNewDay) {
  const std::string cmd = "/nonexistent/vorlane";
  auto clocks = std::make_shared<TFakeClocks>();
  clocks->slept.push_back({3, 8 * 3600000LL});
  const std::size_t nextDayOffset = TWorkerLog::NextDayFile().size();
  auto probe = Start(
      Plan(cmd, 86400, ""), 2,
      [clocks](TWorkerProbe&, std::size_t n, long long ms) {
        if (n == 1) {
          AwakePause(clocks, 3600000);  // an hour awake, then the night
          TWorkerLog::fNextDays.store(1);
        }
        if (n == 2) AwakePause(clocks, ms);
      },
      true, WithClocks(clocks));
  const bool ended = WaitEnded(*probe);
  ASSERT_TRUE(gLogThread->Flush(kFlushMs));
  TWorkerLog::fNextDays.store(0);
  ASSERT_TRUE(ended);
  std::lock_guard<std::mutex> hold(probe->lock);
  EXPECT_EQ(probe->pauses, (std::vector<long long>{86400000, 86400000}));
  EXPECT_EQ(Records(), (std::vector<std::string>{TaskLine(cmd, "")}));
  EXPECT_EQ(Texts(TWorkerLog::NextDayFile(), nextDayOffset),
            (std::vector<std::string>{Notice("the machine slept 8 h 0 min 0 s during the pause"),
                                      TaskLine(cmd, "")}));
}

}  // namespace
