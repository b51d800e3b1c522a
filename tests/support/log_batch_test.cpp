// The log writer under load: batches of records, the bounded queue, the day's
// file moved or deleted by another program, a full disk.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/log_fixture.h"
#ifdef __linux__
#include "support/small_disk.h"
#endif

namespace {

using namespace log_testing;
using testing_support::TTempDir;
using testing_support::WaitFor;

// A text of `units` UTF-16 units (2 bytes each) that names itself.
std::u16string Sized(int number, std::size_t units) {
  std::u16string text = U16("text " + std::to_string(number) + " ");
  text.resize(units, u'.');
  return text;
}

std::string Records(const TTestWriter& log, long long firstReading,
                    const std::vector<std::u16string>& texts) {
  std::string result;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    result += Stamp(log.state->clock.At(firstReading + static_cast<long long>(i))) +
              testing_support::U8(texts[i]) + "\r\n";
  }
  return result;
}

TEST(LogQueue, AProducerWaitsForRoomWhileTheWriterIsBehind) {
  TTempDir dir;
  TWatchedWriter held(dir.Path16(), kNoon, 4000);  // room for four texts of 1000 bytes
  held.HoldWriter();
  std::vector<std::u16string> texts;
  for (int i = 0; i < 20; ++i) texts.push_back(Sized(i, 500));
  std::atomic<int> queued{0};
  std::thread producer([&] {
    for (const auto& text : texts) {
      held.log.writer->Queue(text);
      ++queued;
    }
  });
  ASSERT_TRUE(WaitFor([&] { return held.log.writer->ProducerWaits() >= 1; }));
  // The writer cannot make room while it is held: the producer stays put
  // with the queue full to its bound.
  EXPECT_EQ(queued.load(), 4);
  EXPECT_EQ(held.log.writer->fQueue.Count(), 4);

  held.recorder.Release();
  producer.join();
  ASSERT_TRUE(held.log.writer->Flush(kFlushMs));
  EXPECT_EQ(FileOf(dir, kNoon), Records(held.log, 0, {u"hold"}) + Records(held.log, 1, texts));
  EXPECT_EQ(held.recorder.Count(), 21u);
}

TEST(LogQueue, AThreadMarkedNeverWaitingIsNeverHeldUp) {
  TTempDir dir;
  TWatchedWriter held(dir.Path16(), kNoon, 4000);
  held.HoldWriter();
  std::vector<std::u16string> texts;
  for (int i = 0; i < 20; ++i) texts.push_back(Sized(i, 500));
  std::atomic<bool> done{false};
  std::thread window([&] {
    TLogThread::NeverWaitOnThisThread();
    for (const auto& text : texts) held.log.writer->Queue(text);
    done = true;
  });
  const bool finished = WaitFor([&] { return done.load(); });
  EXPECT_TRUE(finished) << "the marked thread waited";
  EXPECT_EQ(held.log.writer->ProducerWaits(), 0u);
  EXPECT_EQ(held.log.writer->fQueue.Count(), 20);
  held.recorder.Release();
  window.join();
  ASSERT_TRUE(held.log.writer->Flush(kFlushMs));
  EXPECT_EQ(FileOf(dir, kNoon), Records(held.log, 0, {u"hold"}) + Records(held.log, 1, texts));
}

// A handler that logs from the writer's own thread (as a stand-in target's
// handler does) must not wait for room that only that thread can make.
TEST(LogQueue, AHandlerOnTheWritersThreadLogsWithoutWaiting) {
  class TLoggingHandler : public platform::IMessageHandler {
   public:
    platform::TLResult WindowMessage(unsigned, platform::TWParam, platform::TLParam) override {
      if (fWriter != nullptr && !fDone.exchange(true)) {
        for (int i = 0; i < 10; ++i) fWriter->Queue(Sized(i, 500));
      }
      return 0;
    }
    TLogThread* fWriter = nullptr;
    std::atomic<bool> fDone{false};
  };
  TTempDir dir;
  TTestWriter log(dir.Path16(), kNoon, 2000);
  TLoggingHandler handler;
  platform::TMessageTarget target(handler);
  handler.fWriter = log.writer;
  log.state->window = target.Handle();
  log.writer->Queue(u"first");
  ASSERT_TRUE(WaitFor([&] { return handler.fDone.load(); }));
  ASSERT_TRUE(log.writer->Flush(kFlushMs));
  EXPECT_EQ(log.writer->ProducerWaits(), 0u);
  std::vector<std::u16string> texts = {u"first"};
  for (int i = 0; i < 10; ++i) texts.push_back(Sized(i, 500));
  EXPECT_EQ(FileOf(dir, kNoon), Records(log, 0, texts));
}

