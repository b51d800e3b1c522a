// Records of converted output: a text that WriteLog converts into the ANSI
// code page becomes records of at most kConvertedPieceSize bytes, each cut
// between two characters of the code page the file is written in.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <clocale>
#include <cstdio>
#include <string>
#include <vector>

#include "exec/uExec.h"
#include "platform/text.h"
#include "support/log_fixture.h"

namespace {

using namespace log_testing;
using testing_support::TTempDir;

// A converted piece is cut to the size of the pieces it came from.
static_assert(kConvertedPieceSize == kChunkSize);

std::string Times(int count, const std::string& unit) {
  std::string text;
  for (int i = 0; i < count; ++i) text += unit;
  return text;
}

const std::string kZhi = "\xE6\x89\xA7";       // 执 in UTF-8
const std::string kGrin = "\xF0\x9F\x98\x80";  // U+1F600 in UTF-8
const std::string kAh = "\xB0\xA1";            // 啊 in GBK

struct TCutCase {
  const char* name;
  std::string text;
  unsigned codePage;
  std::size_t length;  // of the first record
};

class ConvertedPieceLengthTest : public ::testing::TestWithParam<TCutCase> {};

TEST_P(ConvertedPieceLengthTest, CutsBetweenCharactersAtTheSize) {
  const TCutCase& c = GetParam();
  EXPECT_EQ(ConvertedPieceLength(c.text, c.codePage), c.length);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ConvertedPieceLengthTest,
    ::testing::Values(
        TCutCase{"Empty", "", 65001, 0}, TCutCase{"ShortTextWhole", Times(100, kZhi), 65001, 300},
        TCutCase{"ExactlyTheSizeWhole", Times(800, kZhi), 65001, 2400},
        TCutCase{"CharacterAcrossTheCut", "x" + Times(800, kZhi), 65001, 2398},
        TCutCase{"FourByteCharacterAcrossTheCut", "xy" + Times(600, kGrin), 65001, 2398},
        TCutCase{"CharacterEndsAtTheCut", "x" + Times(799, kZhi) + "yz", 65001, 2400},
        TCutCase{"SingleBytesBeyondTheSize", std::string(5000, 'a'), 65001, 2400},
        TCutCase{"ByteThatBeginsNothingAtTheCutStays",
                 std::string(2399, 'a') + "\x80"
                                          "b",
                 65001, 2400},
        TCutCase{"LeadByteAtTheCutGoesOn",
                 std::string(2399, 'a') + "\xE6"
                                          "b",
                 65001, 2399},
        TCutCase{"GbkExactlyTheSizeWhole", Times(1200, kAh), 936, 2400},
        TCutCase{"GbkCharacterAcrossTheCut", "x" + Times(1200, kAh), 936, 2399},
        TCutCase{"SingleByteCodePageCutAtTheSize", std::string(3000, '\xE9'), 1252, 2400}),
    [](const auto& info) { return std::string(info.param.name); });

// Cut again and again, a long converted text gives records of at most the
// size, each of whole characters, that together are the text, wherever its
// characters fall against the size.
TEST(ConvertedPieceLength, RecordsOfWholeCharactersMakeTheWholeText) {
  struct TStream {
    unsigned codePage;
    std::string unit;
  };
  const std::vector<TStream> streams = {
      {65001, kZhi}, {65001, kGrin}, {65001, "a\xC3\xA9" + kZhi + kGrin}, {936, kAh + "x"}};
  for (const TStream& stream : streams) {
    for (std::size_t lead = 0; lead < 4; ++lead) {
      const std::string text = std::string(lead, 'x') + Times(2000, stream.unit);
      std::string joined;
      for (std::string_view rest = text; !rest.empty();) {
        const std::size_t length = ConvertedPieceLength(rest, stream.codePage);
        ASSERT_GT(length, 0u);
        ASSERT_LE(length, kConvertedPieceSize);
        const std::string_view record = rest.substr(0, length);
        EXPECT_EQ(platform::CompleteCharsLength(record, stream.codePage), record.size())
            << "code page " << stream.codePage << ", " << lead << " bytes before: a record ends "
            << "inside a character at " << joined.size() + length;
        joined += record;
        rest.remove_prefix(length);
      }
      EXPECT_EQ(joined, text) << "code page " << stream.codePage;
    }
  }
}

#ifndef _WIN32
// ---------------------------------------------------------------------------
// WriteLog in a process of its own, under a locale whose code page the
// converted records are written in.

class ConvertedRecordsTest : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

struct TWrite {
  std::string bytes;
  unsigned codePage;
  std::vector<std::string> records;  // the texts of the records it gives, in the file's code page
};

// Logs each write through WriteLog under `locale` and compares the file
// with the records expected; ends the process with 0 when they match.
[[noreturn]] void WriteAndCompare(const char* locale, unsigned ansi,
                                  const std::vector<TWrite>& writes) {
  setenv("LC_ALL", locale, 1);
  platform::InitTextLocale();
  if (platform::AnsiCodePage() != ansi) {
    std::fprintf(stderr, "code page %u under %s\n", platform::AnsiCodePage(), locale);
    std::exit(2);
  }
  TTempDir dir;
  TTestWriter log(dir.Path16(), kNoon);
  gLogThread = log.writer;
  for (const TWrite& write : writes) WriteLog({write.bytes, write.codePage});
  if (!log.writer->Flush(kFlushMs)) std::exit(3);
  std::string expected;
  int reading = 0;
  for (const TWrite& write : writes) {
    for (const std::string& record : write.records)
      expected += Stamp(log.state->clock.At(reading++)) + record + "\r\n";
  }
  const std::string file = FileOf(dir, kNoon);
  if (file != expected) {
    std::size_t at = 0;
    while (at < file.size() && at < expected.size() && file[at] == expected[at]) ++at;
    std::fprintf(stderr, "the file differs from byte %zu on: %zu bytes, expected %zu\n", at,
                 file.size(), expected.size());
    std::exit(4);
  }
  std::exit(0);
}

// GBK output into a UTF-8 file: 2400 bytes of it are 3600.
TEST_F(ConvertedRecordsTest, GbkIntoUtf8) {
  if (std::setlocale(LC_ALL, "C.UTF-8") == nullptr) GTEST_SKIP() << "no C.UTF-8 locale";
  std::setlocale(LC_ALL, "C");
  const std::vector<TWrite> writes = {
      {Times(1200, kAh), 936, {Times(800, "啊"), Times(400, "啊")}},
      {"x" + Times(1199, kAh) + "y", 936, {"x" + Times(799, "啊"), Times(400, "啊") + "y"}},
      {Times(800, kAh), 936, {Times(800, "啊")}},
      {std::string(2400, 'a'), 936, {std::string(2400, 'a')}},
  };
  EXPECT_EXIT(WriteAndCompare("C.UTF-8", 65001, writes), ::testing::ExitedWithCode(0), "");
}

// Into a GBK file: UTF-8 output shrinks and stays one record; Latin-1 output
// doubles (é is two bytes of GBK) and is cut between GBK characters.
TEST_F(ConvertedRecordsTest, IntoGbk) {
  if (std::setlocale(LC_ALL, "zh_CN.GBK") == nullptr) GTEST_SKIP() << "no zh_CN.GBK locale";
  std::setlocale(LC_ALL, "C");
  const std::string eAcute = "\xA8\xA6";  // é in GBK
  const std::vector<TWrite> writes = {
      {Times(800, kZhi), 65001, {Times(800, "\xD6\xB4")}},
      {std::string(2400, 'a'), 65001, {std::string(2400, 'a')}},
      {std::string(2400, '\xE9'), 1252, {Times(1200, eAcute), Times(1200, eAcute)}},
      {"x" + std::string(2399, '\xE9'), 1252, {"x" + Times(1199, eAcute), Times(1200, eAcute)}},
  };
  EXPECT_EXIT(WriteAndCompare("zh_CN.GBK", 936, writes), ::testing::ExitedWithCode(0), "");
}
#endif

}  // namespace
