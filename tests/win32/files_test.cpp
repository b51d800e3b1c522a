// The day's file on Windows: appending only, shared for reading and writing
// but not deletion, never inherited, only ever a disk file; the program's
// directory; the files of a folder.
#include "platform/files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/line_end_cases.h"
#include "common/test_common.h"
#include "platform/process.h"
#include "win32/win_test_util.h"

namespace {

using platform::TAppendFile;
using testing_support::HelperCommand;
using testing_support::ReadToEnd;
using testing_support::TTempDir;
using testing_support::U16;
using testing_support::WaitFor;
using testing_support::Wide;
using testing_support::WinQuoted;

HANDLE OpenOther(const std::u16string& path, DWORD access, DWORD share) {
  return ::CreateFileW(Wide(path).c_str(), access, share, nullptr, OPEN_EXISTING, 0, nullptr);
}

TEST(WinProgramDirectory, IsTheFolderOfTheRunningProgram) {
  wchar_t path[MAX_PATH] = {};
  ASSERT_GT(::GetModuleFileNameW(nullptr, path, MAX_PATH), 0u);
  std::wstring expected(path);
  expected.resize(expected.find_last_of(L'\\') + 1);
  const std::u16string directory = platform::ProgramDirectory();
  EXPECT_EQ(Wide(directory), expected);
  EXPECT_EQ(directory.back(), u'\\');
}

TEST(WinAppendFile, CreatesAppendsAndNeverOverwrites) {
  TTempDir dir;
  // A name beyond the ANSI code pages 1252 and 936.
  const std::u16string path = dir.Path16() + u"\u0E01\u6267.txt";
  {
    auto file = TAppendFile::Open(path);
    ASSERT_NE(file, nullptr);
    EXPECT_TRUE(file->Created());
    EXPECT_TRUE(file->WriteAll("one\r\n"));
  }
  auto first = TAppendFile::Open(path);
  auto second = TAppendFile::Open(path);  // two writers at once, as two programs would be
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_FALSE(first->Created());
  EXPECT_FALSE(second->Created());
  EXPECT_TRUE(first->WriteAll("two\r\n"));
  EXPECT_TRUE(second->WriteAll("three\r\n"));
  EXPECT_TRUE(first->WriteAll(std::string("f\0ur\r\n", 6)));
  EXPECT_TRUE(second->WriteAll(""));
  first.reset();
  second.reset();

  HANDLE reader = OpenOther(path, GENERIC_READ, FILE_SHARE_READ);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE);
  char buffer[256];
  DWORD read = 0;
  ASSERT_TRUE(::ReadFile(reader, buffer, sizeof buffer, &read, nullptr));
  ::CloseHandle(reader);
  EXPECT_EQ(std::string(buffer, read), std::string("one\r\ntwo\r\nthree\r\nf\0ur\r\n", 23));
}

TEST(WinAppendFile, ReserveKnowsADiskWithoutRoomAndChangesNothing) {
  TTempDir dir;
  auto file = TAppendFile::Open(dir.Path16() + u"day.txt");
  ASSERT_NE(file, nullptr);
  ASSERT_TRUE(file->WriteAll("x\r\n"));
  EXPECT_TRUE(file->Reserve(4096));
  EXPECT_FALSE(file->Reserve(std::size_t{1} << 62));  // no disk has room for that
  file.reset();
  EXPECT_EQ(dir.ReadFile("day.txt"), "x\r\n");
}

TEST(WinAppendFile, OthersMayReadAndWriteButNotDeleteOrRename) {
  TTempDir dir;
  const std::u16string path = dir.Path16() + u"day.txt";
  auto file = TAppendFile::Open(path);
  ASSERT_NE(file, nullptr);
  ASSERT_TRUE(file->WriteAll("mine\r\n"));

  HANDLE reader = OpenOther(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE);
  EXPECT_NE(reader, INVALID_HANDLE_VALUE);
  HANDLE writer = OpenOther(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE);
  ASSERT_NE(writer, INVALID_HANDLE_VALUE);
  DWORD written = 0;
  EXPECT_TRUE(::WriteFile(writer, "theirs\r\n", 8, &written, nullptr));
  ::CloseHandle(writer);
  ::CloseHandle(reader);
  EXPECT_TRUE(file->WriteAll("mine again\r\n"));

  EXPECT_FALSE(::DeleteFileW(Wide(path).c_str()));
  EXPECT_FALSE(::MoveFileW(Wide(path).c_str(), Wide(dir.Path16() + u"moved.txt").c_str()));
  file.reset();
  EXPECT_EQ(dir.ReadFile("day.txt"), "mine\r\ntheirs\r\nmine again\r\n");
  EXPECT_TRUE(::DeleteFileW(Wide(path).c_str()));  // let go once closed
}

