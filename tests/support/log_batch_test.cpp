// The log writer under load: batches of records, the bounded queue, the day's
// file moved or deleted by another program, a full disk.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <new>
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

// A text of `bytes` bytes that names itself.
std::string Sized(int number, std::size_t bytes) {
  std::string text = "text " + std::to_string(number) + " ";
  text.resize(bytes, '.');
  return text;
}

TEST(LogQueue, AProducerWaitsForRoomWhileTheWriterIsBehind) {
  TTempDir dir;
  // Room for four texts of 1000 bytes besides the one the writer holds.
  TWatchedWriter held(dir.Path16(), kNoon, 4100);
  held.log.HoldWriter();
  std::vector<std::string> texts;
  for (int i = 0; i < 20; ++i) texts.push_back(Sized(i, 1000));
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
  EXPECT_EQ(held.log.writer->Waiting(), 4u);

  held.log.ReleaseWriter();
  producer.join();
  ASSERT_TRUE(held.log.writer->Flush(kFlushMs));
  EXPECT_EQ(FileOf(dir, kNoon), Records(held.log, 0, {"hold"}) + Records(held.log, 1, texts));
  EXPECT_EQ(held.recorder.Shown(), FileOf(dir, kNoon));
}

TEST(LogQueue, AThreadMarkedNeverWaitingIsNeverHeldUp) {
  TTempDir dir;
  TWatchedWriter held(dir.Path16(), kNoon, 4000);
  held.log.HoldWriter();
  std::vector<std::string> texts;
  for (int i = 0; i < 20; ++i) texts.push_back(Sized(i, 1000));
  std::atomic<bool> done{false};
  std::thread window([&] {
    TLogThread::NeverWaitOnThisThread();
    for (const auto& text : texts) held.log.writer->Queue(text);
    done = true;
  });
  const bool finished = WaitFor([&] { return done.load(); });
  EXPECT_TRUE(finished) << "the marked thread waited";
  EXPECT_EQ(held.log.writer->ProducerWaits(), 0u);
  EXPECT_EQ(held.log.writer->Waiting(), 20u);
  held.log.ReleaseWriter();
  window.join();
  ASSERT_TRUE(held.log.writer->Flush(kFlushMs));
  EXPECT_EQ(FileOf(dir, kNoon), Records(held.log, 0, {"hold"}) + Records(held.log, 1, texts));
}

// A sink that logs from the writer's own thread (as a message target's
// handler may, when a sink posts to one) must not wait for room that only
// that thread can make.
TEST(LogQueue, ASinkOnTheWritersThreadLogsWithoutWaiting) {
  class TLoggingSink final : public ILogSink {
   public:
    void Written(std::string_view, std::size_t) override {
      if (fWriter != nullptr && !fDone.exchange(true)) {
        for (int i = 0; i < 10; ++i) fWriter->Queue(Sized(i, 1000));
      }
    }
    void Notice(std::string_view) override {}
    TLogThread* fWriter = nullptr;
    std::atomic<bool> fDone{false};
  };
  TTempDir dir;
  TTestWriter log(dir.Path16(), kNoon, 2000);
  auto* sink = new TLoggingSink;  // a sink outlives its writer, which is never destroyed
  sink->fWriter = log.writer;
  log.writer->AddSink(*sink);
  log.writer->Queue("first");
  ASSERT_TRUE(WaitFor([&] { return sink->fDone.load(); }));
  ASSERT_TRUE(log.writer->Flush(kFlushMs));
  EXPECT_EQ(log.writer->ProducerWaits(), 0u);
  std::vector<std::string> texts = {"first"};
  for (int i = 0; i < 10; ++i) texts.push_back(Sized(i, 1000));
  EXPECT_EQ(FileOf(dir, kNoon), Records(log, 0, texts));
}

TEST(LogQueue, ATextLargerThanTheBoundIsTakenIntoAnEmptyQueue) {
  TTempDir dir;
  TTestWriter log(dir.Path16(), kNoon, 1000);
  const std::string big = Sized(1, 10000);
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
  held.log.HoldWriter();  // reading 0
  const std::vector<std::string> texts = {"a", "b", "c", "d"};
  for (const auto& text : texts) held.log.writer->Queue(text);
  held.log.ReleaseWriter();
  ASSERT_TRUE(held.log.writer->Flush(kFlushMs));
  EXPECT_EQ(FileOf(dir, start), Records(held.log, 0, {"hold", "a"}));
  EXPECT_EQ(FileOf(dir, held.log.state->clock.At(2)), Records(held.log, 2, {"b", "c", "d"}));
  EXPECT_EQ(held.recorder.Shown(), Records(held.log, 0, {"hold", "a", "b", "c", "d"}));
}

