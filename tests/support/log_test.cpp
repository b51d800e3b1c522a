// The log writer: real files in a temporary program folder, an injected
// clock, deliveries to a message target.
#include <gtest/gtest.h>
#include <stdlib.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <clocale>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "platform/files.h"
#include "support/log_fixture.h"

namespace {

using namespace log_testing;
using testing_support::TTempDir;
using testing_support::WaitFor;

// Wine stands in for Windows in the Windows build's tests, with differences.
bool UnderWine() {
#ifdef _WIN32
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
#else
  return false;
#endif
}

// Nothing outside the writer can end it, neither through it nor through its
// thread base: gLogThread must never name a writer that is gone.
template <typename TWriter>
concept Terminable = requires(TWriter& writer) { writer.Terminate(); };
static_assert(!Terminable<TLogThread>);
static_assert(!std::is_convertible_v<TLogThread*, platform::TThread*>);
static_assert(Terminable<platform::TThread>);  // the check itself sees a Terminate

// Makes the test's writer the program's, for the WriteLog calls.
class LogWriterTest : public ::testing::Test {
 protected:
  void UseAsProgramLog(TTestWriter& writer) { gLogThread = writer.writer; }
};

TEST_F(LogWriterTest, RecordFormatAndFileName) {
  TTempDir dir;
  TTestWriter log(dir.Path16(), kNoon);
  log.writer->Queue("hello");
  ASSERT_TRUE(log.writer->Flush(kFlushMs));
  EXPECT_EQ(Entries(dir.Path()), std::vector<std::string>{"2016-07-27.txt"});
  EXPECT_EQ(dir.ReadFile("2016-07-27.txt"), "2016-07-27 12:34:56\thello\r\n");
}

TEST_F(LogWriterTest, RecordsOfOneThreadKeepTheirOrderAndEachItsOwnReading) {
  TTempDir dir;
  TTestWriter log(dir.Path16(), {2016, 7, 27, 1, 0, 0});
  UseAsProgramLog(log);
  constexpr int kRecords = 2000;
  for (int i = 0; i < kRecords; ++i) WriteLog(platform::AnsiText("line " + std::to_string(i)));
  ASSERT_TRUE(log.writer->Flush(kFlushMs));
  std::string expected;
  for (int i = 0; i < kRecords; ++i) {
    expected += Stamp(log.state->clock.At(i)) + "line " + std::to_string(i) + "\r\n";
  }
  EXPECT_EQ(FileOf(dir, kNoon), expected);
  EXPECT_EQ(log.state->clock.Readings(), kRecords) << "one clock reading per record";
}

TEST_F(LogWriterTest, EmptyTextsAreNeverWrittenNorDelivered) {
  TTempDir dir;
  TWatchedWriter watched(dir.Path16(), kNoon);
  TTestWriter& log = watched.log;
  TRecordingSink& recorder = watched.recorder;
  UseAsProgramLog(log);
  WriteLog(platform::AnsiText(""));
  log.writer->Queue("");
  WriteLog(platform::AnsiText("a"));
  WriteLog(platform::AnsiText(""));
  WriteLog(platform::AnsiText("b"));
  ASSERT_TRUE(log.writer->Flush(kFlushMs));
  const std::string file = FileOf(dir, kNoon);
  EXPECT_EQ(file,
            Stamp(log.state->clock.At(0)) + "a\r\n" + Stamp(log.state->clock.At(1)) + "b\r\n");
  EXPECT_EQ(recorder.Shown(), file);
}

TEST_F(LogWriterTest, TextWithLineBreaksIsWrittenUnchanged) {
  TTempDir dir;
  TTestWriter log(dir.Path16(), kNoon);
  UseAsProgramLog(log);
  WriteLog(platform::AnsiText("one\r\ntwo\nthree"));
  WriteLog(platform::AnsiText("ends in a break\r\n"));
  ASSERT_TRUE(log.writer->Flush(kFlushMs));
  EXPECT_EQ(FileOf(dir, kNoon),
            "2016-07-27 12:34:56\tone\r\ntwo\nthree\r\n"
            "2016-07-27 12:34:57\tends in a break\r\n\r\n");
}

// Byte texts in the ANSI code page (UTF-8 here) reach the file byte for byte.
TEST_F(LogWriterTest, BytesSurviveTheQueue) {
  struct TCase {
    const char* name;
    std::string bytes;
  };
  const std::vector<TCase> cases = {
      {"zero bytes inside", std::string("a\0b\0", 4)},
      {"a single zero byte", std::string("\0", 1)},
      {"percent signs", "100% %s %d %% %"},
      {"Latin-1 from a child", "caf\xE9 \xFC\xDF"},
      {"character cut at the end", "\xE6\x89\xA7\xE8\xA1"},
      {"character cut at the start", "\xA7\xE8\xA1\x8C"},
      {"overlong form", "\xC0\xAF\xE0\x80\xAF"},
      {"encoded surrogate", "\xED\xA0\x80\xED\xBF\xBF"},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80\xF8\x88\x80\x80\x80"},
      {"valid four-byte characters", "\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF"},
      {"all bytes 0x80..0xFF",
       [] {
         std::string all;
         for (int b = 0x80; b <= 0xFF; ++b) all += static_cast<char>(b);
         return all;
       }()},
  };
  TTempDir dir;
  TWatchedWriter watched(dir.Path16(), kNoon);
  TTestWriter& log = watched.log;
  TRecordingSink& recorder = watched.recorder;
  UseAsProgramLog(log);
  for (const auto& c : cases) WriteLog(platform::AnsiText(c.bytes));
  ASSERT_TRUE(log.writer->Flush(kFlushMs));

  std::string expected;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    expected += Stamp(log.state->clock.At(static_cast<long long>(i))) + cases[i].bytes + "\r\n";
  }
  const std::string file = FileOf(dir, kNoon);
  EXPECT_EQ(file, expected);
  EXPECT_TRUE(recorder.Shown() == file) << "the view was given other bytes than the file";
}

