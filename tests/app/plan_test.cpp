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

namespace {

using testing_support::TTempDir;
using testing_support::U16;

TEST(PlanPath, FixedNameInTheGivenOrTheProgramsDirectory) {
  EXPECT_EQ(PlanPath(u"/some/dir/"), u"/some/dir/Vorlane.ini");
  EXPECT_EQ(PlanPath(), platform::ProgramDirectory() + u"Vorlane.ini");
}

struct TPlanCase {
  const char* name;
  std::optional<std::string> file;  // nothing: no settings file at all
  std::string cmd;
  std::int32_t interval;
  std::string parameters;
  bool cut = false;  // the command line read is only a part of the one written
  std::int32_t keepDays = 0;
};

std::string Long(char c, std::size_t length) { return std::string(length, c); }

std::ostream& operator<<(std::ostream& out, const TPlanCase& c) { return out << c.name; }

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

class ReadPlanTest : public testing::TestWithParam<TPlanCase> {};

TEST_P(ReadPlanTest, ReadsSectionSet) {
  const TPlanCase& c = GetParam();
  TTempDir dir;
  if (c.file) dir.WriteFile("Vorlane.ini", *c.file);
  const TPlan plan = ReadPlan(PlanPath(dir.Path16()));
  EXPECT_EQ(plan.cmd, U16(c.cmd));
  EXPECT_EQ(plan.Interval, c.interval);
  EXPECT_EQ(plan.Parameters, U16(c.parameters));
  EXPECT_EQ(plan.Cut, c.cut);
  EXPECT_EQ(plan.KeepDays, c.keepDays);
}

INSTANTIATE_TEST_SUITE_P(Files, ReadPlanTest, testing::ValuesIn(kPlanCases),
                         [](const testing::TestParamInfo<TPlanCase>& info) {
                           return std::string(info.param.name);
                         });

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

}  // namespace
