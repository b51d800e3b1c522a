// The log writer's echo to standard output: byte for byte what the day's
// files receive, nothing of a dropped record, and everything queued before a
// final Flush once it returns. Standard output goes to a file for each test.
#ifndef _WIN32

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "support/log_fixture.h"
#ifdef __linux__
#include "support/small_disk.h"
#endif

namespace {

using namespace log_testing;
using testing_support::TTempDir;

// Standard output into the file `path` until Restore (or destruction).
class TCapturedStdout {
 public:
  explicit TCapturedStdout(const std::string& path) {
    std::fflush(stdout);
    fSaved = dup(1);
    fFile = std::fopen(path.c_str(), "wb");
    if (fFile != nullptr) dup2(fileno(fFile), 1);
  }
  ~TCapturedStdout() { Restore(); }
  bool Ok() const { return fFile != nullptr; }
  void Restore() {
    if (fSaved < 0) return;
    std::fflush(stdout);
    dup2(fSaved, 1);
    close(fSaved);
    fSaved = -1;
    if (fFile != nullptr) std::fclose(fFile);
  }

 private:
  int fSaved = -1;
  FILE* fFile = nullptr;
};

TEST(LogEcho, EchoesFromItsRegistrationOnTheFilesBytesAcrossMidnight) {
  TTempDir dir;
  TTempDir out;
  TCapturedStdout captured(out.Path() + "stdout");
  ASSERT_TRUE(captured.Ok());
  // Two readings before midnight, the rest after it.
  TTestWriter log(dir.Path16(), {2016, 12, 31, 23, 59, 58});
  log.writer->Queue("not echoed");
  ASSERT_TRUE(log.writer->Flush(kFlushMs));
  const std::string beforeEcho = out.ReadFile("stdout");

  log.writer->AddSink(*new TLogEchoSink);
  log.writer->Queue(std::string("a\0b\r\n", 5));  // a 0 byte and a line break of its own
  log.writer->Queue("\xE4\xB8\xAD");
  constexpr int kRecords = 3000;
  for (int i = 0; i < kRecords; ++i) log.writer->Queue("record " + std::to_string(i));
  ASSERT_TRUE(log.writer->Flush(kFlushMs));
  captured.Restore();

  const std::string lastYear = dir.ReadFile("2016-12-31.txt");
  const std::string newYear = dir.ReadFile("2017-01-01.txt");
  EXPECT_EQ(beforeEcho, "");
  ASSERT_EQ(lastYear.substr(0, 32), "2016-12-31 23:59:58\tnot echoed\r\n");
  EXPECT_NE(lastYear.find(std::string("\ta\0b\r\n\r\n", 8)), std::string::npos);
  EXPECT_EQ(newYear.substr(0, 20), "2017-01-01 00:00:00\t");
  const std::string echoed = out.ReadFile("stdout");
  EXPECT_EQ(echoed.size(), lastYear.size() - 32 + newYear.size());
  EXPECT_TRUE(echoed == lastYear.substr(32) + newYear)
      << "standard output differs from the day's files";
}

TEST(LogEcho, ADroppedRecordIsNotEchoed) {
  TTempDir dir;
  TTempDir out;
  TCapturedStdout captured(out.Path() + "stdout");
  ASSERT_TRUE(captured.Ok());
  TTestWriter log(dir.Path16() + u"missing/", kNoon);
  log.writer->AddSink(*new TLogEchoSink);
  log.writer->Queue("lost");
  ASSERT_TRUE(log.writer->Flush(kFlushMs));
  ASSERT_TRUE(std::filesystem::create_directory(dir.Path() + "missing"));
  log.writer->Queue("kept");
  ASSERT_TRUE(log.writer->Flush(kFlushMs));
  captured.Restore();

  const std::string file = dir.ReadFile("missing/" + Date(kNoon) + ".txt");
  EXPECT_EQ(file, Stamp(log.state->clock.At(1)) + "kept\r\n");
  EXPECT_EQ(out.ReadFile("stdout"), file);
}

// As at the program's end: the records still queued are written and echoed
// by the final Flush.
TEST(LogEcho, TheFinalFlushEchoesWhatWasQueued) {
  TTempDir dir;
  TTempDir out;
  TCapturedStdout captured(out.Path() + "stdout");
  ASSERT_TRUE(captured.Ok());
  TTestWriter log(dir.Path16(), kNoon);
  TLogThread* writer = log.writer;
  writer->AddSink(*new TLogEchoSink);
  log.HoldWriter();  // inside the batch of "hold", before its echo
  for (int i = 0; i < 100; ++i) writer->Queue("late " + std::to_string(i));
  const std::string whileHeld = out.ReadFile("stdout");
  log.ReleaseWriter();
  ASSERT_TRUE(writer->Flush(kFlushMs));
  // No waiting: once Flush has returned, everything is on standard output.
  const std::string echoed = out.ReadFile("stdout");
  captured.Restore();

  const std::string file = FileOf(dir, kNoon);
  EXPECT_EQ(whileHeld, "");
  EXPECT_NE(file.find("\tlate 99\r\n"), std::string::npos);
  EXPECT_TRUE(echoed == file) << "standard output differs from the day's file";
}

// Standard output that nobody reads never holds up the file: the writer goes
// on at the disk's pace, what waits for the reader stays within its bound,
// and once the reader reads again it gets one line for what was skipped and
// then the newer records, byte for byte as in the file.
TEST(LogEcho, AReaderThatDoesNotReadNeverHoldsUpTheFile) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  std::fflush(stdout);
  const int saved = dup(1);
  dup2(fds[1], 1);
  close(fds[1]);