TEST(WinAppendFile, AFileHeldWithoutSharedWritingCannotBeOpened) {
  TTempDir dir;
  dir.WriteFile("day.txt", "old\r\n");
  const std::u16string path = dir.Path16() + u"day.txt";
  HANDLE holder = OpenOther(path, GENERIC_READ, FILE_SHARE_READ);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);
  EXPECT_EQ(TAppendFile::Open(path), nullptr);
  ::CloseHandle(holder);
  EXPECT_NE(TAppendFile::Open(path), nullptr);
  EXPECT_EQ(TAppendFile::Open(dir.Path16() + u"no such folder\\day.txt"), nullptr);
  EXPECT_EQ(dir.ReadFile("day.txt"), "old\r\n");
}

// Whether a file ends inside a line is read from its last byte at Open. The
// read changes nothing, and every write still goes to the end, also after
// another program appended meanwhile.
TEST(WinAppendFile, OpenTellsWhetherTheFileEndsInsideALine) {
  for (const auto& c : testing_support::LineEndCases()) {
    SCOPED_TRACE(c.name);
    TTempDir dir;
    dir.WriteFile("day.txt", c.content);
    const std::u16string path = dir.Path16() + u"day.txt";
    auto file = TAppendFile::Open(path);
    ASSERT_NE(file, nullptr);
    EXPECT_FALSE(file->Created());
    EXPECT_EQ(file->EndsInsideLine(), c.inside);
    HANDLE other = OpenOther(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE);
    ASSERT_NE(other, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    EXPECT_TRUE(::WriteFile(other, "theirs", 6, &written, nullptr));
    ::CloseHandle(other);
    ASSERT_TRUE(file->WriteAll("+"));
    file.reset();
    EXPECT_EQ(dir.ReadFile("day.txt"), c.content + "theirs+");
  }
  TTempDir dir;
  auto created = TAppendFile::Open(dir.Path16() + u"new.txt");
  ASSERT_NE(created, nullptr);
  EXPECT_TRUE(created->Created());
  EXPECT_FALSE(created->EndsInsideLine());
}

// A program that holds the file and shares writing but not reading: the file
// is opened for appending all the same; its last byte unknown, it counts as
// ending inside a line unless it is empty.
TEST(WinAppendFile, AFileThatCannotBeReadIsOpenedAndCountsAsInsideALine) {
  for (const std::string content : {"whole\r\n", ""}) {
    SCOPED_TRACE(content);
    TTempDir dir;
    dir.WriteFile("day.txt", content);
    const std::u16string path = dir.Path16() + u"day.txt";
    HANDLE holder = OpenOther(path, GENERIC_READ, FILE_SHARE_WRITE);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    auto file = TAppendFile::Open(path);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->EndsInsideLine(), !content.empty());
    EXPECT_TRUE(file->WriteAll("+"));
    file.reset();
    ::CloseHandle(holder);
    EXPECT_EQ(dir.ReadFile("day.txt"), content + "+");
  }
}

// A name that is no disk file gives null at once.
TEST(WinAppendFile, OnlyAFileOnADiskIsOpened) {
  TTempDir dir;
  ASSERT_TRUE(::CreateDirectoryW(Wide(dir.Path16() + u"folder.txt").c_str(), nullptr));
  EXPECT_EQ(TAppendFile::Open(dir.Path16() + u"folder.txt"), nullptr);
  EXPECT_EQ(TAppendFile::Open(u"\\\\.\\NUL"), nullptr) << "a device";
  // A pipe that has a server: the open would connect to it.
  const std::u16string pipe =
      u"\\\\.\\pipe\\vorlane-files-test-" + U16(std::to_string(::GetCurrentProcessId()));
  HANDLE server = ::CreateNamedPipeW(Wide(pipe).c_str(), PIPE_ACCESS_INBOUND,
                                     PIPE_TYPE_BYTE | PIPE_NOWAIT, 1, 0, 4096, 0, nullptr);
  ASSERT_NE(server, INVALID_HANDLE_VALUE);
  EXPECT_EQ(TAppendFile::Open(pipe), nullptr) << "a pipe";
  ::CloseHandle(server);
}

