// profile_dump: one half of the differential settings test.
//
//   profile_dump write DIR   writes the table of settings files into DIR
//   profile_dump read DIR    reads section "Set" of each file through the
//                            build's settings reader and prints the values
//
// Built for Linux (our own reader) and for Windows (GetPrivateProfileStringW);
// profile_diff.sh requires both to print the same. Each value is printed as
// its UTF-16 code units in hexadecimal, so that nothing is lost in printing,
// after "cut" when the reader tells that it is only a part of the value.
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "platform/profile.h"
#include "platform/text.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

namespace {

struct TCase {
  std::string name;
  std::string bytes;
  bool write = true;  // false: the file does not exist
};

std::string Repeat(char c, std::size_t count) { return std::string(count, c); }

// UTF-16 with a byte order mark, from an ASCII-and-BMP UTF-8 text.
std::string Utf16(const std::string& utf8, bool bigEndian) {
  std::u16string units;
  for (std::size_t i = 0; i < utf8.size();) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    char16_t unit;
    if (c < 0x80) {
      unit = c;
      i += 1;
    } else if (c < 0xE0) {
      unit = static_cast<char16_t>(((c & 0x1F) << 6) | (utf8[i + 1] & 0x3F));
      i += 2;
    } else {
      unit = static_cast<char16_t>(((c & 0x0F) << 12) | ((utf8[i + 1] & 0x3F) << 6) |
                                   (utf8[i + 2] & 0x3F));
      i += 3;
    }
    units += unit;
  }
  std::string bytes = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
  for (char16_t unit : units) {
    const char high = static_cast<char>(unit >> 8), low = static_cast<char>(unit & 0xFF);
    bytes += bigEndian ? high : low;
    bytes += bigEndian ? low : high;
  }
  return bytes;
}

