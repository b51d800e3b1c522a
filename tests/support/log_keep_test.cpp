// Retention of day files (KeepDays): which files of the program folder go
// when a record creates its day's file, with an injected clock and real
// files in a temporary program folder.
#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#endif

#include <algorithm>
#include <climits>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/files.h"
#include "support/log_fixture.h"

namespace {

namespace fs = std::filesystem;
using namespace log_testing;
using testing_support::TTempDir;

std::vector<std::string> Sorted(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  return names;
}

// A writer in `dir` keeping `keepDays` days, whose clock starts at `start`.
TTestWriter KeepingWriter(const TTempDir& dir, platform::TDateTime start, int keepDays,
                          const std::function<void(TLogSettings&)>& adjust = nullptr) {
  return TTestWriter(dir.Path16(), start, 0, [&](TLogSettings& settings) {
    settings.keepDays = keepDays;
    if (adjust) adjust(settings);
  });
}

struct TKeepCase {
  const char* name;
  platform::TDateTime now;  // the clock reading of the record that creates its file
  int keepDays;
  std::vector<std::string> before;  // day files there before the record
  std::vector<std::string> kept;    // those of them that stay
};

// "KeepDays=N keeps the files of the last N days, the new file's day
// included": a file dated N or more days before it goes.
TEST(LogKeep, TheDaysBeforeTheLastNGoWhenANewDaysFileIsCreated) {
  const std::vector<TKeepCase> cases = {
      {"across a year's end",
       {2026, 1, 2, 0, 0, 5},
       3,
       {"2025-12-29.txt", "2025-12-30.txt", "2025-12-31.txt", "2026-01-01.txt"},
       {"2025-12-31.txt", "2026-01-01.txt"}},
      {"one day keeps the new file only",
       {2026, 3, 10, 8, 0, 0},
       1,
       {"2026-03-09.txt", "2025-03-10.txt"},
       {}},
      {"into March of a leap year",
       {2024, 3, 1, 0, 0, 0},
       2,
       {"2024-02-28.txt", "2024-02-29.txt"},
       {"2024-02-29.txt"}},
      {"a year back over a leap day",
       {2025, 3, 1, 12, 0, 0},
       365,
       {"2024-02-29.txt", "2024-03-01.txt", "2024-03-02.txt", "2025-02-28.txt"},
       {"2024-03-02.txt", "2025-02-28.txt"}},
      {"files dated later stay",
       {2026, 1, 10, 12, 0, 0},
       2,
       {"2026-01-08.txt", "2026-01-09.txt", "2026-01-11.txt", "2027-01-01.txt"},
       {"2026-01-09.txt", "2026-01-11.txt", "2027-01-01.txt"}},
      {"the tables of runs go with their days",
       {2026, 1, 2, 0, 0, 5},
       2,
       {"2025-12-31.txt", "2025-12-31.runs.csv", "2026-01-01.txt", "2026-01-01.runs.csv",
        "2026-01-02.runs.csv"},
       {"2026-01-01.txt", "2026-01-01.runs.csv", "2026-01-02.runs.csv"}},
      {"0 keeps every file",
       {2026, 1, 10, 12, 0, 0},
       0,
       {"2000-01-01.txt", "2026-01-09.txt"},
       {"2000-01-01.txt", "2026-01-09.txt"}},
      {"negative keeps every file",
       {2026, 1, 10, 12, 0, 0},
       -1,
       {"2026-01-01.txt"},
       {"2026-01-01.txt"}},
      {"the largest number keeps every file",
       {2026, 1, 10, 12, 0, 0},
       INT_MAX,
       {"0001-01-01.txt", "2026-01-01.txt"},
       {"0001-01-01.txt", "2026-01-01.txt"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TTempDir dir;
    for (const auto& name : c.before) dir.WriteFile(name, "old " + name + "\r\n");
    TTestWriter log = KeepingWriter(dir, c.now, c.keepDays);
    log.writer->Queue("new day");
    ASSERT_TRUE(log.writer->Flush(kFlushMs));
    const std::string created = Date(c.now) + ".txt";
    std::vector<std::string> expected = c.kept;
    expected.push_back(created);
    EXPECT_EQ(Sorted(Entries(dir.Path())), Sorted(expected));
    EXPECT_EQ(dir.ReadFile(created), Stamp(c.now) + "new day\r\n");
    for (const auto& name : c.kept) EXPECT_EQ(dir.ReadFile(name), "old " + name + "\r\n");
  }
}

// Only a record that creates its day's file deletes: one appended to an
// existing file does not. KeepDays set on a running writer applies.
TEST(LogKeep, OnlyTheCreateOfADaysFileDeletes) {
  TTempDir dir;
  dir.WriteFile("2026-01-01.txt", "old\r\n");
  dir.WriteFile("2026-01-05.txt", "today's, there already\r\n");
  TTestWriter log(dir.Path16(), {2026, 1, 5, 23, 59, 59});
  log.writer->KeepDays(2);
  log.writer->Queue("appended");
  ASSERT_TRUE(log.writer->Flush(kFlushMs));
  EXPECT_TRUE(dir.Exists("2026-01-01.txt")) << "an append to an existing file deleted";

  log.writer->Queue("the next day");  // one second later: a new day's file
  ASSERT_TRUE(log.writer->Flush(kFlushMs));
  EXPECT_EQ(Sorted(Entries(dir.Path())),
            (std::vector<std::string>{"2026-01-05.txt", "2026-01-06.txt"}));
  EXPECT_EQ(dir.ReadFile("2026-01-05.txt"),
            "today's, there already\r\n" + Stamp(log.state->clock.At(0)) + "appended\r\n");
  EXPECT_EQ(dir.ReadFile("2026-01-06.txt"), "2026-01-06 00:00:00\tthe next day\r\n");

  // Turned off again: the next new day deletes nothing.
  dir.WriteFile("2025-01-01.txt", "older\r\n");
  log.writer->KeepDays(0);
  log.state->clock.fStart = {2026, 1, 20, 12, 0, 0};
  log.writer->Queue("later");
  ASSERT_TRUE(log.writer->Flush(kFlushMs));
  EXPECT_TRUE(dir.Exists("2025-01-01.txt"));
}

// Nothing but a regular file whose whole name is a valid date + ".txt" (or
// + ".runs.csv", a day's table of runs) is ever deleted: not a name that only looks like one, not a
// folder, not a link nor what it names, not a FIFO. Every look-alike would be dated well before the
// record if it were read as a date.
TEST(LogKeep, NothingButADayFileIsTouched) {
  TTempDir dir;
  const std::vector<std::string> lookAlikes = {
      "2026-13-01.txt",           // no 13th month
      "2026-00-10.txt",           // no month 0
      "2026-01-00.txt",           // no day 0
      "2026-02-30.txt",           // no 30 February
      "2025-02-29.txt",           // 2025 is no leap year
      "1900-02-29.txt",           // nor is 1900
      "2026-01-32.txt",           // no 32nd day
      "2026-01-01.txt.bak",       // more than the name
      "x2026-01-01.txt",          //
      "2026-01-01.txt~",          //
      "2026-1-01.txt",            // one digit
      "2026_01_01.txt",           // other separators
      "+026-01-01.txt",           // a sign is no digit
      "2026-01-01.TXT",           // another extension
      "2026-01-01.log",           //
      "2026-01-01",               //
      "Vorlane.ini",              //
      "2026-02-30.runs.csv",      // no 30 February in a table's name either
      "2026-01-01.runs.csv.bak",  // more than a table's name
      "2026-01-01.runs.CSV",      //
      "2026-01-01.run.csv",       //
      "2026-01-01.csv",           //
      "2026-01-01.txt.runs.csv",  //
  };
  for (const auto& name : lookAlikes) dir.WriteFile(name, "keep me");
  // Day files that do go: the proof that retention ran.
  dir.WriteFile("2026-01-06.txt", "old");
  dir.WriteFile("2024-02-29.txt", "old");
  // A folder named like a day file, with a day file inside.
  ASSERT_TRUE(fs::create_directory(dir.Path() + "2026-01-02.txt"));
  dir.WriteFile("2026-01-02.txt/2026-01-01.txt", "inside a folder");
  std::set<std::string> expected(lookAlikes.begin(), lookAlikes.end());
  expected.insert("2026-01-02.txt");
#ifndef _WIN32
  // Links named like day files: to a file elsewhere, to a folder, to nothing.
  ASSERT_TRUE(fs::create_directory(dir.Path() + "elsewhere"));
  dir.WriteFile("elsewhere/2026-01-03.txt", "the link's target");
  fs::create_symlink(dir.Path() + "elsewhere/2026-01-03.txt", dir.Path() + "2026-01-03.txt");
  fs::create_directory_symlink(dir.Path() + "elsewhere", dir.Path() + "2026-01-04.txt");
  fs::create_symlink(dir.Path() + "nothing", dir.Path() + "2026-01-05.txt");
  ASSERT_EQ(mkfifo((dir.Path() + "2026-01-07.txt").c_str(), 0600), 0);
  expected.insert(
      {"elsewhere", "2026-01-03.txt", "2026-01-04.txt", "2026-01-05.txt", "2026-01-07.txt"});
#endif
  const platform::TDateTime now = {2027, 6, 1, 12, 0, 0};
  expected.insert(Date(now) + ".txt");
  TTestWriter log = KeepingWriter(dir, now, 1);
  log.writer->Queue("new day");
  ASSERT_TRUE(log.writer->Flush(kFlushMs));

  const std::vector<std::string> entries = Entries(dir.Path());
  EXPECT_EQ(std::set<std::string>(entries.begin(), entries.end()), expected);
  for (const auto& name : lookAlikes) EXPECT_EQ(dir.ReadFile(name), "keep me") << name;
  EXPECT_EQ(dir.ReadFile("2026-01-02.txt/2026-01-01.txt"), "inside a folder");
#ifndef _WIN32
  EXPECT_EQ(dir.ReadFile("elsewhere/2026-01-03.txt"), "the link's target");
  EXPECT_TRUE(fs::is_symlink(dir.Path() + "2026-01-03.txt"));
  EXPECT_TRUE(fs::is_symlink(dir.Path() + "2026-01-05.txt"));
#endif
}

// A day file that cannot be deleted stays; the others go, the record is
// written, and the writer goes on.
TEST(LogKeep, AFileThatCannotBeDeletedStaysAndTheWriterGoesOn) {
  TTempDir dir;
  for (const char* name : {"2026-01-01.txt", "2026-01-02.txt", "2026-01-03.txt"}) {
    dir.WriteFile(name, "old");
  }
  // Refused by the remover here, on every system.
  auto tried = std::make_shared<std::vector<std::string>>();
  auto triedLock = std::make_shared<std::mutex>();
  TTestWriter log = KeepingWriter(dir, {2026, 2, 1, 23, 59, 59}, 1, [&](TLogSettings& settings) {
    settings.remove = [tried, triedLock](const std::u16string& path) {
      const std::string name = testing_support::U8(path);
      {
        std::lock_guard<std::mutex> hold(*triedLock);
        tried->push_back(name.substr(name.size() - 14));
      }
      if (name.size() >= 14 && name.substr(name.size() - 14) == "2026-01-02.txt") return false;
      return platform::RemoveFile(path);
    };
  });
#ifdef _WIN32
  // Held open by a program that does not share deletion: Windows refuses.
  HANDLE holder = ::CreateFileW(
      reinterpret_cast<const wchar_t*>((dir.Path16() + u"2026-01-03.txt").c_str()), GENERIC_READ,
      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);
#endif
  log.writer->Queue("first");
  ASSERT_TRUE(log.writer->Flush(kFlushMs));
  {
    std::lock_guard<std::mutex> hold(*triedLock);
    EXPECT_EQ(Sorted(*tried),
              (std::vector<std::string>{"2026-01-01.txt", "2026-01-02.txt", "2026-01-03.txt"}));
  }
  std::vector<std::string> expected = {"2026-01-02.txt", "2026-02-01.txt"};
#ifdef _WIN32
  expected.push_back("2026-01-03.txt");
#endif
  EXPECT_EQ(Sorted(Entries(dir.Path())), Sorted(expected));
  EXPECT_EQ(dir.ReadFile("2026-02-01.txt"), Stamp(log.state->clock.At(0)) + "first\r\n");

  // The next day: written, and the undeletable ones are tried again.
  log.writer->Queue("next day");
  ASSERT_TRUE(log.writer->Flush(kFlushMs));
#ifdef _WIN32
  ::CloseHandle(holder);
#endif
  EXPECT_EQ(dir.ReadFile("2026-02-02.txt"), "2026-02-02 00:00:00\tnext day\r\n");
  EXPECT_TRUE(dir.Exists("2026-01-02.txt"));
  EXPECT_FALSE(dir.Exists("2026-02-01.txt")) << "a day before the last one stayed";
}

}  // namespace
