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

using namespace std::string_literals;
using Clock = platform::TAwakeClock;

// A child whose output arrives at given times (in ms) and that ends at a
// given time. Its Wait moves the clock on, as a real wait lets time pass.
class TScriptedChild : public platform::TChildProcess {
 public:
  // One scripted write: `bytes` enter the pipe once the clock reaches `atMs`, and only if that is
  // before the end time; an arrival at or after the end time never reaches the pipe, so Drained
  // stays false for it.
  struct TArrival {
    int atMs;
    std::string bytes;
  };

  // Arrivals must be given in ascending atMs, since Arrive only ever looks at the front of the
  // deque.
  TScriptedChild(std::vector<TArrival> arrivals, int endMs)
      : fArrivals(arrivals.begin(), arrivals.end()), fEndMs(endMs) {}

  Clock::time_point Now() const { return Clock::time_point() + std::chrono::milliseconds(fNowMs); }
  int NowMs() const { return fNowMs; }
  int Waits() const { return fWaits; }
  bool Drained() const { return fArrivals.empty() && fPipe.empty(); }

  // The clock moves only here, and only while the pipe is empty. It jumps to the earliest of three
  // times: the next arrival, the end, and now plus `timeoutMs`. Example: at 0 ms, with an arrival
  // at 5 and a timeout of 100, the clock goes to 5 and the wait reports data. The third part of
  // the result is left empty.
  TWaitResult Wait(int timeoutMs, const platform::TWakeEvent* = nullptr) override {
    ++fWaits;
    Arrive();
    // With bytes already in the pipe the wait returns at once and no time passes, so a reader that
    // takes them reads them at the same scripted moment.
    if (fNowMs < fEndMs && fPipe.empty()) {
      int next = fEndMs;
      if (!fArrivals.empty()) next = std::min(next, fArrivals.front().atMs);
      fNowMs = std::min(next, fNowMs + timeoutMs);
      Arrive();
    }
    // Ended means the clock has reached the end time; readable means the pipe holds bytes, which
    // can still be so after the end.
    return {fNowMs >= fEndMs, !fPipe.empty(), {}};
  }

  // Gives at most `size` bytes in arrival order, never waits and never moves the clock; zero means
  // nothing has arrived yet.
  std::size_t Read(char* buffer, std::size_t size) override {
    Arrive();
    const std::size_t count = std::min(size, fPipe.size());
    std::copy_n(fPipe.begin(), count, buffer);
    fPipe.erase(0, count);
    return count;
  }

