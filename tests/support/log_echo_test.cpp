// The log writer's echo to standard output: byte for byte what the day's
// files receive, nothing of a dropped record, and everything queued before a
// final Flush once it returns. Standard output goes to a file for each test.
#ifndef _WIN32

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "support/log_fixture.h"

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

TEST(LogEcho, IsOffUntilTurnedOnThenEchoesTheFilesBytesAcrossMidnight) {
  TTempDir dir;
  TTempDir out;
  TCapturedStdout captured(out.Path() + "stdout");
  ASSERT_TRUE(captured.Ok());
  // Two readings before midnight, the rest after it.
  TTestWriter log(dir.Path16(), {2016, 12, 31, 23, 59, 58});
  log.writer->Queue(u"not echoed");
  ASSERT_TRUE(log.writer->Flush(kFlushMs));
  const std::string beforeEcho = out.ReadFile("stdout");

  log.writer->EchoToStandardOutput(true);
  log.writer->Queue(std::u16string(u"a\0b\r\n", 5));  // a 0 byte and a line break of its own
  log.writer->Queue(U16("\xE4\xB8\xAD"));
  constexpr int kRecords = 3000;
  for (int i = 0; i < kRecords; ++i) log.writer->Queue(u"record " + U16(std::to_string(i)));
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
  log.writer->EchoToStandardOutput(true);
  log.writer->Queue(u"lost");
  ASSERT_TRUE(log.writer->Flush(kFlushMs));
  ASSERT_TRUE(std::filesystem::create_directory(dir.Path() + "missing"));
  log.writer->Queue(u"kept");
  ASSERT_TRUE(log.writer->Flush(kFlushMs));
  captured.Restore();

  const std::string file = dir.ReadFile("missing/" + Date(kNoon) + ".txt");
  EXPECT_EQ(file, Stamp(log.state->clock.At(1)) + "kept\r\n");
  EXPECT_EQ(out.ReadFile("stdout"), file);
}

// As at the program's end: deliveries stop, and the records still queued are
// written and echoed by the final Flush.
TEST(LogEcho, TheFinalFlushEchoesWhatWasQueued) {
  TTempDir dir;
  TTempDir out;
  TCapturedStdout captured(out.Path() + "stdout");
  ASSERT_TRUE(captured.Ok());
  TWatchedWriter watched(dir.Path16(), kNoon);
  TLogThread* writer = watched.log.writer;
  writer->EchoToStandardOutput(true);
  watched.HoldWriter();  // inside the delivery of "hold", before its echo
  for (int i = 0; i < 100; ++i) writer->Queue(u"late " + U16(std::to_string(i)));
  const std::string whileHeld = out.ReadFile("stdout");
  watched.log.state->window.store(0);
  watched.recorder.Release();
  ASSERT_TRUE(writer->Flush(kFlushMs));
  // No waiting: once Flush has returned, everything is on standard output.
  const std::string echoed = out.ReadFile("stdout");
  captured.Restore();

  const std::string file = FileOf(dir, kNoon);
  EXPECT_EQ(whileHeld, "");
  EXPECT_NE(file.find("\tlate 99\r\n"), std::string::npos);
  EXPECT_TRUE(echoed == file) << "standard output differs from the day's file";
}

}  // namespace

#endif  // _WIN32
