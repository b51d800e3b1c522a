// CompleteCharsLength: where a piece of bytes may end without cutting a
// character in two.
#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "platform/text.h"

namespace {

struct TCharsCase {
  const char* name;
  std::string bytes;
  unsigned codePage;
  std::size_t expected;
};

std::string Ascii(std::size_t count) { return std::string(count, 'a'); }

const TCharsCase kCases[] = {
    // UTF-8: a character the end cuts off is held back from its lead byte on.
    {"utf8 empty", "", 65001, 0},
    {"utf8 ascii", "abc", 65001, 3},
    {"utf8 2-byte whole", "a\xC3\xA9", 65001, 3},
    {"utf8 2-byte cut after 1", "a\xC3", 65001, 1},
    {"utf8 3-byte whole", "a\xE4\xB8\xAD", 65001, 4},
    {"utf8 3-byte cut after 1", "a\xE4", 65001, 1},
    {"utf8 3-byte cut after 2", "a\xE4\xB8", 65001, 1},
    {"utf8 4-byte whole", "a\xF0\x9F\x98\x80", 65001, 5},
    {"utf8 4-byte cut after 1", "a\xF0", 65001, 1},
    {"utf8 4-byte cut after 2", "a\xF0\x9F", 65001, 1},
    {"utf8 4-byte cut after 3", "a\xF0\x9F\x98", 65001, 1},
    {"utf8 only a lead byte", "\xE4\xB8", 65001, 0},
    {"utf8 long text cut", Ascii(2397) + "\xF0\x9F\x98", 65001, 2397},
    // Invalid bytes are never held back.
    {"utf8 lone continuation bytes", "a\x80\x80\x80", 65001, 4},
    {"utf8 byte that begins nothing", "a\xFF", 65001, 2},
    {"utf8 overlong lead C0", "a\xC0", 65001, 2},
    {"utf8 lead F5", "a\xF5\x80", 65001, 3},
    {"utf8 lead with a bad second byte", "a\xE4\x41", 65001, 3},
    {"utf8 overlong E0 80", "a\xE0\x80", 65001, 3},
    {"utf8 surrogate ED A0", "a\xED\xA0", 65001, 3},
    {"utf8 above U+10FFFF F4 90", "a\xF4\x90\x80", 65001, 4},
    {"utf8 too many continuations", "\xC3\xA9\x80", 65001, 3},
    // GBK: walked from the start, since a trail byte may look like a lead.
    {"936 whole", "a\xD6\xD0", 936, 3},
    {"936 cut lead", "a\xD6\xD0\xD6", 936, 3},
    {"936 trail that looks like a lead", "\xD6\xD0\xD6\xD0", 936, 4},
    {"936 lead with a bad trail", "\xD6\x30\xD6", 936, 2},
    {"936 lead 0x80 is no lead", "a\x80", 936, 2},
    {"936 long text cut", Ascii(2399) + "\xD6", 936, 2399},
    {"932 lead range", "a\x82", 932, 1},
    {"932 half-width katakana is one byte", "a\xB1", 932, 2},
    {"949 cut lead", "a\xB0", 949, 1},
    {"950 cut lead", "a\xA4", 950, 1},
#ifndef _WIN32
    // GB18030's four-byte form (a locale's character set here; Windows has
    // no such ANSI code page).
    {"54936 four-byte whole", "a\x81\x30\x81\x30", 54936, 5},
    {"54936 cut after 2", "a\x81\x30", 54936, 1},
    {"54936 cut after 3", "a\x81\x30\x81", 54936, 1},
#endif
    // Single-byte code pages never hold anything back.
    {"cp1252", "a\xE9", 1252, 2},
    {"unknown code page", "a\xC3", 0, 2},
};

void PrintTo(const TCharsCase& c, std::ostream* out) { *out << c.name; }

class CompleteCharsLengthTest : public ::testing::TestWithParam<TCharsCase> {};

TEST_P(CompleteCharsLengthTest, KeepsCharactersWhole) {
  const TCharsCase& c = GetParam();
  EXPECT_EQ(platform::CompleteCharsLength(c.bytes, c.codePage), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, CompleteCharsLengthTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<TCharsCase>& info) {
                           std::string name;
                           for (const char* p = info.param.name; *p; ++p)
                             name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           return name;
                         });

TEST(CompleteCharsLength, NeverHoldsBackMoreThanThreeBytes) {
  // Every tail of up to four bytes after ASCII, in UTF-8 and in GBK.
  for (unsigned codePage : {65001u, 936u, 54936u}) {
    for (unsigned value = 0; value < (1u << 16); ++value) {
      std::string bytes = "ab";
      bytes += static_cast<char>(value >> 8);
      bytes += static_cast<char>(value & 0xFF);
      for (std::size_t cut = 0; cut <= bytes.size(); ++cut) {
        const std::string piece = bytes.substr(0, cut);
        const std::size_t length = platform::CompleteCharsLength(piece, codePage);
        ASSERT_LE(length, piece.size());
        ASSERT_LE(piece.size() - length, 3u) << codePage;
      }
    }
  }
}

}  // namespace
