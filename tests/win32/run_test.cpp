// RunAndCapture on Windows with real children (cmd.exe and the helper): what
// reaches the consumer, how the command line is formed, what cannot start.
#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/test_common.h"
#include "exec/uCapture.h"
#include "exec/uExec.h"
#include "platform/process.h"
#include "win32/win_test_util.h"

namespace {

using testing_support::HelperCommand;
using testing_support::HelperPath;
using testing_support::TTempDir;
using testing_support::U16;
using testing_support::WinQuoted;

std::vector<std::string> RunLine(const std::u16string& cmd, const std::u16string& params) {
  std::vector<std::string> pieces;
  RunAndCapture(cmd, params,
                [&](const platform::TAnsiText& text) { pieces.push_back(text.bytes); });
  return pieces;
}

std::vector<std::string> RunHelper(const std::string& steps) {
  return RunLine(U16(WinQuoted(HelperPath())), U16(steps));
}

// The capture loop with a code page of the test's choosing.
std::vector<std::string> RunInCodePage(const std::string& steps, unsigned codePage) {
  std::vector<std::string> pieces;
  std::unique_ptr<platform::TChildProcess> child =
      platform::TChildProcess::Start(HelperCommand(steps));
  EXPECT_NE(child, nullptr);
  if (!child) return pieces;
  CaptureOutput(
      *child, codePage, [&](const platform::TAnsiText& text) { pieces.push_back(text.bytes); },
      [] { return std::chrono::steady_clock::now(); });
  return pieces;
}

std::string Joined(const std::vector<std::string>& pieces) {
  std::string all;
  for (const std::string& piece : pieces) all += piece;
  return all;
}

TEST(WinRunAndCapture, HandsOnEveryByteInPiecesOfAtMost2400) {
  struct TCase {
    std::string steps;
    std::string written;
  };
  const TCase cases[] = {
      {"", ""},
      {"fill 3000 a", std::string(3000, 'a')},
      {"fill 2400 b", std::string(2400, 'b')},
      {"hex 410042000043", std::string("A\0B\0\0C", 6)},
      {"out 100% err %d%s", "100%%d%s"},
      {"flood 1000000 lines", ""},
  };
  for (const TCase& test : cases) {
    const std::vector<std::string> pieces = RunHelper(test.steps);
    for (const std::string& piece : pieces) {
      EXPECT_LE(piece.size(), kChunkSize) << test.steps;
      EXPECT_FALSE(piece.empty()) << test.steps;
    }
    const std::string all = Joined(pieces);
    if (test.steps.rfind("flood", 0) == 0) {
      EXPECT_EQ(all.size(), 1000000u);
    } else {
      EXPECT_EQ(all, test.written) << test.steps;
    }
  }
}

TEST(WinRunAndCapture, TagsThePiecesWithTheAnsiCodePage) {
  unsigned codePage = 0;
  RunAndCapture(U16(WinQuoted(HelperPath())), u"out x",
                [&](const platform::TAnsiText& text) { codePage = text.codePage; });
  EXPECT_EQ(codePage, ::GetACP());
}

TEST(WinRunAndCapture, KeepsDoubleByteCharactersWholeAtThe2400Border) {
  // 2399 ASCII bytes, then "中" in code page 936 across the border.
  const std::vector<std::string> pieces = RunInCodePage("fill 2399 a hex D6D0 out z", 936);
  ASSERT_GE(pieces.size(), 2u);
  EXPECT_EQ(pieces[0], std::string(2399, 'a'));
  EXPECT_EQ(Joined(pieces), std::string(2399, 'a') + "\xD6\xD0z");
  for (const std::string& piece : pieces)
    EXPECT_EQ(platform::CompleteCharsLength(piece, 936), piece.size());
}

TEST(WinRunAndCapture, RunsCmdExeWithExactlyOneSpace) {
  EXPECT_EQ(Joined(RunLine(u"cmd.exe", u"/c echo hi")), "hi\r\n");
  EXPECT_EQ(Joined(RunLine(u"cmd.exe /c", u"echo hi")), "hi\r\n");
  // An empty params gives a line that ends with the space; the child sees
  // no further argument.
  EXPECT_EQ(Joined(RunHelper("argv")), "");
  EXPECT_EQ(Joined(RunLine(U16(WinQuoted(HelperPath()) + " argv a"), u"")), "[a]\n");
}

TEST(WinRunAndCapture, AProgramThatCannotStartGivesNoCall) {
  TTempDir dir;
  int calls = 0;
  const auto count = [&](const platform::TAnsiText&) { ++calls; };
  RunAndCapture(u"vorlane-no-such-program-anywhere", u"x", count);
  RunAndCapture(U16(WinQuoted(dir.Path() + "missing.exe")), u"", count);
  RunAndCapture(u"", u"", count);
  EXPECT_EQ(calls, 0);
}

TEST(WinRunAndCapture, AChildThatReadsStdinGetsItsEndAtOnce) {
  EXPECT_EQ(Joined(RunHelper("stdin")), "stdin 0\n");
}

TEST(WinRunAndCapture, AnErrorOfTheConsumerReachesTheCaller) {
  EXPECT_THROW(RunAndCapture(U16(WinQuoted(HelperPath())), u"out x",
                             [](const platform::TAnsiText&) { throw std::runtime_error("no"); }),
               std::runtime_error);
  EXPECT_EQ(Joined(RunHelper("out after")), "after");  // and the next run works
}

}  // namespace