TEST_F(LogWriterTest, FormattedTextsTakeTheirArgumentsAsTheyAre) {
  struct TCase {
    platform::TAnsiText format;
    std::vector<std::u16string> args;
    std::string expected;  // UTF-8, the ANSI code page here
  };
  const std::vector<TCase> cases = {
      // "执行任务%s %s" in code page 936
      {{"\xD6\xB4\xD0\xD0\xC8\xCE\xCE\xF1%s %s", 936},
       {u"cmd.exe", u"/c echo 100% %s %d"},
       "\xE6\x89\xA7\xE8\xA1\x8C\xE4\xBB\xBB\xE5\x8A\xA1"
       "cmd.exe /c echo 100% %s %d"},
      {{"\xD6\xB4\xD0\xD0\xC8\xCE\xCE\xF1%s %s", 936},
       {u"", u""},
       "\xE6\x89\xA7\xE8\xA1\x8C\xE4\xBB\xBB\xE5\x8A\xA1 "},
      {platform::AnsiText("a%%b%s"), {u"x"}, "a%bx"},
      {platform::AnsiText("%s and %s"), {u"only"}, "only and "},
      {platform::AnsiText("%d %s%"), {u"x", u"unused"}, "%d x%"},
      {platform::AnsiText("%s"),
       {U16("\xE2\x82\xAC \xF0\x9F\x98\x80")},
       "\xE2\x82\xAC \xF0\x9F\x98\x80"},
  };
  // Expectations beyond ASCII are written in UTF-8: they hold where that is
  // the ANSI code page.
  std::vector<TCase> asked;
  for (const auto& c : cases) {
    bool ascii = true;
    for (char b : c.expected) ascii = ascii && static_cast<unsigned char>(b) < 0x80;
    if (ascii || platform::AnsiCodePage() == platform::kCodePageUtf8) asked.push_back(c);
  }
  TTempDir dir;
  TTestWriter log(dir.Path16(), kNoon);
  UseAsProgramLog(log);
  for (const auto& c : asked) WriteLog(c.format, c.args);
  ASSERT_TRUE(log.writer->Flush(kFlushMs));
  std::string expected;
  for (std::size_t i = 0; i < asked.size(); ++i) {
    expected += Stamp(log.state->clock.At(static_cast<long long>(i))) + asked[i].expected + "\r\n";
  }
  EXPECT_EQ(FileOf(dir, kNoon), expected);
}

