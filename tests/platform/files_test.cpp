// Files: the program's directory and appending.
// Tests of the Linux backend; the Windows backend has its own in tests/win32/.
#ifndef _WIN32
#include "platform/files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "common/test_common.h"
#include "platform/text.h"
#include "support/small_disk.h"

namespace {

using testing_support::TTempDir;
using testing_support::U16;
using testing_support::U8;

TEST(Files, ProgramDirectoryHoldsTheRunningProgram) {
  const std::string directory = U8(platform::ProgramDirectory());
  ASSERT_FALSE(directory.empty());
  EXPECT_EQ(directory.back(), '/');
  // The test programs and the helper are built into one folder.
  const std::string helper = testing_support::HelperPath();
  char real[4096];
  ASSERT_NE(realpath(helper.substr(0, helper.rfind('/')).c_str(), real), nullptr);
  EXPECT_EQ(directory, std::string(real) + "/");
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  TTempDir elsewhere;
  ASSERT_EQ(chdir(elsewhere.Path().c_str()), 0);
  EXPECT_EQ(U8(platform::ProgramDirectory()), directory) << "not the current folder";
  ASSERT_EQ(chdir(cwd), 0);
}

TEST(Files, OpenCreatesAMissingFile) {
  TTempDir dir;
  auto file = platform::TAppendFile::Open(dir.Path16() + u"new.txt");
  ASSERT_NE(file, nullptr);
  EXPECT_TRUE(dir.Exists("new.txt"));
  EXPECT_TRUE(file->WriteAll(std::string("a\0b\r\n", 5)));
  file.reset();
  EXPECT_EQ(dir.ReadFile("new.txt"), std::string("a\0b\r\n", 5));
}

TEST(Files, OpenNeverTruncatesAndWritesGoToTheEnd) {
  TTempDir dir;
  dir.WriteFile("day.txt", "kept\r\n");
  auto first = platform::TAppendFile::Open(dir.Path16() + u"day.txt");
  auto second = platform::TAppendFile::Open(dir.Path16() + u"day.txt");
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_TRUE(first->WriteAll("1"));
  EXPECT_TRUE(second->WriteAll("2"));
  EXPECT_TRUE(first->WriteAll("3"));
  EXPECT_TRUE(first->WriteAll(""));
  EXPECT_EQ(dir.ReadFile("day.txt"), "kept\r\n123");
}

TEST(Files, OpenFailsWithoutEffectWhereNoFileCanBe) {
  TTempDir dir;
  ASSERT_EQ(mkdir((dir.Path() + "folder").c_str(), 0755), 0);
  dir.WriteFile("file", "x");
  const std::vector<std::u16string> paths = {
      dir.Path16() + u"missing/day.txt",
      dir.Path16() + u"folder",
      dir.Path16() + u"file/day.txt",
      u"",
  };
  for (const auto& path : paths) {
    EXPECT_EQ(platform::TAppendFile::Open(path), nullptr) << U8(path);
  }
  EXPECT_EQ(dir.ReadFile("file"), "x");
}

TEST(Files, NamesWithBytesThatAreNotUtf8) {
  TTempDir dir;
  const std::string name = "caf\xE9.txt";
  auto file = platform::TAppendFile::Open(dir.Path16() + platform::ToUtf16(name, 65001));
  ASSERT_NE(file, nullptr);
  ASSERT_TRUE(file->WriteAll("x"));
  file.reset();
  EXPECT_EQ(dir.ReadFile(name), "x");
}

TEST(Files, TheHandleIsNotInherited) {
  TTempDir dir;
  auto file = platform::TAppendFile::Open(dir.Path16() + u"day.txt");
  ASSERT_NE(file, nullptr);
  // Find our descriptor of the file and look at its flags.
  const std::string target = dir.Path() + "day.txt";
  int found = -1;
  for (int fd = 0; fd < 1024 && found < 0; ++fd) {
    char link[4096];
    ssize_t length = readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), link, sizeof link);
    if (length > 0 && std::string(link, static_cast<std::size_t>(length)) == target) found = fd;
  }
  ASSERT_GE(found, 0);
  EXPECT_TRUE(fcntl(found, F_GETFD) & FD_CLOEXEC);
  EXPECT_TRUE(fcntl(found, F_GETFL) & O_APPEND);
}

