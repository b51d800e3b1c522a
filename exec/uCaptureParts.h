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

// How long an unended line waits for more bytes before it is written as it
// is, so that a prompt or a progress line shows; its continuation is then a
// record of its own.
inline constexpr std::chrono::seconds kLineIdle{1};

// Cuts the byte stream into pieces for the consumer. The child's bytes are
// read straight into the chunker's buffer, and each piece is handed on from
// there in place, as a view that is valid for the consumer's call: on the
// way from the pipe to the log nothing is copied here. `consumer` must
// outlive the chunker.
//
// Two modes. Pieces (the default): what arrived by a look is one piece, a
// full kChunkSize piece at once. Lines (`lines`): every line is a piece of
// its own, handed on as soon as its end is read, without its end (an LF, or
// a CR LF; a lone CR belongs to the line), and with the local time of the
// read that brought its first byte (TOutputPiece::readAt). A line longer
// than kChunkSize goes in pieces as in the other mode; one that has not
// ended goes at the first look kLineIdle after its last byte, or at the end.
class TChunker {
 public:
  TChunker(unsigned codePage, const TOutputProc& consumer, bool lines = false)
      : fCodePage(codePage), fConsumer(consumer), fLines(lines), fBuffer(kChunkSize + kReadSize) {}

  // Reads once what the child has waiting and hands on every full piece
  // (every ended line); returns the bytes read (0: nothing waits, or the
  // pipe has ended).
  std::size_t ReadFrom(platform::TChildProcess& child) {
    std::size_t before = fPending;
    const std::size_t got = child.Read(fBuffer.data() + fPending, kReadSize);
    fPending += got;
    // What waited before this read can only have been the start of a mark:
    // once the mark has gone, every pending byte is new.
    if (LooksForMark()) {
      const std::size_t withMark = fPending;
      TakeMark();
      if (fPending != withMark) before = 0;
    }
    std::size_t start = 0;
    if (fLines) {
      if (got == 0) return 0;
      // One clock reading per read: every line that begins in it has its time.
      const platform::TDateTime at = ReadTime();
      if (before == 0) fLineAt = at;
      fFresh = true;
      start = SplitLines(before, at);
    }
    while (fPending - start >= kChunkSize) start += Emit(start, kChunkSize, true);
    Release();
    Drop(start);
    return got;
  }

  // Takes what Read still gives: a run's last pass, or what the reader had
  // taken when its pipe is handed over.
  void AddTheRest(platform::TChildProcess& child) {
    while (ReadFrom(child) > 0) {
    }
  }

  // The stream begins the run's output: a byte-order mark of the code page
  // at its very start (platform::ByteOrderMark) is dropped, once enough bytes
  // have come to tell. Called before the first read.
  void DropLeadingMark() { fMark = platform::ByteOrderMark(fCodePage); }
  // Whether the mark is still looked for: no byte of the stream has passed.
  bool LooksForMark() const { return !fMark.empty(); }

  // Whether bytes wait for the next look.
  bool Pending() const { return fPending > 0; }
  bool Lines() const { return fLines; }

  // Lines: when the unended line waiting is due at the latest (none: none
  // waits, or its quiet time has not been seen by a look yet). A reader
  // wakes for it, and for nothing else, while a line waits.
  std::optional<Clock::time_point> LineDue() const {
    if (!fLines || fPending == 0 || fFresh) return std::nullopt;
    return fQuietSince + kLineIdle;
  }

  // Hands on what is pending, except a character still missing its end.
  // Lines: only an unended line that has had no more bytes for kLineIdle
  // (by `now`, the reader's clock), and not a CR at its end, which may be
  // the first half of its line end.
  void Look(Clock::time_point now) {
    if (!fLines) {
      Drop(Emit(0, fPending, true));
      return;
    }
    if (fPending == 0) return;
    if (std::exchange(fFresh, false)) {
      fQuietSince = now;
      return;
    }
    if (now - fQuietSince < kLineIdle) return;
    std::size_t size = fPending;
    if (fBuffer[size - 1] == '\r') --size;
    const std::size_t taken = Emit(0, size, true);
    Release();
    Drop(taken);
  }

  // Hands on everything, also the start of a character that never ended.
  void Finish() {
    if (fPending > 0) fMark = {};  // the start has passed
    std::size_t start = 0;
    while (start < fPending) start += Emit(start, std::min(kChunkSize, fPending - start), false);
    Release();
    fPending = 0;
    fLineOpen = false;
  }