// The date of the file and the stamp come from one reading, so a record
// never lands in one day's file with another day's stamp.
TEST_F(LogWriterTest, RecordsEitherSideOfMidnightGoToTwoFilesWithMatchingStamps) {
  struct TCase {
    platform::TDateTime before;
    const char* nextDay;
  };
  const std::vector<TCase> cases = {
      {{2016, 7, 27, 23, 59, 59}, "2016-07-28"},   // a day's end
      {{2016, 7, 31, 23, 59, 59}, "2016-08-01"},   // a month's end
      {{2016, 12, 31, 23, 59, 59}, "2017-01-01"},  // a year's end
      {{2016, 2, 28, 23, 59, 59}, "2016-02-29"},   // into a leap day
      {{2015, 2, 28, 23, 59, 59}, "2015-03-01"},   // no leap day
  };
  for (const auto& [before, nextDay] : cases) {
    SCOPED_TRACE(Stamp(before));
    TTempDir dir;
    TTestWriter log(dir.Path16(), before);
    log.writer->Queue("before midnight");
    log.writer->Queue("after midnight");
    ASSERT_TRUE(log.writer->Flush(kFlushMs));
    const platform::TDateTime after = log.state->clock.At(1);
    ASSERT_EQ(Date(after), nextDay);
    EXPECT_EQ(FileOf(dir, before), Stamp(before) + "before midnight\r\n");
    EXPECT_EQ(dir.ReadFile(std::string(nextDay) + ".txt"),
              std::string(nextDay) + " 00:00:00\tafter midnight\r\n");
    EXPECT_EQ(Entries(dir.Path()).size(), 2u);
  }
}

TEST_F(LogWriterTest, ARecordReadWithItsTimeIsStampedAndFiledByIt) {
  // Records with their own time (lines as they were read), among records
  // stamped when written: each goes by its own time, one before midnight
  // into the day before, and an empty line is a record too.
  TTempDir dir;
  TTestWriter log(dir.Path16(), kNoon);
  const platform::TDateTime lateBefore = {2016, 7, 26, 23, 59, 59};
  const platform::TDateTime read = AddSeconds(kNoon, -30);
  log.writer->Queue("a");
  log.writer->Queue("b", lateBefore);
  log.writer->Queue("", read);
  log.writer->Queue("c", read);
  log.writer->Queue("d");
  log.writer->Queue("");
  ASSERT_TRUE(log.writer->Flush(kFlushMs));
  EXPECT_EQ(FileOf(dir, lateBefore), Stamp(lateBefore) + "b\r\n");
  EXPECT_EQ(FileOf(dir, kNoon), Stamp(kNoon) + "a\r\n" + Stamp(read) + "\r\n" + Stamp(read) +
                                    "c\r\n" + Stamp(log.state->clock.At(1)) + "d\r\n");
  EXPECT_EQ(log.state->clock.Readings(), 2) << "no clock reading for a record with its own time";
}

TEST_F(LogWriterTest, TheRecordsOfOneReadAreQueuedTogetherWithTheLast) {
  TTempDir dir;
  TTestWriter log(dir.Path16(), kNoon);
  const platform::TDateTime read = AddSeconds(kNoon, -5);
  log.writer->Queue("a", read, true);
  log.writer->Queue("", read, true);
  ASSERT_TRUE(log.writer->Flush(kFlushMs));
  EXPECT_TRUE(Entries(dir.Path()).empty()) << "a record went before the read's last";
  log.writer->Queue("b", read, false);
  log.writer->Queue("c");
  ASSERT_TRUE(log.writer->Flush(kFlushMs));
  EXPECT_EQ(FileOf(dir, kNoon), Stamp(read) + "a\r\n" + Stamp(read) + "\r\n" + Stamp(read) +
                                    "b\r\n" + Stamp(kNoon) + "c\r\n");
}

