// How a run ends, with real children (the helper program): the value the
// runner returns, the time limit that ends the whole tree, and the close
// that hands a run over at every point of it.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <poll.h>
#include <signal.h>
#include <unistd.h>
#endif

#include "common/test_common.h"
#include "exec/probe.h"
#include "exec/uExec.h"
#include "platform/process.h"

namespace {

using testing_support::ChildrenOfThisProcess;
using testing_support::HelperPath;
using testing_support::TTempDir;
using testing_support::U16;
using testing_support::WaitFor;
using TKind = TRunEnd::TKind;
using TEndKind = platform::TChildEnd::TKind;
using Clock = platform::TAwakeClock;

#ifdef _WIN32
std::string Quoted(const std::string& path) { return "\"" + path + "\""; }
#else
std::string Quoted(const std::string& path) { return "'" + path + "'"; }
#endif

// What the helper's step "alternate COUNT" writes, both streams in order.
std::string Alternated(int count) {
  std::string all;
  for (int n = 0; n < count; ++n)
    all += "out " + std::to_string(n) + "\nerr " + std::to_string(n) + "\n";
  return all;
}

// Whether the process `pid` still runs (a zombie has ended).
bool Alive(long pid) {
#ifdef _WIN32
  HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
  if (process == nullptr) return false;
  const bool running = ::WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
  ::CloseHandle(process);
  return running;
#else
  return testing_support::ProcessRuns(pid);
#endif
}

// The process id the helper's step "sleeper" wrote into `output`; 0 none.
long SleeperPid(const std::string& output) {
  const std::size_t at = output.find("sleeper=");
  return at == std::string::npos ? 0 : std::atol(output.c_str() + at + 8);
}

// One run of the helper with `steps`, its output joined.
struct TRun {
  TRunEnd end;
  std::string output;
};

TRun RunHelper(const std::string& steps, TRunOptions options) {
  TRunClose close;  // never closed: the program's close is not this test's
  if (options.close == nullptr) options.close = &close;
  TRun run;
  run.end = RunAndCapture(U16(Quoted(HelperPath())), U16(steps),
                          [&](const platform::TAnsiView& text) { run.output += text.bytes; },
                          options);
  return run;
}

TEST(RunEnd, TellsHowEachRunEnded) {
  struct TCase {
    const char* steps;
    TKind kind;
    platform::TChildEnd end;
  };
  const TCase cases[] = {
      {"out a", TKind::kEnded, {TEndKind::kExitCode, 0}},
      {"out a exit 3", TKind::kEnded, {TEndKind::kExitCode, 3}},
#ifdef _WIN32
      {"crash", TKind::kEnded, {TEndKind::kExitCode, 0xC0000005u}},
#else
      {"crash", TKind::kEnded, {TEndKind::kSignal, SIGSEGV}},
      {"kill 15", TKind::kEnded, {TEndKind::kSignal, SIGTERM}},
#endif
  };
  for (const TCase& c : cases) {
    const TRun run = RunHelper(c.steps, {});
    EXPECT_EQ(run.end.kind, c.kind) << c.steps;
    EXPECT_EQ(run.end.end, c.end) << c.steps;
    EXPECT_GE(run.end.duration.count(), 0) << c.steps;
  }
}

TEST(RunEnd, ACommandThatCannotStartTellsTheSystemsError) {
  TRunClose close;
  TRunOptions options;
  options.close = &close;
  const TRunEnd end =
      RunAndCapture(u"vorlane-no-such-program-anywhere", u"x", TOutputProc(), options);
  EXPECT_EQ(end.kind, TKind::kNotStarted);
  EXPECT_NE(end.error, 0);
  EXPECT_FALSE(platform::ErrorText(end.error).empty());
}

// A run that hangs, with a grandchild of its own: the limit ends both, what
// the run wrote before is kept, and the run returns as ended by the limit.
TEST(RunEnd, TheTimeLimitEndsTheWholeTree) {
  TRunOptions options;
  options.timeoutMs = 1000;
  const auto started = Clock::now();
  const TRun run = RunHelper("out before sleeper 600000 sleep 600000", options);
  EXPECT_EQ(run.end.kind, TKind::kTimedOut);
  EXPECT_LT(Clock::now() - started, std::chrono::seconds(60)) << "the limit did not end the run";
  EXPECT_GE(run.end.duration.count(), 1000);
#ifdef _WIN32
  EXPECT_EQ(run.end.end, (platform::TChildEnd{TEndKind::kExitCode, 1}));
#else
  EXPECT_EQ(run.end.end, (platform::TChildEnd{TEndKind::kSignal, SIGTERM}));
#endif
  EXPECT_EQ(run.output.substr(0, 6), "before");
  const long sleeper = SleeperPid(run.output);
  ASSERT_GT(sleeper, 0) << run.output;
  EXPECT_TRUE(WaitFor([&] { return !Alive(sleeper); })) << "the grandchild was left running";
}

#ifndef _WIN32
// A tree that ignores SIGTERM is killed once the grace has passed.
TEST(RunEnd, ATreeThatIgnoresTheTermSignalIsKilledAfterTheGrace) {
  TRunOptions options;
  options.timeoutMs = 500;
  const TRun run = RunHelper("ignore 15 sleeper 600000 sleep 600000", options);
  EXPECT_EQ(run.end.kind, TKind::kTimedOut);
  EXPECT_EQ(run.end.end, (platform::TChildEnd{TEndKind::kSignal, SIGKILL}));
  EXPECT_GE(run.end.duration, std::chrono::milliseconds(500) + kEndGrace);
  const long sleeper = SleeperPid(run.output);
  ASSERT_GT(sleeper, 0) << run.output;
  EXPECT_TRUE(WaitFor([&] { return !Alive(sleeper); }));
}
#endif

// The command dies at the limit's SIGTERM, a member of its group ignores it:
// the run ends with the command, as ever, and the member is killed when the
// grace is over, however many runs do so one after the other. (On Windows
// the job ends all of it at once.)
TEST(RunEnd, WhatIgnoresTheTermSignalIsKilledAfterTheGraceThoughTheCommandHasEnded) {
  TRunClose close;  // one close for all runs, as the program's
  TRunOptions options;
  options.timeoutMs = 1000;  // time for the sleeper to start, under Wine too
  options.close = &close;
  std::vector<long> sleepers;
  for (int run = 0; run < 3; ++run) {
    const TRun ended = RunHelper("ignore 15 sleeper 600000 default 15 sleep 600000", options);
    EXPECT_EQ(ended.end.kind, TKind::kTimedOut) << ended.output;
#ifdef _WIN32
    EXPECT_EQ(ended.end.end, (platform::TChildEnd{TEndKind::kExitCode, 1})) << ended.output;
#else
    EXPECT_EQ(ended.end.end, (platform::TChildEnd{TEndKind::kSignal, SIGTERM})) << ended.output;
#endif
    EXPECT_LT(ended.end.duration, std::chrono::milliseconds(1000) + kEndGrace)
        << "the run waited for the grace, not for its command";
    sleepers.push_back(SleeperPid(ended.output));
    ASSERT_GT(sleepers.back(), 0) << ended.output;
  }
  for (long sleeper : sleepers)
    EXPECT_TRUE(WaitFor([&] { return !Alive(sleeper); })) << "left alive: " << sleeper;
  EXPECT_TRUE(WaitFor([&] { return close.Running() == 0; })) << "the reader kept a tree";
}

TEST(RunEnd, ARunWithinItsLimitEndsByItself) {
  TRunOptions options;
  options.timeoutMs = 60000;
  const TRun run = RunHelper("out fine exit 4", options);
  EXPECT_EQ(run.end.kind, TKind::kEnded);
  EXPECT_EQ(run.end.end, (platform::TChildEnd{TEndKind::kExitCode, 4}));
  EXPECT_EQ(run.output, "fine");
}

// ---------------------------------------------------------------------------
// The close

// Reads the copy of a hand-over to the end of its data (every writer gone)
// and lets go of what it holds. On Windows the copy shares the pipe's
// overlapped mode.
std::string ReadCopyToEnd(platform::THandOver& handOver) {
  std::string all;
  char buffer[4096];
#ifdef _WIN32
  const HANDLE pipe = reinterpret_cast<HANDLE>(handOver.output);
  const HANDLE done = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  for (;;) {
    OVERLAPPED overlapped{};
    overlapped.hEvent = done;
    DWORD got = 0;
    if (!::ReadFile(pipe, buffer, sizeof buffer, nullptr, &overlapped) &&
        ::GetLastError() != ERROR_IO_PENDING)
      break;
    if (!::GetOverlappedResult(pipe, &overlapped, &got, TRUE)) break;
    all.append(buffer, got);
  }
  ::CloseHandle(done);
#else
  const int copy = static_cast<int>(handOver.output);
  for (;;) {
    const ssize_t got = ::read(copy, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && errno == EAGAIN) {  // the runner's end does not block
      pollfd fd = {copy, POLLIN, 0};
      ::poll(&fd, 1, 1000);
      continue;
    }
    if (got <= 0) break;
    all.append(buffer, static_cast<std::size_t>(got));
  }
#endif
  platform::Release(handOver);
  return all;
}

// The one hand-over of a close that had one run to hand over.
std::optional<THandedRun> Single(std::vector<THandedRun> handed) {
  EXPECT_LE(handed.size(), 1u);
  if (handed.empty()) return std::nullopt;
  return std::move(handed.front());
}

// A run of the helper on a thread of its own, with a close of its own, and
// a hook that may close from inside the run.
class TClosedRun {
 public:
  explicit TClosedRun(const std::string& steps, std::function<void(TClosedRun&)> onPiece = {})
      : fOnPiece(std::move(onPiece)) {
    TRunOptions options;
    options.close = &fClose;
    fThread = std::thread([this, steps, options] {
      fEnd = RunAndCapture(U16(Quoted(HelperPath())), U16(steps),
                           [this](const platform::TAnsiView& text) {
                             {
                               std::lock_guard<std::mutex> hold(fLock);
                               fTaken += text.bytes;
                             }
                             if (fOnPiece) fOnPiece(*this);
                           },
                           options);
      fReturned = true;
    });
  }
  ~TClosedRun() {
    if (fThread.joinable()) fThread.join();
    if (fCloser.joinable()) fCloser.join();
  }

