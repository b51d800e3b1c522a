// The child process of the POSIX backend: how a command line becomes words,
// how the child is started, what Wait and Read report and how a child ended.
// What Wait and Read report and how a child ended hold for the Windows
// backend too, and are tested there as well.
#include "platform/process.h"

#include <gtest/gtest.h>
#include <time.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "common/test_common.h"
#include "exec/probe.h"
#ifndef _WIN32
#include "platform/posix/cmdline.h"
#endif

namespace platform {
void PrintTo(const TChildEnd& end, std::ostream* out) {
  const char* kinds[] = {"exit code", "signal", "unknown"};
  *out << kinds[static_cast<int>(end.kind)] << " " << end.value;
}
}  // namespace platform

namespace {

using platform::TChildEnd;
using platform::TChildProcess;
using testing_support::HelperPath;
using testing_support::TTempDir;
using testing_support::U16;
using testing_support::WaitFor;

#ifndef _WIN32
using platform::posix::SplitCommandLine;
using TWords = std::vector<std::string>;

// ---------------------------------------------------------------------------
// Splitting

struct TSplitCase {
  std::string line;
  std::optional<TWords> words;
};

const TSplitCase kSplitCases[] = {
    {"", TWords{}},
    {" \t \n ", TWords{}},
    {"prog", TWords{"prog"}},
    {"  prog   a\tb  ", TWords{"prog", "a", "b"}},
    {"prog 'a b'", TWords{"prog", "a b"}},
    {"prog 'a \"b\" \\c'", TWords{"prog", "a \"b\" \\c"}},
    {"prog \"a 'b' c\"", TWords{"prog", "a 'b' c"}},
    {"prog \"a\\\"b\"", TWords{"prog", "a\"b"}},
    {"prog \"a\\\\b\"", TWords{"prog", "a\\b"}},
    {"prog \"a\\$b\\`c\"", TWords{"prog", "a$b`c"}},
    {"prog \"a\\nb\"", TWords{"prog", "a\\nb"}},  // other backslashes stay in double quotes
    {"prog a\\ b", TWords{"prog", "a b"}},
    {"prog a\\\\b", TWords{"prog", "a\\b"}},
    {"prog \\'a\\'", TWords{"prog", "'a'"}},
    {"prog a\\", TWords{"prog", "a\\"}},    // a backslash at the very end
    {"prog a\\\nb", TWords{"prog", "ab"}},  // a line continuation
    {"prog \\\n b", TWords{"prog", "b"}},
    {"prog \"a\\\nb\"", TWords{"prog", "ab"}},
    {"prog '' \"\"", TWords{"prog", "", ""}},
    {"prog a'b'\"c\"d", TWords{"prog", "abcd"}},
    {"prog $HOME ~ * a;b a|b a>b #c `x` $(y)",
     TWords{"prog", "$HOME", "~", "*", "a;b", "a|b", "a>b", "#c", "`x`", "$(y)"}},
    {"prog 'it'\\''s'", TWords{"prog", "it's"}},
    {"prog 'a", std::nullopt},
    {"prog \"a", std::nullopt},
    {"prog \"a\\\"", std::nullopt},
    {"prog 'a'b'", std::nullopt},
    {std::string("prog a\0b", 8), std::nullopt},  // no argument can carry a 0 byte
};

TEST(SplitCommandLine, SplitsAsAShellWithoutExpansion) {
  for (const TSplitCase& c : kSplitCases)
    EXPECT_EQ(SplitCommandLine(c.line), c.words) << "line: [" << c.line << "]";
}

#endif  // _WIN32

// ---------------------------------------------------------------------------
// Starting

#ifdef _WIN32
std::string Quoted(const std::string& path) { return "\"" + path + "\""; }
#else
std::string Quoted(const std::string& path) { return "'" + path + "'"; }
#endif
std::u16string HelperLine(const std::string& steps) {
  return U16(Quoted(HelperPath()) + " " + steps);
}

// The helper started with `steps`; a start that fails fails the test and
// says why.
std::unique_ptr<TChildProcess> StartHelper(const std::string& steps) {
  platform::TStartResult started = TChildProcess::Start(HelperLine(steps));
  EXPECT_NE(started.child, nullptr) << "the helper did not start: error " << started.error;
  return std::move(started.child);
}

// Everything the child writes, until it has ended.
std::string ReadToEnd(TChildProcess& child) {
  std::string all;
  char buffer[4096];
  for (;;) {
    const TChildProcess::TWaitResult seen = child.Wait(100);
    while (std::size_t got = child.Read(buffer, sizeof buffer)) all.append(buffer, got);
    if (seen.ended) break;
  }
  while (std::size_t got = child.Read(buffer, sizeof buffer)) all.append(buffer, got);
  return all;
}

#ifndef _WIN32
std::map<std::string, std::string> KeyValues(const std::string& text) {
  std::map<std::string, std::string> values;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    const std::size_t equals = line.find('=');
    if (equals != std::string::npos) values[line.substr(0, equals)] = line.substr(equals + 1);
  }
  return values;
}

