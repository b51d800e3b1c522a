// The command runner. The loop keeps the shape of the records — a look about
// every 100 ms, pieces of at most kChunkSize bytes — but never lets the pipe
// fill up between two looks: bytes are taken as soon as they arrive, so a
// talkative child writes at its own speed, and a full piece is handed on at
// once, so the runner holds less than one piece whatever the child writes.
//
// One owner. The runner's thread starts the child, waits, reads, ends the
// tree at the time limit and, at the close, copies the pipe for a drainer;
// no other thread touches the child. The close reaches it only through the
// wake event in its wait and the flag next to it, and the hand-over goes
// back to the closing thread as a value (TRunClose), never as shared state
// that thread would read while the runner works.
//
// What an ended run leaves behind (a pipe that what it started still writes
// into; within the time limit's grace, a tree still to be ended by force)
// the runner gives to the close's one reader of leftovers (TLeftovers, on a
// thread of its own that runs while it has any). The runner hands it over
// under the close's lock and touches it no more; the reader takes it from
// there under the same lock, and at the close hands everything it holds back
// as values, as a run does.
#include "exec/uExec.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "exec/uCapture.h"
#include "exec/uCaptureParts.h"
#include "exec/uLeftovers.h"
#include "platform/process.h"
#include "platform/text.h"

namespace {

using capture::Clock;

// The code page a run's output is read in: the one asked for, 0 the ANSI one.
unsigned OutputCodePage(unsigned codePage) {
  return codePage != 0 ? codePage : platform::AnsiCodePage();
}

int MillisecondsUntil(Clock::time_point when, Clock::time_point now) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(when - now).count();
  return static_cast<int>(std::clamp<decltype(left)>(left, 0, INT_MAX));
}

}  // namespace

TCaptureEnd CaptureOutput(platform::TChildProcess& child, unsigned codePage,
                          const TOutputProc& consumer, const TSteadyClock& now,
                          const TCaptureLimits& limits, bool lines) {
  capture::TChunker chunks(codePage, consumer, lines);
  if (limits.runStart) chunks.DropLeadingMark();
  capture::TLimit limit(limits.limit);
  const auto closing = [&] { return limits.close != nullptr && limits.close->IsSet(); };
  const auto handOver = [&] {
    // What the run took off the pipe before the copy goes now, also the
    // start of a character whose end is still in the pipe: the drainer has
    // only what is there.
    TCaptureEnd handed{true, child.CopyOutput(), limit.Reached(), {}, limit.State()};
    chunks.AddTheRest(child);
    chunks.Finish();
    handed.atRunStart = chunks.LooksForMark();
    return handed;
  };
  auto nextLook = now() + kLookInterval;
  platform::TChildProcess::TWaitResult seen;
  for (;;) {
    Clock::time_point wakeAt = nextLook;
    if (limit.Next()) wakeAt = std::min(wakeAt, *limit.Next());
    seen = child.Wait(MillisecondsUntil(wakeAt, now()), limits.close);
    if (closing()) return handOver();
    // Within the grace the rest of the tree is the caller's to end (what
    // the limit state it returns says), not a reason to stay.
    if (seen.ended) break;
    if (seen.outputWaiting) {
      // Take all there is, but come back for the look when it is due, and
      // stop at once for the close.
      while (chunks.ReadFrom(child) > 0) {
        if (closing()) return handOver();
        if (now() >= nextLook) break;
      }
    }
    const Clock::time_point at = now();
    if (at >= nextLook) {
      chunks.Look(at);
      nextLook = now() + kLookInterval;
    }
    limit.Check(at, [&](bool force) { child.EndTree(force); });
  }
  // The last pass: what was waiting when the child ended.
  chunks.AddTheRest(child);
  chunks.Finish();
  return {false, {}, limit.Reached(), seen.end, limit.State()};
}

// ---------------------------------------------------------------------------
// The close

TRunClose::TRunClose(std::size_t maxLeftoverPipes)
    : fMaxLeftoverPipes(maxLeftoverPipes),
      fLeftovers(std::make_unique<TLeftovers>()),
      fServed(std::make_unique<TLeftovers>()) {}

