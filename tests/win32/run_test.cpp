// RunAndCapture on Windows with real children, beyond what the shared runner
// tests (exec/run_test.cpp) show: cmd.exe and the command line with its one
// space, Windows paths that cannot start, and double-byte characters kept
// whole under the ANSI code page 936 (this test program runs under it).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/test_common.h"
#include "exec/uExec.h"
#include "platform/text.h"
#include "win32/win_test_util.h"

namespace {

using testing_support::HelperPath;
using testing_support::TTempDir;
using testing_support::U16;
using testing_support::WinQuoted;

std::vector<platform::TAnsiText> RunLine(const std::u16string& cmd, const std::u16string& params) {
  std::vector<platform::TAnsiText> pieces;
  RunAndCapture(cmd, params, [&](const platform::TAnsiView& text) { pieces.push_back({std::string(text.bytes), text.codePage}); });
  return pieces;
}

std::string Joined(const std::vector<platform::TAnsiText>& pieces) {
  std::string all;
  for (const platform::TAnsiText& piece : pieces) all += piece.bytes;
  return all;
}

TEST(WinRunAndCapture, KeepsDoubleByteCharactersWholeUnderCodePage936) {
  ASSERT_EQ(platform::AnsiCodePage(), 936u) << "ctest runs this program with LC_ALL=zh_CN.UTF-8";
  // 2399 ASCII bytes, then "中" across the border, then "文" as lead byte
  // and trail byte that looks like a lead byte.
  const std::vector<platform::TAnsiText> pieces =
      RunLine(U16(WinQuoted(HelperPath())), u"fill 2399 a hex D6D0CEC4");
  ASSERT_EQ(pieces.size(), 2u);
  EXPECT_EQ(pieces[0].bytes, std::string(2399, 'a'));
  EXPECT_EQ(pieces[1].bytes, "\xD6\xD0\xCE\xC4");
  EXPECT_EQ(pieces[1].codePage, 936u);
}

TEST(WinRunAndCapture, RunsCmdExeWithExactlyOneSpace) {
  EXPECT_EQ(Joined(RunLine(u"cmd.exe", u"/c echo hi")), "hi\r\n");
  EXPECT_EQ(Joined(RunLine(u"cmd.exe /c", u"echo hi")), "hi\r\n");
  // An empty params gives a line that ends with the space; the child sees
  // no further argument.
  EXPECT_EQ(Joined(RunLine(U16(WinQuoted(HelperPath()) + " argv a"), u"")), "[a]\n");
  EXPECT_EQ(Joined(RunLine(U16(WinQuoted(HelperPath())), u"argv")), "");
}

TEST(WinRunAndCapture, AProgramThatCannotStartGivesNoCall) {
  TTempDir dir;
  dir.WriteFile("plain.txt", "echo this must never run\r\n");
  int calls = 0;
  const auto count = [&](const platform::TAnsiView&) { ++calls; };
  RunAndCapture(u"vorlane-no-such-program-anywhere", u"x", count);
  RunAndCapture(U16(WinQuoted(dir.Path() + "missing.exe")), u"", count);
  RunAndCapture(U16(WinQuoted(dir.Path() + "plain.txt")), u"", count);
  RunAndCapture(u"", u"", count);
  EXPECT_EQ(calls, 0);
}

}  // namespace
