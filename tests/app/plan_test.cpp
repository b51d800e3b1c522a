// The task plan: where its file lives, how it is read, and the pause it gives.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

#include "app/mainFrm.h"
#include "common/test_common.h"
#include "platform/files.h"
#include "platform/text.h"

namespace {

using testing_support::TTempDir;
using testing_support::U16;

// PlanPath appends the fixed name "Vorlane.ini" straight onto the directory text it is given,
// which here ends in its own slash. With no argument it uses the program's directory, so the
// settings file always sits beside the program unless a test names another folder.
TEST(PlanPath, FixedNameInTheGivenOrTheProgramsDirectory) {
  EXPECT_EQ(PlanPath(u"/some/dir/"), u"/some/dir/Vorlane.ini");
  EXPECT_EQ(PlanPath(), platform::ProgramDirectory() + u"Vorlane.ini");
}

// One settings file and the plan ReadPlan must make of it. The defaults of cut and keepDays let
// most rows leave those two fields out, so the defaults are also the values those rows expect.
struct TPlanCase {
  const char* name;
  std::optional<std::string> file;  // nothing: no settings file at all
  std::string cmd;
  std::int32_t interval;
  std::string parameters;
  bool cut = false;  // the command line read is only a part of the one written
  std::int32_t keepDays = 0;
};

// Builds a run of one character, used to reach the reader's limit: in the rows below, 2047
// characters come back whole and 2048 come back cut to 2047.
std::string Long(char c, std::size_t length) { return std::string(length, c); }

// Lets gtest print a failing parameter by its short name rather than by a file of thousands of
// characters.
std::ostream& operator<<(std::ostream& out, const TPlanCase& c) { return out << c.name; }

// A missing, empty or unusable Interval leaves 60, and missing texts are empty. Worked values:
// "0x10", "0X10" and "$10" each give 16, "x1f" gives 31, "\" 45\"" gives 45, while "12abc", "0x"
// and 2147483648 fall back to 60. A quoted Parameters of 2046 characters comes back whole, but one
// of 2047 comes back as 2046 with Cut set. A 3000-digit Interval leaves Cut false, so only the
// texts can set it.
const TPlanCase kPlanCases[] = {
    {"NoFile", std::nullopt, "", 60, ""},
    {"EmptyFile", "", "", 60, ""},
    {"OtherSectionOnly", "[Other]\nCommand=x\nInterval=5\nParameters=y\n", "", 60, ""},
    {"Example", "[Set]\r\nCommand=cmd.exe\r\nInterval=300\r\nParameters=/c dir\r\n", "cmd.exe", 300,
     "/c dir"},
    {"AnyOrderAnyCase", "[set]\nPARAMETERS=-v\ninterval=7\ncommand=ls\n", "ls", 7, "-v"},
    {"MissingKeys", "[Set]\nInterval=5\n", "", 5, ""},
    {"EmptyValues", "[Set]\nCommand=\nInterval=\nParameters=\n", "", 60, ""},
    {"TextsUnchanged", "[Set]\nCommand=\"C:\\Program Files\\x.exe\"\nParameters=a %s %d  \"b\"\n",
     "C:\\Program Files\\x.exe", 60, "a %s %d  \"b\""},
    {"NonAscii", "\xEF\xBB\xBF[Set]\nCommand=\xE8\xBF\x90\xE8\xA1\x8C\n",
     "\xE8\xBF\x90\xE8\xA1\x8C", 60, ""},
    {"HexLower", "[Set]\nInterval=0x10\n", "", 16, ""},
    {"HexUpper", "[Set]\nInterval=0X10\n", "", 16, ""},
    {"HexDollar", "[Set]\nInterval=$10\n", "", 16, ""},
    {"HexX", "[Set]\nInterval=x1f\n", "", 31, ""},
    {"HexNegative", "[Set]\nInterval=-0x10\n", "", -16, ""},
    {"HexPrefixOnly", "[Set]\nInterval=0x\n", "", 60, ""},
    {"HexBadDigit", "[Set]\nInterval=0xZ\n", "", 60, ""},
    {"NotANumber", "[Set]\nInterval=abc\n", "", 60, ""},
    {"Trailing", "[Set]\nInterval=12abc\n", "", 60, ""},
    {"QuotedWithBlank", "[Set]\nInterval=\" 45\"\n", "", 45, ""},
    {"Zero", "[Set]\nInterval=0\n", "", 0, ""},
    {"Negative", "[Set]\nInterval=-5\n", "", -5, ""},
    {"Largest", "[Set]\nInterval=2147483647\n", "", INT32_MAX, ""},
    {"TooLarge", "[Set]\nInterval=2147483648\n", "", 60, ""},
    {"Smallest", "[Set]\nInterval=-2147483648\n", "", INT32_MIN, ""},
    {"TooSmall", "[Set]\nInterval=-2147483649\n", "", 60, ""},
    {"LongestWhole",
     "[Set]\nCommand=" + Long('c', 2047) + "\nParameters=\"" + Long('p', 2046) + "\"\n",
     Long('c', 2047), 60, Long('p', 2046)},
    {"CommandCut", "[Set]\nCommand=" + Long('c', 2048) + "\n", Long('c', 2047), 60, "", true},
    {"ParametersCut", "[Set]\nCommand=x\nParameters=" + Long('p', 100000) + "\n", "x", 60,
     Long('p', 2047), true},
    {"QuotedParametersFillingTheBufferCut", "[Set]\nParameters=\"" + Long('p', 2047) + "\"\n", "",
     60, Long('p', 2046), true},
    {"LongIntervalIsNoCommandLine", "[Set]\nInterval=" + Long('1', 3000) + "\n", "", 60, ""},
    // KeepDays: the same reader rules, 0 (keep every file) by default.
    {"KeepDays", "[Set]\nKeepDays=30\n", "", 60, "", false, 30},
    {"KeepDaysAnyCaseAnyPlace", "[set]\nkeepdays= 7\nCommand=ls\n", "ls", 60, "", false, 7},
    {"KeepDaysEmpty", "[Set]\nKeepDays=\n", "", 60, "", false, 0},
    {"KeepDaysNotANumber", "[Set]\nKeepDays=a week\n", "", 60, "", false, 0},
    {"KeepDaysTrailing", "[Set]\nKeepDays=7d\n", "", 60, "", false, 0},
    {"KeepDaysHex", "[Set]\nKeepDays=0x1E\n", "", 60, "", false, 30},
    {"KeepDaysNegative", "[Set]\nKeepDays=-3\n", "", 60, "", false, -3},
    {"KeepDaysTooLarge", "[Set]\nKeepDays=2147483648\n", "", 60, "", false, 0},
    {"KeepDaysOtherSection", "[Other]\nKeepDays=5\n", "", 60, "", false, 0},
};

// A value-parameterized fixture: every row of kPlanCases becomes one test, named by the generator
// below.
class ReadPlanTest : public testing::TestWithParam<TPlanCase> {};

TEST_P(ReadPlanTest, ReadsSectionSet) {
  const TPlanCase& c = GetParam();
  // Each case gets a fresh directory, and the file is written only when the row holds one, so
  // NoFile reads a folder with no settings file at all.
  TTempDir dir;
  if (c.file) dir.WriteFile("Vorlane.ini", *c.file);
  const TPlan plan = ReadPlan(PlanPath(dir.Path16()));
  // The table's texts are UTF-8 and are compared after U16 turns them into UTF-16. NonAscii thus
  // checks that the leading byte-order mark does not reach Command and that the bytes are decoded
  // as UTF-8.
  EXPECT_EQ(plan.cmd, U16(c.cmd));
  EXPECT_EQ(plan.Interval, c.interval);
  EXPECT_EQ(plan.Parameters, U16(c.parameters));
  EXPECT_EQ(plan.Cut, c.cut);
  EXPECT_EQ(plan.KeepDays, c.keepDays);
}

// The generator uses each row's name as the test's name, so the names must be unique and made only
// of letters, digits and underscores, as gtest requires.
INSTANTIATE_TEST_SUITE_P(Files, ReadPlanTest, testing::ValuesIn(kPlanCases),
                         [](const testing::TestParamInfo<TPlanCase>& info) {
                           return std::string(info.param.name);
                         });

// How each run goes: Timeout (read as Interval is, 0 by default), LogExit
// (only "1" turns it on) and OutputCodePage (0, the ANSI code page, for
// anything that names no code page here); and the log's RunTable (as
// LogExit) and MaxDayMB (as Timeout).
TEST(ReadPlan, TheRunSettingsAndTheirBadValues) {
  // Rows give at least lines, timeout, logExit and codePage. The two later fields default to false
  // and 0, which is what every row that omits them expects.
  const struct {
    std::string lines;
    std::int32_t timeout;
    bool logExit;
    unsigned codePage;
    bool runTable = false;
    std::int32_t maxDayMB = 0;
  } cases[] = {
      {"", 0, false, 0},
      {"Timeout=30\nLogExit=1\nOutputCodePage=850\n", 30, true, 850},
      {"Timeout=0x10\n", 16, false, 0},
      {"Timeout=abc\n", 0, false, 0},
      {"Timeout=-5\n", -5, false, 0},
      {"Timeout=0\n", 0, false, 0},
      {"Timeout=2147483647\n", INT32_MAX, false, 0},  // beyond a 32-bit count of milliseconds
      {"Timeout=2147483648\n", 0, false, 0},          // no 32-bit number: no limit
      {"LogExit=yes\n", 0, false, 0},
      {"LogExit=0\n", 0, false, 0},
      {"LogExit=2\n", 0, false, 0},
      {"LogExit= 1 \n", 0, true, 0},  // the reader drops the blanks around a value
      {"OutputCodePage=65001\n", 0, false, 65001},
      {"OutputCodePage=1200\n", 0, false, 1200},  // UTF-16LE
      {"OutputCodePage=1201\n", 0, false, 1201},  // UTF-16BE
      {"OutputCodePage=0\n", 0, false, 0},
      {"OutputCodePage=12345\n", 0, false, 0},
      {"OutputCodePage=cp850\n", 0, false, 0},
      {"OutputCodePage=oem\n", 0, false, platform::OemCodePage()},
      {"RunTable=1\nMaxDayMB=100\n", 0, false, 0, true, 100},
      {"RunTable=yes\n", 0, false, 0, false, 0},
      {"RunTable=0\n", 0, false, 0, false, 0},
      {"MaxDayMB=abc\n", 0, false, 0, false, 0},
      {"MaxDayMB=-3\n", 0, false, 0, false, -3},
      {"MaxDayMB=2147483647\n", 0, false, 0, false, INT32_MAX},
      {"MaxDayMB=2147483648\n", 0, false, 0, false, 0},
  };
  // Each row is written under "[Set]" in its own directory. Streaming the row's lines into every
  // expectation shows which row failed.
  for (const auto& c : cases) {
    TTempDir dir;
    dir.WriteFile("Vorlane.ini", "[Set]\n" + c.lines);
    const TPlan plan = ReadPlan(PlanPath(dir.Path16()));
    EXPECT_EQ(plan.Timeout, c.timeout) << c.lines;
    EXPECT_EQ(plan.LogExit, c.logExit) << c.lines;
    EXPECT_EQ(plan.OutputCodePage, c.codePage) << c.lines;
    EXPECT_EQ(plan.RunTable, c.runTable) << c.lines;
    EXPECT_EQ(plan.MaxDayMB, c.maxDayMB) << c.lines;
  }
}

// StampLines: on only for "1", as LogExit.
TEST(ReadPlan, StampLinesIsOnOnlyForOne) {
  // The same trimming as LogExit applies: "StampLines= 1 " is on, and any value other than exactly
  // 1 after trimming is off.
  const struct {
    std::string lines;
    bool stampLines;
  } cases[] = {
      {"", false},
      {"StampLines=1\n", true},
      {"StampLines= 1 \n", true},
      {"StampLines=0\n", false},
      {"StampLines=yes\n", false},
      {"StampLines=2\n", false},
  };
  for (const auto& c : cases) {
    TTempDir dir;
    dir.WriteFile("Vorlane.ini", "[Set]\n" + c.lines);
    EXPECT_EQ(ReadPlan(PlanPath(dir.Path16())).StampLines, c.stampLines) << c.lines;
  }
}

// The result is 64-bit, so INT32_MAX seconds gives 2147483647000 milliseconds without overflow.
// Zero and every negative count give 0, which means no time limit.
TEST(TimeoutMilliseconds, SixtyFourBitsAndNoLimitAtZeroOrBelow) {
  EXPECT_EQ(TimeoutMilliseconds(0), 0);
  EXPECT_EQ(TimeoutMilliseconds(-5), 0);
  EXPECT_EQ(TimeoutMilliseconds(INT32_MIN), 0);
  EXPECT_EQ(TimeoutMilliseconds(1), 1000);
  EXPECT_EQ(TimeoutMilliseconds(INT32_MAX), 2147483647000LL);
}

// The end record's words, one per way a run can end.
TEST(RunEndText, SaysHowTheRunEndedAndHowLongItTook) {
  using TKind = TRunEnd::TKind;
  using TEnd = platform::TChildEnd;
  // The duration is printed in tenths of a second, with a half rounding up: 1234 ms gives 1.2, 50
  // ms gives 0.1, 49 ms gives 0.0 and 123456 ms gives 123.5. The code 0xC0000005 is printed in
  // decimal and in hex, but 3 only in decimal. A timed-out run names the limit in seconds and then
  // how it ended, in parentheses.
  const struct {
    TRunEnd end;
    std::int32_t timeout;
    std::u16string text;
  } cases[] = {
      {{TKind::kEnded, {TEnd::TKind::kExitCode, 0}, 0, std::chrono::milliseconds(1234)}, 0,
       u"exit code 0, 1.2 s"},
      {{TKind::kEnded, {TEnd::TKind::kExitCode, 3}, 0, std::chrono::milliseconds(50)}, 0,
       u"exit code 3, 0.1 s"},
      {{TKind::kEnded, {TEnd::TKind::kExitCode, 0xC0000005u}, 0, std::chrono::milliseconds(49)},
       0, u"exit code 3221225477 (0xC0000005), 0.0 s"},
      {{TKind::kEnded, {TEnd::TKind::kUnknown, 0}, 0, std::chrono::milliseconds(123456)}, 0,
       u"exit code not known, 123.5 s"},
      {{TKind::kTimedOut, {TEnd::TKind::kExitCode, 1}, 0, std::chrono::milliseconds(5012)}, 5,
       u"time limit of 5 s reached, ended (exit code 1), 5.0 s"},
  };
  for (const auto& c : cases) EXPECT_EQ(RunEndText(c.end, c.timeout), c.text);
#ifndef _WIN32
  // The signal case exists only off Windows, where signal 11 is printed by its name, SIGSEGV.
  EXPECT_EQ(RunEndText({TKind::kEnded, {TEnd::TKind::kSignal, 11}, 0, {}}, 0),
            u"signal SIGSEGV, 0.0 s");
#endif
  // The reason after "could not start: " is the platform's own text, so only the fixed beginning
  // is compared. The size check requires some reason between that beginning and the duration.
  const std::u16string notStarted = RunEndText({TKind::kNotStarted, {}, 2, {}}, 0);
  EXPECT_EQ(notStarted.substr(0, 17), u"could not start: ");
  EXPECT_GT(notStarted.size(), std::u16string(u"could not start: , 0.0 s").size());
}

// What a drainer is told survives its command line.
TEST(DrainOrder, ReadsBackWhatWasWrittenAndDefaultsOtherwise) {
  using Clock = platform::TAwakeClock;
  // Every field that DrainOrderWord writes is set to a value other than its default, so the round
  // trip through ParseDrainOrder proves that each field is carried.
  TDrainOrder order;
  // Readings of the clock of time awake, in whole milliseconds, as the word keeps them.
  order.started = Clock::time_point(std::chrono::milliseconds(123456789));
  // limit.next holds a value here. A parse that fails leaves it empty, as the loop below checks.
  order.limit.next = order.started + std::chrono::milliseconds(7000);
  order.limit.reached = true;
  order.plan.Timeout = 10;
  order.plan.LogExit = true;
  order.plan.OutputCodePage = 850;
  order.plan.KeepDays = 3;
  order.plan.RunTable = true;
  order.plan.MaxDayMB = 250;
  order.wallStarted = {2026, 12, 17, 23, 59, 58};
  order.bytes = 5000000000ULL;  // past 32 bits
  order.atRunStart = true;
  order.plan.StampLines = true;
  const TDrainOrder read = ParseDrainOrder(DrainOrderWord(order));
  EXPECT_TRUE(read.plan.RunTable);
  EXPECT_EQ(read.plan.MaxDayMB, 250);
  EXPECT_EQ(read.wallStarted.year, 2026);
  EXPECT_EQ(read.wallStarted.month, 12);
  EXPECT_EQ(read.wallStarted.day, 17);
  EXPECT_EQ(read.wallStarted.hour, 23);
  EXPECT_EQ(read.wallStarted.minute, 59);
  EXPECT_EQ(read.wallStarted.second, 58);
  EXPECT_EQ(read.bytes, order.bytes);
  EXPECT_EQ(read.started, order.started);
  EXPECT_EQ(read.limit.next, order.limit.next);
  EXPECT_TRUE(read.limit.reached);
  EXPECT_EQ(read.plan.Timeout, 10);
  EXPECT_TRUE(read.plan.LogExit);
  EXPECT_EQ(read.plan.OutputCodePage, 850u);
  EXPECT_EQ(read.plan.KeepDays, 3);
  EXPECT_TRUE(read.atRunStart);
  EXPECT_TRUE(read.plan.StampLines);
  // The word must hold no blank so that it stays a single argument on the drainer's command line.
  EXPECT_EQ(DrainOrderWord(order).find(' '), std::string::npos);
  // Empty text, text with no pairs, and pairs whose values are malformed or out of range each
  // leave every checked field at its default.
  for (const char* bad : {"", "garbage", "n=,r=yes,x=yes,c=-1,k=9999999999999,b=yes"}) {
    const TDrainOrder none = ParseDrainOrder(bad);
    EXPECT_FALSE(none.limit.next.has_value()) << bad;
    EXPECT_FALSE(none.limit.reached) << bad;
    EXPECT_FALSE(none.plan.LogExit) << bad;
    EXPECT_EQ(none.plan.OutputCodePage, 0u) << bad;
    EXPECT_FALSE(none.plan.RunTable) << bad;
    EXPECT_EQ(none.plan.MaxDayMB, 0) << bad;
    EXPECT_EQ(none.wallStarted.year, 0) << bad;
    EXPECT_EQ(none.bytes, 0u) << bad;
    EXPECT_FALSE(none.atRunStart) << bad;
    EXPECT_FALSE(none.plan.StampLines) << bad;
  }
}

// Seconds become 64-bit milliseconds, and every negative interval becomes a pause of 0. For
// example, 2147483 s gives 2147483000 ms, which still fits a signed 32-bit count, and INT32_MAX
// gives 2147483647000.
TEST(PauseMilliseconds, SixtyFourBitsNeverNegative) {
  const struct {
    std::int32_t interval;
    long long expected;
  } cases[] = {
      {0, 0},
      {1, 1000},
      {60, 60000},
      {2147483, 2147483000LL},
      {2147484, 2147484000LL},  // past a 32-bit count: about 24.9 days
      {INT32_MAX, 2147483647000LL},
      {-1, 0},
      {-5, 0},
      {INT32_MIN, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PauseMilliseconds(c.interval), c.expected) << "Interval " << c.interval;
  }
}

// Each changed value once, in the section's order, with its old and new
// value; nothing for a plan that is the same.
TEST(PlanChanges, SaysEachChangedValueFromWhatToWhat) {
  // A default plan with only cmd and Parameters set. Comparing a plan with itself yields an empty
  // text, so no record is written for an unchanged plan.
  TPlan before;
  before.cmd = u"uname";
  before.Parameters = u"-a";
  EXPECT_EQ(PlanChanges(before, before), u"");
  // The copy differs in exactly four fields, set here in another order than the expected text
  // lists them. The order therefore comes from PlanChanges itself. Texts are quoted, numbers are
  // bare and flags print as 0 or 1.
  TPlan after = before;
  after.OutputCodePage = 850;
  after.LogExit = true;
  after.KeepDays = 7;
  after.cmd = u"\u6570\u636e";  // 数据: the record converts it as every text
  EXPECT_EQ(PlanChanges(before, after),
            u"Command \"uname\" -> \"\u6570\u636e\", KeepDays 0 -> 7, LogExit 0 -> 1, "
            u"OutputCodePage 0 -> 850");
  // Swapping the arguments swaps the two sides of each pair but keeps the same order.
  EXPECT_EQ(PlanChanges(after, before),
            u"Command \"\u6570\u636e\" -> \"uname\", KeepDays 7 -> 0, LogExit 1 -> 0, "
            u"OutputCodePage 850 -> 0");
  // The three log settings come after the others, in the order RunTable, MaxDayMB, StampLines.
  TPlan logs = before;
  logs.RunTable = true;
  logs.MaxDayMB = 250;
  logs.StampLines = true;
  EXPECT_EQ(PlanChanges(before, logs), u"RunTable 0 -> 1, MaxDayMB 0 -> 250, StampLines 0 -> 1");
}

}  // namespace