TRunClose::~TRunClose() {
  std::vector<THandedRun> handed;
  {
    // As Close, waiting for as long as it takes: the reader hands all it has
    // over, and what it handed is let go here.
    std::unique_lock<std::mutex> hold(fLock);
    fWake.Set();
    handed = fLeftovers->HandOver();
    fRunEnded.wait(hold, [&] { return fRunning == 0; });
    for (THandedRun& run : fHanded) handed.push_back(std::move(run));
  }
  for (THandedRun& run : handed) platform::Release(run.handOver);
}

std::vector<THandedRun> TRunClose::Close(Clock::time_point deadline) {
  std::unique_lock<std::mutex> hold(fLock);
  fWake.Set();
  // What the reader has not taken yet goes over from here.
  for (THandedRun& run : fLeftovers->HandOver()) fHanded.push_back(std::move(run));
  fRunEnded.wait_until(hold, deadline, [&] { return fRunning == 0; });
  return std::exchange(fHanded, {});
}

int TRunClose::Running() {
  std::lock_guard<std::mutex> hold(fLock);
  return fRunning - (fReaderRunning ? 1 : 0) + fLeftoverCount;
}

bool TRunClose::BeginRun() {
  std::lock_guard<std::mutex> hold(fLock);
  if (fWake.IsSet()) return false;
  ++fRunning;
  return true;
}

void TRunClose::EndRun(std::optional<THandedRun> handed) {
  // Told under the lock: once Close has what it waited for, no runner
  // touches the close any more.
  std::lock_guard<std::mutex> hold(fLock);
  --fRunning;
  if (handed) fHanded.push_back(std::move(*handed));
  fRunEnded.notify_all();
}

void TRunClose::Leave(std::unique_ptr<platform::TChildProcess> pipe, unsigned codePage, bool lines,
                      const TOutputProc& consumer, std::unique_ptr<platform::TChildTree> tree,
                      const TLimitState& limit, const std::function<void()>& closed) {
  bool sayClosed = false;
  {
    std::lock_guard<std::mutex> hold(fLock);
    if (pipe && fPipeCount >= fMaxLeftoverPipes) {
      pipe.reset();
      sayClosed = !std::exchange(fSaidClosed, true) && closed;
    }
    TLeftovers& into = *fLeftovers;
    const int before = into.Count();
    const std::size_t pipesBefore = into.Pipes();
    into.Add(std::move(pipe), codePage, lines, consumer, std::move(tree), limit);
    if (fWake.IsSet()) {
      for (THandedRun& run : into.HandOver()) fHanded.push_back(std::move(run));
    } else if (into.Count() > before) {
      ++fLeftoverCount;
      fPipeCount += into.Pipes() - pipesBefore;
      if (fReaderRunning) {
        fNews.Set();
      } else {
        try {
          // Detached: it tells its end under the lock (as a run does) and
          // touches the close no more after that.
          std::thread([this] {
            try {
              ReadLeftovers();
            } catch (...) {
              // No memory for its bookkeeping: what it read is let go.
              std::lock_guard<std::mutex> hold(fLock);
              fServed = std::make_unique<TLeftovers>();
              EndReader();
            }
          }).detach();
          fReaderRunning = true;
          ++fRunning;
        } catch (...) {
          // No thread to be had: what was left is let go, its pipe closed.
          fLeftovers = std::make_unique<TLeftovers>();
          fLeftoverCount = 0;
          fPipeCount = 0;
        }
      }
    }
  }
  if (sayClosed) closed();
}

void TRunClose::ReadLeftovers() {
  for (;;) {
    // Reset before the look: news that comes after it wakes the next turn.
    fNews.Reset();
    {
      std::lock_guard<std::mutex> hold(fLock);
      fServed->Take(*fLeftovers);
      const int count = fServed->Count();
      const std::size_t pipes = fServed->Pipes();
      fLeftoverCount = count;
      fPipeCount = pipes;
      if (fWake.IsSet() || count == 0) {
        for (THandedRun& run : fServed->HandOver()) fHanded.push_back(std::move(run));
        EndReader();
        return;
      }
    }
    try {
      fServed->Turn({&fWake, &fNews});
    } catch (...) {
      // The consumer failed, or no resources: that entry is let go.
    }
  }
}

