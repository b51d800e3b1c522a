// The view's feed: what of the written records waits for the view (the
// view's bound, applied in one place), when the window is told, and how its
// updates are paced by what they cost, with a real writer and a stand-in
// window that has a thread of its own, as a window's UI thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/uLogView.h"
#include "support/log_fixture.h"

namespace {

using namespace log_testing;
using testing_support::TTempDir;
using testing_support::WaitFor;
using Clock = std::chrono::steady_clock;

// A window's stand-in with a UI thread of its own: posted messages wait in
// its queue and are handled in order on that thread, as a window's are. An
// update shows the records by keeping them, taking `updateCost` to do so;
// the drawn message is posted when the update is done. Frozen, it handles
// nothing. Never destroyed: the writer may tick its sink after a test.
class TStandInWindow {
 public:
  struct TUpdate {
    Clock::time_point begin, end, drawn;  // of the show, and when Drawn was handled
  };

  explicit TStandInWindow(TLogViewPolicy policy = {}, TLogThread* writer = nullptr)
      : fSink(policy, Window(), writer) {
    std::thread([this] { Loop(); }).detach();
  }

  TLogViewSink& Sink() { return fSink; }

  void Close() { fOpen = false; }
  void Freeze(bool frozen) {
    {
      std::lock_guard<std::mutex> hold(fLock);
      fFrozen = frozen;
    }
    fChanged.notify_all();
  }
  void SetUpdateCost(std::chrono::milliseconds cost) { fUpdateCost = cost; }

  std::string Shown() {
    std::lock_guard<std::mutex> hold(fLock);
    return fShown;
  }
  std::vector<TUpdate> Updates() {
    std::lock_guard<std::mutex> hold(fLock);
    return fUpdates;
  }
  int Posts() const { return fPosts.load(); }

 private:
  TLogViewSink::TWindow Window() {
    TLogViewSink::TWindow window;
    window.post = [this](unsigned message) { return Post(message); };
    window.postWhenIdle = [this](unsigned message) { return Post(message); };
    window.open = [this] { return fOpen.load(); };
    return window;
  }

  bool Post(unsigned message) {
    if (!fOpen.load()) return false;
    if (message == WM_LOGFEED) ++fPosts;
    {
      std::lock_guard<std::mutex> hold(fLock);
      fMessages.push_back(message);
    }
    fChanged.notify_all();
    return true;
  }

  void Loop() {
    for (;;) {
      unsigned message;
      {
        std::unique_lock<std::mutex> hold(fLock);
        fChanged.wait(hold, [&] { return !fFrozen && !fMessages.empty(); });
        message = fMessages.front();
        fMessages.pop_front();
      }
      if (message == WM_LOGFEED) {
        fSink.Update([&](std::string_view records) {
          TUpdate update;
          update.begin = Clock::now();
          std::this_thread::sleep_for(fUpdateCost.load());
          update.end = Clock::now();
          std::lock_guard<std::mutex> hold(fLock);
          fShown.append(records);
          fUpdates.push_back(update);
        });
      } else if (message == WM_LOGVIEWDRAWN) {
        // Taken before the sink reads its own clock there: the next update's
        // wait is counted from no earlier than this, however long this
        // thread is kept from running in between.
        const Clock::time_point drawn = Clock::now();
        fSink.Drawn();
        std::lock_guard<std::mutex> hold(fLock);
        if (!fUpdates.empty()) fUpdates.back().drawn = drawn;
      }
    }
  }

  TLogViewSink fSink;
  std::atomic<bool> fOpen{true};
  std::atomic<int> fPosts{0};
  std::atomic<std::chrono::milliseconds> fUpdateCost{std::chrono::milliseconds(0)};
  std::mutex fLock;
  std::condition_variable fChanged;
  std::deque<unsigned> fMessages;
  bool fFrozen = false;
  std::string fShown;
  std::vector<TUpdate> fUpdates;
};

// A writer with a stand-in window fed by its view sink.
struct TViewedWriter {
  explicit TViewedWriter(const std::u16string& directory, TLogViewPolicy policy = {})
      : log(directory, kNoon), window(*new TStandInWindow(policy, log.writer)) {
    log.writer->AddSink(window.Sink());
  }
  TTestWriter log;
  TStandInWindow& window;
};

std::string Numbered(int i) { return "record " + std::to_string(i); }

TEST(LogView, LastLinesCountsEveryKindOfLineBreak) {
  struct TCase {
    const char* bytes;
    int lines;
    const char* kept;
  };
  const std::vector<TCase> cases = {
      {"a\r\nb\r\nc\r\n", 2, "b\r\nc\r\n"},
      {"a\r\nb\r\nc\r\n", 3, "a\r\nb\r\nc\r\n"},
      {"a\r\nb\r\nc\r\n", 9, "a\r\nb\r\nc\r\n"},
      {"a\nb\rc\r\n", 1, "c\r\n"},
      {"a\nb\rc\r\n", 2, "b\rc\r\n"},
      {"a\r\nb\r\nno end", 1, "no end"},
      {"a\r\nb\r\nno end", 2, "b\r\nno end"},
      {"\r\n\r\n\r\n", 2, "\r\n\r\n"},
      {"progress\r50%\r100%\r\n", 1, "100%\r\n"},
      {"one", 1, "one"},
      {"", 5, ""},
      {"a\r\n", 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.bytes)) + " " + std::to_string(c.lines));
    EXPECT_EQ(std::string(LastLines(c.bytes, c.lines)), c.kept);
  }
}