  // Closes from another thread, as the program's end does, and waits until
  // the close has begun; the hand-over is then in Handed().
  void CloseFromAnotherThread() {
    fCloser = std::thread(
        [this] { fHanded = Single(fClose.Close(Clock::now() + std::chrono::minutes(1))); });
    WaitFor([&] { return fClose.Closing(); });
  }

  // Waits for the run and the closing thread.
  void Join() {
    fThread.join();
    if (fCloser.joinable()) fCloser.join();
  }

  std::string Taken() {
    std::lock_guard<std::mutex> hold(fLock);
    return fTaken;
  }

  TRunClose fClose;
  std::optional<THandedRun> fHanded;
  TRunEnd fEnd;
  std::atomic<bool> fReturned{false};

 private:
  std::function<void(TClosedRun&)> fOnPiece;
  std::thread fThread, fCloser;
  std::mutex fLock;
  std::string fTaken;
};

// While the child floods, the run hands its pipe over: what the run had taken
// off the pipe reaches its consumer, every later byte the copy, none twice,
// none lost, in order. The run returns; the child runs on.
TEST(RunClose, EveryByteGoesToTheRunOrToTheCopy) {
  TTempDir dir;
  const std::string go = dir.Path() + "go", end = dir.Path() + "end";
  TClosedRun run("wait-file " + Quoted(go) + " alternate 20000 wait-file " + Quoted(end) +
                 " alternate 3");
  dir.WriteFile("go", "");
  ASSERT_TRUE(WaitFor([&] { return !run.Taken().empty(); }));
  run.CloseFromAnotherThread();
  run.Join();  // the run let go without waiting for its child
  ASSERT_TRUE(run.fHanded.has_value());
  EXPECT_EQ(run.fEnd.kind, TKind::kHandedOver);
  EXPECT_TRUE(run.fClose.Close(Clock::now()).empty()) << "a run is handed over once";
  const std::string before = run.Taken();
  dir.WriteFile("end", "");
  const std::string after = ReadCopyToEnd(run.fHanded->handOver);
  EXPECT_EQ(before + after, Alternated(20000) + Alternated(3))
      << before.size() << " bytes to the run, " << after.size() << " to the copy";
  EXPECT_FALSE(after.empty());
}

// The close in the middle of handing a piece on: the run hands on nothing
// it has not taken, and everything else goes to the copy.
TEST(RunClose, AtAPieceHandedOnTheRestGoesToTheCopy) {
  TTempDir dir;
  const std::string end = dir.Path() + "end";
  std::atomic<bool> closed{false};
  TClosedRun run("out first wait-file " + Quoted(end) + " out second",
                 [&](TClosedRun& self) {
                   if (!closed.exchange(true)) self.CloseFromAnotherThread();
                 });
  ASSERT_TRUE(WaitFor([&] { return run.fReturned.load(); }));
  run.Join();
  ASSERT_TRUE(run.fHanded.has_value());
  EXPECT_EQ(run.Taken(), "first");
  dir.WriteFile("end", "");
  EXPECT_EQ(ReadCopyToEnd(run.fHanded->handOver), "second");
}

// The close before a run: nothing starts.
TEST(RunClose, OnceTheCloseHasBegunNoRunStarts) {
  TRunClose close;
  EXPECT_TRUE(close.Close(Clock::now()).empty()) << "no run was going";
  TTempDir dir;
  TRunOptions options;
  options.close = &close;
  const TRunEnd end = RunAndCapture(U16(Quoted(HelperPath())),
                                    U16("touch " + Quoted(dir.Path() + "started")),
                                    TOutputProc(), options);
  EXPECT_EQ(end.kind, TKind::kNotRun);
  // No child now means that any child started had ended, its touch done, by
  // the time of the look: the file's absence afterwards proves no start, with
  // no waiting.
  EXPECT_TRUE(ChildrenOfThisProcess().empty());
  EXPECT_FALSE(dir.Exists("started"));
}

// The close while the run is starting its child: the child, once started, is
// handed over like any other, never left without a reader.
TEST(RunClose, DuringTheStartTheChildIsHandedOver) {
  TTempDir dir;
  const std::string go = dir.Path() + "go";
  TRunClose close;
  std::optional<THandedRun> handed;
  std::thread closer;
  TRunOptions options;
  options.close = &close;
  options.started = [&] {
    closer = std::thread(
        [&] { handed = Single(close.Close(Clock::now() + std::chrono::minutes(1))); });
    WaitFor([&] { return close.Closing(); });
  };
  const TRunEnd end = RunAndCapture(
      U16(Quoted(HelperPath())), U16("wait-file " + Quoted(go) + " alternate 100"),
      [](const platform::TAnsiView&) { ADD_FAILURE() << "nothing was taken before the close"; },
      options);
  closer.join();
  EXPECT_EQ(end.kind, TKind::kHandedOver);
  ASSERT_TRUE(handed.has_value());
  dir.WriteFile("go", "");
  EXPECT_EQ(ReadCopyToEnd(handed->handOver), Alternated(100));
}

// The close during the last pass: the run has ended, so it keeps all of its
// output and hands nothing over.
TEST(RunClose, DuringTheLastPassTheRunEndsAsEver) {
  std::atomic<bool> closed{false};
  std::string big(5000, 'x');
  TClosedRun run("fill 5000 x exit 0", [&](TClosedRun& self) {
    if (!closed.exchange(true)) self.CloseFromAnotherThread();
  });
  run.Join();
  // The child may have ended before the first look: then the close came in
  // the last pass, and the run is over; otherwise it was handed over.
  if (run.fEnd.kind == TKind::kEnded) {
    EXPECT_FALSE(run.fHanded.has_value());
    EXPECT_EQ(run.Taken(), big);
  } else {
    ASSERT_EQ(run.fEnd.kind, TKind::kHandedOver);
    ASSERT_TRUE(run.fHanded.has_value());
    EXPECT_EQ(run.Taken() + ReadCopyToEnd(run.fHanded->handOver), big);
  }
}

// ---------------------------------------------------------------------------
// What a run leaves running

// What a consumer that outlives its run has taken, shared with its readers.
struct TShared {
  std::mutex lock;
  std::string taken;
  std::string Taken() {
    std::lock_guard<std::mutex> hold(lock);
    return taken;
  }
};

TOutputProc SharedConsumer(const std::shared_ptr<TShared>& shared) {
  return [shared](const platform::TAnsiView& text) {
    std::lock_guard<std::mutex> hold(shared->lock);
    shared->taken += text.bytes;
  };
}

// A run of the helper whose grandchild writes "late" once `go` exists, with
// its leftovers read on and `close` as its close.
TRunEnd RunWithALateGrandchild(const std::string& go, const std::shared_ptr<TShared>& shared,
                               TRunClose& close) {
  TRunOptions options;
  options.close = &close;
  options.leftovers = true;
  return RunAndCapture(U16(Quoted(HelperPath())),
                       U16("out early grandchild " + Quoted(go) + " late"),
                       SharedConsumer(shared), options);
}

// The run ends with its child; what the child started writes on into the
// pipe after that, and it is recorded, and its writes do not fail.
TEST(RunLeftovers, WhatARunLeftRunningIsRecordedAfterItsEnd) {
  TTempDir dir;
  const std::string go = dir.Path() + "go";
  auto shared = std::make_shared<TShared>();
  TRunClose close;
  EXPECT_EQ(RunWithALateGrandchild(go, shared, close).kind, TKind::kEnded);
  EXPECT_EQ(shared->Taken(), "early");
  dir.WriteFile("go", "");
  EXPECT_TRUE(WaitFor([&] { return shared->Taken() == "earlylate"; })) << shared->Taken();
  EXPECT_TRUE(WaitFor([&] { return !dir.Exists("go"); })) << "the grandchild did not finish";
  // Once every writer has gone the reader is over by itself (the grandchild
  // deletes its file before it ends, and a process's end takes a while under
  // Wine): nothing is left to hand over.
  EXPECT_TRUE(WaitFor([&] { return close.Running() == 0; })) << "the reader did not see the end";
  EXPECT_TRUE(close.Close(Clock::now() + std::chrono::seconds(60)).empty());
}

#ifndef _WIN32
// Line by line, what a run left running is cut at its lines, and a prompt
// without a line end is handed on after its second of quiet while its
// writer still holds the pipe, the reader waking for it alone.
TEST(RunLeftovers, LinesAndAPromptOfWhatARunLeftRunning) {
  TTempDir dir;
  const std::string go = dir.Path() + "go";
  struct TPieces {
    std::mutex lock;
    std::vector<std::string> pieces;
    std::vector<std::string> Taken() {
      std::lock_guard<std::mutex> hold(lock);
      return pieces;
    }
  };
  auto shared = std::make_shared<TPieces>();
  TRunClose close;
  TRunOptions options;
  options.close = &close;
  options.leftovers = true;
  options.lines = true;
  const TRunEnd end = RunAndCapture(
      U16(Quoted(HelperPath())), U16("hex 610a620d0a grandchild-prompt " + Quoted(go) + " name?"),
      [shared](const TOutputPiece& text) {
        EXPECT_NE(text.readAt, nullptr);
        std::lock_guard<std::mutex> hold(shared->lock);
        shared->pieces.emplace_back(text.bytes);
      },
      options);
  EXPECT_EQ(end.kind, TKind::kEnded);
  EXPECT_EQ(shared->Taken(), (std::vector<std::string>{"a", "b"}));
  dir.WriteFile("go", "");  // the prompt, after the run's end
  const std::vector<std::string> expected{"a", "b", "name?"};
  EXPECT_TRUE(WaitFor([&] { return shared->Taken() == expected; }))
      << shared->Taken().size() << " pieces";
  EXPECT_GT(close.Running(), 0) << "the prompt came only with the pipe's end";
  ASSERT_TRUE(WaitFor([&] { return !dir.Exists("go"); }));
  dir.WriteFile("go", "");  // the grandchild's end
  EXPECT_TRUE(WaitFor([&] { return !dir.Exists("go"); })) << "the grandchild did not finish";
  EXPECT_TRUE(WaitFor([&] { return close.Running() == 0; })) << "the reader did not see the end";
  EXPECT_EQ(shared->Taken(), expected);
}
#endif

// More leftovers than a thread for each pipe allowed, and more than one
// wait of Windows holds: every one of them is read on, and none is cut off
// (a pipe closed under it loses its text).
TEST(RunLeftovers, ManyAreAllReadOnAndNoneIsCutOff) {
  constexpr int kRuns = 70;
  TTempDir dir;
  auto shared = std::make_shared<TShared>();
  TRunClose close;
  for (int n = 0; n < kRuns; ++n) {
    TRunOptions options;
    options.close = &close;
    options.leftovers = true;
    RunAndCapture(U16(Quoted(HelperPath())),
                  U16("grandchild " + Quoted(dir.Path() + "go" + std::to_string(n)) + " [late" +
                      std::to_string(n) + "]"),
                  SharedConsumer(shared), options);
  }
  EXPECT_EQ(close.Running(), kRuns) << "every pipe is read on";
  for (int n = 0; n < kRuns; ++n) dir.WriteFile("go" + std::to_string(n), "");
  for (int n = 0; n < kRuns; ++n) {
    const std::string late = "[late" + std::to_string(n) + "]";
    EXPECT_TRUE(WaitFor([&] { return shared->Taken().find(late) != std::string::npos; }))
        << late << " is missing: " << shared->Taken();
  }
  // Each grandchild ends once it has written, and then its pipe ends.
  EXPECT_TRUE(WaitFor([&] { return close.Running() == 0; }, std::chrono::seconds(120)))
      << "the reader did not see the ends: " << close.Running() << " left";
  for (int n = 0; n < kRuns; ++n)
    EXPECT_TRUE(WaitFor([&] { return !dir.Exists("go" + std::to_string(n)); }))
        << "grandchild " << n << " did not finish";
}

// Past the close's bound a run's leftover pipe is closed, and that is said
// once; the pipes within the bound are read on all the same.
TEST(RunLeftovers, PastTheBoundAPipeIsClosedAndThatIsSaidOnce) {
  TTempDir dir;
  auto shared = std::make_shared<TShared>();
  TRunClose close(2);
  int said = 0;
  for (int n = 0; n < 4; ++n) {
    TRunOptions options;
    options.close = &close;
    options.leftovers = true;
    options.leftoverClosed = [&] { ++said; };
    RunAndCapture(U16(Quoted(HelperPath())),
                  U16("grandchild " + Quoted(dir.Path() + "go" + std::to_string(n)) + " [late" +
                      std::to_string(n) + "]"),
                  SharedConsumer(shared), options);
  }
  EXPECT_EQ(said, 1);
  EXPECT_EQ(close.Running(), 2);
  for (int n = 0; n < 4; ++n) dir.WriteFile("go" + std::to_string(n), "");
  // The two pipes read on end with their grandchildren; the others' writes
  // have no reader, and those grandchildren end too.
  EXPECT_TRUE(WaitFor([&] { return close.Running() == 0; }, std::chrono::seconds(60)));
  for (int n = 2; n < 4; ++n)
    EXPECT_TRUE(WaitFor([&] { return !dir.Exists("go" + std::to_string(n)); })) << n;
  EXPECT_EQ(shared->Taken().size(), 2 * std::string("[late0]").size()) << shared->Taken();
  EXPECT_NE(shared->Taken().find("[late0]"), std::string::npos) << shared->Taken();
  EXPECT_NE(shared->Taken().find("[late1]"), std::string::npos) << shared->Taken();
}

#ifndef _WIN32
// One leftover floods while the reader serves others: every byte of each is
// recorded, in whole pieces, and the quiet ones are not held up for good.
TEST(RunLeftovers, OneThatFloodsAndOthersBesideIt) {
  TTempDir dir;
  auto shared = std::make_shared<TShared>();
  auto largest = std::make_shared<std::atomic<std::size_t>>(0);
  TRunClose close;
  const auto run = [&](const std::string& steps) {
    TRunOptions options;
    options.close = &close;
    options.leftovers = true;
    RunAndCapture(
        U16(Quoted(HelperPath())), U16(steps),
        [shared, largest](const platform::TAnsiView& text) {
          if (text.bytes.size() > *largest) *largest = text.bytes.size();
          std::lock_guard<std::mutex> hold(shared->lock);
          shared->taken += text.bytes;
        },
        options);
  };
  constexpr long kFlood = 8 * 1024 * 1024;
  run("grandchild-flood " + Quoted(dir.Path() + "flood") + " " + std::to_string(kFlood));
  for (int n = 0; n < 3; ++n)
    run("grandchild " + Quoted(dir.Path() + "go" + std::to_string(n)) + " [quiet" +
        std::to_string(n) + "]");
  dir.WriteFile("flood", "");
  for (int n = 0; n < 3; ++n) dir.WriteFile("go" + std::to_string(n), "");
  ASSERT_TRUE(WaitFor([&] { return close.Running() == 0; }, std::chrono::seconds(120)))
      << "still read: " << close.Running();
  const std::string taken = shared->Taken();
  for (int n = 0; n < 3; ++n)
    EXPECT_NE(taken.find("[quiet" + std::to_string(n) + "]"), std::string::npos);
  EXPECT_EQ(static_cast<long>(std::count(taken.begin(), taken.end(), '\n')), kFlood / 80);
  EXPECT_EQ(static_cast<long>(taken.size()), kFlood + 3 * 8);
  EXPECT_LE(largest->load(), kChunkSize);
}
#endif

// At the close the pipe of what a run left running is handed over too.
TEST(RunLeftovers, AtTheCloseTheyAreHandedOverLikeARun) {
  TTempDir dir;
  const std::string go = dir.Path() + "go";
  auto shared = std::make_shared<TShared>();
  TRunClose close;
  RunWithALateGrandchild(go, shared, close);
  std::vector<THandedRun> handed = close.Close(Clock::now() + std::chrono::minutes(1));
  ASSERT_EQ(handed.size(), 1u);
  EXPECT_TRUE(handed[0].leftovers);
  dir.WriteFile("go", "");
  EXPECT_EQ(ReadCopyToEnd(handed[0].handOver), "late");
  EXPECT_EQ(shared->Taken(), "early");
}

}  // namespace
