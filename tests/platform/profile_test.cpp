// The settings reader on real files in a temporary folder. The table runs
// in both builds: on Windows it holds the system's own reader to the same
// answers.
#include "platform/profile.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <ostream>
#include <string>

#include "common/test_common.h"
#include "platform/text.h"

namespace {

using testing_support::TTempDir;
using testing_support::U16;

// Builds a string of n digits that repeat 0 to 9, so Digits(12) is "012345678901". Long values
// made this way show in a failure where they were cut, and tell 2047 characters from 2048 at a
// glance.
std::string Digits(std::size_t n) {
  std::string text;
  for (std::size_t i = 0; i < n; ++i) text.push_back(static_cast<char>('0' + i % 10));
  return text;
}

// UTF-16 LE or BE bytes of an ASCII text, with the byte order mark.
std::string Utf16Bytes(const std::string& ascii, bool bigEndian) {
  // The mark comes first. Each character then takes two bytes, its own byte and a zero byte: the
  // zero goes first for big-endian and second for little-endian. So "A" gives FF FE 41 00 in LE
  // and FE FF 00 41 in BE. This holds only for ASCII input, since each char is copied as the low
  // byte as it stands.
  std::string bytes = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
  for (char c : ascii) {
    if (bigEndian) bytes.push_back('\0');
    bytes.push_back(c);
    if (!bigEndian) bytes.push_back('\0');
  }
  return bytes;
}

// One row of the table. `file` is written to disk byte for byte. Section, key and default go
// through U16 before the call, and `expected` is compared after the same conversion.
struct TReadCase {
  const char* name;
  std::string file;  // the file's bytes
  std::string section;
  std::string key;
  std::string defaultValue;
  std::string expected;  // UTF-8
  bool cut = false;      // the reader tells that `expected` is less than the value
};

// Lets GoogleTest print a failing case by its name rather than by its raw bytes.
std::ostream& operator<<(std::ostream& out, const TReadCase& c) { return out << c.name; }

// A default that no row's file holds as a value, so a result equal to it shows that the lookup
// found nothing.
const std::string kDef = "<def>";

// The rows on lengths show the limit: a value of up to 2047 characters comes whole, and one of
// 2048 or more comes cut to 2047 with `cut` set. The quotes count toward that length. Quote, 2046
// digits and quote (2048 in all) come whole as 2046 digits. With 2047 digits inside, the value
// comes cut to 2046. A default is treated like a value: trailing spaces are dropped, a trailing
// tab is kept, and quotes are removed.
const TReadCase kReadCases[] = {
    {"Plain", "[Set]\nCommand=abc\n", "Set", "Command", kDef, "abc"},
    {"SectionCaseIgnored", "[sET]\nCommand=abc\n", "Set", "Command", kDef, "abc"},
    {"KeyCaseIgnored", "[Set]\ncOMMAND=abc\n", "Set", "Command", kDef, "abc"},
    {"OnlyAsciiCaseFolded", "\xEF\xBB\xBF[Set]\n\xC3\x84=x\n", "Set", "\xC3\xA4", kDef, kDef},
    {"BlanksAroundEverything", " \t[\t Set \t]\t \n \t Command \t = \t a b \t \n", "Set", "Command",
     kDef, "a b"},
    {"VtFfAndCtrlZAreBlanks",
     "\v[Set\f]\nCommand\x1A=\v\f\x1A"
     "abc\x1A\f\v\n",
     "Set", "Command", kDef, "abc"},
    {"OtherControlsAreNotBlanks",
     "[Set]\nCommand=\x01"
     "a\x1F\n",
     "Set", "Command", kDef,
     "\x01"
     "a\x1F"},
    {"AskedNamesTrimmed", "[Set]\nCommand=abc\n", " \tSet ", "\vCommand\t", kDef, "abc"},
    {"DoubleQuotesRemoved", "[Set]\nCommand=\"a b\"\n", "Set", "Command", kDef, "a b"},
    {"SingleQuotesRemoved", "[Set]\nCommand='a b'\n", "Set", "Command", kDef, "a b"},
    {"QuotesKeepInnerBlanks", "[Set]\nCommand=  \" a \"  \n", "Set", "Command", kDef, " a "},
    {"OnlyOnePairRemoved", "[Set]\nCommand=\"\"a\"\"\n", "Set", "Command", kDef, "\"a\""},
    {"InnerQuoteKept", "[Set]\nCommand=\"a\"b\"\n", "Set", "Command", kDef, "a\"b"},
    {"MismatchedQuotesKept", "[Set]\nCommand=\"a'\n", "Set", "Command", kDef, "\"a'"},
    {"QuoteNotAtEndKept", "[Set]\nCommand=\"a\" b\n", "Set", "Command", kDef, "\"a\" b"},
    {"LoneQuoteKept", "[Set]\nCommand=\"\n", "Set", "Command", kDef, "\""},
    {"EmptyQuotes", "[Set]\nCommand=\"\"\n", "Set", "Command", kDef, ""},
    {"CommentLineIgnored", "[Set]\n;Command=x\n  ;Command=y\nCommand=z\n", "Set", "Command", kDef,
     "z"},
    {"HashIsNoComment", "[Set]\n#Command=x\n", "Set", "#Command", kDef, "x"},
    {"SemicolonInValueKept", "[Set]\nCommand=a ;b\n", "Set", "Command", kDef, "a ;b"},
    {"FirstKeyWins", "[Set]\nCommand=a\nCommand=b\n", "Set", "Command", kDef, "a"},
    {"FirstSectionWins", "[Set]\nCommand=a\n[Set]\nCommand=b\n", "Set", "Command", kDef, "a"},
    {"RepeatedSectionNotSearched", "[Set]\nOther=1\n[x]\n[sEt]\nCommand=b\n", "Set", "Command",
     kDef, kDef},
    {"LaterSectionFound", "[A]\nCommand=a\n[Set]\nCommand=b\n", "Set", "Command", kDef, "b"},
    {"LineWithoutEqualsIgnored", "[Set]\nsome words\nCommand=x\n", "Set", "Command", kDef, "x"},
    {"KeyWithoutEqualsGivesDefault", "[Set]\nCommand\nCommand=x\n", "Set", "Command", kDef, kDef},
    {"MissingSection", "[Other]\nCommand=x\n", "Set", "Command", kDef, kDef},
    {"MissingKey", "[Set]\nInterval=5\n", "Set", "Command", kDef, kDef},
    {"EmptyFile", "", "Set", "Command", kDef, kDef},
    {"EmptyValueIsNotMissing", "[Set]\nCommand=\n", "Set", "Command", kDef, ""},
    {"BlankValueIsEmpty", "[Set]\nCommand= \t \n", "Set", "Command", kDef, ""},
    {"ValueWithEquals", "[Set]\nCommand=a=b = c\n", "Set", "Command", kDef, "a=b = c"},
    {"KeyWithInnerBlank", "[Set]\nCom mand=x\n", "Set", "Com mand", kDef, "x"},
    {"EmptyKeyName", "[Set]\n=x\nCommand=y\n", "Set", "", kDef, "x"},
    {"CrLf", "[Set]\r\nA=1\r\nCommand=x\r\n", "Set", "Command", kDef, "x"},
    {"Lf", "[Set]\nA=1\nCommand=x\n", "Set", "Command", kDef, "x"},
    {"CrOnly", "[Set]\rA=1\rCommand=x\r", "Set", "Command", kDef, "x"},
    {"MixedAndBlankLines", "\r\n\r\n[Set]\n\r\n\rCommand=x\n\n", "Set", "Command", kDef, "x"},
    {"NoFinalNewline", "[Set]\nCommand=x", "Set", "Command", kDef, "x"},
    {"SectionEndsAtLastBracket", "[Set]x]\nCommand=b\n", "Set]x", "Command", kDef, "b"},
    {"TextAfterSectionIgnored", "[Set] junk\nCommand=b\n", "Set", "Command", kDef, "b"},
    {"DoubleBracketIsPartOfName", "[Set]]\nCommand=b\n", "Set", "Command", kDef, kDef},
    {"UnclosedSectionIsEntry", "[Other]\n[Set\nCommand=b\n", "Other", "Command", kDef, "b"},
    {"UnclosedSectionOpensNothing", "[Set\nCommand=b\n", "Set", "Command", kDef, kDef},
    {"EntriesBeforeFirstSection", "Command=x\n[Set]\n", "Set", "Command", kDef, kDef},
    {"NamelessLeadingSection", "Command=x\n[Set]\n", "", "Command", kDef, "x"},
    {"EmptySectionAfterLeadingOne", "[]\nCommand=x\n", "", "Command", kDef, kDef},
    {"NulEndsValue", std::string("[Set]\nCommand=a \0b\n", 19), "Set", "Command", kDef, "a "},
    {"NulEndsName", std::string("[Set]\nCom\0x=v\n", 14), "Set", "Com", kDef, "v"},
    {"Utf8Bom", "\xEF\xBB\xBF[Set]\nCommand=\xE4\xB8\xAD\n", "Set", "Command", kDef,
     "\xE4\xB8\xAD"},
    {"Utf8BomOnlyOnce", "\xEF\xBB\xBF\xEF\xBB\xBF[Set]\nCommand=x\n", "Set", "Command", kDef, kDef},
    {"Utf8BomBrokenCharacterIsOneReplacementCharacter",
     "\xEF\xBB\xBF[Set]\nCommand=\xE4\xB8"
     "c\xF0\x9F\x98\n",
     "Set", "Command", kDef,
     "\xEF\xBF\xBD"
     "c\xEF\xBF\xBD"},
    {"Utf8BomInvalidByteIsReplacementCharacter",
     "\xEF\xBB\xBF[Set]\nCommand=ab\xFF"
     "cd\n",
     "Set", "Command", kDef,
     "ab\xEF\xBF\xBD"
     "cd"},
    // U+10080, whose second UTF-16 half is U+DC80.
    {"Utf8BomCharacterBeyondBmp", "\xEF\xBB\xBF[Set]\nCommand=\xF0\x90\x82\x80\n", "Set", "Command",
     kDef, "\xF0\x90\x82\x80"},
    {"Utf16LeBom", Utf16Bytes("[Set]\r\nCommand=abc\r\n", false), "Set", "Command", kDef, "abc"},
    {"Utf16BeBom", Utf16Bytes("[Set]\nCommand=abc", true), "Set", "Command", kDef, "abc"},
    {"Utf16LeNonAscii", std::string("\xFF\xFE[\0S\0e\0t\0]\0\n\0K\0=\0\x2D\x4E", 20), "Set", "K",
     kDef, "\xE4\xB8\xAD"},
    {"Utf16BeNonAscii", std::string("\xFE\xFF\0[\0S\0e\0t\0]\0\n\0K\0=\x4E\x2D", 20), "Set", "K",
     kDef, "\xE4\xB8\xAD"},
#ifndef _WIN32
    // The system's reader under Wine reads the odd byte together with
    // whatever follows it in memory; ours leaves it out.
    {"Utf16OddByteLeftOut", Utf16Bytes("[Set]\nK=ab", false) + "c", "Set", "K", kDef, "ab"},
#endif
    {"Utf16WithoutBomIsNotUtf16", Utf16Bytes("[Set]\nK=ab", false).substr(2), "Set", "K", kDef,
     kDef},
    {"Value2047", "[Set]\nCommand=" + Digits(2047) + "\n", "Set", "Command", kDef, Digits(2047)},
    {"Value2048Cut", "[Set]\nCommand=" + Digits(2048) + "\n", "Set", "Command", kDef, Digits(2047),
     true},
    {"Value3000Cut", "[Set]\nCommand=" + Digits(3000) + "\n", "Set", "Command", kDef, Digits(2047),
     true},
    {"Value100000Cut", "[Set]\nCommand=" + Digits(100000) + "\n", "Set", "Command", kDef,
     Digits(2047), true},
    {"CutKeepsTrailingBlank", "[Set]\nCommand=" + Digits(2046) + " x\n", "Set", "Command", kDef,
     Digits(2046) + " ", true},
    {"Quoted2046", "[Set]\nCommand=\"" + Digits(2046) + "\"\n", "Set", "Command", kDef,
     Digits(2046)},
    {"Quoted2047LosesLastChar", "[Set]\nCommand=\"" + Digits(2047) + "\"\n", "Set", "Command", kDef,
     Digits(2046), true},
    {"Quoted2048Cut", "[Set]\nCommand=\"" + Digits(2048) + "\"\n", "Set", "Command", kDef,
     Digits(2047), true},
    {"Quoted3000Cut", "[Set]\nCommand='" + Digits(3000) + "'\n", "Set", "Command", kDef,
     Digits(2047), true},
    {"DefaultTrailingSpacesDropped", "[Set]\n", "Set", "Command", "a b  ", "a b"},
    {"DefaultTrailingTabKept", "[Set]\n", "Set", "Command", "ab\t", "ab\t"},
    {"DefaultKeepsFirstChar", "[Set]\n", "Set", "Command", "   ", " "},
    {"DefaultQuotesRemoved", "[Set]\n", "Set", "Command", "\"ab\"  ", "ab"},
    {"DefaultCut", "[Set]\n", "Set", "Command", Digits(3000), Digits(2047), true},
    {"Default2047Whole", "[Set]\n", "Set", "Command", Digits(2047), Digits(2047)},
    {"EmptyDefault", "[Set]\n", "Set", "Command", "", ""},
};

// The fixture holds no state; each case brings everything it needs through GetParam.
class ReadProfileStringTest : public testing::TestWithParam<TReadCase> {};

TEST_P(ReadProfileStringTest, ReadsAsTheProfileCall) {
  const TReadCase& c = GetParam();
  // Each case gets a new temporary folder, so no file written for another case can be read.
  TTempDir dir;
  dir.WriteFile("Vorlane.ini", c.file);
  const std::u16string path = dir.Path16() + u"Vorlane.ini";
  EXPECT_EQ(platform::ReadProfileString(path, U16(c.section), U16(c.key), U16(c.defaultValue)),
            U16(c.expected));
  // Asking whether the value was cut changes nothing of what is read.
  bool cut = !c.cut;
  // `cut` starts as the opposite of the expected answer, so the check below fails if the reader
  // leaves it untouched.
  EXPECT_EQ(platform::ReadProfileString(path, U16(c.section), U16(c.key), U16(c.defaultValue), &cut),
            U16(c.expected));
  EXPECT_EQ(cut, c.cut);
}

// The generator makes each row's name the test's name. GoogleTest needs these names to be unique
// and made only of letters, digits and underscores, and that holds for every name in the table.
INSTANTIATE_TEST_SUITE_P(Files, ReadProfileStringTest, testing::ValuesIn(kReadCases),
                         [](const testing::TestParamInfo<TReadCase>& info) {
                           return std::string(info.param.name);
                         });

// Without a byte order mark the file's bytes are decoded in the ANSI code page, not as UTF-8. The
// expected text goes through the same conversion, so the test holds whatever that code page is.
TEST(ReadProfileString, AnsiFileInTheAnsiCodePage) {
  TTempDir dir;
  const std::string value = "a\xC4\xE4\xB8\xAD\xFF";
  dir.WriteFile("v.ini", "[Set]\nCommand=" + value + "\n");
  EXPECT_EQ(platform::ReadProfileString(dir.Path16() + u"v.ini", u"Set", u"Command", u""),
            platform::ToUtf16(value, platform::AnsiCodePage()));
}

#ifndef _WIN32
// Paths reach the system as UTF-8.
TEST(ReadProfileString, NonAsciiPath) {
  TTempDir dir;
  // The file is created under its UTF-8 bytes. The reader gets the name as UTF-16 and must turn it
  // back into those same bytes to open the file.
  dir.WriteFile("\xE8\xAE\xBE\xE7\xBD\xAE.ini", "[Set]\nCommand=x\n");
  EXPECT_EQ(platform::ReadProfileString(dir.Path16() + U16("\xE8\xAE\xBE\xE7\xBD\xAE.ini"), u"Set",
                                        u"Command", u"d"),
            u"x");
}

TEST(ReadProfileString, MissingFileGivesDefault) {
  TTempDir dir;
  // The default comes back with its trailing spaces dropped, as in the table's default rows.
  EXPECT_EQ(platform::ReadProfileString(dir.Path16() + u"none.ini", u"Set", u"Command", u"d  "),
            u"d");
}

TEST(ReadProfileString, DirectoryGivesDefault) {
  TTempDir dir;
  // The name is taken by a folder, so there is something at the path but nothing to read, and the
  // default comes back.
  ASSERT_EQ(mkdir((dir.Path() + "Vorlane.ini").c_str(), 0700), 0);
  EXPECT_EQ(platform::ReadProfileString(dir.Path16() + u"Vorlane.ini", u"Set", u"Command", u"d"),
            u"d");
}

TEST(ReadProfileString, FifoGivesDefaultWithoutBlocking) {
  TTempDir dir;
  // A FIFO with no writer: opening it for reading would wait for a writer that never comes, so
  // this test would hang if the reader opened it that way.
  ASSERT_EQ(mkfifo((dir.Path() + "Vorlane.ini").c_str(), 0600), 0);
  EXPECT_EQ(platform::ReadProfileString(dir.Path16() + u"Vorlane.ini", u"Set", u"Command", u"d"),
            u"d");
}

// Read as a user whom the file's mode binds (under root, another user: root
// may read any file), in a folder that user may look into, so that only the
// file's own mode stands in the way.
TEST(ReadProfileString, UnreadableFileGivesDefault) {
  TTempDir dir;
  // The other user must be able to go through the folder. Otherwise the second read would fail
  // because of the folder, not because of the file's mode.
  ASSERT_EQ(chmod(dir.Path().c_str(), 0755), 0);
  dir.WriteFile("Vorlane.ini", "[Set]\nCommand=x\n");
  const std::u16string path = dir.Path16() + u"Vorlane.ini";
  std::u16string readable, unreadable;
  // The first read, before the mode changes, shows that the user can reach and read the file. The
  // default read later can then come only from the mode.
  ASSERT_TRUE(testing_support::AsUnprivilegedUser(
      [&] { readable = platform::ReadProfileString(path, u"Set", u"Command", u"d"); }))
      << "no user whom file permissions bind";
  // Mode 0 takes every permission from owner, group and others alike.
  ASSERT_EQ(chmod((dir.Path() + "Vorlane.ini").c_str(), 0), 0);
  ASSERT_TRUE(testing_support::AsUnprivilegedUser(
      [&] { unreadable = platform::ReadProfileString(path, u"Set", u"Command", u"d"); }));
  EXPECT_EQ(readable, u"x") << "the folder is open to the user, and so is the file before";
  EXPECT_EQ(unreadable, u"d");
}

// 64 << 20 is 67108864 bytes. One byte more than that gives the default, while a file of exactly
// that size is still read.
TEST(ReadProfileString, OverlongFileGivesDefault) {
  TTempDir dir;
  const std::string path = dir.Path() + "Vorlane.ini";
  dir.WriteFile("Vorlane.ini", "[Set]\nCommand=x\n");
  // Sparse: the size costs no disk space.
  ASSERT_EQ(truncate(path.c_str(), (off_t{64} << 20) + 1), 0);
  EXPECT_EQ(platform::ReadProfileString(dir.Path16() + u"Vorlane.ini", u"Set", u"Command", u"d"),
            u"d");
  ASSERT_EQ(truncate(path.c_str(), off_t{64} << 20), 0);
  EXPECT_EQ(platform::ReadProfileString(dir.Path16() + u"Vorlane.ini", u"Set", u"Command", u"d"),
            u"x");
}

#endif  // _WIN32

// ReadInteger accepts a 0x or 0X prefix, so 0x1F gives 31, while a bare "0X" with no digits gives
// the default. A quoted " 7" gives 7: the quotes are removed and the blank is passed over. "zz"
// gives the default, and so does a missing key, including a negative default.
TEST(TIniFile, ReadStringAndReadInteger) {
  TTempDir dir;
  dir.WriteFile("Vorlane.ini", "[Set]\nA=text\nB=0x1F\nC=0X\nD=12\nE=\" 7\"\nF=zz\nG=" +
                                   Digits(2048) + "\n");
  // The object is made with the path alone; the section, key and default come with each call.
  platform::TIniFile ini(dir.Path16() + u"Vorlane.ini");
  EXPECT_EQ(ini.ReadString(u"Set", u"A", u"d"), u"text");
  EXPECT_EQ(ini.ReadString(u"Set", u"None", u"d"), u"d");
  // `cut` starts as true, so the false reported after a whole value shows the reader wrote it.
  bool cut = true;
  EXPECT_EQ(ini.ReadString(u"Set", u"A", u"d", &cut), u"text");
  EXPECT_FALSE(cut);
  // G holds 2048 digits and comes cut to 2047, the same limit as ReadProfileString.
  EXPECT_EQ(ini.ReadString(u"Set", u"G", u"d", &cut), U16(Digits(2047)));
  EXPECT_TRUE(cut);
  EXPECT_EQ(ini.ReadInteger(u"Set", u"B", 60), 31);
  EXPECT_EQ(ini.ReadInteger(u"Set", u"C", 60), 60);
  EXPECT_EQ(ini.ReadInteger(u"Set", u"D", 60), 12);
  EXPECT_EQ(ini.ReadInteger(u"Set", u"E", 60), 7);
  EXPECT_EQ(ini.ReadInteger(u"Set", u"F", 60), 60);
  EXPECT_EQ(ini.ReadInteger(u"Set", u"None", 60), 60);
  EXPECT_EQ(ini.ReadInteger(u"Set", u"None", -3), -3);
}

}  // namespace
