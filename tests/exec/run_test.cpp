// RunAndCapture with real child processes (the helper program): what reaches
// the consumer, how the command line is formed, what cannot start, and what a
// run leaves behind. How the command line is split and what cannot start are
// Linux's: there the line is split as a POSIX shell splits it (Windows passes
// it to the child as it is); the rest holds for both backends.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/test_common.h"
#include "exec/probe.h"
#include "exec/uCapture.h"
#include "exec/uExec.h"
#include "platform/process.h"
#ifndef _WIN32
#include <poll.h>
#include <unistd.h>
#endif

namespace {

using testing_support::ChildrenOfThisProcess;
using testing_support::HelperPath;
using testing_support::KillChildrenOfThisProcess;
using testing_support::OpenDescriptors;
using testing_support::TTempDir;
using testing_support::U16;
using testing_support::WaitFor;

#ifdef _WIN32
std::string Quoted(const std::string& path) { return "\"" + path + "\""; }
#else
std::string Quoted(const std::string& path) { return "'" + path + "'"; }
#endif

// The pieces one run hands on; `steps` go to the helper.
std::vector<std::string> RunHelper(const std::string& steps) {
  std::vector<std::string> pieces;
  RunAndCapture(U16(Quoted(HelperPath())), U16(steps),
                [&](const platform::TAnsiView& text) { pieces.emplace_back(text.bytes); });
  return pieces;
}

// The same through the loop with a code page of the test's choosing, so that
// the borders of multi-byte characters do not depend on the test's locale.
std::vector<std::string> RunInCodePage(const std::string& steps, unsigned codePage) {
  std::vector<std::string> pieces;
  std::unique_ptr<platform::TChildProcess> child =
      platform::TChildProcess::Start(U16(Quoted(HelperPath()) + " " + steps)).child;
  EXPECT_NE(child, nullptr);
  if (!child) return pieces;
  CaptureOutput(
      *child, codePage, [&](const platform::TAnsiView& text) { pieces.emplace_back(text.bytes); },
      [] { return platform::TAwakeClock::now(); });
  return pieces;
}

std::string Joined(const std::vector<std::string>& pieces) {
  std::string all;
  for (const std::string& piece : pieces) all += piece;
  return all;
}

// What the helper's step "alternate COUNT" writes, both streams in order.
std::string Alternated(int count) {
  std::string all;
  for (int n = 0; n < count; ++n)
    all += "out " + std::to_string(n) + "\nerr " + std::to_string(n) + "\n";
  return all;
}

std::vector<std::size_t> Sizes(const std::vector<std::string>& pieces) {
  std::vector<std::size_t> sizes;
  for (const std::string& piece : pieces) sizes.push_back(piece.size());
  return sizes;
}

std::string Hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char byte : bytes) {
    hex += kDigits[byte >> 4];
    hex += kDigits[byte & 15];
  }
  return hex;
}

TEST(RunAndCapture, HandsOnEveryByteInPiecesOfAtMost2400) {
  struct TCase {
    std::string steps;
    std::string written;
    std::vector<std::size_t> sizes;
  };
  const TCase cases[] = {
      {"", "", {}},
      {"fill 3000 a", std::string(3000, 'a'), {2400, 600}},
      {"fill 2400 a", std::string(2400, 'a'), {2400}},
      {"fill 7201 a", std::string(7201, 'a'), {2400, 2400, 2400, 1}},
      {"hex 610062000a", std::string("a\0b\0\n", 5), {5}},
      // A 0 byte ends no piece. In one write: a look between two writes
      // would rightly hand on what came before it.
      {"hex " + Hex(std::string(1000, 'a') + '\0' + std::string(1399, 'b')),
       std::string(1000, 'a') + '\0' + std::string(1399, 'b'),
       {2400}},
  };
  for (const TCase& c : cases) {
    const std::vector<std::string> pieces = RunHelper(c.steps);
    EXPECT_EQ(Sizes(pieces), c.sizes) << c.steps;
    EXPECT_EQ(Joined(pieces), c.written) << c.steps;
  }
}

TEST(RunAndCapture, WithoutConsumerTheOutputIsStillTakenOffThePipe) {
  // Four times the largest pipe: the child ends only if it is read.
  RunAndCapture(U16(Quoted(HelperPath())), u"flood 4194304 blocks", TOutputProc());
  EXPECT_TRUE(ChildrenOfThisProcess().empty());
}

TEST(RunAndCapture, TagsThePiecesWithTheAnsiCodePage) {
  std::vector<unsigned> codePages;
  RunAndCapture(U16(Quoted(HelperPath())), u"out x",
                [&](const platform::TAnsiView& text) { codePages.push_back(text.codePage); });
  EXPECT_EQ(codePages, std::vector<unsigned>{platform::AnsiCodePage()});
}