// The day's file is opened anew for each batch: nothing goes into a file
// that another program has moved away or deleted.
TEST(LogBatch, AMovedOrDeletedFileIsCreatedAgain) {
  TTempDir dir;
  TTestWriter log(dir.Path16(), kNoon);
  const std::string day = dir.Path() + "2016-07-27.txt";
  log.writer->Queue("one");
  ASSERT_TRUE(log.writer->Flush(kFlushMs));
  std::filesystem::rename(day, dir.Path() + "moved.txt");
  log.writer->Queue("two");
  ASSERT_TRUE(log.writer->Flush(kFlushMs));
  EXPECT_EQ(dir.ReadFile("moved.txt"), Records(log, 0, {"one"}));
  EXPECT_EQ(FileOf(dir, kNoon), Records(log, 1, {"two"}));
  ASSERT_TRUE(std::filesystem::remove(day));
  log.writer->Queue("three");
  ASSERT_TRUE(log.writer->Flush(kFlushMs));
  EXPECT_EQ(FileOf(dir, kNoon), Records(log, 2, {"three"}));
}

// A disk where room cannot be reserved: writes go in until its room is used
// up, and a write then stops part-way, as on a file system without
// fallocate that runs full.
struct TUnreservableDisk {
  std::mutex lock;
  std::string content;
  std::size_t room = 0;
};

// Opened anew for each batch, as a real file is; it ends inside a line when
// the disk's content does not end with LF.
class TUnreservableFile : public platform::TAppendFile {
 public:
  explicit TUnreservableFile(std::shared_ptr<TUnreservableDisk> disk)
      : TAppendFile(false, EndsInsideLine(*disk)), fDisk(std::move(disk)) {}
  using platform::TAppendFile::WriteAll;
  bool WriteAll(std::string_view bytes, std::size_t& written) override {
    std::lock_guard<std::mutex> hold(fDisk->lock);
    written = std::min(bytes.size(), fDisk->room);
    fDisk->content.append(bytes.substr(0, written));
    fDisk->room -= written;
    return written == bytes.size();
  }

 private:
  static bool EndsInsideLine(TUnreservableDisk& disk) {
    std::lock_guard<std::mutex> hold(disk.lock);
    return !disk.content.empty() && disk.content.back() != '\n';
  }

  std::shared_ptr<TUnreservableDisk> fDisk;
};

// A write that fails part-way leaves the file ending inside a record: the
// next batch finds it so when it opens the file, and its first record starts
// on a line of its own; until the CR LF is in, nothing more is written there.
// Only whole records are shown.
TEST(LogBatch, ATornRecordIsEndedBeforeTheNextOne) {
  auto disk = std::make_shared<TUnreservableDisk>();
  TTempDir dir;
  TTestWriter log(dir.Path16(), kNoon, 0, [&](TLogSettings& settings) {
    settings.open = [disk](const std::u16string&, int&) {
      return std::make_unique<TUnreservableFile>(disk);
    };
  });
  TRecordingSink& recorder = log.Watch();

  const std::string first = Records(log, 0, {"first"});
  disk->room = first.size() + 10;  // the second record is cut after 10 bytes
  log.writer->Queue("first");
  log.writer->Queue("second, torn");
  ASSERT_TRUE(log.writer->Flush(kFlushMs));
  const std::string torn = Records(log, 1, {"second, torn"}).substr(0, 10);
  EXPECT_EQ(disk->content, first + torn);
  // This disk does not say why its write failed.
  const std::string path = dir.Path() + Date(kNoon) + ".txt";
  const std::string dropping = CannotWrite(path, "the system did not say why");
  EXPECT_EQ(recorder.Shown(), first + dropping) << "a torn record is not shown";

  // Room for the CR only: the line is not ended, so nothing else goes in.
  {
    std::lock_guard<std::mutex> hold(disk->lock);
    disk->room = 1;
  }
  log.writer->Queue("lost, the line could not be ended");
  ASSERT_TRUE(log.writer->Flush(kFlushMs));
  EXPECT_EQ(disk->content, first + torn + "\r");

  {
    std::lock_guard<std::mutex> hold(disk->lock);
    disk->room = 1 << 20;
  }
  log.writer->Queue("third");
  log.writer->Queue("fourth");
  ASSERT_TRUE(log.writer->Flush(kFlushMs));
  log.writer->Queue("fifth");  // a batch of its own: the file ends with LF now
  ASSERT_TRUE(log.writer->Flush(kFlushMs));
  const std::string rest = Records(log, 3, {"third", "fourth", "fifth"});
  EXPECT_EQ(disk->content, first + torn + "\r" + "\r\n" + rest);
  const std::size_t dropped = Records(log, 1, {"second, torn"}).size() +
                              Records(log, 2, {"lost, the line could not be ended"}).size();
  EXPECT_EQ(recorder.Shown(), first + dropping + WrittenAgain(path, 2, dropped) + rest);
}

