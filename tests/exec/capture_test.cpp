// The capture loop against a scripted child and its own clock: the rhythm of
// the looks, full pieces at once, characters kept whole. Time here is the
// script's, so every expectation is exact.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <stdexcept>
#include <string>
#include <vector>

#include "exec/uCapture.h"

namespace {

using Clock = platform::TAwakeClock;

// A child whose output arrives at given times (in ms) and that ends at a
// given time. Its Wait moves the clock on, as a real wait lets time pass.
class TScriptedChild : public platform::TChildProcess {
 public:
  struct TArrival {
    int atMs;
    std::string bytes;
  };

  TScriptedChild(std::vector<TArrival> arrivals, int endMs)
      : fArrivals(arrivals.begin(), arrivals.end()), fEndMs(endMs) {}

  Clock::time_point Now() const { return Clock::time_point() + std::chrono::milliseconds(fNowMs); }
  int NowMs() const { return fNowMs; }
  int Waits() const { return fWaits; }
  bool Drained() const { return fArrivals.empty() && fPipe.empty(); }

  TWaitResult Wait(int timeoutMs, const platform::TWakeEvent* = nullptr) override {
    ++fWaits;
    Arrive();
    if (fNowMs < fEndMs && fPipe.empty()) {
      int next = fEndMs;
      if (!fArrivals.empty()) next = std::min(next, fArrivals.front().atMs);
      fNowMs = std::min(next, fNowMs + timeoutMs);
      Arrive();
    }
    return {fNowMs >= fEndMs, !fPipe.empty(), {}};
  }

  std::size_t Read(char* buffer, std::size_t size) override {
    Arrive();
    const std::size_t count = std::min(size, fPipe.size());
    std::copy_n(fPipe.begin(), count, buffer);
    fPipe.erase(0, count);
    return count;
  }

 private:
  void Arrive() {
    while (!fArrivals.empty() && fArrivals.front().atMs <= fNowMs &&
           fArrivals.front().atMs < fEndMs) {
      fPipe += fArrivals.front().bytes;
      fArrivals.pop_front();
    }
  }

