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
#include "platform/process.h"
#include "platform/text.h"

namespace {

using Clock = std::chrono::steady_clock;

// Large enough that a flood costs few reads; what is read is cut into pieces
// and handed on before the next read.
constexpr std::size_t kReadSize = 64 * 1024;

// Cuts the byte stream into pieces for the consumer. The child's bytes are
// read straight into the chunker's buffer, and each piece is handed on from
// there in place, as a view that is valid for the consumer's call: on the
// way from the pipe to the log nothing is copied here.
class TChunker {
 public:
  TChunker(unsigned codePage, const TOutputProc& consumer)
      : fCodePage(codePage), fConsumer(consumer), fBuffer(kChunkSize + kReadSize) {}

  // Reads once what the child has waiting and hands on every full piece;
  // returns the bytes read (0: nothing waits, or the pipe has ended).
  std::size_t ReadFrom(platform::TChildProcess& child) {
    const std::size_t got = child.Read(fBuffer.data() + fPending, kReadSize);
    fPending += got;
    std::size_t start = 0;
    while (fPending - start >= kChunkSize) start += Emit(start, kChunkSize, true);
    Drop(start);
    return got;
  }

  // Hands on what is pending, except a character still missing its end.
  void Look() { Drop(Emit(0, fPending, true)); }

  // Hands on everything, also the start of a character that never ended.
  void Finish() {
    std::size_t start = 0;
    while (start < fPending) start += Emit(start, std::min(kChunkSize, fPending - start), false);
    fPending = 0;
  }

 private:
  // Hands on up to `size` bytes from `start` and returns how many it took.
  std::size_t Emit(std::size_t start, std::size_t size, bool keepCharsWhole) {
    std::string_view piece(fBuffer.data() + start, size);
    if (keepCharsWhole) {
      const std::size_t whole = platform::CompleteCharsLength(piece, fCodePage);
      // A full piece always gives something, so a wrong answer cannot stall.
      if (whole > 0 || size < kChunkSize) piece = piece.substr(0, whole);
    }
    if (!piece.empty() && fConsumer) fConsumer(platform::TAnsiView{piece, fCodePage});
    return piece.size();
  }

  // Lets go of the first `count` pending bytes: the rest, less than a
  // piece, moves to the front.
  void Drop(std::size_t count) {
    if (count == 0) return;
    std::memmove(fBuffer.data(), fBuffer.data() + count, fPending - count);
    fPending -= count;
  }

  const unsigned fCodePage;
  const TOutputProc& fConsumer;
  std::vector<char> fBuffer;  // pending bytes, then room for one read
  std::size_t fPending = 0;   // taken off the pipe, not yet handed on; under kChunkSize between reads
};

// Takes what Read still gives and adds it to the pieces: a run's last pass,
// or what the run had taken when its pipe is handed over.
void AddTheRest(platform::TChildProcess& child, TChunker& chunks) {
  while (chunks.ReadFrom(child) > 0) {
  }
}

// The code page a run's output is read in: the one asked for, 0 the ANSI one.
unsigned OutputCodePage(unsigned codePage) {
  return codePage != 0 ? codePage : platform::AnsiCodePage();
}

int MillisecondsUntil(Clock::time_point when, Clock::time_point now) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(when - now).count();
  return static_cast<int>(std::clamp<decltype(left)>(left, 0, INT_MAX));
}

// The time limit of a capture: the tree is ended gently at the deadline and
// by force kEndGrace later.
class TLimit {
 public:
  explicit TLimit(const std::optional<Clock::time_point>& deadline) : fNext(deadline) {}

  // The next time the limit acts, if it still does.
  const std::optional<Clock::time_point>& Next() const { return fNext; }
  bool Reached() const { return fReached; }

  // Acts when its time has come.
  void Check(platform::TChildProcess& child, Clock::time_point now) {
    if (!fNext || now < *fNext) return;
    child.EndTree(fReached);  // the second time by force
    fNext = fReached ? std::nullopt : std::optional<Clock::time_point>(now + kEndGrace);
    fReached = true;
  }

 private:
  std::optional<Clock::time_point> fNext;
  bool fReached = false;
};

}  // namespace

TCaptureEnd CaptureOutput(platform::TChildProcess& child, unsigned codePage,
                          const TOutputProc& consumer, const TSteadyClock& now,
                          const TCaptureLimits& limits) {
  TChunker chunks(codePage, consumer);
  TLimit limit(limits.deadline);
  const auto closing = [&] { return limits.close != nullptr && limits.close->IsSet(); };
  const auto handOver = [&] {
    // What the run took off the pipe before the copy goes now, also the
    // start of a character whose end is still in the pipe: the drainer has
    // only what is there.
    TCaptureEnd handed{true, child.CopyOutput(), limit.Reached(), {}};
    AddTheRest(child, chunks);
    chunks.Finish();
    return handed;
  };
  auto nextLook = now() + kLookInterval;
  platform::TChildProcess::TWaitResult seen;
  for (;;) {
    Clock::time_point wakeAt = nextLook;
    if (limit.Next()) wakeAt = std::min(wakeAt, *limit.Next());
    seen = child.Wait(MillisecondsUntil(wakeAt, now()), limits.close);
    if (closing()) return handOver();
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
      chunks.Look();
      nextLook = now() + kLookInterval;
    }
    limit.Check(child, at);
  }
  // The last pass: what was waiting when the child ended.
  AddTheRest(child, chunks);
  chunks.Finish();
  return {false, {}, limit.Reached(), seen.end};
}

