// The code page a setting names, and pieces written in it reaching another
// code page, on either system.
#include "platform/code_page.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/test_common.h"
#include "platform/text.h"

namespace {

using namespace std::string_literals;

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
    {u"1200", 1200},
    {u"1201", 1201},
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

// A piece in one code page reaches the file in another through UTF-16, as
// the log writer converts it: characters that both have keep their meaning,
// an invalid byte stays that byte.
TEST(CodePages, PiecesReachAnotherCodePage) {
  using testing_support::U16;
  struct TCase {
    unsigned from;
    std::string bytes;
    std::u16string text;
    unsigned to;
    std::string converted;
  };
  const std::vector<TCase> cases = {
      {850, "Gr\x81\xE1\x65", U16("Grüße"), 1252, "Gr\xFC\xDF\x65"},
      {850, "Gr\x81\xE1\x65", U16("Grüße"), 65001, "Gr\xC3\xBC\xC3\x9F\x65"},
      {437, "Gr\x81\xE1\x65", U16("Grüße"), 28591, "Gr\xFC\xDF\x65"},
      {850, "\xC9\xCD\xBB", U16("╔═╗"), 65001, "\xE2\x95\x94\xE2\x95\x90\xE2\x95\x97"},
      {866, "\x8F\xE0\xA8\xA2\xA5\xE2", U16("Привет"), 1251, "\xCF\xF0\xE8\xE2\xE5\xF2"},
      {20866, "\xF0\xD2\xC9\xD7\xC5\xD4", U16("Привет"), 65001,
       "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82"},
      {936, "\xD6\xB4\xD0\xD0", U16("执行"), 65001, "\xE6\x89\xA7\xE8\xA1\x8C"},
      {936, "\xD6\xB4\xD0\xD0", U16("执行"), 1252, "??"},
      {936, "a\xFF", u"a\xDCFF", 65001, "a\xFF"},
      {936, "a\xFF", u"a\xDCFF", 1252, "a\xFF"},
      {65001, "\xE6\x89\xA7", U16("执"), 936, "\xD6\xB4"},
      // UTF-16 in either byte order; a mark is a character here (the
      // runner drops the one a run begins with).
      {1200, "G\0r\0\xFC\0\xDF\0"s, U16("Grüß"), 1252, "Gr\xFC\xDF"},
      {1201, "\0G\0r\0\xFC\0\xDF"s, U16("Grüß"), 1252, "Gr\xFC\xDF"},
      {1200, "\xFF\xFE\x67\x8C"s, u"\uFEFF\u8C67", 65001, "\xEF\xBB\xBF\xE8\xB1\xA7"},
      {1200, "\x3D\xD8\x00\xDE"s, u"\U0001F600", 65001, "\xF0\x9F\x98\x80"},
      {1201, "\xD8\x3D\xDE\x00"s, u"\U0001F600", 65001, "\xF0\x9F\x98\x80"},
      {1200, "\0\0\r\0\n\0"s, u"\0\r\n"s, 936, "\0\r\n"s},
      // A surrogate that is half of no pair and an odd last byte become the
      // replacement character: U+FFFD itself in UTF-8, "?" where it lacks.
      {1200, "a\0\x3D\xD8"s, u"a\uFFFD", 65001, "a\xEF\xBF\xBD"},
      {1200, "\x80\xDCz\0"s, u"\uFFFDz", 1252, "?z"},
      {1200, "\x3D\xD8\x3D\xD8\x00\xDE"s, u"\uFFFD\U0001F600", 65001,
       "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
      {1201, "\0a\xDC"s, u"a\uFFFD", 1252, "a?"},
      {1201, "\0a\xDC"s, u"a\uFFFD", 936, "a?"},
#ifndef _WIN32
      // iconv has no best fit: what 1252 lacks is "?" (Windows' own
      // replacements are tested in tests/win32/).
      {850, "\xB0\xD5", U16("░ı"), 1252, "??"},
      // Wine has no GB18030.
      {54936, "\x81\x30\x81\x30", u"\u0080", 65001, "\xC2\x80"},
#endif
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.from << " to " << c.to);
    const std::u16string text = platform::ToUtf16(c.bytes, c.from);
    EXPECT_EQ(text, c.text);
    EXPECT_EQ(platform::FromUtf16(text, c.to), c.converted);
  }
}

// UTF-16 written back as bytes: every unit as its two bytes.
TEST(CodePages, Utf16IsWrittenUnitByUnit) {
  const std::u16string text = u"G\u00FC\U0001F600\0"s;
  EXPECT_EQ(platform::FromUtf16(text, 1200), "G\0\xFC\0\x3D\xD8\x00\xDE\0\0"s);
  EXPECT_EQ(platform::FromUtf16(text, 1201), "\0G\0\xFC\xD8\x3D\xDE\x00\0\0"s);
  EXPECT_EQ(platform::ToUtf16(platform::FromUtf16(text, 1201), 1201), text);
}

}  // namespace