  std::deque<TArrival> fArrivals;
  const int fEndMs;
  int fNowMs = 0;
  int fWaits = 0;
  std::string fPipe;
};

struct TPiece {
  int atMs;
  std::string bytes;
  friend bool operator==(const TPiece&, const TPiece&) = default;
  friend std::ostream& operator<<(std::ostream& out, const TPiece& piece) {
    return out << "{" << piece.atMs << " ms, " << piece.bytes.size() << " bytes}";
  }
};

std::vector<TPiece> Capture(TScriptedChild& child, unsigned codePage = 65001) {
  std::vector<TPiece> pieces;
  CaptureOutput(
      child, codePage,
      [&](const platform::TAnsiView& text) {
        EXPECT_EQ(text.codePage, codePage);
        pieces.push_back({child.NowMs(), std::string(text.bytes)});
      },
      [&] { return child.Now(); });
  EXPECT_TRUE(child.Drained());
  return pieces;
}

std::string Bytes(std::size_t count, char c = 'a') { return std::string(count, c); }

TEST(CaptureOutput, HandsOnWhatArrivedAtEachLook) {
  // Ten bytes every 10 ms for a second: one piece per look, not per write.
  std::vector<TScriptedChild::TArrival> arrivals;
  for (int t = 5; t < 1000; t += 10) arrivals.push_back({t, Bytes(10)});
  TScriptedChild child(arrivals, 1000);
  std::vector<TPiece> expected;
  for (int look = 100; look <= 1000; look += 100) expected.push_back({look, Bytes(100)});
  EXPECT_EQ(Capture(child), expected);
}

TEST(CaptureOutput, AFullPieceGoesAtOnceAndTheRestAtTheLook) {
  TScriptedChild child({{10, Bytes(2400, 'x') + Bytes(600, 'y')}}, 500);
  EXPECT_EQ(Capture(child), (std::vector<TPiece>{{10, Bytes(2400, 'x')}, {100, Bytes(600, 'y')}}));
}

TEST(CaptureOutput, WhatIsLeftAtTheEndComesInTheLastPass) {
  struct TCase {
    std::string written;
    std::vector<TPiece> expected;
  };
  const TCase cases[] = {
      {"", {}},
      {Bytes(3000), {{10, Bytes(2400)}, {50, Bytes(600)}}},
      {Bytes(2400), {{10, Bytes(2400)}}},
      {Bytes(3 * 2400 + 1), {{10, Bytes(2400)}, {10, Bytes(2400)}, {10, Bytes(2400)}, {50, "a"}}},
      {std::string("a\0b", 3), {{50, std::string("a\0b", 3)}}},
  };
  for (const TCase& c : cases) {
    std::vector<TScriptedChild::TArrival> arrivals;
    if (!c.written.empty()) arrivals.push_back({10, c.written});
    TScriptedChild child(arrivals, 50);
    EXPECT_EQ(Capture(child), c.expected) << c.written.size() << " bytes";
  }
}

TEST(CaptureOutput, ASilentChildWakesTheLoopOncePerLook) {
  TScriptedChild child({}, 10000);
  EXPECT_TRUE(Capture(child).empty());
  EXPECT_LE(child.Waits(), 10000 / 100 + 1);
}

TEST(CaptureOutput, AFastChildIsReadAsItWrites) {
  // 2400 bytes every millisecond: every piece leaves when it is complete.
  std::vector<TScriptedChild::TArrival> arrivals;
  for (int t = 1; t <= 250; ++t) arrivals.push_back({t, Bytes(2400)});
  TScriptedChild child(arrivals, 300);
  const std::vector<TPiece> pieces = Capture(child);
  ASSERT_EQ(pieces.size(), 250u);
  for (int i = 0; i < 250; ++i) EXPECT_EQ(pieces[i], (TPiece{i + 1, Bytes(2400)}));
}

TEST(CaptureOutput, ACharacterCutByALookWaitsForItsEnd) {
  TScriptedChild child({{10, "ab\xE4"}, {150, "\xB8\xAD"}}, 500);
  EXPECT_EQ(Capture(child), (std::vector<TPiece>{{100, "ab"}, {200, "\xE4\xB8\xAD"}}));
}

TEST(CaptureOutput, ACharacterAcrossTheBorderOfAFullPieceStartsTheNextPiece) {
  struct TCase {
    unsigned codePage;
    std::string character;
  };
  const TCase cases[] = {
      {65001, "\xC3\xA9"}, {65001, "\xE4\xB8\xAD"}, {65001, "\xF0\x9F\x98\x80"}, {936, "\xD6\xD0"}};
  for (const TCase& c : cases) {
    for (std::size_t before = 2400 - c.character.size() + 1; before < 2400; ++before) {
      TScriptedChild child({{10, Bytes(before) + c.character + "z"}}, 50);
      EXPECT_EQ(Capture(child, c.codePage),
                (std::vector<TPiece>{{10, Bytes(before)}, {50, c.character + "z"}}))
          << c.codePage << ", " << before << " bytes before";
    }
  }
}

TEST(CaptureOutput, AnUnfinishedCharacterIsHandedOnAtTheEnd) {
  TScriptedChild child({{10, "a\xF0\x9F"}}, 300);
  EXPECT_EQ(Capture(child), (std::vector<TPiece>{{100, "a"}, {300, "\xF0\x9F"}}));
}

TEST(CaptureOutput, WithoutConsumerTheOutputIsReadAndDropped) {
  TScriptedChild child({{10, Bytes(5000)}, {120, Bytes(10)}}, 200);
  CaptureOutput(child, 65001, TOutputProc(), [&] { return child.Now(); });
  EXPECT_TRUE(child.Drained());
}

TEST(CaptureOutput, AnErrorOfTheConsumerLeavesAtOnce) {
  TScriptedChild child({{10, Bytes(2400)}, {20, Bytes(2400)}}, 10000);
  int calls = 0;
  EXPECT_THROW(CaptureOutput(
                   child, 65001,
                   [&](const platform::TAnsiView&) {
                     ++calls;
                     throw std::runtime_error("consumer failed");
                   },
                   [&] { return child.Now(); }),
               std::runtime_error);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(child.NowMs(), 10);
}

}  // namespace
