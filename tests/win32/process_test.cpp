// Child processes of the Windows backend: what cannot start, what the child
// is given (NUL as stdin, one pipe for both streams, a hidden console, no
// handle of ours beyond its own) and that every byte arrives. What Wait and
// Read report is tested with the other backend's (platform/process_test.cpp).
#include "platform/process.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/test_common.h"
#include "win32/win_test_util.h"

namespace {

using platform::TChildProcess;
using testing_support::HelperCommand;
using testing_support::ReadToEnd;
using testing_support::StartChild;
using testing_support::TTempDir;
using testing_support::U16;
using testing_support::WaitFor;
using testing_support::WinQuoted;

TEST(WinChildStart, CannotStartGivesNothingAndTellsWhy) {
  TTempDir dir;
  dir.WriteFile("plain.txt", "echo this must never run\r\n");
  ASSERT_TRUE(::CreateDirectoryW(testing_support::Wide(dir.Path16() + u"folder").c_str(), nullptr));
  constexpr int kSomeError = -1;  // the system's choice; any code but 0
  const struct {
    std::string line;
    int error;
  } cases[] = {
      {"", kSomeError},
      {"   ", kSomeError},
      {WinQuoted(dir.Path() + "missing.exe") + " out x", ERROR_FILE_NOT_FOUND},
      {"vorlane-no-such-program-anywhere out x", ERROR_FILE_NOT_FOUND},
      {WinQuoted(dir.Path() + "plain.txt"), ERROR_BAD_EXE_FORMAT},  // not a program
      {WinQuoted(dir.Path() + "folder"), kSomeError},
  };
  for (const auto& c : cases) {
    const platform::TStartResult started = TChildProcess::Start(U16(c.line));
    EXPECT_EQ(started.child, nullptr) << c.line;
    if (c.error == kSomeError)
      EXPECT_NE(started.error, 0) << c.line;
    else
      EXPECT_EQ(started.error, c.error) << c.line;
  }
}

// Wine's own functions include this one; Windows has none of that name.
bool RunningOnWine() {
  HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

TEST(WinChildStart, StartsTheChildWithAnErrorModeThatShowsNoDialog) {
  constexpr UINT kQuiet = SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX;
  std::unique_ptr<TChildProcess> child = StartChild(HelperCommand("error-mode"));
  ASSERT_NE(child, nullptr);
  const std::string output = ReadToEnd(*child);
  ASSERT_EQ(output.substr(0, 11), "error-mode=") << output;
  const UINT childMode = static_cast<UINT>(std::stoul(output.substr(11)));
  if (RunningOnWine()) {
    // Wine 8 passes no error mode on to a child (and starts its debugger for
    // a crash whatever the mode): what Windows would pass on is this
    // process's mode when the child started.
    EXPECT_EQ(::GetErrorMode() & kQuiet, kQuiet);
  } else {
    EXPECT_EQ(childMode & kQuiet, kQuiet);
  }
}

TEST(WinChildStart, GivesNulAsStdinOnePipeForBothStreamsAndAHiddenConsole) {
  std::unique_ptr<TChildProcess> child = StartChild(HelperCommand("state stdin"));
  ASSERT_NE(child, nullptr);
  const std::string output = ReadToEnd(*child);
  EXPECT_NE(output.find("stdin=nul\n"), std::string::npos) << output;
  EXPECT_NE(output.find("joined=yes\n"), std::string::npos) << output;
  EXPECT_EQ(output.find("console=shown"), std::string::npos) << output;
  // Reading stdin ends at once, with nothing.
  EXPECT_NE(output.find("stdin 0\n"), std::string::npos) << output;
}

TEST(WinChildStart, InheritsNoHandleOfOursBeyondItsOwn) {
  // Inheritable handles of the parent, as a careless library might leave
  // them: none of them may reach the child.
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  std::vector<HANDLE> events;
  std::string values;
  for (int i = 0; i < 8; ++i) {
    HANDLE event = ::CreateEventW(&inheritable, TRUE, FALSE, nullptr);
    ASSERT_NE(event, nullptr);
    events.push_back(event);
    values += (values.empty() ? "" : ",") + std::to_string(reinterpret_cast<std::uintptr_t>(event));
  }
  // The check itself: a child started with plain inheritance sees them.
  std::unique_ptr<TChildProcess> child = StartChild(HelperCommand("handles " + values));
  ASSERT_NE(child, nullptr);
  const std::string seen = ReadToEnd(*child);
  for (HANDLE event : events) ::CloseHandle(event);
  EXPECT_EQ(seen, "open=0\n");
}

TEST(WinChildStart, PassesTheCommandLineUnchanged) {
  // The child's C run-time splits the line by the Windows rules; nothing on
  // our side quotes, splits or expands.
  std::unique_ptr<TChildProcess> child =
      StartChild(HelperCommand("argv a \"b c\" d\\\"e %PATH% 'f g' \\\\\"h\""));
  ASSERT_NE(child, nullptr);
  EXPECT_EQ(ReadToEnd(*child), "[a]\n[b c]\n[d\"e]\n[%PATH%]\n['f]\n[g']\n[\\h]\n");
}

TEST(WinChildStart, RunsCmdExe) {
  std::unique_ptr<TChildProcess> child = StartChild(u"cmd.exe /c echo one& echo two 1>&2& exit 3");
  ASSERT_NE(child, nullptr);
  EXPECT_EQ(ReadToEnd(*child), "one\r\ntwo \r\n");
}

TEST(WinChildRead, KeepsEveryByteAndTheOrderOfBothStreams) {
  std::unique_ptr<TChildProcess> child =
      StartChild(HelperCommand("hex 00410d0a00ff out x alternate 3"));
  ASSERT_NE(child, nullptr);
  EXPECT_EQ(ReadToEnd(*child),
            std::string("\0A\r\n\0\xFF", 6) + "xout 0\nerr 0\nout 1\nerr 1\nout 2\nerr 2\n");
}

TEST(WinChildRead, AFloodingChildIsReadWhole) {
  // 20 MiB, twenty times the pipe: the child only ends if it is read.
  constexpr long long kSize = 20ll << 20;
  std::unique_ptr<TChildProcess> child =
      StartChild(HelperCommand("flood " + std::to_string(kSize) + " blocks"));
  ASSERT_NE(child, nullptr);
  const std::string all = ReadToEnd(*child);
  ASSERT_EQ(all.size(), static_cast<std::size_t>(kSize));
  EXPECT_EQ(all.substr(0, 3), "abc");
  EXPECT_EQ(all[2399], '\n');
}

}  // namespace