  TTempDir dir;
  constexpr std::size_t kEchoLimit = 64 * 1024;
  TTestWriter log(dir.Path16(), kNoon);
  TLogEchoSettings echo;
  echo.limit = kEchoLimit;
  log.writer->AddSink(*new TLogEchoSink(echo));
  // Far more than the pipe and the bound hold, while nobody reads.
  const std::string padding(200, '.');
  constexpr int kRecords = 20000;
  for (int i = 0; i < kRecords; ++i) log.writer->Queue("r" + std::to_string(i) + padding);
  // Nothing is asserted while standard output is the unread pipe: a failure
  // report written there would block the test.
  const bool flushedUnread = log.writer->Flush(200);
  const std::string lastRecord = "\tr" + std::to_string(kRecords - 1) + padding + "\r\n";
  const bool fileGotAll = testing_support::WaitFor(
      [&] { return FileOf(dir, kNoon).find(lastRecord) != std::string::npos; },
      std::chrono::milliseconds(kFlushMs));

  // Now the reader reads and catches up; then one more record comes.
  std::string echoed;
  std::thread reader([&] {
    char buffer[65536];
    for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) echoed.append(buffer, n);
  });
  const bool caughtUp = log.writer->Flush(kFlushMs);
  log.writer->Queue("after");
  const bool flushedAfter = log.writer->Flush(kFlushMs);
  std::fflush(stdout);
  dup2(saved, 1);  // the last write end goes: the reader sees the end
  close(saved);
  reader.join();
  close(fds[0]);
  ASSERT_TRUE(caughtUp && flushedAfter) << "the echo did not catch up once read";
  EXPECT_FALSE(flushedUnread) << "standard output cannot have taken all of it";
  EXPECT_TRUE(fileGotAll) << "the file did not get every record while nobody read";

  const std::string all = FileOf(dir, kNoon);
  const std::size_t skip = echoed.find(" records (");
  ASSERT_NE(skip, std::string::npos) << "no line tells of skipped records";
  const std::size_t lineStart = echoed.rfind('\n', skip) + 1;
  const std::size_t lineEnd = echoed.find("\r\n", skip) + 2;
  EXPECT_EQ(echoed.substr(lineStart, 3), "-- ");
  // Before the line: the file's first records, whole; after it: its last.
  const std::string before = echoed.substr(0, lineStart);
  const std::string after = echoed.substr(lineEnd);
  EXPECT_EQ(all.compare(0, before.size(), before), 0);
  ASSERT_LE(after.size(), all.size());
  EXPECT_EQ(all.compare(all.size() - after.size(), after.size(), after), 0);
  EXPECT_NE(after.find("\tafter\r\n"), std::string::npos);
  // Skipped + echoed = all records.
  const unsigned long long skipped = std::stoull(echoed.substr(lineStart + 3));
  const std::size_t records = std::count(before.begin(), before.end(), '\n') +
                              std::count(after.begin(), after.end(), '\n');
  EXPECT_EQ(skipped + records, static_cast<unsigned long long>(kRecords + 1));
  // What waited: the bound, or one batch of the writer (256 KiB of texts
  // and their stamps) where that is more, besides what the unread pipe
  // itself took (64 KiB, Linux's default).
  EXPECT_LE(before.size(),
            std::max<std::size_t>(kEchoLimit, (256 << 10) * 12 / 10) + (64 << 10))
      << "more waited for the reader than its bound";
}

#ifdef __linux__
// On a full disk standard output gets exactly the records the file got.
TEST(LogEcho, AFullDiskEchoesOnlyTheWrittenRecords) {
  TTempDir dir;
  testing_support::TSmallDisk disk(dir.Path() + "disk/", 16 * 4096);
  if (!disk.Mounted()) GTEST_SKIP() << "cannot mount a small disk here";
  dir.WriteFile("disk/filler", std::string(15 * 4096, 'f'));
  TTempDir out;
  TCapturedStdout captured(out.Path() + "stdout");
  ASSERT_TRUE(captured.Ok());
  TTestWriter log(U16(disk.Path()), kNoon);
  log.writer->AddSink(*new TLogEchoSink);
  for (int i = 0; i < 6; ++i) log.writer->Queue(std::to_string(i) + std::string(1500, '.'));
  ASSERT_TRUE(log.writer->Flush(kFlushMs));
  captured.Restore();
  const std::string file = dir.ReadFile("disk/2016-07-27.txt");
  EXPECT_EQ(std::count(file.begin(), file.end(), '\n'), 2);
  EXPECT_TRUE(out.ReadFile("stdout") == file) << "standard output differs from the file";
}
#endif

}  // namespace

#endif  // _WIN32