TEST(ChildProcessStart, CannotStartGivesNothingAndTellsWhy) {
  TTempDir dir;
  dir.WriteFile("plain.txt", "echo this must never run\n");
  dir.WriteFile("garbage", "echo this must never run either\n");  // executable, but no program
  ASSERT_EQ(::chmod((dir.Path() + "garbage").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((dir.Path() + "folder").c_str(), 0755), 0);
  const struct {
    std::string line;
    int error;
  } cases[] = {
      {"", EINVAL},
      {"   ", EINVAL},
      {Quoted(dir.Path() + "missing") + " out x", ENOENT},
      {"vorlane-no-such-program-anywhere out x", ENOENT},
      {Quoted(dir.Path() + "plain.txt"), EACCES},  // not executable
      {Quoted(dir.Path() + "garbage"), ENOEXEC},
      {Quoted(dir.Path() + "folder"), EACCES},
      {"''", ENOENT},
      {Quoted(HelperPath()) + " out 'unbalanced", EINVAL},
      {Quoted(HelperPath()) + " out \"unbalanced", EINVAL},
  };
  for (const auto& c : cases) {
    const platform::TStartResult started = TChildProcess::Start(U16(c.line));
    EXPECT_EQ(started.child, nullptr) << c.line;
    EXPECT_EQ(started.error, c.error) << c.line;
  }
}

TEST(ChildProcessStart, GivesTheChildASessionDefaultSignalsAndOnlyItsThreeDescriptors) {
  // What the child must not inherit from us: a blocked and an ignored signal,
  // and a descriptor opened without close-on-exec.
  sigset_t block, old;
  sigemptyset(&block);
  sigaddset(&block, SIGUSR1);
  ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &block, &old), 0);
  struct sigaction ignore {
  }, oldUsr2{}, oldPipe{};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGUSR2, &ignore, &oldUsr2);
  ::sigaction(SIGPIPE, &ignore, &oldPipe);
  const int leaky = ::dup(2);  // no close-on-exec on purpose

  std::unique_ptr<TChildProcess> child = StartHelper("state");

  ::close(leaky);
  ::sigaction(SIGUSR2, &oldUsr2, nullptr);
  ::sigaction(SIGPIPE, &oldPipe, nullptr);
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  ASSERT_NE(child, nullptr);

  std::map<std::string, std::string> state = KeyValues(ReadToEnd(*child));
  EXPECT_EQ(state["session"], "own");
  EXPECT_EQ(state["tty"], "no");
  EXPECT_EQ(state["stdin"], "/dev/null");
  EXPECT_EQ(state["joined"], "yes");
  EXPECT_EQ(state["fds"], "0,1,2");
  EXPECT_EQ(state["blocked"], "");
  EXPECT_EQ(state["ignored"], "");
}

