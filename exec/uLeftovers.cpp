// The reader of leftovers. Each turn waits on every pipe at once; a pipe with
// output gives at most kReadsPerTurn reads before the next pipe's turn, so
// one that floods holds the others up by no more than that. Pieces follow
// the runner's rules (exec/uCaptureParts.h): full pieces at once, the rest
// at a look every kLookInterval, which the reader wakes for only while some
// pipe has bytes waiting for it; by lines, each line at its end, and an
// unended one when it has been quiet for kLineIdle, which alone wakes it.
// A tree's limit acts at its time, between two reads: a pipe never holds a
// tree's end by force up.
#include "exec/uLeftovers.h"

#include <algorithm>
#include <climits>
#include <utility>

#include "exec/uCapture.h"
#include "exec/uCaptureParts.h"

namespace {

using capture::Clock;

// The reads a pipe with output gets in one turn: a flood moves on at about
// a mebibyte per turn, and the other pipes get their turn in between.
constexpr int kReadsPerTurn = 16;

}  // namespace

struct TLeftovers::TEntry {
  TEntry(std::unique_ptr<platform::TChildProcess> pipe, unsigned codePage, bool lines,
         const TOutputProc& consumer, std::unique_ptr<platform::TChildTree> tree,
         const TLimitState& limit)
      : pipe(std::move(pipe)),
        consumer(consumer),
        chunks(codePage, this->consumer, lines),
        tree(std::move(tree)),
        limit(limit) {}

  // Nothing left to read, and nothing left to end.
  bool Over() const { return !pipe && (!tree || !limit.Next()); }

  std::unique_ptr<platform::TChildProcess> pipe;  // none once its writers have gone
  const TOutputProc consumer;
  capture::TChunker chunks;  // reads into pieces for `consumer`
  std::unique_ptr<platform::TChildTree> tree;
  capture::TLimit limit;
};

TLeftovers::TLeftovers() = default;
TLeftovers::~TLeftovers() = default;

void TLeftovers::Add(std::unique_ptr<platform::TChildProcess> pipe, unsigned codePage, bool lines,
                     const TOutputProc& consumer, std::unique_ptr<platform::TChildTree> tree,
                     const TLimitState& limit) {
  if (!limit.next) tree.reset();  // nothing is left for it to do
  if (!pipe && !tree) return;
  fEntries.push_back(
      std::make_unique<TEntry>(std::move(pipe), codePage, lines, consumer, std::move(tree), limit));
}

void TLeftovers::Take(TLeftovers& other) {
  for (auto& entry : other.fEntries) fEntries.push_back(std::move(entry));
  other.fEntries.clear();
}

std::size_t TLeftovers::Pipes() const {
  return static_cast<std::size_t>(std::count_if(
      fEntries.begin(), fEntries.end(), [](const auto& entry) { return entry->pipe != nullptr; }));
}

void TLeftovers::Turn(const std::vector<const platform::TWakeEvent*>& wakes) {
  std::vector<platform::TChildProcess*> pipes;
  std::vector<TEntry*> owners;
  std::optional<Clock::time_point> wakeAt;
  const auto until = [&](Clock::time_point when) {
    wakeAt = wakeAt ? std::min(*wakeAt, when) : when;
  };
  for (const auto& entry : fEntries) {
    if (entry->pipe) {
      pipes.push_back(entry->pipe.get());
      owners.push_back(entry.get());
      // Lines wait for their end, or their quiet time, not for a look.
      if (entry->chunks.Lines()) {
        if (const auto due = entry->chunks.LineDue()) until(*due);
      } else if (entry->chunks.Pending()) {
        until(fNextLook);
      }
    }
    if (entry->tree && entry->limit.Next()) until(*entry->limit.Next());
  }
  int timeoutMs = -1;
  if (wakeAt) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*wakeAt - Clock::now()).count();
    timeoutMs = static_cast<int>(std::clamp<decltype(left)>(left, 0, INT_MAX));
  }
  std::vector<bool> ready;
  // Without pipes, only trees to end: a wait on the wakes alone.
  platform::WaitForAny(pipes, timeoutMs < 0 ? INT_MAX : timeoutMs, wakes, ready);
  for (std::size_t i = 0; i < owners.size(); ++i) {
    if (!ready[i]) continue;
    TEntry& entry = *owners[i];
    try {
      int reads = 0;
      while (reads < kReadsPerTurn && entry.chunks.ReadFrom(*entry.pipe) > 0) ++reads;
      // A pipe that still gives gets its next share in the next turn.
      if (reads < kReadsPerTurn && entry.pipe->Wait(0).ended) {
        entry.chunks.AddTheRest(*entry.pipe);
        entry.chunks.Finish();
        entry.pipe.reset();
      }
    } catch (...) {
      entry.pipe.reset();  // the consumer failed: the pipe is let go
      entry.tree.reset();
      std::erase_if(fEntries, [&](const auto& held) { return held.get() == &entry; });
      throw;
    }
  }
  const Clock::time_point now = Clock::now();
  const bool lookDue = now >= fNextLook;
  if (lookDue) fNextLook = now + kLookInterval;
  // A line-by-line entry looks every turn: its look only notes the quiet
  // time, or writes a line that has been quiet for long enough.
  for (const auto& entry : fEntries)
    if (entry->pipe && (lookDue || entry->chunks.Lines())) entry->chunks.Look(now);
  for (const auto& entry : fEntries) {
    if (entry->tree) entry->limit.Check(now, [&](bool force) { entry->tree->End(force); });
  }
  std::erase_if(fEntries, [](const auto& entry) { return entry->Over(); });
}

std::vector<THandedRun> TLeftovers::HandOver() {
  std::vector<THandedRun> handed;
  for (const auto& entry : fEntries) {
    THandedRun run;
    run.leftovers = true;
    run.limit = entry->limit.State();
    if (entry->pipe) {
      run.handOver = entry->pipe->CopyOutput();
      // What the reader had taken goes now, also the start of a character
      // whose end is still in the pipe: the drainer has only what is there.
      try {
        entry->chunks.AddTheRest(*entry->pipe);
        entry->chunks.Finish();
      } catch (...) {
        // The consumer failed: the copy still goes to the drainer.
      }
    }
    if (entry->tree && entry->limit.Next()) {
      const platform::THandOver tree = entry->tree->Copy();
      run.handOver.process = tree.process;
      run.handOver.tree = tree.tree;
    }
    if (run.handOver.output != -1 || run.handOver.process != -1) handed.push_back(run);
  }
  fEntries.clear();
  return handed;
}