// ---------------------------------------------------------------------------
// The close

std::vector<THandedRun> TRunClose::Close(Clock::time_point deadline) {
  std::unique_lock<std::mutex> hold(fLock);
  fWake.Set();
  fRunEnded.wait_until(hold, deadline, [&] { return fRunning == 0; });
  return std::exchange(fHanded, {});
}

int TRunClose::Running() {
  std::lock_guard<std::mutex> hold(fLock);
  return fRunning;
}

bool TRunClose::BeginRun() {
  std::lock_guard<std::mutex> hold(fLock);
  if (fWake.IsSet()) return false;
  ++fRunning;
  return true;
}

void TRunClose::EndRun(std::optional<THandedRun> handed) {
  // Told under the lock: once Close has what it waited for, this reader of
  // leftovers, on a thread of its own, touches the close no more.
  std::lock_guard<std::mutex> hold(fLock);
  --fRunning;
  if (handed) fHanded.push_back(std::move(*handed));
  fRunEnded.notify_all();
}

TRunClose& ProgramClose() {
  static auto* close = new TRunClose;  // never destroyed: the end may come at any time
  return *close;
}

namespace {

// The readers of leftovers now running.
std::atomic<int> gLeftoverReaders{0};

// Reads on what an ended run left running (`rest`), on a thread of its own,
// registered with `close` as a run is; at the close it hands the pipe over.
// Returns the hand-over at once when the close has already begun, and gives
// nothing, closing the pipe, where no reader can be had.
std::optional<THandedRun> ReadLeftovers(std::unique_ptr<platform::TChildProcess> rest,
                                        unsigned codePage, const TOutputProc& consumer,
                                        TRunClose& close) {
  if (!close.BeginRun()) return THandedRun{rest->CopyOutput(), -1, {}, true};
  if (gLeftoverReaders.fetch_add(1) >= kMaxLeftovers) {
    gLeftoverReaders.fetch_sub(1);
    close.EndRun(std::nullopt);
    return std::nullopt;
  }
  try {
    std::thread([rest = std::shared_ptr<platform::TChildProcess>(std::move(rest)), codePage,
                 consumer, &close] {
      std::optional<THandedRun> handed;
      try {
        TCaptureLimits limits;
        limits.close = &close.Wake();
        const TCaptureEnd captured =
            CaptureOutput(*rest, codePage, consumer, [] { return Clock::now(); }, limits);
        if (captured.handedOver) handed = THandedRun{captured.handOver, -1, {}, true};
      } catch (...) {
        // Out of resources, or the consumer failed: the pipe is let go.
      }
      gLeftoverReaders.fetch_sub(1);
      close.EndRun(std::move(handed));
    }).detach();
  } catch (...) {
    gLeftoverReaders.fetch_sub(1);
    close.EndRun(std::nullopt);
  }
  return std::nullopt;
}

}  // namespace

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
  if (options.timeoutMs > 0) limits.deadline = started + std::chrono::milliseconds(options.timeoutMs);
  const unsigned codePage = OutputCodePage(options.codePage);
  const TCaptureEnd captured = CaptureOutput(*start.child, codePage, consumer,
                                             [] { return Clock::now(); }, limits);
  const std::chrono::milliseconds duration = since();
  if (captured.handedOver) {
    std::int64_t left = -1;
    if (limits.deadline) {
      left = std::max<std::int64_t>(
          0, std::chrono::ceil<std::chrono::milliseconds>(*limits.deadline - Clock::now()).count());
    }
    running.fHanded = THandedRun{captured.handOver, left, duration};
    return {TRunEnd::TKind::kHandedOver, {}, 0, duration};
  }
  if (options.leftovers) {
    if (std::unique_ptr<platform::TChildProcess> rest = start.child->TakeLeftovers())
      running.fHanded = ReadLeftovers(std::move(rest), codePage, consumer, close);
  }
  return {captured.timedOut ? TRunEnd::TKind::kTimedOut : TRunEnd::TKind::kEnded, captured.end, 0,
          duration};
}

TRunEnd FinishHandedRun(std::int64_t timeLeftMs, std::chrono::milliseconds elapsed,
                        unsigned codePage, const TOutputProc& consumer) {
  std::unique_ptr<platform::TChildProcess> run = platform::HandedOutput(true);
  if (!run) return {};
  const Clock::time_point started = Clock::now();
  TCaptureLimits limits;
  if (timeLeftMs >= 0) limits.deadline = started + std::chrono::milliseconds(timeLeftMs);
  const TCaptureEnd captured =
      CaptureOutput(*run, OutputCodePage(codePage), consumer,
                    [] { return Clock::now(); }, limits);
  const auto duration =
      elapsed + std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
  return {captured.timedOut ? TRunEnd::TKind::kTimedOut : TRunEnd::TKind::kEnded, captured.end, 0,
          duration};
}

void DrainLeftovers(unsigned codePage, const TOutputProc& consumer) {
  std::unique_ptr<platform::TChildProcess> rest = platform::HandedOutput(false);
  if (!rest) return;
  CaptureOutput(*rest, OutputCodePage(codePage), consumer,
                [] { return Clock::now(); });
}