 private:
  // Moves into the pipe every arrival that is due (atMs at or before now) and before the end,
  // stopping at the first one that is not.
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

// A piece as the consumer got it: the scripted time of the call and its bytes. Printing shows only
// the size, so a mismatch between long pieces stays readable.
struct TPiece {
  int atMs;
  std::string bytes;
  friend bool operator==(const TPiece&, const TPiece&) = default;
  friend std::ostream& operator<<(std::ostream& out, const TPiece& piece) {
    return out << "{" << piece.atMs << " ms, " << piece.bytes.size() << " bytes}";
  }
};

// Runs the capture on the script's own clock and records each piece with the time it was handed
// on; the consumer is also held to the code page it was given, which by default is 65001, UTF-8.
std::vector<TPiece> Capture(TScriptedChild& child, unsigned codePage = 65001,
                            bool runStart = false) {
  std::vector<TPiece> pieces;
  TCaptureLimits limits;
  limits.runStart = runStart;
  CaptureOutput(
      child, codePage,
      [&](const platform::TAnsiView& text) {
        EXPECT_EQ(text.codePage, codePage);
        pieces.push_back({child.NowMs(), std::string(text.bytes)});
      },
      [&] { return child.Now(); }, limits);
  // Each test thereby also proves that the capture read every scripted byte before it returned.
  EXPECT_TRUE(child.Drained());
  return pieces;
}

std::string Bytes(std::size_t count, char c = 'a') { return std::string(count, c); }

TEST(CaptureOutput, HandsOnWhatArrivedAtEachLook) {
  // Ten bytes every 10 ms for a second: one piece per look, not per write.
  std::vector<TScriptedChild::TArrival> arrivals;
  // Arrivals come at 5, 15, ..., 995 ms and the looks fall every 100 ms, so each look finds ten
  // writes, 100 bytes. The last look coincides with the end at 1000.
  for (int t = 5; t < 1000; t += 10) arrivals.push_back({t, Bytes(10)});
  TScriptedChild child(arrivals, 1000);
  std::vector<TPiece> expected;
  for (int look = 100; look <= 1000; look += 100) expected.push_back({look, Bytes(100)});
  EXPECT_EQ(Capture(child), expected);
}

TEST(CaptureOutput, AFullPieceGoesAtOnceAndTheRestAtTheLook) {
  // 3000 bytes come at once. A full piece is 2400 bytes, so those 2400 go at 10 ms without waiting
  // for a look, and the remaining 600 wait for the look at 100 ms.
  TScriptedChild child({{10, Bytes(2400, 'x') + Bytes(600, 'y')}}, 500);
  EXPECT_EQ(Capture(child), (std::vector<TPiece>{{10, Bytes(2400, 'x')}, {100, Bytes(600, 'y')}}));
}

TEST(CaptureOutput, WhatIsLeftAtTheEndComesInTheLastPass) {
  struct TCase {
    std::string written;
    std::vector<TPiece> expected;
  };
  // The child ends at 50 ms, before the first look, so whatever is not a full piece goes in the
  // final pass at 50. For example, 7201 bytes give three full pieces at 10 and one byte at 50. NUL
  // bytes pass unchanged, and no write gives no piece.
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
  // One wait per 100 ms look over 10000 ms makes 100 waits, plus one for the end.
  EXPECT_LE(child.Waits(), 10000 / 100 + 1);
}

TEST(CaptureOutput, AFastChildIsReadAsItWrites) {
  // 2400 bytes every millisecond: every piece leaves when it is complete.
  std::vector<TScriptedChild::TArrival> arrivals;
  // Each millisecond brings a whole full piece, so piece i leaves at i + 1 ms with no look
  // involved.
  for (int t = 1; t <= 250; ++t) arrivals.push_back({t, Bytes(2400)});
  TScriptedChild child(arrivals, 300);
  const std::vector<TPiece> pieces = Capture(child);
  ASSERT_EQ(pieces.size(), 250u);
  for (int i = 0; i < 250; ++i) EXPECT_EQ(pieces[i], (TPiece{i + 1, Bytes(2400)}));
}

TEST(CaptureOutput, ACharacterCutByALookWaitsForItsEnd) {
  // The look at 100 ms sees "ab" plus the first byte of a three-byte UTF-8 sequence. It hands on
  // only "ab" and keeps that byte until the rest arrives at 150; the look at 200 then hands on the
  // whole sequence.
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
    // `before` runs over the positions where the character straddles the 2400-byte border; for a
    // three-byte character those are 2398 and 2399. The full piece is cut short to `before` bytes,
    // and the character opens the rest.
    for (std::size_t before = 2400 - c.character.size() + 1; before < 2400; ++before) {
      TScriptedChild child({{10, Bytes(before) + c.character + "z"}}, 50);
      EXPECT_EQ(Capture(child, c.codePage),
                (std::vector<TPiece>{{10, Bytes(before)}, {50, c.character + "z"}}))
          << c.codePage << ", " << before << " bytes before";
    }
  }
}

TEST(CaptureOutput, AnUnfinishedCharacterIsHandedOnAtTheEnd) {
  // A sequence still unfinished when the child ends is not held back for good: the last pass hands
  // its two bytes on as they are at 300 ms.
  TScriptedChild child({{10, "a\xF0\x9F"}}, 300);
  EXPECT_EQ(Capture(child), (std::vector<TPiece>{{100, "a"}, {300, "\xF0\x9F"}}));
}

TEST(CaptureOutput, UnitsAndPairsOfUtf16StayWhole) {
  const std::string pair = "\x3D\xD8\x00\xDE"s;  // U+1F600, little-endian
  struct TCase {
    const char* name;
    unsigned codePage;
    std::vector<TScriptedChild::TArrival> arrivals;
    std::vector<TPiece> expected;
  };
  // Code page 1200 is UTF-16 little-endian and 1201 big-endian. A piece holds only whole two-byte
  // units, and a surrogate pair is never split. With 2398 bytes before the pair, its first unit
  // would end the full piece, so the piece stops at 2398; with 2396 bytes the pair ends exactly at
  // 2400 and stays in.
  const TCase cases[] = {
      {"an odd byte count across reads",
       1200,
       {{10, "a\0b"s}, {150, "\0c\0"s}},
       {{100, "a\0"s}, {200, "b\0c\0"s}}},
      {"big-endian, odd across reads",
       1201,
       {{10, "\0a\0"s}, {150, "b"}},
       {{100, "\0a"s}, {200, "\0b"s}}},
      {"a pair cut by a look",
       1200,
       {{10, "a\0\x3D\xD8"s}, {150, "\x00\xDE"s}},
       {{100, "a\0"s}, {200, pair}}},
      {"a pair across the full piece's border",
       1200,
       {{10, Bytes(2398) + pair + "z\0"s}},
       {{10, Bytes(2398)}, {100, pair + "z\0"s}}},
      {"a pair that ends the full piece",
       1200,
       {{10, Bytes(2396) + pair + "z\0"s}},
       {{10, Bytes(2396) + pair}, {100, "z\0"s}}},
      {"an odd last byte goes at the end", 1200, {{10, "a\0b"s}}, {{100, "a\0"s}, {300, "b"}}},
  };
  for (const TCase& c : cases) {
    TScriptedChild child(c.arrivals, 300);
    EXPECT_EQ(Capture(child, c.codePage), c.expected) << c.name;
  }
}