// Appends from two handles at once: every piece lands whole.
TEST(Files, ConcurrentAppendsNeverInterleaveInsideAWrite) {
  TTempDir dir;
  constexpr int kPieces = 1000;
  const std::size_t kSize = 1000;
  auto appender = [&](char tag) {
    auto file = platform::TAppendFile::Open(dir.Path16() + u"day.txt");
    ASSERT_NE(file, nullptr);
    const std::string piece(kSize - 2, tag);
    for (int i = 0; i < kPieces; ++i) ASSERT_TRUE(file->WriteAll(piece + "\r\n"));
  };
  std::thread a(appender, 'a');
  std::thread b(appender, 'b');
  a.join();
  b.join();
  const std::string content = dir.ReadFile("day.txt");
  ASSERT_EQ(content.size(), 2 * kPieces * kSize);
  int counts[2] = {0, 0};
  for (std::size_t pos = 0; pos < content.size(); pos += kSize) {
    const char tag = content[pos];
    ASSERT_TRUE(tag == 'a' || tag == 'b');
    ASSERT_EQ(content.substr(pos, kSize), std::string(kSize - 2, tag) + "\r\n");
    ++counts[tag - 'a'];
  }
  EXPECT_EQ(counts[0], kPieces);
  EXPECT_EQ(counts[1], kPieces);
}

TEST(Files, LargeWritesAreWrittenWhole) {
  TTempDir dir;
  std::string big(32 << 20, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
  auto file = platform::TAppendFile::Open(dir.Path16() + u"big.txt");
  ASSERT_NE(file, nullptr);
  ASSERT_TRUE(file->WriteAll(big));
  file.reset();
  EXPECT_TRUE(dir.ReadFile("big.txt") == big);
}

TEST(Files, ReserveLeavesTheFileAsItIs) {
  TTempDir dir;
  dir.WriteFile("day.txt", "kept");
  auto file = platform::TAppendFile::Open(dir.Path16() + u"day.txt");
  ASSERT_NE(file, nullptr);
  EXPECT_TRUE(file->Reserve(1 << 20));
  EXPECT_TRUE(file->Reserve(0));
  struct stat status {};
  ASSERT_EQ(stat((dir.Path() + "day.txt").c_str(), &status), 0);
  EXPECT_EQ(status.st_size, 4);
  ASSERT_TRUE(file->WriteAll("+more"));
  EXPECT_EQ(dir.ReadFile("day.txt"), "kept+more");
}

// On a full disk Reserve says so before anything is written; what fits in
// the room that is left can be reserved and written.
TEST(Files, ReserveFindsAFullDiskBeforeAnyByteIsWritten) {
  TTempDir dir;
  testing_support::TSmallDisk disk(dir.Path() + "disk/", 4 * 4096);
  if (!disk.Mounted()) GTEST_SKIP() << "cannot mount a small disk here";
  dir.WriteFile("disk/filler", std::string(3 * 4096, 'f'));
  auto file = platform::TAppendFile::Open(U16(disk.Path() + "day.txt"));
  ASSERT_NE(file, nullptr);
  EXPECT_FALSE(file->Reserve(2 * 4096));
  EXPECT_EQ(dir.ReadFile("disk/day.txt"), "");
  ASSERT_TRUE(file->Reserve(4000));
  EXPECT_TRUE(file->WriteAll(std::string(4000, 'r')));
  EXPECT_EQ(dir.ReadFile("disk/day.txt"), std::string(4000, 'r'));
  // Without a reservation a write runs out of room part-way; the contract
  // then reports the failure.
  EXPECT_FALSE(file->WriteAll(std::string(2 * 4096, 'x')));
}

}  // namespace

#endif  // _WIN32