// Records whose file cannot be opened are dropped and not shown; the writer
// lives on and writes later records once the folder can be written to.
TEST_F(LogWriterTest, UnwritableFolderDropsRecordsAndTheWriterGoesOn) {
  namespace fs = std::filesystem;
  struct TCase {
    const char* name;
    std::function<bool(const fs::path& folder)> breakIt;  // false: cannot be set up here
    std::function<void(const fs::path& folder)> repair;
    const char* reason;  // the system's words on Linux (Windows says it its own way)
  };
  const std::string dayFile = Date(kNoon) + ".txt";
  const std::vector<TCase> cases = {
      {"folder missing", [](const fs::path&) { return true; },
       [](const fs::path& folder) { ASSERT_TRUE(fs::create_directory(folder)); },
       "No such file or directory"},
      {"folder is a file", [](const fs::path& folder) { return std::ofstream(folder).good(); },
       [](const fs::path& folder) {
         ASSERT_TRUE(fs::remove(folder));
         ASSERT_TRUE(fs::create_directory(folder));
       },
       "Not a directory"},
      {"day's file name taken by a folder",
       [&](const fs::path& folder) {
         return fs::create_directory(folder) && fs::create_directory(folder / dayFile);
       },
       [&](const fs::path& folder) { ASSERT_TRUE(fs::remove(folder / dayFile)); },
       "Is a directory"},
#ifndef _WIN32
      {"folder without write permission",
       [](const fs::path& folder) {
         // The super-user writes regardless of permissions.
         return geteuid() != 0 && fs::create_directory(folder) &&
                (fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec), true);
       },
       [](const fs::path& folder) { fs::permissions(folder, fs::perms::owner_all); },
       "Permission denied"},
      // Nobody reads the FIFO: an open that waited for a reader would hold
      // the writer (and this test's Flush) forever.
      {"day's file name taken by a FIFO",
       [&](const fs::path& folder) {
         return fs::create_directory(folder) &&
                mkfifo((folder / dayFile).string().c_str(), 0600) == 0;
       },
       [&](const fs::path& folder) { ASSERT_TRUE(fs::remove(folder / dayFile)); },
       "No such device or address"},
      // A link that names nothing: no file comes into being where it points;
      // the create refuses the name the link has.
      {"day's file name a link to nothing",
       [&](const fs::path& folder) {
         fs::create_directory(folder);
         fs::create_directory(folder.parent_path() / "elsewhere");
         fs::create_symlink(folder.parent_path() / "elsewhere" / dayFile, folder / dayFile);
         return true;
       },
       [&](const fs::path& folder) {
         EXPECT_FALSE(fs::exists(folder.parent_path() / "elsewhere" / dayFile))
             << "a file was created through the link";
         ASSERT_TRUE(fs::remove(folder / dayFile));
       },
       "File exists"},
#endif
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TTempDir dir;
    const fs::path folder = dir.Path() + "program";
    if (!c.breakIt(folder)) continue;
    TWatchedWriter watched(dir.Path16() + u"program/", kNoon);
    TTestWriter& log = watched.log;
    TRecordingSink& recorder = watched.recorder;
    log.writer->Queue("lost 1");
    log.writer->Queue("lost 2");
    ASSERT_TRUE(log.writer->Flush(kFlushMs));
    // A dropped record is not shown; that records are dropped, and why, is.
    const std::string path = dir.Path() + "program/" + dayFile;
    const std::string dropping = recorder.Shown();
#ifdef _WIN32
    const std::string head = CannotWrite(path, "");
    const std::string tail = head.substr(head.find("; records"));
    EXPECT_EQ(dropping.substr(0, head.find("; records")), head.substr(0, head.find("; records")));
    EXPECT_GT(dropping.size(), head.size()) << "no reason given";
    EXPECT_EQ(dropping.substr(dropping.size() - std::min(dropping.size(), tail.size())), tail);
#else
    EXPECT_EQ(dropping, CannotWrite(path, c.reason));
#endif
    c.repair(folder);
    log.writer->Queue("kept");
    ASSERT_TRUE(log.writer->Flush(kFlushMs));
    std::string file = dir.ReadFile("program/" + dayFile);
    EXPECT_EQ(file, Stamp(log.state->clock.At(log.state->clock.Readings() - 1)) + "kept\r\n");
    const std::size_t lost = Stamp(kNoon).size() * 2 + std::string("lost 1\r\nlost 2\r\n").size();
    EXPECT_EQ(recorder.Shown(), dropping + WrittenAgain(path, 2, lost) + file);
  }
}