TEST(ChildProcessStart, LooksUpAProgramWithoutSlashOnPath) {
  const std::string helper = HelperPath();
  const std::string folder = helper.substr(0, helper.rfind('/'));
  const std::string name = helper.substr(helper.rfind('/') + 1);
  const char* oldPath = std::getenv("PATH");
  const std::string saved = oldPath ? oldPath : "";
  ::setenv("PATH", ("/vorlane-nonexistent:" + folder).c_str(), 1);
  std::unique_ptr<TChildProcess> found = TChildProcess::Start(U16(name + " out found")).child;
  std::unique_ptr<TChildProcess> missing =
      TChildProcess::Start(U16("vorlane-no-such-program-anywhere")).child;
  ::setenv("PATH", saved.c_str(), 1);

  ASSERT_NE(found, nullptr);
  EXPECT_EQ(ReadToEnd(*found), "found");
  EXPECT_EQ(missing, nullptr);
}

#endif  // _WIN32

// ---------------------------------------------------------------------------
// Waiting and reading

TEST(ChildProcessWait, ReturnsWhenOutputIsWaitingWhileTheChildRuns) {
  TTempDir dir;
  std::unique_ptr<TChildProcess> child =
      StartHelper("out ready wait-file " + Quoted(dir.Path() + "go"));
  ASSERT_NE(child, nullptr);
  // A minute is far longer than the test may take: the output must end it.
  const TChildProcess::TWaitResult seen = child->Wait(60000);
  EXPECT_FALSE(seen.ended);
  EXPECT_TRUE(seen.outputWaiting);
  char buffer[64];
  EXPECT_EQ(std::string(buffer, child->Read(buffer, sizeof buffer)), "ready");
  EXPECT_EQ(child->Read(buffer, sizeof buffer), 0u);  // nothing more: no blocking read
  dir.WriteFile("go", "");
  EXPECT_EQ(ReadToEnd(*child), "");
}

// CPU time this thread has used, in ms.
double ThreadCpuMs() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return now.tv_sec * 1000.0 + now.tv_nsec / 1e6;
}

TEST(ChildProcessWait, AChildThatClosedItsOutputIsWaitedForWithoutSpinning) {
  TTempDir dir;
  std::unique_ptr<TChildProcess> child =
      StartHelper("out bye close-stdout wait-file " + Quoted(dir.Path() + "go"));
  ASSERT_NE(child, nullptr);
  char buffer[64];
  std::string got;
  ASSERT_TRUE(WaitFor([&] {
    child->Wait(10);
    got.append(buffer, child->Read(buffer, sizeof buffer));
    return got == "bye";
  }));
  // From now on the pipe reports hang-up for ever. Each wait must still last
  // its whole time-out, report nothing, and sleep rather than spin meanwhile.
  const auto start = std::chrono::steady_clock::now();
  const double cpuBefore = ThreadCpuMs();
  for (int i = 0; i < 3; ++i) {
    const TChildProcess::TWaitResult seen = child->Wait(100);
    EXPECT_FALSE(seen.ended);
    EXPECT_FALSE(seen.outputWaiting);
  }
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
  EXPECT_LT(ThreadCpuMs() - cpuBefore, 50.0) << "the waits spun on the hung-up pipe";
  dir.WriteFile("go", "");
  EXPECT_TRUE(WaitFor([&] { return child->Wait(100).ended; }));
  EXPECT_TRUE(child->Wait(0).ended);  // and stays ended
}

TEST(ChildProcessWait, AfterTheEndReadGivesOnlyWhatWasWaitingThen) {
  TTempDir dir;
  const std::string go = dir.Path() + "go";
  std::unique_ptr<TChildProcess> child = StartHelper("out mine grandchild " + Quoted(go) + " late");
  ASSERT_NE(child, nullptr);
  // The child ends at once; its grandchild keeps the pipe open.
  ASSERT_TRUE(WaitFor([&] { return child->Wait(100).ended; }));
  dir.WriteFile("go", "");
  ASSERT_TRUE(WaitFor([&] { return !dir.Exists("go"); }));  // "late" is in the pipe now
  std::string tail;
  char buffer[4096];
  while (std::size_t got = child->Read(buffer, sizeof buffer)) tail.append(buffer, got);
  EXPECT_EQ(tail, "mine");
}

