// The day's bound (MaxDayMB): a flood that crosses it, a file filled by
// another writer, and the next day's count, with an injected clock and real
// files in a temporary program folder.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/log_fixture.h"

namespace {

using namespace log_testing;
using testing_support::TTempDir;

constexpr std::size_t kMiB = 1048576;

std::string DayFull(const std::string& path, int megabytes) {
  return "-- vorlane: " + path + " has reached its bound of " + std::to_string(megabytes) +
         " MB; records are dropped until the day ends --\r\n";
}
std::string DayDropped(const std::string& path, int megabytes, std::size_t records,
                       std::size_t bytes) {
  return "-- vorlane: " + path + " had reached its bound of " + std::to_string(megabytes) +
         " MB; " + std::to_string(records) + " records (" + std::to_string(bytes) +
         " bytes) were dropped --\r\n";
}

std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

// A flood of 1.5 MiB against a bound of 1 MiB: the records that fit with the
// notice after them, the notice once, nothing more that day (not even after a
// pause), and the next day's first record counts what was dropped. The view
// is shown exactly what the file has.
TEST(LogDayBound, AFloodStopsAtTheBoundWithOneNoticeAndTheNextDayCountsIt) {
  TTempDir dir;
  const platform::TDateTime start = {2026, 12, 17, 22, 0, 0};
  TTestWriter log(dir.Path16(), start, 0, [](TLogSettings& settings) { settings.maxDayMB = 1; });
  TRecordingSink& recorder = log.Watch();
  const std::string path = dir.Path() + "2026-12-17.txt";

  constexpr std::size_t kTexts = 1500;
  std::vector<std::string> texts;
  for (std::size_t i = 0; i < kTexts; ++i) texts.push_back(std::string(1000, char('a' + i % 26)));
  for (std::size_t i = 0; i < kTexts - 10; ++i) log.writer->Queue(texts[i]);
  ASSERT_TRUE(log.writer->Flush(kFlushMs));
  for (std::size_t i = kTexts - 10; i < kTexts; ++i) log.writer->Queue(texts[i]);  // later, alone
  ASSERT_TRUE(log.writer->Flush(kFlushMs));

  const std::size_t record = Stamp(start).size() + 1000 + 2;
  const std::size_t notice = Stamp(start).size() + DayFull(path, 1).size();
  const std::size_t kept = (kMiB - notice) / record;
  const std::string file = dir.ReadFile("2026-12-17.txt");
  const std::vector<std::string> keptTexts(texts.begin(), texts.begin() + kept);
  const std::string expected =
      Records(log, 0, keptTexts) + Stamp(log.state->clock.At(kept)) + DayFull(path, 1);
  EXPECT_LE(file.size(), kMiB);
  EXPECT_EQ(file.size(), expected.size());
  EXPECT_TRUE(file == expected) << "the file is not the records that fit and the notice";
  EXPECT_EQ(Count(file, "has reached its bound"), 1u);
  EXPECT_TRUE(recorder.Shown() == file) << "the view was not shown what the file has";

  // The next day: its first record says what the full day dropped.
  const long long next = log.state->clock.Readings();
  log.state->clock.fStart = AddSeconds({2026, 12, 18, 0, 0, 1}, -next);
  log.writer->Queue("a new day");
  ASSERT_TRUE(log.writer->Flush(kFlushMs));
  const std::string stamp = Stamp({2026, 12, 18, 0, 0, 1});
  EXPECT_EQ(dir.ReadFile("2026-12-18.txt"),
            stamp + DayDropped(path, 1, kTexts - kept, (kTexts - kept) * record) + stamp +
                "a new day\r\n");
  EXPECT_EQ(dir.ReadFile("2026-12-17.txt"), file) << "the full day was written to again";
}

// Another writer (a drainer) filled the day's file: the bound is judged
// from the file on disk. A record that fits with room for the notice is
// written; the next that does not is dropped with the notice in the file.
// Where even the notice has no room, it goes to the view only.
TEST(LogDayBound, TheBoundIsJudgedFromTheFileOnDisk) {
  for (const std::size_t room : {std::size_t{400}, std::size_t{10}}) {
    SCOPED_TRACE("room " + std::to_string(room));
    TTempDir dir;
    const std::string name = Date(kNoon) + ".txt";
    const std::string path = dir.Path() + name;
    const std::string before = std::string(kMiB - room - 2, 'o') + "\r\n";
    dir.WriteFile(name, before);
    TTestWriter log(dir.Path16(), kNoon);
    TRecordingSink& recorder = log.Watch();
    log.writer->MaxDayMB(1);
    const std::string small(30, 's'), large(300, 'l');
    log.writer->Queue(small);
    ASSERT_TRUE(log.writer->Flush(kFlushMs));
    log.writer->Queue(large);
    log.writer->Queue(small);
    ASSERT_TRUE(log.writer->Flush(kFlushMs));
    const std::string file = dir.ReadFile(name);
    EXPECT_LE(file.size(), kMiB);
    if (room == 400) {
      EXPECT_EQ(file, before + Records(log, 0, {small}) + Stamp(log.state->clock.At(1)) +
                          DayFull(path, 1));
      EXPECT_EQ(recorder.Shown(), file.substr(before.size()));
    } else {
      EXPECT_TRUE(file == before) << "written past the bound";
      EXPECT_EQ(recorder.Shown(), DayFull(path, 1));
    }
  }
}

}  // namespace