 private:
  // Hands on each line that ends in the pending bytes, the LFs looked for
  // from `from` on (the bytes before were looked at already), and returns
  // where the first unended byte is. The lines after the first begin in the
  // read of time `at`.
  std::size_t SplitLines(std::size_t from, const platform::TDateTime& at) {
    std::size_t start = 0;
    const char* const bytes = fBuffer.data();
    while (const void* found = std::memchr(bytes + from, '\n', fPending - from)) {
      const std::size_t lf = static_cast<const char*>(found) - bytes;
      std::size_t end = lf;
      if (end > start && bytes[end - 1] == '\r') --end;
      // A line whose start went on already ends here, adding nothing.
      if (end > start || !fLineOpen) {
        while (end - start > kChunkSize) start += Emit(start, kChunkSize, true);
        EmitLine(start, end - start, true);
      }
      fLineOpen = false;
      start = from = lf + 1;
      fLineAt = at;
    }
    return start;
  }

  // Hands on up to `size` bytes from `start` and returns how many it took.
  std::size_t Emit(std::size_t start, std::size_t size, bool keepCharsWhole) {
    std::string_view piece(fBuffer.data() + start, size);
    if (keepCharsWhole) {
      const std::size_t whole = platform::CompleteCharsLength(piece, fCodePage);
      // A full piece always gives something, so a wrong answer cannot stall.
      if (whole > 0 || size < kChunkSize) piece = piece.substr(0, whole);
      // Lines: a CR at a full piece's end may begin the line's end; it
      // waits for the LF that would make it one.
      if (fLines && size == kChunkSize && piece.size() > 1 && piece.back() == '\r')
        piece.remove_suffix(1);
    }
    if (!piece.empty()) EmitLine(start, piece.size(), false);
    return piece.size();
  }

  // Drops the mark the stream begins with, if it does, once there are as
  // many bytes as the mark has; until then they wait (a piece of UTF-16
  // never ends after one byte).
  void TakeMark() {
    if (fMark.empty() || fPending < fMark.size()) return;
    if (std::string_view(fBuffer.data(), fPending).starts_with(fMark)) Drop(fMark.size());
    fMark = {};
  }

  // Hands on `size` bytes from `start` as one piece (an ended line may be
  // empty); the line's start has then gone on, unless `ended`.
  // Lines: each piece is held back until the next one comes, or the read's
  // pieces are all out (Release), so that the consumer learns which is the
  // last of them.
  void EmitLine(std::size_t start, std::size_t size, bool ended) {
    if (fLines) {
      fLineOpen = !ended;
      Release(true);
      fHeld = {true, start, size, fLineAt};
      return;
    }
    if (fConsumer) fConsumer(TOutputPiece{{fBuffer.data() + start, size}, fCodePage, nullptr});
  }

  // Hands on the piece held back, if any; `more`: another follows at once.
  // Before the pending bytes move.
  void Release(bool more = false) {
    if (!fHeld.set) return;
    fHeld.set = false;
    if (fConsumer)
      fConsumer(
          TOutputPiece{{fBuffer.data() + fHeld.start, fHeld.size}, fCodePage, &fHeld.at, more});
  }

  // The local time of a read: one reading of the system clock, and the
  // calendar worked out only once a second.
  platform::TDateTime ReadTime() {
    const auto second = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    if (second != fTimeSecond) {
      fTimeSecond = second;
      fTime = platform::Now();
    }
    return fTime;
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
  const bool fLines;
  std::vector<char> fBuffer;  // pending bytes, then room for one read
  std::size_t fPending = 0;   // taken off the pipe, not yet handed on; under kChunkSize between reads
  std::string_view fMark;     // the mark still to be looked for at the start; empty: none
  // Lines only.
  platform::TDateTime fLineAt{};  // when the first pending byte was read
  bool fLineOpen = false;         // a start of the pending line has gone on already
  bool fFresh = false;            // bytes came since the last look
  struct {
    bool set = false;
    std::size_t start = 0, size = 0;
    platform::TDateTime at{};
  } fHeld;                          // the last piece, not handed on yet
  Clock::time_point fQuietSince{};  // the first look that saw no more bytes
  std::chrono::system_clock::time_point fTimeSecond{};
  platform::TDateTime fTime{};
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
