// Fuzz target of the settings reader: any bytes as the settings file.
//
// Checks, for every input:
//  - the three values the program reads come back without a NUL and with at
//    most 2047 characters, and ReadPlan gives the same texts;
//  - a file without a "[" byte has no section "Set": every value is the default;
//  - the input, made into one printable value of "Command", reads back by the
//    copy rules (blanks trimmed, one pair of quotes removed, cut after 2047
//    characters), the same in a file without a mark, with the UTF-8 mark and in
//    UTF-16 LE and BE.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "app/mainFrm.h"
#include "platform/profile.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

constexpr std::u16string_view kDefault = u"<none>";

// What a caller's 2048-character buffer receives for the value `value`, by
// the reader's documented rules, written out case by case.
std::u16string ExpectedValue(std::u16string_view value) {
  while (!value.empty() && value.front() == u' ') value.remove_prefix(1);
  while (!value.empty() && value.back() == u' ') value.remove_suffix(1);
  const bool quoted = value.size() >= 2 && (value.front() == u'"' || value.front() == u'\'') &&
                      value.back() == value.front();
  if (!quoted) return std::u16string(value.substr(0, 2047));
  const std::u16string_view inner = value.substr(1, value.size() - 2);
  if (inner.size() <= 2046) return std::u16string(inner);
  if (inner.size() == 2047) return std::u16string(inner.substr(0, 2046));
  return std::u16string(inner.substr(0, 2047));
}

std::string Utf16Bytes(std::u16string_view text, bool littleEndian) {
  std::string bytes = littleEndian ? "\xFF\xFE" : "\xFE\xFF";
  for (char16_t c : text) {
    const char low = static_cast<char>(c & 0xFF), high = static_cast<char>(c >> 8);
    bytes += littleEndian ? low : high;
    bytes += littleEndian ? high : low;
  }
  return bytes;
}

void CheckAnyFile(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  fuzzing::WriteScratch(bytes);
  const std::u16string& path = fuzzing::ScratchPath16();
  const bool noSection = bytes.find('[') == std::string_view::npos;

  std::u16string values[3];
  const std::u16string_view keys[3] = {u"Command", u"Interval", u"Parameters"};
  for (int i = 0; i < 3; ++i) {
    values[i] = platform::ReadProfileString(path, u"Set", keys[i], kDefault);
    FUZZ_CHECK(values[i].size() <= 2047, data, size);
    FUZZ_CHECK(values[i].find(u'\0') == std::u16string::npos, data, size);
    if (noSection) FUZZ_CHECK(values[i] == kDefault, data, size);
  }
  const TPlan plan = ReadPlan(path);
  FUZZ_CHECK(plan.cmd == (values[0] == kDefault ? u"" : values[0]), data, size);
  FUZZ_CHECK(plan.Parameters == (values[2] == kDefault ? u"" : values[2]), data, size);
}

void CheckOneValue(const std::uint8_t* data, std::size_t size) {
  std::u16string value;
  for (std::size_t i = 0; i < size; ++i) value += static_cast<char16_t>(0x20 + data[i] % 95);
  const std::u16string expected = ExpectedValue(value);
  const std::u16string text = u"[Set]\r\nCommand=" + value + u"\r\n";
  std::string ascii(text.begin(), text.end());

  const std::string files[4] = {ascii, "\xEF\xBB\xBF" + ascii, Utf16Bytes(text, true),
                                Utf16Bytes(text, false)};
  for (const std::string& file : files) {
    fuzzing::WriteScratch(file);
    const std::u16string got =
        platform::ReadProfileString(fuzzing::ScratchPath16(), u"Set", u"Command", kDefault);
    FUZZ_CHECK(got == expected, data, size);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzing::InitOnce();
  CheckAnyFile(data, size);
  CheckOneValue(data, size);
  return 0;
}
