// Code pages on Windows: the ANSI code page, byte-exact trips through UTF-16
// with invalid bytes kept, and where a double-byte character may be cut.
#include "platform/text.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>

namespace {

using platform::FromUtf16;
using platform::ToUtf16;

TEST(WinText, TheAnsiCodePageIsTheSystems) {
  platform::InitTextLocale();
  EXPECT_EQ(platform::AnsiCodePage(), ::GetACP());
}

struct TTripCase {
  const char* name;
  unsigned codePage;
  std::string bytes;
  std::u16string text;  // what ToUtf16 gives
};

const TTripCase kTrips[] = {
    {"936 task line", 936, "\xD6\xB4\xD0\xD0\xC8\xCE\xCE\xF1", u"\u6267\u884c\u4efb\u52a1"},
    {"936 with 0 bytes", 936, std::string("a\0\xB0\xA1\0", 5), std::u16string(u"a\0\u554a\0", 4)},
    {"936 lone lead byte at the end", 936, "a\xD6", u"a\xDCD6"},
    {"936 lead byte before ASCII", 936, "\x81\x20z", u"\xDC81 z"},
    {"936 0xFF", 936, "\xFF", u"\xDCFF"},
    {"1252 all high bytes", 1252, "\x80\xE9\xFF", u"\u20AC\u00E9\u00FF"},
    {"65001 valid", 65001, "\xC3\xA9\xF0\x9F\x98\x80", u"\u00E9\U0001F600"},
    {"65001 cut character", 65001, "a\xE4\xB8", u"a\xDCE4\xDCB8"},
    {"65001 overlong", 65001, "\xC0\xAF", u"\xDCC0\xDCAF"},
    {"65001 encoded surrogate", 65001, "\xED\xA0\x80", u"\xDCED\xDCA0\xDC80"},
    {"65001 lone continuation", 65001, "x\x80y", u"x\xDC80y"},
    {"unknown code page is Latin-1", 12345, "a\xE9\xFF", u"a\u00E9\u00FF"},
};

TEST(WinText, BytesSurviveTheTripThroughUtf16) {
  for (const TTripCase& trip : kTrips) {
    EXPECT_EQ(ToUtf16(trip.bytes, trip.codePage), trip.text) << trip.name;
    EXPECT_EQ(FromUtf16(trip.text, trip.codePage), trip.bytes) << trip.name;
  }
}

TEST(WinText, MissingCharactersBecomeTheReplacement) {
  EXPECT_EQ(FromUtf16(u"a\u6267b", 1252), "a?b");
  EXPECT_EQ(FromUtf16(u"\u0E01\u6267", 936), "?\xD6\xB4");     // Thai is not in GBK
  EXPECT_EQ(FromUtf16(u"a\xD800z", 65001), "a\xEF\xBF\xBDz");  // a lone high surrogate
  EXPECT_EQ(FromUtf16(u"\x4E2D", 12345), "?");
}

TEST(WinText, AWholeSurrogatePairIsNoEscapedByte) {
  // U+10080 is D800 DC80: its second half looks like an escaped 0x80.
  EXPECT_EQ(FromUtf16(u"\U00010080", 65001), "\xF0\x90\x82\x80");
  EXPECT_EQ(ToUtf16("\xF0\x90\x82\x80", 65001), u"\U00010080");
}

struct TCutCase {
  const char* name;
  unsigned codePage;
  std::string bytes;
  std::size_t complete;
};

const TCutCase kCuts[] = {
    {"936 whole", 936, "a\xD6\xB4", 3},
    {"936 lead byte at the end", 936, "a\xD6\xB4\xD0", 3},
    {"936 trail byte that looks like a lead", 936, "\xD6\xD6", 2},
    {"936 only a lead byte", 936, "\xD6", 0},
    {"932 lead byte at the end", 932, "a\x82", 1},
    {"1252 has no multi-byte characters", 1252, "a\xD6", 2},
    {"65001 cut", 65001, "a\xE4\xB8", 1},
    {"65001 whole", 65001, "a\xE4\xB8\xAD", 4},
    {"65001 never a character", 65001, "a\xE4\x41", 3},
};

TEST(WinText, DoubleByteCharactersAreNeverCut) {
  for (const TCutCase& cut : kCuts)
    EXPECT_EQ(platform::CompleteCharsLength(cut.bytes, cut.codePage), cut.complete) << cut.name;
}

}  // namespace