// A day's file is judged as it is on disk when a writer opens it, whoever
// left it so (a program that was killed during a write, another writer): one
// that ends inside a line gets CR LF before the next record; one that ends
// with a line break (CR LF or a bare LF), and an empty one, get none. The
// bytes that were there stay as they were.
TEST(LogBatch, ADayFileThatEndsInsideALineGetsALineBreakFirst) {
  const struct {
    const char* name;
    std::string before;
    std::string between;  // what the writer puts before its first record
  } kCases[] = {
      {"cut inside a record", "2026-12-17 00:58:44\ta record cut off here", "\r\n"},
      {"cut after its CR", "2026-12-17 00:58:44\tcut after the CR\r", "\r\n"},
      {"cut inside a stamp", "2026-12-17 00:5", "\r\n"},
      {"a 0 byte last", std::string("bytes\0", 6), "\r\n"},
      {"whole records", "2026-12-17 00:58:44\twhole\r\n", ""},
      {"a bare LF last", "another writer's line\n", ""},
      {"empty", "", ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    TTempDir dir;
    dir.WriteFile(Date(kNoon) + ".txt", c.before);
    TTestWriter log(dir.Path16(), kNoon);
    log.writer->Queue("next");
    log.writer->Queue("and the one after");
    ASSERT_TRUE(log.writer->Flush(kFlushMs));
    log.writer->Queue("a later batch");
    ASSERT_TRUE(log.writer->Flush(kFlushMs));
    EXPECT_EQ(FileOf(dir, kNoon),
              c.before + c.between +
                  Records(log, 0, {"next", "and the one after", "a later batch"}));
  }
}

// Whatever fails inside the writer (here: no memory while it reads the
// clock, or while it opens the file) costs at most the batch in hand; the
// writer goes on with the next, and the program's writer never goes away.
TEST(LogBatch, AFailureInsideTheWriterCostsAtMostItsBatch) {
  TTempDir dir;
  auto failures = std::make_shared<std::atomic<int>>(0);
  TTestWriter log(dir.Path16(), kNoon, 0, [&](TLogSettings& settings) {
    auto clock = settings.clock;
    settings.clock = [clock, failures] {
      if (failures->fetch_add(1) == 0) throw std::bad_alloc();
      return clock();
    };
    settings.open = [failures](const std::u16string& path, int& error) {
      if (failures->load() == 2) {
        failures->store(3);
        throw std::bad_alloc();
      }
      return platform::TAppendFile::Open(path, error);
    };
  });
  log.writer->Queue("lost to the clock");
  ASSERT_TRUE(log.writer->Flush(kFlushMs));
  log.writer->Queue("lost to the open");
  ASSERT_TRUE(log.writer->Flush(kFlushMs));
  log.writer->Queue("written");
  ASSERT_TRUE(log.writer->Flush(kFlushMs));
  EXPECT_EQ(FileOf(dir, log.state->clock.At(0)), Records(log, 1, {"written"}));
}

// A day's file that cannot be opened says so once, with the system's words,
// however many batches are dropped, and once more when it is written again,
// with what was dropped meanwhile: in the view and on standard error, never in
// the file nor on standard output. Each time it begins to drop anew.
TEST(LogBatch, DroppingIsSaidOnceWhenItBeginsAndOnceWhenItEnds) {
#ifdef _WIN32
  constexpr int kRefused = 5;  // ERROR_ACCESS_DENIED
#else
  constexpr int kRefused = EACCES;
#endif
  TTempDir dir;
  auto refusing = std::make_shared<std::atomic<bool>>(true);
  auto output = std::make_shared<TOutput>();
  auto errors = std::make_shared<TOutput>();
  TTestWriter log(dir.Path16(), kNoon, 0, [&](TLogSettings& settings) {
    settings.open = [refusing](const std::u16string& path, int& error) {
      if (!refusing->load()) return platform::TAppendFile::Open(path, error);
      error = kRefused;
      return std::unique_ptr<platform::TAppendFile>();
    };
  });
  TLogEchoSettings echo;
  echo.output = TOutput::Writer(output);
  echo.errorOutput = TOutput::Writer(errors);
  log.writer->AddSink(*new TLogEchoSink(echo));
  TRecordingSink& recorder = log.Watch();
  const std::string path = dir.Path() + Date(kNoon) + ".txt";

  std::string said, written;
  long long reading = 0;
  // A batch of its own for each text: each is opened anew.
  auto batches = [&](const std::vector<std::string>& texts) {
    std::size_t bytes = 0;
    for (const auto& text : texts) {
      log.writer->Queue(text);
      EXPECT_TRUE(log.writer->Flush(kFlushMs));
      bytes += Records(log, reading++, {text}).size();
    }
    return bytes;
  };
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    refusing->store(true);
    const std::size_t dropped = batches({"lost 1", "lost 2", "lost 3"});
    said += CannotWrite(path, Reason(kRefused));
    EXPECT_EQ(errors->Text(), said);
    refusing->store(false);
    const long long first = reading;
    batches({"kept 1", "kept 2"});
    said += WrittenAgain(path, 3, dropped);
    written += Records(log, first, {"kept 1", "kept 2"});
    EXPECT_EQ(errors->Text(), said);
  }
  EXPECT_EQ(FileOf(dir, kNoon), written);
  EXPECT_EQ(output->Text(), written) << "standard output has the file's bytes only";
  // In the view each line stands where it happened.
  const std::size_t lost = Records(log, 0, {"lost 1", "lost 2", "lost 3"}).size();
  const std::string round1 = CannotWrite(path, Reason(kRefused)) + WrittenAgain(path, 3, lost) +
                             Records(log, 3, {"kept 1", "kept 2"});
  const std::string round2 = CannotWrite(path, Reason(kRefused)) + WrittenAgain(path, 3, lost) +
                             Records(log, 8, {"kept 1", "kept 2"});
  EXPECT_EQ(recorder.Shown(), round1 + round2);
}

