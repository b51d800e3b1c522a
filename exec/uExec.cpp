// The command runner. The loop keeps the shape of the records — a look about
// every 100 ms, pieces of at most kChunkSize bytes — but never lets the pipe
// fill up between two looks: bytes are taken as soon as they arrive, so a
// talkative child writes at its own speed, and a full piece is handed on at
// once, so the runner holds less than one piece whatever the child writes.
#include "exec/uExec.h"

#include <algorithm>
#include <climits>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "exec/uCapture.h"
#include "platform/process.h"
#include "platform/text.h"

namespace {

// Large enough that a flood costs few reads; what is read is cut into pieces
// and handed on before the next read.
constexpr std::size_t kReadSize = 64 * 1024;

// Cuts the byte stream into pieces for the consumer.
class TChunker {
 public:
  TChunker(unsigned codePage, const TOutputProc& consumer)
      : fCodePage(codePage), fConsumer(consumer) {}

  // Adds bytes and hands on every full piece.
  void Add(std::string_view bytes) {
    fPending.append(bytes);
    std::size_t start = 0;
    while (fPending.size() - start >= kChunkSize) start += Emit(start, kChunkSize, true);
    fPending.erase(0, start);
  }

  // Hands on what is pending, except a character still missing its end.
  void Look() { fPending.erase(0, Emit(0, fPending.size(), true)); }

  // Hands on everything, also the start of a character that never ended.
  void Finish() {
    std::size_t start = 0;
    while (start < fPending.size())
      start += Emit(start, std::min(kChunkSize, fPending.size() - start), false);
    fPending.clear();
  }

 private:
  // Hands on up to `size` bytes from `start` and returns how many it took.
  std::size_t Emit(std::size_t start, std::size_t size, bool keepCharsWhole) {
    std::string_view piece(fPending.data() + start, size);
    if (keepCharsWhole) {
      const std::size_t whole = platform::CompleteCharsLength(piece, fCodePage);
      // A full piece always gives something, so a wrong answer cannot stall.
      if (whole > 0 || size < kChunkSize) piece = piece.substr(0, whole);
    }
    if (!piece.empty() && fConsumer) fConsumer(platform::TAnsiText{std::string(piece), fCodePage});
    return piece.size();
  }

  const unsigned fCodePage;
  const TOutputProc& fConsumer;
  std::string fPending;  // taken off the pipe, not yet handed on; under kChunkSize after Add
};

// The run in progress, for TakeOverRunningOutput. The capture loop holds
// the lock while it reads and hands on, never while it waits.
struct TRunningCapture {
  std::mutex lock;
  platform::TChildProcess* child = nullptr;
  TChunker* chunks = nullptr;
  bool takenOver = false;
};

TRunningCapture& Running() {
  static auto* running = new TRunningCapture;  // never destroyed: the end may come at any time
  return *running;
}

// Registers a run for its lifetime.
class TRunRegistration {
 public:
  TRunRegistration(platform::TChildProcess& child, TChunker& chunks) {
    std::lock_guard<std::mutex> hold(Running().lock);
    Running().child = &child;
    Running().chunks = &chunks;
    Running().takenOver = false;
  }
  ~TRunRegistration() {
    std::lock_guard<std::mutex> hold(Running().lock);
    Running().child = nullptr;
    Running().chunks = nullptr;
  }
};

// Takes what Read still gives and adds it to the pieces: a run's last pass,
// or what the run had taken when its pipe is handed over.
void AddTheRest(platform::TChildProcess& child, TChunker& chunks, std::vector<char>& buffer) {
  while (std::size_t got = child.Read(buffer.data(), buffer.size()))
    chunks.Add({buffer.data(), got});
}

int MillisecondsUntil(std::chrono::steady_clock::time_point when,
                      std::chrono::steady_clock::time_point now) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(when - now).count();
  return static_cast<int>(std::clamp<decltype(left)>(left, 0, INT_MAX));
}

}  // namespace

void CaptureOutput(platform::TChildProcess& child, unsigned codePage, const TOutputProc& consumer,
                   const TSteadyClock& now) {
  TChunker chunks(codePage, consumer);
  TRunRegistration registration(child, chunks);
  std::vector<char> buffer(kReadSize);
  auto nextLook = now() + kLookInterval;
  for (;;) {
    const platform::TChildProcess::TWaitResult seen =
        child.Wait(MillisecondsUntil(nextLook, now()));
    std::unique_lock<std::mutex> hold(Running().lock);
    if (Running().takenOver) return;  // a drainer takes the output from here on
    if (seen.ended) break;
    if (seen.outputWaiting) {
      // Take all there is, but come back for the look when it is due.
      while (std::size_t got = child.Read(buffer.data(), buffer.size())) {
        chunks.Add({buffer.data(), got});
        if (now() >= nextLook) break;
      }
    }
    if (now() >= nextLook) {
      chunks.Look();
      nextLook = now() + kLookInterval;
    }
  }
  // The last pass: what was waiting when the child ended.
  std::unique_lock<std::mutex> hold(Running().lock);
  if (Running().takenOver) return;
  AddTheRest(child, chunks, buffer);
  chunks.Finish();
}

int TakeOverRunningOutput() {
  std::lock_guard<std::mutex> hold(Running().lock);
  if (Running().child == nullptr || Running().takenOver) return -1;
  Running().takenOver = true;
  platform::TChildProcess& child = *Running().child;
  const int output = child.CopyOutput();
  // What the run took off the pipe before the copy goes now, also the start
  // of a character whose end is still in the pipe: the drainer has only
  // what is there.
  std::vector<char> buffer(kReadSize);
  AddTheRest(child, *Running().chunks, buffer);
  Running().chunks->Finish();
  return output;
}

void RunAndCapture(const std::u16string& cmd, const std::u16string& params,
                   const TOutputProc& consumer) {
  const platform::TStartResult started = platform::TChildProcess::Start(cmd + u" " + params);
  if (!started.child) return;  // a command that cannot start is skipped, silently
  CaptureOutput(*started.child, platform::AnsiCodePage(), consumer,
                [] { return std::chrono::steady_clock::now(); });
}
