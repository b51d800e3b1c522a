// The day's file on Windows: appending only, shared for reading and writing
// but not deletion, never inherited; the program's directory.
#include "platform/files.h"

#include <gtest/gtest.h>

#include <string>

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
    EXPECT_TRUE(file->WriteAll("one\r\n"));
  }
  auto first = TAppendFile::Open(path);
  auto second = TAppendFile::Open(path);  // two writers at once, as two programs would be
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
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
