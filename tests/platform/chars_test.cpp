// CompleteCharsLength: where a piece of bytes may end without cutting a
// character in two.
#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "platform/text.h"

namespace {

using namespace std::string_literals;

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
    // GB18030's four-byte form: lead, digit, lead, digit.
    {"54936 two-byte whole", "a\x81\x40", 54936, 3},
    {"54936 four-byte whole", "a\x81\x30\x81\x30", 54936, 5},
    {"54936 cut after 1", "a\x81", 54936, 1},
    {"54936 cut after 2", "a\x81\x30", 54936, 1},
    {"54936 cut after 3", "a\x81\x30\x81", 54936, 1},
    {"54936 digit then no lead", "\x81\x30\x30", 54936, 3},
    {"54936 four-byte then cut", "\x90\x30\x81\x30\xD6", 54936, 4},
#ifndef _WIN32
    // EUC (a locale's character set here; on Windows the system's table
    // decides where it has these code pages).
    {"51932 whole", "a\xA4\xA2", 51932, 3},
    {"51932 cut lead", "a\xA4", 51932, 1},
    {"51932 half-width katakana cut", "a\x8E", 51932, 1},
    {"51932 three-byte cut after 2", "a\x8F\xB0", 51932, 1},
    {"51932 three-byte whole", "a\x8F\xB0\xA1", 51932, 4},
    {"51932 0x8E with a bad trail", "\x8E\x41", 51932, 2},
    {"51949 cut lead", "a\xB0", 51949, 1},
    {"51949 0x81 leads nothing", "a\x81", 51949, 2},
#endif
    // UTF-16: an even number of bytes, never ending after a high surrogate.
    {"1200 empty", "", 1200, 0},
    {"1200 one byte", "a", 1200, 0},
    {"1200 one unit", "a\0"s, 1200, 2},
    {"1200 odd byte", "a\0b"s, 1200, 2},
    {"1200 high surrogate at the end", "a\0\x3D\xD8"s, 1200, 2},
    {"1200 high surrogate and a byte", "a\0\x3D\xD8\x00"s, 1200, 2},
    {"1200 pair whole", "\x3D\xD8\x00\xDE"s, 1200, 4},
    {"1200 lone low surrogate", "a\0\x00\xDE"s, 1200, 4},
    {"1200 long text cut", Ascii(2398) + "\x3D\xD8", 1200, 2398},
    {"1201 one unit", "\0a"s, 1201, 2},
    {"1201 odd byte", "\0a\0"s, 1201, 2},
    {"1201 high surrogate at the end", "\0a\xD8\x3D"s, 1201, 2},
    {"1201 little-endian high surrogate is none", "\0a\x3D\xD8"s, 1201, 4},
    {"1201 pair whole", "\xD8\x3D\xDE\x00"s, 1201, 4},
    // Single-byte code pages never hold anything back.
    {"cp1252", "a\xE9", 1252, 2},
    {"cp850", "Gr\x81\xE1", 850, 4},
    {"cp866", "\xAF\xE0", 866, 2},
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
  // Every tail of up to four bytes after ASCII, in UTF-8, GBK and UTF-16.
  for (unsigned codePage : {65001u, 936u, 54936u, 1200u, 1201u}) {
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

// The runner's way with pieces: each piece gives on only its whole
// characters and holds the rest back for the next one, the last piece gives
// on everything. Split anywhere, the pieces converted one by one read as the
// whole text does.
TEST(CompleteCharsLength, PiecesSplitAnywhereConvertAsTheWholeText) {
  struct TStream {
    unsigned codePage;
    std::string bytes;
  };
  const TStream streams[] = {
      {936,
       "\xD6\xB4\xD0\xD0"
       "a\xC8\xCE\xCE\xF1 \xB0\xA1"},
      {54936, "\x81\x30\x81\x30\xD6\xB4x\x90\x30\x81\x30"},
      {932,
       "\x82\xA0"
       "a\xB1\x82\xA2\x88\x9F"},
      {949,
       "\xB0\xA1\xB0\xA2"
       "a\xC7\xD1"},
      {950,
       "\xA4\xA4\xA4\xE5"
       "a\xA6\x72"},
      {65001,
       "\xE6\x89\xA7"
       "a\xC3\xA9\xF0\x9F\x98\x80"},
      {850,
       "Gr\x81\xE1"
       "e \xB0\xC9\xCD"},
      // A mark, "Grü", a pair (U+1F600) and a 0 unit, in either byte order.
      {1200, "\xFF\xFEG\0r\0\xFC\0\x3D\xD8\x00\xDE\0\0"s},
      {1201, "\xFE\xFF\0G\0r\0\xFC\xD8\x3D\xDE\x00\0\0"s},
  };
  for (const TStream& stream : streams) {
    const std::u16string whole = platform::ToUtf16(stream.bytes, stream.codePage);
    for (std::size_t split = 0; split <= stream.bytes.size(); ++split) {
      std::string held;
      std::u16string read;
      for (const std::string& piece : {stream.bytes.substr(0, split), stream.bytes.substr(split)}) {
        const std::string data = held + piece;
        const std::size_t complete = platform::CompleteCharsLength(data, stream.codePage);
        read += platform::ToUtf16(data.substr(0, complete), stream.codePage);
        held = data.substr(complete);
      }
      read += platform::ToUtf16(held, stream.codePage);
      EXPECT_EQ(read, whole) << stream.codePage << " split at " << split;
    }
  }
}

}  // namespace