void TRunClose::EndReader() {
  // Told under the lock, as a run's end is: once Close has what it waited
  // for, the reader touches the close no more.
  fLeftoverCount = 0;
  fPipeCount = 0;
  fReaderRunning = false;
  --fRunning;
  fRunEnded.notify_all();
}

TRunClose& ProgramClose() {
  static auto* close = new TRunClose;  // never destroyed: the end may come at any time
  return *close;
}

TRunEnd RunAndCapture(const std::u16string& cmd, const std::u16string& params,
                      const TOutputProc& consumer, const TRunOptions& options) {
  TRunClose& close = options.close != nullptr ? *options.close : ProgramClose();
  if (!close.BeginRun()) return {};  // the close has begun: nothing starts
  // Every way out of the run tells the close that it is over.
  struct TRunning {
    explicit TRunning(TRunClose& close) : fClose(close) {}
    ~TRunning() { fClose.EndRun(std::move(fHanded)); }
    TRunClose& fClose;
    std::optional<THandedRun> fHanded;
  } running(close);

  const Clock::time_point started = Clock::now();
  const auto since = [&] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
  };
  platform::TStartResult start = platform::TChildProcess::Start(cmd + u" " + params);
  if (!start.child) return {TRunEnd::TKind::kNotStarted, {}, start.error, since()};
  if (options.started) options.started();

  TCaptureLimits limits;
  limits.close = &close.Wake();
  limits.runStart = true;
  if (options.timeoutMs > 0)
    limits.limit.next = started + std::chrono::milliseconds(options.timeoutMs);
  const unsigned codePage = OutputCodePage(options.codePage);
  const TCaptureEnd captured = CaptureOutput(
      *start.child, codePage, consumer, [] { return Clock::now(); }, limits, options.lines);
  const std::chrono::milliseconds duration = since();
  if (captured.handedOver) {
    running.fHanded = THandedRun{captured.handOver, started, captured.limit};
    running.fHanded->atRunStart = captured.atRunStart;
    return {TRunEnd::TKind::kHandedOver, {}, 0, duration};
  }
  // What the child left: its pipe, to read on, and, within the limit's
  // grace, its tree, to end by force at the grace's end.
  std::unique_ptr<platform::TChildProcess> rest =
      options.leftovers ? start.child->TakeLeftovers() : nullptr;
  std::unique_ptr<platform::TChildTree> tree =
      captured.limit.next ? start.child->TakeTree() : nullptr;
  if (rest || tree)
    close.Leave(std::move(rest), codePage, options.lines, consumer, std::move(tree), captured.limit,
                options.leftoverClosed);
  return {captured.timedOut ? TRunEnd::TKind::kTimedOut : TRunEnd::TKind::kEnded, captured.end, 0,
          duration};
}

TRunEnd FinishHandedRun(Clock::time_point started, TLimitState& limit, unsigned codePage,
                        bool lines, const TOutputProc& consumer, bool atRunStart) {
  std::unique_ptr<platform::TChildProcess> run = platform::HandedOutput(true);
  if (!run) return {};
  TCaptureLimits limits;
  limits.limit = limit;
  limits.runStart = atRunStart;
  const TCaptureEnd captured = CaptureOutput(
      *run, OutputCodePage(codePage), consumer, [] { return Clock::now(); }, limits, lines);
  limit = captured.limit;
  // The run's whole duration: the clock is the system's, so the start the
  // runner read holds here too.
  const auto duration =
      std::max(std::chrono::milliseconds(0),
               std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started));
  return {captured.timedOut ? TRunEnd::TKind::kTimedOut : TRunEnd::TKind::kEnded, captured.end, 0,
          duration};
}

void DrainLeftovers(const TLimitState& limit, unsigned codePage, bool lines,
                    const TOutputProc& consumer) {
  TLeftovers leftovers;
  leftovers.Add(platform::HandedOutput(false), OutputCodePage(codePage), lines, consumer,
                limit.next ? platform::HandedTree() : nullptr, limit);
  while (!leftovers.Empty()) leftovers.Turn({});
}
