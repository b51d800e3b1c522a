// The string-to-integer conversion of Interval values.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>

#include "common/test_common.h"
#include "platform/profile.h"

namespace {

using testing_support::U16;

struct TIntCase {
  std::string text;
  std::int32_t expected;  // with 60 as the default
};

// Lets gtest show a failing case as its text and expected value.
void PrintTo(const TIntCase& c, std::ostream* out) {
  *out << "\"" << c.text << "\" -> " << c.expected;
}

// Accepted forms, as the cases show: leading spaces only, an optional sign, then decimal digits or
// hex after "$", "x", "X", "0x" or "0X". The sign comes before any prefix, and the value must fit
// in 32 signed bits. For example, "$aF" is 10*16+15 = 175, and "-$80000000" is the lowest int32
// while "$80000000" overflows and gives 60.
const TIntCase kIntCases[] = {
    {"60", 60},
    {"0", 0},
    {"7", 7},
    {"007", 7},
    {" 60", 60},
    {"   5", 5},
    {"+5", 5},
    {"-5", -5},
    {"-0", 0},
    {"$10", 16},
    {"x10", 16},
    {"X10", 16},
    {"0x10", 16},
    {"0X10", 16},
    {"$aF", 175},
    {"$Af", 175},
    {"-0x10", -16},
    {"+0x10", 16},
    {"-$10", -16},
    {"-x10", -16},
    {" -$10", -16},
    {"$7FFFFFFF", 2147483647},
    {"-$80000000", -2147483647 - 1},
    {"2147483647", 2147483647},
    {"-2147483648", -2147483647 - 1},
    {"0000000000002147483647", 2147483647},
    // Not an integer, or not one that fits: the default.
    {"", 60},
    {" ", 60},
    {"+", 60},
    {"-", 60},
    {"$", 60},
    {"x", 60},
    {"0x", 60},
    {"-0x", 60},
    {"0xZ", 60},
    {"$G", 60},
    {"abc", 60},
    {"12abc", 60},
    {"12 ", 60},
    {"1 2", 60},
    {"- 5", 60},
    {"+-5", 60},
    {"--5", 60},
    {"\t7", 60},  // only spaces are blanks here
    {"$-5", 60},
    {"0x0x5", 60},
    {"00x5", 60},
    {"1.5", 60},
    {"1e3", 60},
    {"\xEF\xBC\x91", 60},  // a full-width digit one
    {"2147483648", 60},
    {"-2147483649", 60},
    {"4294967296", 60},
    {"99999999999999999999", 60},
    {"$80000000", 60},
    {"$FFFFFFFF", 60},
    {"-$80000001", 60},
    {"$100000000", 60},
};

class StrToIntDefTest : public testing::TestWithParam<TIntCase> {};

TEST_P(StrToIntDefTest, Converts) {
  EXPECT_EQ(platform::StrToIntDef(U16(GetParam().text), 60), GetParam().expected)
      << "text: \"" << GetParam().text << "\"";
}

// Runs Converts once for each element of kIntCases.
INSTANTIATE_TEST_SUITE_P(Texts, StrToIntDefTest, testing::ValuesIn(kIntCases));

// The fallback is whatever the caller passes, including a negative value or zero.
TEST(StrToIntDef, DefaultIsTheCallersOwn) {
  EXPECT_EQ(platform::StrToIntDef(u"abc", -7), -7);
  EXPECT_EQ(platform::StrToIntDef(u"", 0), 0);
  // Three code units, "1", NUL and "2": the embedded zero makes the text no integer, so the result
  // is 9 rather than 1 or 12.
  EXPECT_EQ(platform::StrToIntDef(std::u16string(u"1\0"
                                                 u"2",
                                                 3),
                                  9),
            9);
}

}  // namespace
