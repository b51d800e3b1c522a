// Texts and code pages: conversions, the lossless trip of byte texts through
// UTF-16, and the code page of the user's locale.
// Tests of the Linux backend; the Windows backend has its own in tests/win32/.
#ifndef _WIN32
#include "platform/text.h"

#include <gtest/gtest.h>
#include <iconv.h>
#include <stdlib.h>

#include <clocale>
#include <cstdint>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "common/test_common.h"
#include "platform/code_page.h"
#include "platform/posix/locale_info.h"

namespace {

using testing_support::U16;

// Code pages a Windows system may have as its ANSI code page, and some more.
const std::vector<unsigned> kCodePages = {
    65001, 936,   54936, 950,   932,   949,   51932, 51949, 874,   1250,  1251,  1252,  1253,
    1254,  1255,  1256,  1257,  1258,  437,   737,   775,   850,   852,   855,   857,   858,
    860,   861,   862,   863,   864,   865,   866,   869,   20127, 20866, 21866, 28591, 28592,
    28593, 28594, 28595, 28596, 28597, 28598, 28599, 28600, 28601, 28603, 28604, 28605};

// Every byte text comes back unchanged from a trip through UTF-16, whatever
// its bytes: random texts, biased towards bytes that start multi-byte
// characters so that valid, cut and invalid sequences all occur.
TEST(Text, EveryByteTextSurvivesTheTripThroughUtf16) {
  std::mt19937 random(20160727);
  for (unsigned codePage : kCodePages) {
    SCOPED_TRACE(codePage);
    for (int n = 0; n < 1500; ++n) {
      std::string bytes(random() % 24, '\0');
      for (char& b : bytes) {
        unsigned pick = random() % 4;
        b = static_cast<char>(pick == 0 ? random() % 0x80 : 0x80 + random() % 0x80);
      }
      std::string back = platform::FromUtf16(platform::ToUtf16(bytes, codePage), codePage);
      ASSERT_EQ(back, bytes) << "text number " << n;
    }
  }
}

// Characters of the code page decode to their UTF-16 form; bytes that are not
// valid in it become escapes. Both come back as the same bytes.
TEST(Text, DecodesCharactersAndEscapesInvalidBytes) {
  struct TCase {
    std::string bytes;
    unsigned codePage;
    std::u16string text;
  };
  const std::vector<TCase> cases = {
      {"\xD6\xB4\xD0\xD0\xC8\xCE\xCE\xF1", 936, U16("执行任务")},
      {"\xE6\x89\xA7\xE8\xA1\x8C\xE4\xBB\xBB\xE5\x8A\xA1", 65001, U16("执行任务")},
      {"\xF0\x9F\x98\x80", 65001, u"\xD83D\xDE00"},
      {"caf\xE9", 1252, u"caf\u00E9"},
      {"\x80", 1252, u"\u20AC"},
      {"\xA4", 28605, u"\u20AC"},
      {std::string("a\0b", 3), 65001, std::u16string(u"a\0b", 3)},
      {"\x82\xA0", 932, u"\u3042"},
      {"\x90\x30\x81\x30", 54936, U16("\xF0\x90\x80\x80")},
      {"\xC1", 20866, u"\u0430"},
      // invalid bytes
      {"caf\xE9", 65001, u"caf\xDCE9"},
      {"\xE6\x89", 65001, u"\xDCE6\xDC89"},            // cut character
      {"\xC0\xAF", 65001, u"\xDCC0\xDCAF"},            // overlong
      {"\xED\xA0\x80", 65001, u"\xDCED\xDCA0\xDC80"},  // encoded surrogate
      {"\xD6", 936, u"\xDCD6"},                        // lead byte at the end
      {"\xFF", 936, u"\xDCFF"},
      {"\x80", 20127, u"\xDC80"},  // ASCII has no 0x80
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.codePage);
    EXPECT_EQ(platform::ToUtf16(c.bytes, c.codePage), c.text);
    EXPECT_EQ(platform::FromUtf16(c.text, c.codePage), c.bytes);
  }
}

TEST(Text, MissingCharactersBecomeTheReplacement) {
  struct TCase {
    std::u16string text;
    unsigned codePage;
    std::string bytes;
  };
  const std::vector<TCase> cases = {
      {u"\u0E01", 936, "?"},            // Thai in GBK
      {u"a\xD83D\xDE00z", 936, "a?z"},  // one character, one replacement
      {u"\xD83D\xDE00", 1252, "?"},    {u"\u4E00", 28591, "?"},
      {u"\u00E9", 20127, "?"},         {u"x\xD800y", 65001, "x?y"},  // lone high surrogate
      {u"x\xDC41y", 65001, "x?y"},  // low surrogate that stands for no byte
      {u"\xDE00", 936, "?"},           {u"\u00E9\u0E01\u00E9", 936, "\xA8\xA6?\xA8\xA6"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.codePage);
    EXPECT_EQ(platform::FromUtf16(c.text, c.codePage), c.bytes);
  }
}

