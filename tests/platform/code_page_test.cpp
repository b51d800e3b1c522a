// OutputCodePageOf: the code page a setting names, on either system.
#include "platform/code_page.h"

#include <gtest/gtest.h>

#include <string>

#include "common/test_common.h"
#include "platform/text.h"

namespace {

constexpr unsigned kOem = ~0u;  // stands for OemCodePage() in the table

struct TSettingCase {
  std::u16string value;
  unsigned codePage;  // 0: the ANSI code page
};

const TSettingCase kSettings[] = {
    {u"850", 850},
    {u" 850 ", 850},
    {u"\t850\t", 850},
    {u"0850", 850},
    {u"65001", 65001},
    {u"1252", 1252},
    {u"936", 936},
    {u"OEM", kOem},
    {u"oem", kOem},
    {u" Oem\t", kOem},
    {u"0", 0},
    {u"", 0},
    {u"  ", 0},
    {u"-5", 0},
    {u"+850", 0},
    {u"abc", 0},
    {u"850x", 0},
    {u"8 50", 0},
    {u"OEM1", 0},
    {u"99999", 0},
    {u"12345", 0},
    // 2^32 + 1 and 2^32 + 850: wrapped round they would name OEM and 850.
    {u"4294967297", 0},
    {u"4294968146", 0},
    {u"18446744073709552466", 0},
    // The names of other code pages (ANSI, OEM, Mac, the thread's) and
    // stateful UTF-7 are no code page a command writes in.
    {u"1", 0},
    {u"2", 0},
    {u"3", 0},
    {u"65000", 0},
    {u"\uFF18\uFF15\uFF10", 0},  // full-width digits
};

TEST(OutputCodePageOf, MapsTheSettingToACodePage) {
  for (const TSettingCase& c : kSettings) {
    const unsigned expected = c.codePage == kOem ? platform::OemCodePage() : c.codePage;
    EXPECT_EQ(platform::OutputCodePageOf(c.value), expected)
        << '"' << testing_support::U8(c.value) << '"';
  }
}

TEST(OutputCodePageOf, OemIsAKnownCodePage) {
  EXPECT_TRUE(platform::IsKnownCodePage(platform::OemCodePage()));
}

}  // namespace