// Whatever another program wrote to the day's file stays; records go after it.
TEST_F(LogWriterTest, AnotherWriterAppendingToTheSameFileLosesNothing) {
  TTempDir dir;
  const std::string name = Date(kNoon) + ".txt";
  dir.WriteFile(name, "earlier content without a line break");
  TTestWriter log(dir.Path16(), kNoon);
  std::ofstream other(dir.Path() + name, std::ios::binary | std::ios::app);
  ASSERT_TRUE(other.good());
  auto otherWrites = [&](const std::string& bytes) {
    other << bytes;
    other.flush();
    ASSERT_TRUE(other.good());
  };
  otherWrites("|other 1\r\n");
  log.writer->Queue("record A");
  ASSERT_TRUE(log.writer->Flush(kFlushMs));
  otherWrites("other 2\r\n");
  log.writer->Queue("record B");
  ASSERT_TRUE(log.writer->Flush(kFlushMs));
  otherWrites("other 3\r\n");
  other.close();
  EXPECT_EQ(dir.ReadFile(name), "earlier content without a line break|other 1\r\n" +
                                    Stamp(log.state->clock.At(0)) + "record A\r\n" + "other 2\r\n" +
                                    Stamp(log.state->clock.At(1)) + "record B\r\n" + "other 3\r\n");
}

// Two writers in one folder (as two programs would be): every record whole,
// nothing lost, each writer's records in its order.
TEST_F(LogWriterTest, TwoWritersInOneFolderNeverInterleaveInsideARecord) {
  if (UnderWine()) GTEST_SKIP() << "Wine does not append atomically through two handles";
  TTempDir dir;
  TTestWriter first(dir.Path16(), kNoon);
  TTestWriter second(dir.Path16(), kNoon);
  constexpr int kEach = 2000;
  const std::string padding(300, '.');
  auto produce = [&](TLogThread* writer, char tag) {
    for (int i = 0; i < kEach; ++i) {
      writer->Queue(std::string(1, tag) + " " + std::to_string(i) + " " + padding);
    }
  };
  std::thread a(produce, first.writer, 'A');
  std::thread b(produce, second.writer, 'B');
  a.join();
  b.join();
  ASSERT_TRUE(first.writer->Flush(kFlushMs));
  ASSERT_TRUE(second.writer->Flush(kFlushMs));

  const std::string file = FileOf(dir, kNoon);
  int next[2] = {0, 0};
  std::size_t pos = 0;
  while (pos < file.size()) {
    std::size_t end = file.find("\r\n", pos);
    ASSERT_NE(end, std::string::npos) << "a record without its line end";
    std::string line = file.substr(pos, end - pos);
    pos = end + 2;
    ASSERT_GT(line.size(), 20u);
    ASSERT_EQ(line.substr(0, 11), "2016-07-27 ");
    ASSERT_EQ(line[19], '\t');
    std::string text = line.substr(20);
    ASSERT_TRUE(text[0] == 'A' || text[0] == 'B') << text;
    int& expected = next[text[0] - 'A'];
    ASSERT_EQ(text, std::string(1, text[0]) + " " + std::to_string(expected) + " " + padding);
    ++expected;
  }
  EXPECT_EQ(next[0], kEach);
  EXPECT_EQ(next[1], kEach);
}

TEST_F(LogWriterTest, FlushReturnsOnlyWhenEverythingQueuedIsWritten) {
  TTempDir dir;
  TTestWriter log(dir.Path16(), kNoon);
  constexpr int kRecords = 5000;
  for (int i = 0; i < kRecords; ++i) log.writer->Queue("record " + std::to_string(i));
  ASSERT_TRUE(log.writer->Flush(kFlushMs));
  // No waiting here: Flush has returned, so every record is in the file.
  const std::string file = FileOf(dir, kNoon);
  std::size_t lines = 0;
  for (std::size_t pos = file.find("\r\n"); pos != std::string::npos;
       pos = file.find("\r\n", pos + 2)) {
    ++lines;
  }
  EXPECT_EQ(lines, static_cast<std::size_t>(kRecords));
  EXPECT_NE(file.find("\trecord 4999\r\n"), std::string::npos);
}

