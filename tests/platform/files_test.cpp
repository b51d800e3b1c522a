// Files: the program's directory, appending, the files of a folder.
// Tests of the Linux backend; the Windows backend has its own in tests/win32/.
#ifndef _WIN32
#include "platform/files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/line_end_cases.h"
#include "common/test_common.h"
#include "platform/text.h"
#include "support/small_disk.h"

namespace {

using testing_support::AsUnprivilegedUser;
using testing_support::kUnprivilegedUid;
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

// What an Open on a thread of its own gave within a minute; `hung` when it
// had not returned by then (the thread is left behind, so that a hang fails
// the test instead of stopping it).
struct TOpenOutcome {
  bool hung = false;
  std::unique_ptr<platform::TAppendFile> file;
};

TOpenOutcome OpenWithin(const std::u16string& path) {
  struct TShared {
    std::mutex lock;
    std::condition_variable done;
    bool finished = false;
    std::unique_ptr<platform::TAppendFile> file;
  };
  auto shared = std::make_shared<TShared>();
  std::thread([shared, path] {
    auto file = platform::TAppendFile::Open(path);
    std::lock_guard<std::mutex> hold(shared->lock);
    shared->file = std::move(file);
    shared->finished = true;
    shared->done.notify_all();
  }).detach();
  std::unique_lock<std::mutex> hold(shared->lock);
  TOpenOutcome outcome;
  outcome.hung =
      !shared->done.wait_for(hold, std::chrono::seconds(60), [&] { return shared->finished; });
  if (!outcome.hung) outcome.file = std::move(shared->file);
  return outcome;
}

TEST(Files, OpenCreatesAMissingFile) {
  TTempDir dir;
  auto file = platform::TAppendFile::Open(dir.Path16() + u"new.txt");
  ASSERT_NE(file, nullptr);
  EXPECT_TRUE(file->Created());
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
  EXPECT_FALSE(first->Created());
  EXPECT_FALSE(second->Created());
  EXPECT_TRUE(first->WriteAll("1"));
  EXPECT_TRUE(second->WriteAll("2"));
  EXPECT_TRUE(first->WriteAll("3"));
  EXPECT_TRUE(first->WriteAll(""));
  EXPECT_EQ(dir.ReadFile("day.txt"), "kept\r\n123");
}

// Whether a file ends inside a line is read from its last byte at Open; the
// read changes nothing, and writes still go to the end.
TEST(Files, OpenTellsWhetherTheFileEndsInsideALine) {
  for (const auto& c : testing_support::LineEndCases()) {
    SCOPED_TRACE(c.name);
    TTempDir dir;
    dir.WriteFile("day.txt", c.content);
    auto file = platform::TAppendFile::Open(dir.Path16() + u"day.txt");
    ASSERT_NE(file, nullptr);
    EXPECT_FALSE(file->Created());
    EXPECT_EQ(file->EndsInsideLine(), c.inside);
    EXPECT_EQ(dir.ReadFile("day.txt"), c.content);
    ASSERT_TRUE(file->WriteAll("+"));
    EXPECT_EQ(dir.ReadFile("day.txt"), c.content + "+");
  }
  TTempDir dir;
  auto created = platform::TAppendFile::Open(dir.Path16() + u"new.txt");
  ASSERT_NE(created, nullptr);
  EXPECT_TRUE(created->Created());
  EXPECT_FALSE(created->EndsInsideLine());
}

// A file that may be written but not read is opened and appended to; its
// last byte unknown, it counts as ending inside a line unless it is empty.
// Root may read any file, so there the open runs on a thread whose
// file-system user is the file's owner, who lacks that right.
TEST(Files, AFileThatCannotBeReadIsOpenedAndCountsAsInsideALine) {
  TTempDir dir;
  ASSERT_EQ(chmod(dir.Path().c_str(), 0755), 0);
  for (const std::string content : {"whole\r\n", ""}) {
    SCOPED_TRACE(content);
    dir.WriteFile("day.txt", content);
    const std::string path = dir.Path() + "day.txt";
    if (geteuid() == 0) {
      ASSERT_EQ(chown(path.c_str(), kUnprivilegedUid, kUnprivilegedUid), 0);
    }
    ASSERT_EQ(chmod(path.c_str(), 0200), 0);
    std::unique_ptr<platform::TAppendFile> file;
    if (!AsUnprivilegedUser([&] { file = platform::TAppendFile::Open(U16(path)); }))
      GTEST_SKIP() << "cannot act as another user here";
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->EndsInsideLine(), !content.empty());
    ASSERT_TRUE(file->WriteAll("+"));
    file.reset();
    ASSERT_EQ(chmod(path.c_str(), 0600), 0);
    EXPECT_EQ(dir.ReadFile("day.txt"), content + "+");
  }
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

// A name that is no regular file gives null at once, whatever it is, and
// nothing is written to it.
TEST(Files, OpenRefusesWhatIsNotARegularFileWithoutWaiting) {
  TTempDir dir;
  ASSERT_EQ(mkfifo((dir.Path() + "fifo.txt").c_str(), 0600), 0);
  ASSERT_EQ(mkfifo((dir.Path() + "read fifo.txt").c_str(), 0600), 0);
  // A reader holds the second FIFO open: an open for writing would succeed.
  const int reader = open((dir.Path() + "read fifo.txt").c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socketPath = dir.Path() + "socket.txt";
  ASSERT_LT(socketPath.size(), sizeof address.sun_path);
  std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
  ASSERT_EQ(bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(listener, 1), 0);
  ASSERT_EQ(symlink("/dev/null", (dir.Path() + "device.txt").c_str()), 0);
  ASSERT_EQ(mkdir((dir.Path() + "folder.txt").c_str(), 0755), 0);

  for (const char* name : {"fifo.txt", "read fifo.txt", "socket.txt", "device.txt", "folder.txt"}) {
    SCOPED_TRACE(name);
    TOpenOutcome outcome = OpenWithin(dir.Path16() + U16(name));
    EXPECT_FALSE(outcome.hung) << "Open waits";
    EXPECT_EQ(outcome.file, nullptr);
  }
  char byte;
  EXPECT_LE(read(reader, &byte, 1), 0) << "something was written to the FIFO";
  close(reader);
  close(listener);
  struct stat status {};
  ASSERT_EQ(lstat((dir.Path() + "fifo.txt").c_str(), &status), 0);
  EXPECT_TRUE(S_ISFIFO(status.st_mode)) << "the FIFO was replaced";
}

// A link that names nothing is never followed to create its target, also
// where the target's folder exists; the name is left as it is.
TEST(Files, ADanglingLinkIsNeverFollowedToCreateItsTarget) {
  TTempDir dir;
  ASSERT_EQ(mkdir((dir.Path() + "elsewhere").c_str(), 0755), 0);
  const std::string target = dir.Path() + "elsewhere/target.txt";
  ASSERT_EQ(symlink(target.c_str(), (dir.Path() + "day.txt").c_str()), 0);
  ASSERT_EQ(symlink("no such folder/x.txt", (dir.Path() + "other.txt").c_str()), 0);
  for (const char* name : {"day.txt", "other.txt"}) {
    TOpenOutcome outcome = OpenWithin(dir.Path16() + U16(name));
    EXPECT_FALSE(outcome.hung) << name;
    EXPECT_EQ(outcome.file, nullptr) << name;
  }
  EXPECT_FALSE(dir.Exists("elsewhere/target.txt")) << "created through the link";
  struct stat status {};
  ASSERT_EQ(lstat((dir.Path() + "day.txt").c_str(), &status), 0);
  EXPECT_TRUE(S_ISLNK(status.st_mode));

  // Once the link is gone the name is created as a file of the folder.
  ASSERT_EQ(unlink((dir.Path() + "day.txt").c_str()), 0);
  auto file = platform::TAppendFile::Open(dir.Path16() + u"day.txt");
  ASSERT_NE(file, nullptr);
  EXPECT_TRUE(file->Created());
  ASSERT_EQ(lstat((dir.Path() + "day.txt").c_str(), &status), 0);
  EXPECT_TRUE(S_ISREG(status.st_mode));
}

// A link to a regular file, wherever it is, is followed: records go to that
// file, and the link stays a link.
TEST(Files, ALinkToAFileIsFollowed) {
  TTempDir dir;
  dir.WriteFile("elsewhere.txt", "old\r\n");
  ASSERT_EQ(symlink((dir.Path() + "elsewhere.txt").c_str(), (dir.Path() + "day.txt").c_str()), 0);
  TOpenOutcome outcome = OpenWithin(dir.Path16() + u"day.txt");
  ASSERT_FALSE(outcome.hung);
  ASSERT_NE(outcome.file, nullptr);
  EXPECT_FALSE(outcome.file->Created());
  EXPECT_TRUE(outcome.file->WriteAll("new\r\n"));
  outcome.file.reset();
  EXPECT_EQ(dir.ReadFile("elsewhere.txt"), "old\r\nnew\r\n");
  struct stat status {};
  ASSERT_EQ(lstat((dir.Path() + "day.txt").c_str(), &status), 0);
  EXPECT_TRUE(S_ISLNK(status.st_mode));
}

TEST(Files, ListFilesGivesTheRegularFilesOnly) {
  TTempDir dir;
  dir.WriteFile("a.txt", "a");
  dir.WriteFile("2026-01-01.txt", "");
  const std::string notUtf8 = "caf\xE9.txt";
  dir.WriteFile(notUtf8, "x");
  ASSERT_EQ(mkdir((dir.Path() + "folder").c_str(), 0755), 0);
  dir.WriteFile("folder/inner.txt", "");
  ASSERT_EQ(symlink((dir.Path() + "a.txt").c_str(), (dir.Path() + "link.txt").c_str()), 0);
  ASSERT_EQ(symlink("nothing", (dir.Path() + "dangling.txt").c_str()), 0);
  ASSERT_EQ(mkfifo((dir.Path() + "fifo.txt").c_str(), 0600), 0);

  std::vector<std::u16string> names = platform::ListFiles(dir.Path16());
  std::sort(names.begin(), names.end());
  std::vector<std::u16string> expected = {u"2026-01-01.txt", u"a.txt",
                                          platform::ToUtf16(notUtf8, 65001)};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names, expected);
  EXPECT_TRUE(platform::ListFiles(dir.Path16() + u"missing/").empty());
  // A listed name leads back to its file.
  for (const auto& name : names) {
    const std::string bytes = platform::FromUtf16(name, 65001);
    EXPECT_TRUE(dir.Exists(bytes)) << bytes;
  }
  EXPECT_TRUE(platform::RemoveFile(dir.Path16() + platform::ToUtf16(notUtf8, 65001)));
  EXPECT_FALSE(dir.Exists(notUtf8));
}

TEST(Files, RemoveFileDeletesTheNameOnly) {
  TTempDir dir;
  dir.WriteFile("target.txt", "kept");
  dir.WriteFile("file.txt", "gone");
  ASSERT_EQ(symlink((dir.Path() + "target.txt").c_str(), (dir.Path() + "link.txt").c_str()), 0);
  ASSERT_EQ(mkdir((dir.Path() + "folder.txt").c_str(), 0755), 0);
  EXPECT_TRUE(platform::RemoveFile(dir.Path16() + u"file.txt"));
  EXPECT_FALSE(dir.Exists("file.txt"));
  EXPECT_TRUE(platform::RemoveFile(dir.Path16() + u"link.txt"));
  EXPECT_EQ(dir.ReadFile("target.txt"), "kept") << "the link's target was touched";
  struct stat status {};
  EXPECT_NE(lstat((dir.Path() + "link.txt").c_str(), &status), 0);
  EXPECT_FALSE(platform::RemoveFile(dir.Path16() + u"folder.txt"));
  EXPECT_TRUE(dir.Exists("folder.txt"));
  EXPECT_FALSE(platform::RemoveFile(dir.Path16() + u"missing.txt"));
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
  EXPECT_FALSE(fcntl(found, F_GETFL) & O_NONBLOCK);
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

// The stamp tells a change of time or size; what cannot be read now, or is
// no regular file, has none, and a FIFO never makes it wait.
TEST(Files, ReadableFileStampOfWhatCanBeRead) {
  TTempDir dir;
  ASSERT_EQ(chmod(dir.Path().c_str(), 0755), 0);
  dir.WriteFile("Vorlane.ini", "[Set]\n");
  const std::u16string path = dir.Path16() + u"Vorlane.ini";
  const auto first = platform::ReadableFileStamp(path);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->size, 6u);
  EXPECT_EQ(platform::ReadableFileStamp(path), first);  // nothing changed
  dir.WriteFile("Vorlane.ini", "[Set]\nInterval=5\n");
  const auto second = platform::ReadableFileStamp(path);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->size, 17u);
  // The same size, another time.
  const struct timespec times[2] = {{0, UTIME_OMIT}, {1000000000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, U8(path).c_str(), times, 0), 0);
  const auto third = platform::ReadableFileStamp(path);
  ASSERT_TRUE(third);
  EXPECT_EQ(third->size, second->size);
  EXPECT_NE(third->modified, second->modified);
  // Through a link, the file it names.
  ASSERT_EQ(symlink(U8(path).c_str(), (dir.Path() + "link").c_str()), 0);
  EXPECT_EQ(platform::ReadableFileStamp(dir.Path16() + u"link"), third);

  ASSERT_EQ(mkdir((dir.Path() + "folder").c_str(), 0755), 0);
  ASSERT_EQ(mkfifo((dir.Path() + "fifo").c_str(), 0644), 0);
  for (const char16_t* name : {u"missing", u"folder", u"fifo"}) {
    EXPECT_FALSE(platform::ReadableFileStamp(dir.Path16() + name)) << U8(name);
  }
  // A file that may be written but not read.
  if (geteuid() == 0) {
    ASSERT_EQ(chown(U8(path).c_str(), kUnprivilegedUid, kUnprivilegedUid), 0);
  }
  ASSERT_EQ(chmod(U8(path).c_str(), 0200), 0);
  std::optional<platform::TFileStamp> unreadable;
  if (!AsUnprivilegedUser([&] { unreadable = platform::ReadableFileStamp(path); }))
    GTEST_SKIP() << "cannot act as another user here";
  EXPECT_FALSE(unreadable);
}

}  // namespace

#endif  // _WIN32