// What waits for the view is what it would show of it: whole lines within
// the bytes of one update, the newest line whole however long; several
// hand-ons are bounded together, as one.
TEST(LogView, WhatWaitsIsBoundOnceByLinesAndBytes) {
  TLogViewPolicy policy;
  policy.bytes = 100;
  const std::string a(40, 'a'), b(40, 'b'), c(40, 'c'), huge(300, 'h');
  EXPECT_EQ(KeptForView(a + "\r\n" + b + "\r\n" + c + "\r\n", policy), b + "\r\n" + c + "\r\n");
  EXPECT_EQ(KeptForView(a + "\r\n" + huge + "\r\n", policy), huge + "\r\n");

  TStandInWindow& window = *new TStandInWindow(policy);
  window.Freeze(true);
  window.Sink().Written(a + "\r\n" + b + "\r\n", 2);
  window.Sink().Written(c + "\r\n", 1);
  window.Sink().Tick(Clock::now());
  window.Freeze(false);
  ASSERT_TRUE(WaitFor([&] { return !window.Updates().empty(); }));
  EXPECT_EQ(window.Shown(), b + "\r\n" + c + "\r\n") << "126 bytes would not fit in 100";
}

// While the window is not there, records go to the file only; once it is,
// the view gets what is written, in order, and nothing that was not.
TEST(LogView, TheViewGetsTheWrittenRecordsInOrderOnceTheWindowIsThere) {
  TTempDir dir;
  TViewedWriter viewed(dir.Path16());
  TTestWriter& log = viewed.log;
  viewed.window.Close();
  log.writer->Queue("before the window");
  ASSERT_TRUE(log.writer->Flush(kFlushMs));
  EXPECT_EQ(viewed.window.Posts(), 0);

  TStandInWindow& window = *new TStandInWindow({}, log.writer);
  log.writer->AddSink(window.Sink());
  const std::vector<std::string> texts = {"one", "two\r\nlines", "three"};
  for (const auto& text : texts) log.writer->Queue(text);
  ASSERT_TRUE(log.writer->Flush(kFlushMs));
  std::string written;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    written += Stamp(log.state->clock.At(static_cast<long long>(i) + 1)) + texts[i] + "\r\n";
  }
  EXPECT_TRUE(WaitFor([&] { return window.Shown() == written; })) << window.Shown();
  EXPECT_EQ(FileOf(dir, kNoon), Stamp(kNoon) + "before the window\r\n" + written);
}

// A window that is gone takes nothing: the sink keeps nothing for it, and
// the file is written on.
TEST(LogView, AWindowThatIsGoneHoldsNothingUp) {
  TTempDir dir;
  TViewedWriter viewed(dir.Path16());
  viewed.window.Close();
  for (int i = 0; i < 100; ++i) viewed.log.writer->Queue("after the window");
  ASSERT_TRUE(viewed.log.writer->Flush(kFlushMs));
  EXPECT_EQ(viewed.window.Posts(), 0);
  EXPECT_EQ(viewed.window.Shown(), "");
  EXPECT_NE(FileOf(dir, kNoon).find(Stamp(viewed.log.state->clock.At(99)) + "after the window\r\n"),
            std::string::npos);
}