TEST(RunAndCapture, KeepsMultiByteCharactersWholeAtThe2400Border) {
  struct TCase {
    std::string character;
    std::size_t before;  // bytes before it: the character crosses byte 2400
  };
  const TCase cases[] = {
      {"\xC3\xA9", 2399},         {"\xE4\xB8\xAD", 2398},     {"\xE4\xB8\xAD", 2399},
      {"\xF0\x9F\x98\x80", 2397}, {"\xF0\x9F\x98\x80", 2398}, {"\xF0\x9F\x98\x80", 2399},
  };
  for (const TCase& c : cases) {
    const std::string after(100, 'z');
    // The character and what follows it in one write: a look between two
    // writes would rightly hand on the character alone.
    const std::vector<std::string> pieces = RunInCodePage(
        "fill " + std::to_string(c.before) + " a hex " + Hex(c.character + after), 65001);
    EXPECT_EQ(pieces, (std::vector<std::string>{std::string(c.before, 'a'), c.character + after}))
        << Hex(c.character) << " after " << c.before;
  }
}

TEST(RunAndCapture, PassesInvalidBytesAtTheBorderOnAsTheyAre) {
  struct TCase {
    std::string border;  // written from byte 2399 on
    std::vector<std::string> expected;
  };
  const TCase cases[] = {
      // A byte that begins nothing is not held back.
      {"\xFF\x80", {std::string(2399, 'a') + "\xFF", "\x80"}},
      // A lead byte is held back, then goes on with what follows, valid or not.
      {"\xE4"
       "b",
       {std::string(2399, 'a'),
        "\xE4"
        "b"}},
      // So is one that the child never finishes.
      {"\xE4", {std::string(2399, 'a'), "\xE4"}},
  };
  for (const TCase& c : cases) {
    // In one write: a look between two writes would rightly hand on the
    // 2399 bytes alone, and the byte after them with the rest.
    EXPECT_EQ(RunInCodePage("hex " + Hex(std::string(2399, 'a') + c.border), 65001), c.expected)
        << Hex(c.border);
  }
}

TEST(RunAndCapture, KeepsStdoutAndStderrInTheOrderWritten) {
  EXPECT_EQ(Joined(RunHelper("alternate 300")), Alternated(300));
}

TEST(RunAndCapture, AChildThatReadsStdinGetsItsEndAtOnce) {
  EXPECT_EQ(Joined(RunHelper("stdin out done")), "stdin 0\ndone");
}

TEST(RunAndCapture, AGrandchildHoldingThePipeDoesNotHoldTheRun) {
  TTempDir dir;
  const std::string go = dir.Path() + "go";
  std::atomic<bool> returned{false};
  // Should the run wait for the grandchild, this lets it go after a while, so
  // that the test fails instead of hanging.
  std::thread rescue([&] {
    WaitFor([&] { return returned.load(); }, std::chrono::seconds(30));
    if (!returned) dir.WriteFile("go", "");
  });
  const std::vector<std::string> pieces = RunHelper("out mine grandchild " + Quoted(go) + " late");
  returned = true;
  rescue.join();
  EXPECT_EQ(Joined(pieces), "mine");
  // Let the grandchild finish: it writes into a closed pipe and goes.
  dir.WriteFile("go", "");
  EXPECT_TRUE(WaitFor([&] { return !dir.Exists("go"); }));
}

TEST(RunAndCapture, ACrashingChildEndsTheRunWithWhatItWrote) {
  std::atomic<bool> returned{false}, rescued{false};
  // Should the run wait for the crashed child (in a crash dialog, say), this
  // ends the child after a while, so that the test fails instead of hanging.
  std::thread rescue([&] {
    if (WaitFor([&] { return returned.load(); }, std::chrono::minutes(1))) return;
    rescued = true;
    KillChildrenOfThisProcess();
  });
  const std::string output = Joined(RunHelper("out before-the-crash crash"));
  returned = true;
  rescue.join();
  EXPECT_FALSE(rescued) << "the run waited for its crashed child";
  EXPECT_EQ(output, "before-the-crash");
}

#ifndef _WIN32
TEST(RunAndCapture, FormsTheCommandLineWithExactlyOneSpace) {
  const std::string helper = Quoted(HelperPath());
  struct TCase {
    std::string cmd, params, words;
  };
  const TCase cases[] = {
      {helper + " argv a", "b c", "[a]\n[b]\n[c]\n"},
      {helper + " argv a", "", "[a]\n"},            // the line ends with the space
      {"", helper + " argv a", "[a]\n"},            // the line starts with it
      {helper + " argv ab", "cd", "[ab]\n[cd]\n"},  // never glued together
      {helper + " argv 'a", "b'", "[a b]\n"},       // the space is inside the quote
      {helper + " argv a\\", "b", "[a b]\n"},       // and escaped by the backslash
  };
  for (const TCase& c : cases) {
    std::string output;
    RunAndCapture(U16(c.cmd), U16(c.params),
                  [&](const platform::TAnsiView& text) { output += text.bytes; });
    EXPECT_EQ(output, c.words) << "[" << c.cmd << "] + [" << c.params << "]";
  }
}