#ifdef __linux__
// On a full disk the records that fit are written whole and the rest are
// dropped: the file never ends inside a record, and the view is given
// exactly what was written, and the line that says why the rest are not.
// Once there is room again, records are written as before.
TEST(LogBatch, AFullDiskLeavesOnlyWholeRecords) {
  TTempDir dir;
  testing_support::TSmallDisk disk(dir.Path() + "disk/", 16 * 4096);
  if (!disk.Mounted()) GTEST_SKIP() << "cannot mount a small disk here";
  // Fill all of it but one page.
  dir.WriteFile("disk/filler", std::string(15 * 4096, 'f'));
  ASSERT_EQ(dir.ReadFile("disk/filler").size(), 15u * 4096);

  TWatchedWriter watched(U16(disk.Path()), kNoon);
  TTestWriter& log = watched.log;
  std::vector<std::string> texts;
  for (int i = 0; i < 6; ++i) texts.push_back(Sized(i, 1500));  // about 1520 bytes a record
  for (const auto& text : texts) log.writer->Queue(text);
  ASSERT_TRUE(log.writer->Flush(kFlushMs));
  const std::string name = "disk/2016-07-27.txt";
  EXPECT_EQ(dir.ReadFile(name), Records(log, 0, {texts[0], texts[1]}));
  EXPECT_EQ(watched.recorder.Shown(),
            dir.ReadFile(name) + CannotWrite(disk.Path() + "2016-07-27.txt", Reason(ENOSPC)))
      << "the view was given more or less than the records written and why the rest are not";

  ASSERT_TRUE(std::filesystem::remove(disk.Path() + "filler"));
  log.writer->Queue("room again");
  ASSERT_TRUE(log.writer->Flush(kFlushMs));
  EXPECT_EQ(dir.ReadFile(name),
            Records(log, 0, {texts[0], texts[1]}) + Records(log, 6, {"room again"}));
  const std::string path = disk.Path() + "2016-07-27.txt";
  const std::size_t dropped = Records(log, 2, {texts[2], texts[3], texts[4], texts[5]}).size();
  EXPECT_EQ(watched.recorder.Shown(),
            Records(log, 0, {texts[0], texts[1]}) + CannotWrite(path, Reason(ENOSPC)) +
                WrittenAgain(path, 4, dropped) + Records(log, 6, {"room again"}));
}

#endif

}  // namespace