TEST_F(LogWriterTest, FlushGivesUpAtItsBoundWhileTheWriterIsHeld) {
  TTempDir dir;
  TWatchedWriter watched(dir.Path16(), kNoon);
  watched.log.HoldWriter();
  watched.log.writer->Queue("second");
  EXPECT_FALSE(watched.log.writer->Flush(50)) << "the writer is still held";
  watched.log.ReleaseWriter();
  EXPECT_TRUE(watched.log.writer->Flush(kFlushMs));
  EXPECT_EQ(watched.recorder.Shown(), FileOf(dir, kNoon));
}

#ifndef _WIN32
// ---------------------------------------------------------------------------
// In a process of their own: a locale of another code page, the start-up step.

class LogWriterDeathTest : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// With a GBK locale the records are in code page 936: characters it lacks
// become "?", bytes invalid in it still reach the file unchanged.
TEST_F(LogWriterDeathTest, AnsiCodePageOfAGbkLocale) {
  if (std::setlocale(LC_ALL, "zh_CN.GBK") == nullptr) GTEST_SKIP() << "no zh_CN.GBK locale";
  std::setlocale(LC_ALL, "C");
  auto run = [] {
    setenv("LC_ALL", "zh_CN.GBK", 1);
    platform::InitTextLocale();
    if (platform::AnsiCodePage() != 936) {
      std::fprintf(stderr, "code page %u\n", platform::AnsiCodePage());
      std::exit(2);
    }
    TTempDir dir;
    TTestWriter log(dir.Path16(), kNoon);
    gLogThread = log.writer;
    const std::string task = "\xD6\xB4\xD0\xD0\xC8\xCE\xCE\xF1";  // 执行任务
    WriteLog({task + "%s %s", 936}, {u"cmd \u00E9", U16("\xE0\xB8\x81 \xF0\x9F\x98\x80")});
    const std::string bytes = "\xD6\xB4\x81\x30\xFF\x80 \xA8";  // valid, invalid, cut
    WriteLog(platform::AnsiText(bytes));
    WriteLog({"\xE0\xB8\x81\xC3\xA9", platform::kCodePageUtf8});  // U+0E01 U+00E9
    if (!log.writer->Flush(kFlushMs)) std::exit(3);
    // Bytes in the ANSI code page stay bytes; a text in another code page is
    // converted to it.
    const std::string expected = Stamp(log.state->clock.At(0)) + task + "cmd \xA8\xA6 ? ?\r\n" +
                                 Stamp(log.state->clock.At(1)) + bytes + "\r\n" +
                                 Stamp(log.state->clock.At(2)) + "?\xA8\xA6\r\n";
    const std::string file = FileOf(dir, kNoon);
    if (file != expected) {
      std::fprintf(stderr, "file differs: %zu bytes, expected %zu\n", file.size(), expected.size());
      std::exit(4);
    }
    std::exit(0);
  };
  EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), "");
}

// InitLog creates the one writer, once, and it writes next to the program
// (not in the current folder).
TEST_F(LogWriterDeathTest, InitLogCreatesTheWriterOnceWritingNextToTheProgram) {
  auto run = [] {
    TTempDir elsewhere;
    if (chdir(elsewhere.Path().c_str()) != 0) std::exit(2);
    if (gLogThread != nullptr) std::exit(3);
    InitLog();
    TLogThread* first = gLogThread;
    InitLog();
    if (first == nullptr || gLogThread != first) std::exit(4);
    const std::string marker = "start-up record " + std::to_string(getpid()) + " " +
                               std::to_string(reinterpret_cast<std::uintptr_t>(first));
    WriteLog(platform::AnsiText(marker));
    if (!gLogThread->Flush(kFlushMs)) std::exit(5);
    if (!Entries(elsewhere.Path()).empty()) std::exit(6);
    const std::string program = testing_support::U8(platform::ProgramDirectory());
    for (const std::string& name : Entries(program)) {
      if (name.size() != 14 || name.substr(10) != ".txt") continue;
      std::FILE* in = std::fopen((program + name).c_str(), "rb");
      if (in == nullptr) continue;
      std::string content;
      char buffer[65536];
      for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, in)) > 0;)
        content.append(buffer, n);
      std::fclose(in);
      if (content.find("\t" + marker + "\r\n") != std::string::npos) std::exit(0);
    }
    std::exit(7);
  };
  EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), "");
}
#endif

}  // namespace