std::vector<TCase> Cases() {
  std::vector<TCase> cases = {
      {"plain", "[Set]\r\nCommand=cmd.exe\r\nInterval=300\r\nParameters=/c dir\r\n"},
      {"blanks",
       "  [Set]  \r\n  Command \t=\t cmd.exe  \r\n\tInterval = 5 \t\r\nParameters=  a  b  \r\n"},
      {"blanks_in_brackets", "[ Set ]\r\nCommand=inner\r\n[Set]\r\nCommand=outer\r\n"},
      {"quotes", "[Set]\r\nCommand=\"quoted value\"\r\nInterval='7'\r\nParameters=\"open\r\n"},
      {"quotes_inner", "[Set]\r\nCommand=a \"b\" c\r\nInterval=\"\"\r\nParameters=\"x\"y\"\r\n"},
      {"quotes_mixed",
       "[Set]\r\nCommand=\"mixed'\r\nInterval=' 8 '\r\nParameters= \"spaced\" \r\n"},
      {"comments",
       ";Command=no\r\n[Set]\r\n;Command=commented\r\nCommand=yes\r\n# Interval=1\r\n"
       "Interval=2\r\n; Parameters=p\r\n"},
      {"name_case", "[sET]\r\ncommand=lower\r\nINTERVAL=9\r\nPaRaMeTeRs=p\r\n"},
      {"key_twice", "[Set]\r\nCommand=first\r\nCommand=second\r\nInterval=1\r\ninterval=2\r\n"},
      {"section_twice",
       "[Set]\r\nCommand=one\r\n[Other]\r\nCommand=other\r\n[Set]\r\n"
       "Interval=7\r\nCommand=two\r\n[set]\r\nParameters=three\r\n"},
      {"no_equals", "[Set]\r\nCommand\r\nInterval\r\nParameters=ok\r\n"},
      {"empty_values", "[Set]\r\nCommand=\r\nInterval=\r\nParameters= \r\n"},
      {"equals_in_value", "[Set]\r\nCommand=a=b\r\nInterval==5\r\nParameters= = \r\n"},
      {"blank_in_name", "[Set]\r\nCom mand=x\r\nInterval =4\r\n Parameters=y\r\n"},
      {"no_final_newline", "[Set]\r\nCommand=a\r\nParameters=last"},
      {"cr_only", "[Set]\rCommand=cr\rInterval=3\rParameters=p\r"},
      {"lf_only", "[Set]\nCommand=lf\nInterval=6\nParameters=q"},
      {"blank_lines", "\r\n\r\n  \r\n[Set]\r\n\r\n \t \r\nCommand=after blanks\r\n\r\n"},
      {"before_section", "Command=orphan\r\n[Set]\r\nInterval=1\r\n"},
      {"other_section", "[Other]\r\nCommand=x\r\n"},
      {"open_bracket", "[Set\r\nCommand=open\r\n[Set]\r\nInterval=2\r\n"},
      {"empty_file", ""},
      {"missing_file", "", false},
      {"utf8_bom",
       "\xEF\xBB\xBF[Set]\r\nCommand=\xE6\x89\xA7\xE8\xA1\x8C\r\nParameters=\xC3\xBC\r\n"},
      // Under a UTF-8 mark, what is not UTF-8 reads as U+FFFD: one for a byte
      // that begins no character, one for a character that breaks off. Not
      // here: a lead byte followed by a continuation byte outside its range
      // (ED A0, F4 90), where Wine takes both bytes for one U+FFFD and the
      // Unicode standard's practice, which ours follows, one for each.
      {"utf8_bom_invalid",
       "\xEF\xBB\xBF[Set]\r\nCommand=ab\xFF"
       "cd\r\nInterval=\xE4\xB8"
       "cd\r\nParameters=\x80|\xC0\xAF|\xF0\x9F\x98"
       "x|\xF0\x9F\x98\x80|\xF0\x90\x82\x80\r\n"},
      // Read in the ANSI code page (936). The bytes are chosen in GBK's
      // assigned range: Windows maps its user-defined range (such as A1 8C)
      // to private-use characters, where Linux keeps the bytes.
      {"utf8_no_bom", "[Set]\r\nCommand=\xC3\xA9\xC3\xBC\r\nParameters=\xC3\xBC\r\n"},
      {"ansi_936", "[Set]\r\nCommand=\xD6\xB4\xD0\xD0\r\nParameters=a\xB0\xA1z\r\n"},
      {"utf16_le_bom",
       Utf16("[Set]\r\nCommand=\xE6\x89\xA7\xE8\xA1\x8C \xC3\xBC\r\nInterval=4\r\n", false)},
      {"utf16_be_bom", Utf16("[Set]\r\nCommand=be\r\nParameters=\xC3\xBC\r\n", true)},
      // A program path with blanks: the outer pair of quotes goes, the inner
      // pair stays for the command line.
      {"path_with_blanks",
       "[Set]\r\nCommand=\"\"C:\\my tools\\x.exe\"\"\r\nInterval='\"/my tools/x\"'\r\n"
       "Parameters=\"a b\" \"c\"\r\n"},
      {"long_100000", "[Set]\r\nCommand=" + Repeat('c', 100000) + "\r\nParameters=\"" +
                          Repeat('p', 100000) + "\"\r\n"},
  };
  for (std::size_t length : {2046, 2047, 2048, 2049, 3000}) {
    cases.push_back({"long_" + std::to_string(length),
                     "[Set]\r\nCommand=" + Repeat('c', length) +
                         "\r\nInterval=5\r\nParameters=" + Repeat('p', length) + "\r\n"});
    cases.push_back({"long_quoted_" + std::to_string(length),
                     "[Set]\r\nCommand=\"" + Repeat('q', length - 2) + "\"\r\nParameters=\"" +
                         Repeat('r', length) + "\"\r\n"});
  }
  return cases;
}

std::string Hex(const std::u16string& text) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (char16_t unit : text) {
    for (int shift = 12; shift >= 0; shift -= 4) out += digits[(unit >> shift) & 0xF];
    out += ' ';
  }
  return out;
}

std::u16string Widen(const std::string& ascii) {
  return std::u16string(ascii.begin(), ascii.end());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  platform::InitTextLocale();  // files without a byte order mark are in the ANSI code page
  const std::string mode = argv[1], dir = argv[2];
#ifdef _WIN32
  _setmode(_fileno(stdout), _O_BINARY);
  const std::string separator = "\\";
#else
  const std::string separator = "/";
#endif
  if (mode == "write") {
    for (const TCase& item : Cases()) {
      if (!item.write) continue;
      std::ofstream out(dir + separator + item.name + ".ini", std::ios::binary | std::ios::trunc);
      out.write(item.bytes.data(), static_cast<std::streamsize>(item.bytes.size()));
      if (!out) return 1;
    }
    return 0;
  }
  if (mode != "read") return 2;
  for (const TCase& item : Cases()) {
    const std::u16string path = Widen(dir + separator + item.name + ".ini");
    for (const char16_t* key : {u"Command", u"Interval", u"Parameters"}) {
      for (const char16_t* fallback : {u"", u"dflt"}) {
        bool cut = false;
        const std::u16string value = platform::ReadProfileString(path, u"Set", key, fallback, &cut);
        const std::string line =
            item.name + " " + std::string(key, key + std::char_traits<char16_t>::length(key)) +
            (*fallback ? " dflt" : "") + (cut ? " cut: " : ": ") + Hex(value) + "\n";
        std::fwrite(line.data(), 1, line.size(), stdout);
      }
    }
  }
  return 0;
}