// A frozen window is told once, and what waits for it stays within the
// view's bound, while the writer writes all of a flood; when it thaws, it
// shows the newest lines, the flood's last record last.
TEST(LogView, AFrozenWindowHoldsUpNothingAndShowsTheNewestLinesWhenItThaws) {
  TTempDir dir;
  TLogViewPolicy policy;
  policy.unanswered = std::chrono::hours(1);  // not told again within this test
  TViewedWriter viewed(dir.Path16(), policy);
  viewed.window.Freeze(true);
  constexpr int kRecords = 3000;
  for (int i = 0; i < kRecords; ++i) viewed.log.writer->Queue(Numbered(i));
  ASSERT_TRUE(viewed.log.writer->Flush(kFlushMs)) << "the writer was held up by the view";
  EXPECT_EQ(viewed.window.Posts(), 1) << "told again while it did not take";

  viewed.window.Freeze(false);
  const std::string last = "\t" + Numbered(kRecords - 1) + "\r\n";
  ASSERT_TRUE(WaitFor([&] {
    const std::string shown = viewed.window.Shown();
    return shown.size() >= last.size() && shown.compare(shown.size() - last.size(), last.size(), last) == 0;
  }));
  std::vector<std::string> kept;
  for (int i = kRecords - policy.lines; i < kRecords; ++i) kept.push_back(Numbered(i));
  EXPECT_EQ(viewed.window.Shown(), Records(viewed.log, kRecords - policy.lines, kept));
  EXPECT_EQ(viewed.window.Updates().size(), 1u);
}

// A sink that throws, and one whose reader is slow, neither holds up nor ends
// the writer: the file gets every record, and the other sinks too.
TEST(LogView, AThrowingSinkNeitherHoldsUpNorEndsTheWriter) {
  class TThrowingSink final : public ILogSink {
   public:
    void Written(std::string_view, std::size_t) override { throw std::runtime_error("sink failed"); }
    void Notice(std::string_view) override { throw std::runtime_error("sink failed"); }
    std::optional<TClock::time_point> Tick(TClock::time_point) override {
      throw std::runtime_error("sink failed");
    }
  };
  TTempDir dir;
  TViewedWriter viewed(dir.Path16());
  viewed.log.writer->AddSink(*new TThrowingSink);
  TRecordingSink& recorder = viewed.log.Watch();
  viewed.window.SetUpdateCost(std::chrono::milliseconds(50));
  std::vector<std::string> texts;
  for (int i = 0; i < 2000; ++i) {
    texts.push_back(Numbered(i));
    viewed.log.writer->Queue(texts.back());
  }
  ASSERT_TRUE(viewed.log.writer->Flush(kFlushMs));
  EXPECT_EQ(FileOf(dir, kNoon), Records(viewed.log, 0, texts));
  EXPECT_EQ(recorder.Shown(), FileOf(dir, kNoon));
  const std::string last = "\t" + texts.back() + "\r\n";
  EXPECT_TRUE(WaitFor([&] { return viewed.window.Shown().find(last) != std::string::npos; }));
}

// Updates are paced by what they cost: after each, the next waits at least
// costFactor times as long as it took, however fast records come; the
// writer meanwhile writes on, and the newest record still shows after the
// flood.
TEST(LogView, SlowUpdatesBecomeRarerAndTheNewestRecordStillShows) {
  TTempDir dir;
  TLogViewPolicy policy;
  TViewedWriter viewed(dir.Path16(), policy);
  constexpr auto kCost = std::chrono::milliseconds(40);
  viewed.window.SetUpdateCost(kCost);
  constexpr int kRecords = 400;
  std::vector<std::string> texts;
  for (int i = 0; i < kRecords; ++i) {
    texts.push_back(Numbered(i));
    viewed.log.writer->Queue(texts.back());
    if (i % 40 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));  // a flood in bursts
  }
  ASSERT_TRUE(viewed.log.writer->Flush(kFlushMs));
  EXPECT_EQ(FileOf(dir, kNoon), Records(viewed.log, 0, texts));
  const std::string last = "\t" + texts.back() + "\r\n";
  ASSERT_TRUE(WaitFor([&] { return viewed.window.Shown().find(last) != std::string::npos; }));

  const std::vector<TStandInWindow::TUpdate> updates = viewed.window.Updates();
  ASSERT_GE(updates.size(), 2u);
  for (std::size_t i = 1; i < updates.size(); ++i) {
    const auto& before = updates[i - 1];
    if (before.drawn == Clock::time_point{}) continue;  // the drawn message came after the next
    const auto cost = before.end - before.begin;
    EXPECT_GE(updates[i].begin - before.drawn, cost * policy.costFactor - std::chrono::milliseconds(1))
        << "update " << i << " came too soon";
  }
  // Every record was shown, each once, in order: the updates were few
  // enough that the view never fell out of its bound.
  std::string shown = viewed.window.Shown();
  EXPECT_EQ(shown, Records(viewed.log, 0, texts));
}

}  // namespace