TEST(RunAndCapture, SplitsQuotesAndBackslashesWithoutAShell) {
  struct TCase {
    std::string params, words;
  };
  const TCase cases[] = {
      {"'a b' \"c d\"", "[a b]\n[c d]\n"},
      {"\"say \\\"hi\\\"\" 'back\\slash'", "[say \"hi\"]\n[back\\slash]\n"},
      {"a\\ b a\\\\b", "[a b]\n[a\\b]\n"},
      {"'' \"\" x", "[]\n[]\n[x]\n"},
      {"$HOME * ~ 'a;b' a|b `id` $(id) #c",
       "[$HOME]\n[*]\n[~]\n[a;b]\n[a|b]\n[`id`]\n[$(id)]\n[#c]\n"},
      {"\xE4\xB8\xAD\xE6\x96\x87", "[\xE4\xB8\xAD\xE6\x96\x87]\n"},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(Joined(RunHelper("argv " + c.params)), c.words) << c.params;
}

TEST(RunAndCapture, PassesTheCommandLineAsUtf8WithEscapedBytesRestored) {
  // U+DCFF stands for the byte 0xFF, which no code page made a character.
  std::string output;
  RunAndCapture(U16(Quoted(HelperPath())), u"argv \u00e9\U0001F600 " + std::u16string(1, 0xDCFF),
                [&](const platform::TAnsiView& text) { output += text.bytes; });
  EXPECT_EQ(output, "[\xC3\xA9\xF0\x9F\x98\x80]\n[\xFF]\n");
}

TEST(RunAndCapture, ACommandThatCannotStartGivesNoCall) {
  TTempDir dir;
  dir.WriteFile("plain.txt", "echo never\n");
  dir.WriteFile("script", "echo never\n");  // executable, but not a program
  ASSERT_EQ(::chmod((dir.Path() + "script").c_str(), 0755), 0);
  const std::string helper = Quoted(HelperPath());
  const std::pair<std::string, std::string> lines[] = {
      {Quoted(dir.Path() + "missing"), "out x"},
      {"vorlane-no-such-program-anywhere", "out x"},
      {Quoted(dir.Path() + "plain.txt"), ""},
      {Quoted(dir.Path() + "script"), ""},
      {helper, "out 'unbalanced"},
      {helper + " out \"a", "b"},
      {"", ""},
  };
  for (const auto& [cmd, params] : lines) {
    int calls = 0;
    RunAndCapture(U16(cmd), U16(params), [&](const platform::TAnsiView&) { ++calls; });
    EXPECT_EQ(calls, 0) << cmd << " " << params;
  }
  EXPECT_TRUE(ChildrenOfThisProcess().empty());
}

#endif  // _WIN32

TEST(RunAndCapture, AnErrorOfTheConsumerReachesTheCallerAndLeavesNothingBehind) {
  TTempDir dir;
  ProgramClose();  // made once, with its wake event, for the life of the process
  const int descriptorsBefore = OpenDescriptors();
  int calls = 0;
  EXPECT_THROW(RunAndCapture(U16(Quoted(HelperPath())),
                             U16("out first wait-file " + Quoted(dir.Path() + "go")),
                             [&](const platform::TAnsiView&) {
                               ++calls;
                               throw std::runtime_error("consumer failed");
                             }),
               std::runtime_error);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(OpenDescriptors(), descriptorsBefore);
  // The child is still running; once it ends it is reaped all the same.
  ASSERT_EQ(ChildrenOfThisProcess().size(), 1u);
  dir.WriteFile("go", "");
  EXPECT_TRUE(WaitFor([] { return ChildrenOfThisProcess().empty(); }));
}

TEST(RunAndCapture, AChildThatClosedItsStdoutIsWaitedForUntilItEnds) {
  TTempDir dir;
  std::string output;
  RunAndCapture(U16(Quoted(HelperPath())),
                U16("out bye close-stdout wait-file " + Quoted(dir.Path() + "go") + " exit 0"),
                [&](const platform::TAnsiView& text) {
                  output += text.bytes;
                  if (output == "bye") dir.WriteFile("go", "");  // now let it end
                });
  EXPECT_EQ(output, "bye");
  EXPECT_TRUE(ChildrenOfThisProcess().empty());
}

TEST(RunAndCapture, AThousandRunsLeaveNoDescriptorAndNoZombie) {
  ProgramClose();  // made once, with its wake event, for the life of the process
  const int descriptorsBefore = OpenDescriptors();
  std::size_t bytes = 0;
  int notEnded = 0;
  TRunEnd firstNotEnded;
  for (int run = 0; run < 1000; ++run) {
    const TRunEnd end =
        RunAndCapture(U16(Quoted(HelperPath())), u"out x err y",
                      [&](const platform::TAnsiView& text) { bytes += text.bytes.size(); });
    if (end.kind != TRunEnd::TKind::kEnded && notEnded++ == 0) firstNotEnded = end;
  }
  // Every run started and ended by itself, so that a start that failed is
  // told apart from bytes that went missing.
  EXPECT_EQ(notEnded, 0) << "the first: kind " << static_cast<int>(firstNotEnded.kind)
                         << ", error " << firstNotEnded.error;
  EXPECT_EQ(bytes, 2000u);
  EXPECT_EQ(OpenDescriptors(), descriptorsBefore);
  EXPECT_TRUE(ChildrenOfThisProcess().empty());
}

}  // namespace
