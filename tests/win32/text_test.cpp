// Code pages on Windows: the ANSI code page, byte-exact trips through UTF-16
// with invalid bytes kept, and where a double-byte character may be cut.
#include "platform/text.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <random>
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

// UTF-8 is decoded by the program's own rules, not the system's: both must
// agree. Random texts, biased towards the bytes at the edges of the rules,
// so that well-formed, cut, overlong and surrogate forms, values above
// U+10FFFF and noncharacters all occur: the system takes a text strictly
// exactly when no byte of it is escaped, and then gives the same characters.
TEST(WinText, Utf8DecodesAsTheSystemDecodes) {
  std::mt19937 random(20240611);
  const unsigned char kEdges[] = {0xC1, 0xC2, 0xDF, 0xE0, 0xED, 0xEE, 0xEF, 0xF0, 0xF4,
                                  0xF5, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xB7, 0xBE, 0xBF};
  for (int n = 0; n < 20000; ++n) {
    std::string bytes(1 + random() % 12, '\0');
    for (char& b : bytes) {
      const unsigned pick = random() % 4;
      b = static_cast<char>(pick == 0   ? random() % 0x80
                            : pick == 1 ? 0x80 + random() % 0x80
                                        : kEdges[random() % sizeof kEdges]);
    }
    const std::u16string ours = ToUtf16(bytes, 65001);
    // An escaped byte is a low surrogate that is not the second half of a pair.
    bool escaped = false;
    for (std::size_t i = 0; i < ours.size(); ++i) {
      escaped |= ours[i] >= 0xDC00 && ours[i] <= 0xDFFF &&
                 (i == 0 || ours[i - 1] < 0xD800 || ours[i - 1] > 0xDBFF);
    }
    std::wstring system(bytes.size(), L'\0');
    const int length = ::MultiByteToWideChar(65001, MB_ERR_INVALID_CHARS, bytes.data(),
                                             static_cast<int>(bytes.size()), system.data(),
                                             static_cast<int>(system.size()));
    ASSERT_EQ(length > 0, !escaped) << "text number " << n;
    if (length > 0) {
      system.resize(static_cast<std::size_t>(length));
      ASSERT_EQ(ours, std::u16string(system.begin(), system.end())) << "text number " << n;
    }
  }
}

TEST(WinText, TheOemCodePageIsTheSystems) { EXPECT_EQ(platform::OemCodePage(), ::GetOEMCP()); }

TEST(WinText, KnownCodePagesAreThoseBothWaysConvert) {
  for (unsigned codePage : {437u, 850u, 866u, 936u, 932u, 949u, 950u, 1250u, 1252u, 20866u, 28591u,
                            65001u, 1200u, 1201u, ::GetACP(), ::GetOEMCP()}) {
    EXPECT_TRUE(platform::IsKnownCodePage(codePage)) << codePage;
  }
  // The names of other code pages (ANSI, OEM, Mac, the thread's, Symbol),
  // UTF-32, stateful UTF-7 and ISO-2022-JP, and no code page at all.
  for (unsigned codePage : {0u, 1u, 2u, 3u, 42u, 12000u, 65000u, 50220u, 12345u, 99999u}) {
    EXPECT_FALSE(platform::IsKnownCodePage(codePage)) << codePage;
  }
}

// What the system's own calls make of one text, from one code page to
// another through UTF-16.
std::string SystemConverted(const std::string& bytes, unsigned from, unsigned to) {
  std::wstring wide(bytes.size(), L'\0');
  wide.resize(static_cast<std::size_t>(
      ::MultiByteToWideChar(from, 0, bytes.data(), static_cast<int>(bytes.size()), wide.data(),
                            static_cast<int>(wide.size()))));
  std::string out(wide.size() * 4, '\0');
  out.resize(static_cast<std::size_t>(
      ::WideCharToMultiByte(to, 0, wide.data(), static_cast<int>(wide.size()), out.data(),
                            static_cast<int>(out.size()), nullptr, nullptr)));
  return out;
}

// A piece in a console's code page reaches the ANSI code page, whichever it
// is, as the system's own calls convert it.
TEST(WinText, PiecesReachTheAnsiCodePage) {
  const unsigned ansi = ::GetACP();
  for (const std::string bytes : {"Gr\x81\xE1\x65", "\xC9\xCD\xBB \xB0"}) {
    EXPECT_EQ(FromUtf16(ToUtf16(bytes, 850), ansi), SystemConverted(bytes, 850, ansi));
  }
}

// Every character of code page 850 that code page 1252 lacks comes out as the
// system replaces it (a best fit such as "+" for a box corner, or "?").
TEST(WinText, CharactersTheTargetLacksAreReplacedAsTheSystemDoes) {
  std::string all;
  for (unsigned byte = 0x80; byte <= 0xFF; ++byte) all += static_cast<char>(byte);
  for (unsigned to : {1252u, ::GetACP()}) {
    const std::string expected = SystemConverted(all, 850, to);
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(FromUtf16(ToUtf16(all, 850), to), expected) << to;
  }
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
    {"54936 four-byte cut after 3", 54936, "a\x81\x30\x81", 1},
    {"54936 four-byte whole", 54936, "a\x81\x30\x81\x30", 5},
    {"850 has no multi-byte characters", 850, "a\x81", 2},
};

TEST(WinText, DoubleByteCharactersAreNeverCut) {
  for (const TCutCase& cut : kCuts)
    EXPECT_EQ(platform::CompleteCharsLength(cut.bytes, cut.codePage), cut.complete) << cut.name;
}

}  // namespace