TEST(CaptureOutput, AByteOrderMarkIsDroppedOnlyAtTheStartOfARun) {
  // A mark is removed only when it has the code page's own byte order, stands at the very start of
  // the output, and runStart is set. A single 0xFF at the end is kept as it was.
  const std::string le = "\xFF\xFE", be = "\xFE\xFF", a = "a\0"s;
  struct TCase {
    const char* name;
    unsigned codePage;
    bool runStart;
    std::vector<TScriptedChild::TArrival> arrivals;
    std::string expected;  // all pieces together
  };
  const TCase cases[] = {
      {"little-endian", 1200, true, {{10, le + a}}, a},
      {"big-endian", 1201, true, {{10, be + "\0a"s}}, "\0a"s},
      {"a mark across two reads", 1200, true, {{10, "\xFF"}, {150, "\xFE" + a}}, a},
      {"a mark alone", 1200, true, {{10, le}}, ""},
      {"no mark", 1200, true, {{10, a}}, a},
      {"a later mark stays", 1200, true, {{10, a}, {150, le + a}}, a + le + a},
      {"the other order's mark stays", 1200, true, {{10, be + a}}, be + a},
      {"a continuation keeps its mark", 1200, false, {{10, le + a}}, le + a},
      {"no mark in other code pages", 1252, true, {{10, le}}, le},
      {"one byte, then the end", 1200, true, {{10, "\xFF"}}, "\xFF"},
  };
  for (const TCase& c : cases) {
    TScriptedChild child(c.arrivals, 300);
    std::string all;
    for (const TPiece& piece : Capture(child, c.codePage, c.runStart)) all += piece.bytes;
    EXPECT_EQ(all, c.expected) << c.name;
  }
}

TEST(CaptureOutput, WithoutConsumerTheOutputIsReadAndDropped) {
  TScriptedChild child({{10, Bytes(5000)}, {120, Bytes(10)}}, 200);
  // With an empty consumer, the capture must still read everything off the pipe, including the
  // 5000 bytes that are more than two full pieces.
  CaptureOutput(child, 65001, TOutputProc(), [&] { return child.Now(); });
  EXPECT_TRUE(child.Drained());
}

TEST(CaptureOutput, AnErrorOfTheConsumerLeavesAtOnce) {
  // The first full piece arrives at 10 ms, and the consumer throws on it.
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
  // The clock stayed at 10, so the exception left the capture before any further wait.
  EXPECT_EQ(child.NowMs(), 10);
}

// Line by line: each piece with when it was handed on, and a read time.
std::vector<TPiece> CaptureLines(TScriptedChild& child, unsigned codePage = 65001) {
  std::vector<TPiece> pieces;
  // Set from the previous piece's `more`; the check below requires such a piece to be followed at
  // the same scripted time.
  bool more = false;  // the last piece said that more would follow at once
  CaptureOutput(
      child, codePage,
      [&](const TOutputPiece& text) {
        EXPECT_EQ(text.codePage, codePage);
        // readAt must be set and hold a real date, and that is required of every piece in line
        // mode.
        EXPECT_TRUE(text.readAt != nullptr && text.readAt->year != 0);
        // Pieces said to be followed at once are, without a wait between.
        if (more) {
          EXPECT_EQ(pieces.back().atMs, child.NowMs());
        }
        more = text.more;
        pieces.push_back({child.NowMs(), std::string(text.bytes)});
      },
      [&] { return child.Now(); }, {}, true);
  EXPECT_FALSE(more) << "the last piece said more would follow";
  EXPECT_TRUE(child.Drained());
  return pieces;
}

