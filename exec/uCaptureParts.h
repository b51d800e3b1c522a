// The parts every reader of a child's pipe shares, the runner's capture loop
// and the one reader of leftovers alike: the cutting of the byte stream into
// pieces, and the time limit that ends a tree gently and then by force.
// Used on one thread at a time, the one that reads the pipe.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include "exec/uExec.h"
#include "platform/clock.h"
#include "platform/process.h"
#include "platform/text.h"

namespace capture {

using Clock = platform::TAwakeClock;

// Large enough that a flood costs few reads; what is read is cut into pieces
// and handed on before the next read.
inline constexpr std::size_t kReadSize = 64 * 1024;

// Cuts the byte stream into pieces for the consumer. The child's bytes are
// read straight into the chunker's buffer, and each piece is handed on from
// there in place, as a view that is valid for the consumer's call: on the
// way from the pipe to the log nothing is copied here. `consumer` must
// outlive the chunker.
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

  // Takes what Read still gives: a run's last pass, or what the reader had
  // taken when its pipe is handed over.
  void AddTheRest(platform::TChildProcess& child) {
    while (ReadFrom(child) > 0) {
    }
  }

  // Whether bytes wait for the next look.
  bool Pending() const { return fPending > 0; }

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

// A time limit where it stands: the tree is ended gently when it is reached
// and by force kEndGrace later.
class TLimit {
 public:
  explicit TLimit(const TLimitState& state) : fState(state) {}

  const TLimitState& State() const { return fState; }
  // The next time the limit acts, if it still does.
  const std::optional<Clock::time_point>& Next() const { return fState.next; }
  bool Reached() const { return fState.reached; }

  // Acts when its time has come: `end(force)` ends the tree, the second
  // time by force.
  template <class TEnd>
  void Check(Clock::time_point now, TEnd&& end) {
    if (!fState.next || now < *fState.next) return;
    end(fState.reached);
    fState.next = fState.reached ? std::nullopt : std::optional<Clock::time_point>(now + kEndGrace);
    fState.reached = true;
  }

 private:
  TLimitState fState;
};

}  // namespace capture