// ---------------------------------------------------------------------------
// How a child ended

// What a child wrote and how it ended. A child that has not ended after a
// minute fails the test and is killed with every other child of this test,
// so that nothing is left waiting (in a crash dialog, say).
struct TRun {
  std::string output;
  std::optional<TChildEnd> end;
};
TRun RunToEnd(TChildProcess& child) {
  TRun run;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  char buffer[4096];
  while (std::chrono::steady_clock::now() < deadline) {
    const TChildProcess::TWaitResult seen = child.Wait(100);
    while (std::size_t got = child.Read(buffer, sizeof buffer)) run.output.append(buffer, got);
    if (seen.ended) {
      run.end = seen.end;
      EXPECT_EQ(child.Wait(0).end, seen.end) << "the end must stay what it was";
      return run;
    }
  }
  ADD_FAILURE() << "the child did not end within a minute; output: " << run.output;
  testing_support::KillChildrenOfThisProcess();
  return run;
}

#ifdef _WIN32
const TChildEnd kCrashed{TChildEnd::TKind::kExitCode, 0xC0000005};  // access violation
#else
const TChildEnd kCrashed{TChildEnd::TKind::kSignal, SIGSEGV};
#endif

TEST(ChildProcessEnd, TellsTheExitCodeOrTheSignal) {
  const struct {
    std::string steps;
    TChildEnd end;
  } cases[] = {
      {"", {TChildEnd::TKind::kExitCode, 0}},
      {"out x exit 3", {TChildEnd::TKind::kExitCode, 3}},
      {"exit 255", {TChildEnd::TKind::kExitCode, 255}},
      {"out x crash", kCrashed},
#ifndef _WIN32
      {"kill 15", {TChildEnd::TKind::kSignal, 15}},
#endif
  };
  for (const auto& c : cases) {
    std::unique_ptr<TChildProcess> child = StartHelper(c.steps);
    ASSERT_NE(child, nullptr) << c.steps;
    EXPECT_EQ(RunToEnd(*child).end, c.end) << c.steps;
  }
}

TEST(ChildProcessEnd, ACrashingChildEndsAtOnceWithWhatItWrote) {
  // On Windows the child inherits an error mode that shows no crash dialog;
  // with one, the child would wait for someone to close it.
  std::unique_ptr<TChildProcess> child = StartHelper("out before-the-crash crash");
  ASSERT_NE(child, nullptr);
  const TRun run = RunToEnd(*child);
  EXPECT_EQ(run.end, kCrashed);
  EXPECT_EQ(run.output, "before-the-crash");
}

TEST(ChildProcessEnd, AChildKilledFromOutsideEndsByThatKill) {
  std::unique_ptr<TChildProcess> child = StartHelper("pid sleep 60000");
  ASSERT_NE(child, nullptr);
  std::string output;
  char buffer[64];
  ASSERT_TRUE(WaitFor([&] {
    child->Wait(100);
    output.append(buffer, child->Read(buffer, sizeof buffer));
    return !output.empty() && output.back() == '\n';
  })) << output;
  ASSERT_EQ(output.substr(0, 4), "pid=");
  const long pid = std::stol(output.substr(4));
#ifdef _WIN32
  HANDLE process = ::OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid));
  ASSERT_NE(process, nullptr);
  ASSERT_TRUE(::TerminateProcess(process, 77));
  ::CloseHandle(process);
  const TChildEnd killed{TChildEnd::TKind::kExitCode, 77};
#else
  ASSERT_EQ(::kill(static_cast<pid_t>(pid), SIGKILL), 0);
  const TChildEnd killed{TChildEnd::TKind::kSignal, SIGKILL};
#endif
  EXPECT_EQ(RunToEnd(*child).end, killed);
}

}  // namespace