// The stamp tells a change of time or size, also of a file an editor holds
// open; a folder, a device or a missing name has none.
TEST(WinFileStamp, TellsAChangeOfTimeOrSize) {
  TTempDir dir;
  dir.WriteFile("Vorlane.ini", "[Set]\r\n");
  const std::u16string path = dir.Path16() + u"Vorlane.ini";
  const auto first = platform::ReadableFileStamp(path);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->size, 7u);
  dir.WriteFile("Vorlane.ini", "[Set]\r\nInterval=5\r\n");
  const auto second = platform::ReadableFileStamp(path);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->size, 19u);
  // The same size, another time, while another program holds the file.
  HANDLE held =
      OpenOther(path, GENERIC_WRITE | FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  FILETIME time{};
  time.dwHighDateTime = 0x01D00000;
  ASSERT_TRUE(::SetFileTime(held, nullptr, nullptr, &time));
  const auto third = platform::ReadableFileStamp(path);
  ::CloseHandle(held);
  ASSERT_TRUE(third);
  EXPECT_EQ(third->size, second->size);
  EXPECT_NE(third->modified, second->modified);

  ASSERT_TRUE(::CreateDirectoryW(Wide(dir.Path16() + u"folder").c_str(), nullptr));
  for (const std::u16string& name :
       {dir.Path16() + u"missing", dir.Path16() + u"folder", std::u16string(u"\\\\.\\NUL")}) {
    EXPECT_FALSE(platform::ReadableFileStamp(name));
  }
}

// Wine stands in for Windows here, with differences.
bool UnderWine() {
  HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// A link that names nothing is never followed to create its target.
TEST(WinAppendFile, ADanglingLinkIsNeverFollowedToCreateItsTarget) {
  TTempDir dir;
  const std::u16string link = dir.Path16() + u"day.txt";
  const std::u16string target = dir.Path16() + u"target.txt";
  if (!::CreateSymbolicLinkW(Wide(link).c_str(), Wide(target).c_str(),
                             SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE)) {
    GTEST_SKIP() << "no symbolic links here";
  }
  auto file = TAppendFile::Open(link);
  // Windows refuses the create where the link is. Wine takes a link that
  // names nothing for no entry at all and creates the file in its place:
  // in the folder all the same.
  if (!UnderWine()) {
    EXPECT_EQ(file, nullptr);
  }
  file.reset();
  EXPECT_EQ(::GetFileAttributesW(Wide(target).c_str()), INVALID_FILE_ATTRIBUTES)
      << "created through the link";
}

TEST(WinFiles, ListFilesGivesTheFilesOnlyAndRemoveFileDeletesThem) {
  TTempDir dir;
  dir.WriteFile("2026-01-01.txt", "a");
  dir.WriteFile("b.txt", "b");
  ASSERT_TRUE(::CreateDirectoryW(Wide(dir.Path16() + u"folder.txt").c_str(), nullptr));
  dir.WriteFile("folder.txt/inner.txt", "");
  const std::u16string wide = u"\u0E01\u6267.txt";  // beyond the ANSI code pages
  {
    auto file = TAppendFile::Open(dir.Path16() + wide);
    ASSERT_NE(file, nullptr);
  }
  std::vector<std::u16string> names = platform::ListFiles(dir.Path16());
  std::sort(names.begin(), names.end());
  std::vector<std::u16string> expected = {u"2026-01-01.txt", u"b.txt", wide};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names, expected);
  EXPECT_TRUE(platform::ListFiles(dir.Path16() + u"missing\\").empty());

  EXPECT_TRUE(platform::RemoveFile(dir.Path16() + wide));
  EXPECT_FALSE(platform::RemoveFile(dir.Path16() + wide)) << "gone already";
  EXPECT_FALSE(platform::RemoveFile(dir.Path16() + u"folder.txt"));
  // Held open by a program that does not share deletion: it stays.
  HANDLE holder = OpenOther(dir.Path16() + u"b.txt", GENERIC_READ, FILE_SHARE_READ);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(platform::RemoveFile(dir.Path16() + u"b.txt"));
  ::CloseHandle(holder);
  EXPECT_EQ(dir.ReadFile("b.txt"), "b");
  EXPECT_TRUE(platform::RemoveFile(dir.Path16() + u"b.txt"));
  names = platform::ListFiles(dir.Path16());
  EXPECT_EQ(names, std::vector<std::u16string>{u"2026-01-01.txt"});
}

TEST(WinAppendFile, AChildStartedMeanwhileDoesNotInheritTheFile) {
  TTempDir dir;
  const std::u16string path = dir.Path16() + u"day.txt";
  auto file = TAppendFile::Open(path);
  ASSERT_NE(file, nullptr);
  // A child started the plain way, with inheritance on and no handle list,
  // while the file is open: it would hold the file if the handle were
  // inheritable.
  std::wstring line = Wide(HelperCommand("wait-file " + WinQuoted(dir.Path() + "go")));
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started{};
  ASSERT_TRUE(::CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW,
                               nullptr, nullptr, &startup, &started));
  file.reset();
  EXPECT_TRUE(::DeleteFileW(Wide(path).c_str()));
  dir.WriteFile("go", "");
  EXPECT_EQ(::WaitForSingleObject(started.hProcess, 60000), WAIT_OBJECT_0);
  ::CloseHandle(started.hThread);
  ::CloseHandle(started.hProcess);
}

}  // namespace