TEST(CaptureOutput, LinesEachLineIsAPieceWithoutItsEnd) {
  struct TCase {
    const char* what;
    std::vector<TScriptedChild::TArrival> arrivals;
    std::vector<TPiece> expected;
  };
  const std::string nul("a\0b\n", 4);
  // Line ends are LF or CR LF and are cut off, while a lone CR inside a line stays. Pieces go as
  // soon as their line ends, not at a look. A line longer than 2400 bytes is split into full
  // pieces, shortened so that no character is cut. A line end that follows a full piece adds no
  // empty piece, and a CR ending a full piece is held so that a following LF can complete CR LF.
  const TCase cases[] = {
      {"LF", {{10, "a\nbc\n"}}, {{10, "a"}, {10, "bc"}}},
      {"CR LF", {{10, "a\r\nbc\r\n"}}, {{10, "a"}, {10, "bc"}}},
      {"a lone CR", {{10, "a\rb\n"}}, {{10, "a\rb"}}},
      {"an empty line", {{10, "a\n\nb\n"}}, {{10, "a"}, {10, ""}, {10, "b"}}},
      {"no end", {{10, "a\nbc"}}, {{10, "a"}, {50, "bc"}}},
      {"NUL bytes", {{10, nul}}, {{10, std::string("a\0b", 3)}}},
      {"a line across reads", {{10, "ab"}, {20, "c\nd\n"}}, {{20, "abc"}, {20, "d"}}},
      {"CR LF across reads", {{10, "a\r"}, {20, "\nb\n"}}, {{20, "a"}, {20, "b"}}},
      {"a character across reads", {{10, "a\xE4"}, {20, "\xB8\xAD\n"}}, {{20, "a\xE4\xB8\xAD"}}},
      {"2400 bytes", {{10, Bytes(2400) + "\n"}}, {{10, Bytes(2400)}}},
      {"2400 bytes and CR LF", {{10, Bytes(2399) + "\r\n"}}, {{10, Bytes(2399)}}},
      {"2401 bytes", {{10, Bytes(2401) + "\n"}}, {{10, Bytes(2400)}, {10, "a"}}},
      {"5000 bytes",
       {{10, Bytes(5000, 'x') + "\ny\n"}},
       {{10, Bytes(2400, 'x')}, {10, Bytes(2400, 'x')}, {10, Bytes(200, 'x')}, {10, "y"}}},
      {"a character at the border of a long line",
       {{10, Bytes(2399) + "\xE4\xB8\xAD\n"}},
       {{10, Bytes(2399)}, {10, "\xE4\xB8\xAD"}}},
      {"a full piece, then its line's end",
       {{10, Bytes(2400)}, {20, "\nb\n"}},
       {{10, Bytes(2400)}, {20, "b"}}},
      {"a full piece that ends in CR", {{10, Bytes(2399) + "\r"}, {20, "\n"}}, {{10, Bytes(2399)}}},
  };
  for (const TCase& c : cases) {
    TScriptedChild child(c.arrivals, 50);
    EXPECT_EQ(CaptureLines(child), c.expected) << c.what;
  }
}

TEST(CaptureOutput, LinesAPromptGoesAfterASecondOfQuiet) {
  // The first look after the prompt sees it new (100 ms); a second later
  // it goes; what follows is a line of its own, and so is an unended line
  // after it (seen new by the look at 2100 ms).
  TScriptedChild child({{10, "name? "}, {20, "still? "}, {2000, "x\n"}, {2100, "y"}}, 5000);
  // Both prompt writes are joined into one piece, since the quiet second runs from the look that
  // first saw them.
  EXPECT_EQ(CaptureLines(child),
            (std::vector<TPiece>{{1100, "name? still? "}, {2000, "x"}, {3100, "y"}}));
}

TEST(CaptureOutput, LinesAPromptThatEndsInCRKeepsItsCR) {
  // A CR at the end may be the start of a line end: it stays behind, and
  // goes at the end when no LF came.
  TScriptedChild child({{10, "50%\r"}}, 3000);
  // 1100 is the first look at 100 ms plus the second of quiet.
  EXPECT_EQ(CaptureLines(child), (std::vector<TPiece>{{1100, "50%"}, {3000, "\r"}}));
}

TEST(CaptureOutput, LinesASilentChildWakesTheLoopOncePerLook) {
  TScriptedChild child({{10, "no end"}}, 10000);
  EXPECT_EQ(CaptureLines(child), (std::vector<TPiece>{{1100, "no end"}}));
  // The bound is one wait per 100 ms look, plus two.
  EXPECT_LE(child.Waits(), 10000 / 100 + 2);
}

}  // namespace