TEST(Text, AnUnknownCodePageIsReadAsLatin1) {
  const std::string bytes = "caf\xE9\x80";
  EXPECT_EQ(platform::ToUtf16(bytes, 12345), u"caf\u00E9\u0080");
  EXPECT_EQ(platform::FromUtf16(u"caf\u00E9\u0080\u4E00", 12345), bytes + "?");
}

TEST(Text, KnownCodePagesAreKnownToTheConverter) {
  for (unsigned codePage : kCodePages) {
    SCOPED_TRACE(codePage);
    const char* charset = platform::CharsetOfCodePage(codePage);
    ASSERT_NE(charset, nullptr);
    iconv_t cd = iconv_open("UTF-8", charset);
    ASSERT_NE(cd, reinterpret_cast<iconv_t>(-1)) << charset;
    iconv_close(cd);
  }
}

TEST(Text, KnownCodePagesAreThoseBothWaysConvert) {
  for (unsigned codePage : kCodePages) EXPECT_TRUE(platform::IsKnownCodePage(codePage)) << codePage;
  // UTF-16 is read by the shared rules, without iconv.
  EXPECT_TRUE(platform::IsKnownCodePage(1200));
  EXPECT_TRUE(platform::IsKnownCodePage(1201));
  // The names of other code pages, code pages iconv lacks (720) or that are
  // not in the table (UTF-7, UTF-32, stateful ISO-2022-JP), and no code page.
  for (unsigned codePage :
       {0u, 1u, 2u, 3u, 42u, 720u, 12000u, 12345u, 28606u, 50220u, 65000u, 99999u, ~0u}) {
    EXPECT_FALSE(platform::IsKnownCodePage(codePage)) << codePage;
  }
}

// Consoles use the locale's character set here.
TEST(Text, TheOemCodePageIsTheAnsiOne) {
  EXPECT_EQ(platform::OemCodePage(), platform::AnsiCodePage());
}

TEST(Text, CharsetNamesOfLocalesGiveTheirCodePages) {
  const std::vector<std::pair<std::string, unsigned>> cases = {
      {"UTF-8", 65001},       {"utf8", 65001},     {"ANSI_X3.4-1968", 65001},
      {"ASCII", 65001},       {"GBK", 936},        {"gb2312", 936},
      {"GB18030", 54936},     {"BIG5", 950},       {"BIG5-HKSCS", 950},
      {"ISO-8859-1", 28591},  {"iso88591", 28591}, {"ISO-8859-15", 28605},
      {"CP1252", 1252},       {"EUC-JP", 51932},   {"EUC-KR", 51949},
      {"KOI8-R", 20866},      {"KOI8-U", 21866},   {"TIS-620", 874},
      {"ISO-8859-14", 28604}, {"CP1251", 1251},    {"no such charset", 65001},
  };
  for (const auto& [name, codePage] : cases) {
    EXPECT_EQ(platform::CodePageOfCharset(name), codePage) << name;
  }
}

TEST(Text, ConversionsOnManyThreadsAgree) {
  const std::string gbk = "\xD6\xB4\xD0\xD0\xC8\xCE\xCE\xF1 \xFF caf";
  const std::string utf8 = "\xE6\x89\xA7 caf\xE9";
  std::vector<std::thread> threads;
  std::vector<int> failures(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i) {
        unsigned codePage = (i + t) % 2 ? 936 : 65001;
        const std::string& bytes = codePage == 936 ? gbk : utf8;
        if (platform::FromUtf16(platform::ToUtf16(bytes, codePage), codePage) != bytes) {
          ++failures[t];
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures, std::vector<int>(4, 0));
}

TEST(Text, AnsiTextCarriesTheAnsiCodePage) {
  platform::TAnsiText text = platform::AnsiText(std::string("a\0b", 3));
  EXPECT_EQ(text.codePage, platform::AnsiCodePage());
  EXPECT_EQ(text.bytes.size(), 3u);
}

// The locale decides the ANSI code page; each case in a process of its own,
// since the code page is fixed once it has been read.
TEST(TextDeathTest, AnsiCodePageOfTheUsersLocale) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::vector<std::pair<const char*, unsigned>> cases = {
      {"C", 65001},           {"POSIX", 65001},   {"en_US.UTF-8", 65001},
      {"zh_CN.UTF-8", 65001}, {"zh_CN.GBK", 936},
  };
  for (const auto& [locale, codePage] : cases) {
    SCOPED_TRACE(locale);
    if (std::setlocale(LC_ALL, locale) == nullptr) continue;  // not installed here
    std::setlocale(LC_ALL, "C");
    const unsigned expected = codePage;
    const char* name = locale;
    auto run = [name, expected] {
      setenv("LC_ALL", name, 1);
      platform::InitTextLocale();
      // Consoles too: OEM names the locale's character set.
      const bool oem =
          platform::OemCodePage() == expected && platform::OutputCodePageOf(u"OEM") == expected;
      std::exit(platform::AnsiCodePage() == expected && oem ? 0 : 1);
    };
    EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), "");
  }
}

}  // namespace

#endif  // _WIN32