TEST(LogQueue, ATextLargerThanTheBoundIsTakenIntoAnEmptyQueue) {
  TTempDir dir;
  TTestWriter log(dir.Path16(), kNoon, 1000);
  const std::u16string big = Sized(1, 5000);
  log.writer->Queue(big);  // would never return if it waited
  log.writer->Queue(big);  // waits, if at all, only until the first is written
  ASSERT_TRUE(log.writer->Flush(kFlushMs));
  EXPECT_EQ(FileOf(dir, kNoon), Records(log, 0, {big, big}));
}

// Records that the writer takes together still each keep their own reading:
// a batch that spans midnight goes to two files.
TEST(LogBatch, ABatchAcrossMidnightGoesToTwoFiles) {
  TTempDir dir;
  const platform::TDateTime start = {2016, 12, 31, 23, 59, 58};
  TWatchedWriter held(dir.Path16(), start, 1 << 20);
  held.HoldWriter();  // reading 0
  const std::vector<std::u16string> texts = {u"a", u"b", u"c", u"d"};
  for (const auto& text : texts) held.log.writer->Queue(text);
  held.recorder.Release();
  ASSERT_TRUE(held.log.writer->Flush(kFlushMs));
  EXPECT_EQ(FileOf(dir, start), Records(held.log, 0, {u"hold", u"a"}));
  EXPECT_EQ(FileOf(dir, held.log.state->clock.At(2)), Records(held.log, 2, {u"b", u"c", u"d"}));
  const auto deliveries = held.recorder.Deliveries();
  ASSERT_EQ(deliveries.size(), 5u);
  std::string shown;
  for (const auto& delivery : deliveries) shown += delivery.record;
  EXPECT_EQ(shown, Records(held.log, 0, {u"hold", u"a", u"b", u"c", u"d"}));
}

// The day's file is opened anew for each batch: nothing goes into a file
// that another program has moved away or deleted.
TEST(LogBatch, AMovedOrDeletedFileIsCreatedAgain) {
  TTempDir dir;
  TTestWriter log(dir.Path16(), kNoon);
  const std::string day = dir.Path() + "2016-07-27.txt";
  log.writer->Queue(u"one");
  ASSERT_TRUE(log.writer->Flush(kFlushMs));
  std::filesystem::rename(day, dir.Path() + "moved.txt");
  log.writer->Queue(u"two");
  ASSERT_TRUE(log.writer->Flush(kFlushMs));
  EXPECT_EQ(dir.ReadFile("moved.txt"), Records(log, 0, {u"one"}));
  EXPECT_EQ(FileOf(dir, kNoon), Records(log, 1, {u"two"}));
  ASSERT_TRUE(std::filesystem::remove(day));
  log.writer->Queue(u"three");
  ASSERT_TRUE(log.writer->Flush(kFlushMs));
  EXPECT_EQ(FileOf(dir, kNoon), Records(log, 2, {u"three"}));
}

#ifdef __linux__
// On a full disk the records that fit are written whole and the rest are
// dropped: the file never ends inside a record. Once there is room again,
// records are written as before.
TEST(LogBatch, AFullDiskLeavesOnlyWholeRecords) {
  TTempDir dir;
  testing_support::TSmallDisk disk(dir.Path() + "disk/", 16 * 4096);
  if (!disk.Mounted()) GTEST_SKIP() << "cannot mount a small disk here";
  // Fill all of it but one page.
  dir.WriteFile("disk/filler", std::string(15 * 4096, 'f'));
  ASSERT_EQ(dir.ReadFile("disk/filler").size(), 15u * 4096);

  TTestWriter log(U16(disk.Path()), kNoon);
  std::vector<std::u16string> texts;
  for (int i = 0; i < 6; ++i) texts.push_back(Sized(i, 1500));  // about 1520 bytes a record
  for (const auto& text : texts) log.writer->Queue(text);
  ASSERT_TRUE(log.writer->Flush(kFlushMs));
  const std::string name = "disk/2016-07-27.txt";
  EXPECT_EQ(dir.ReadFile(name), Records(log, 0, {texts[0], texts[1]}));

  ASSERT_TRUE(std::filesystem::remove(disk.Path() + "filler"));
  log.writer->Queue(u"room again");
  ASSERT_TRUE(log.writer->Flush(kFlushMs));
  EXPECT_EQ(dir.ReadFile(name),
            Records(log, 0, {texts[0], texts[1]}) + Records(log, 6, {u"room again"}));
}

#endif

}  // namespace
