// Fuzz target of the Interval conversion: any text as the value of
// "Interval".
//
// Checks, for every input:
//  - StrToIntDef agrees with an independent reading of its contract (blanks,
//    one sign, "$", "x", "X" or "0x" for hexadecimal, nothing else, and a value
//    in the signed 32-bit range), for the input read as UTF-16 LE code units;
//  - ReadPlan, on a settings file whose "Interval" is the input, gives what
//    that reading gives for the value the reader returns with its "0x" read
//    as "$", and the pause is Interval seconds in milliseconds, 0 when negative.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/mainFrm.h"
#include "platform/profile.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

int DigitValue(char16_t c, int base) {
  int v = -1;
  if (c >= u'0' && c <= u'9') v = c - u'0';
  if (base == 16 && c >= u'a' && c <= u'f') v = c - u'a' + 10;
  if (base == 16 && c >= u'A' && c <= u'F') v = c - u'A' + 10;
  return v;
}

// The integer the text spells, or nothing. Range checked by comparing the
// digits, without their leading zeros, with the digits of the limits.
std::optional<std::int32_t> Spelt(std::u16string_view text) {
  std::size_t i = 0;
  while (i < text.size() && text[i] == u' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) negative = text[i++] == u'-';
  int base = 10;
  if (i < text.size() && (text[i] == u'$' || text[i] == u'x' || text[i] == u'X')) {
    base = 16;
    i += 1;
  } else if (text.substr(i, 2) == u"0x" || text.substr(i, 2) == u"0X") {
    base = 16;
    i += 2;
  }
  std::u16string_view digits = text.substr(i);
  if (digits.empty()) return std::nullopt;
  for (char16_t c : digits) {
    if (DigitValue(c, base) < 0) return std::nullopt;
  }
  while (digits.size() > 1 && digits.front() == u'0') digits.remove_prefix(1);
  std::u16string canonical;
  for (char16_t c : digits) canonical += static_cast<char16_t>(c >= u'A' && c <= u'F' ? c + 32 : c);
  const std::u16string_view limit = base == 10 ? (negative ? u"2147483648" : u"2147483647")
                                               : (negative ? u"80000000" : u"7fffffff");
  if (canonical.size() > limit.size()) return std::nullopt;
  if (canonical.size() == limit.size() && canonical > limit) return std::nullopt;
  std::int64_t magnitude = 0;
  for (char16_t c : canonical) magnitude = magnitude * base + DigitValue(c, base);
  return static_cast<std::int32_t>(negative ? -magnitude : magnitude);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzing::InitOnce();

  std::u16string units;
  for (std::size_t i = 0; i + 1 < size; i += 2)
    units += static_cast<char16_t>(data[i] | (data[i + 1] << 8));
  for (std::int32_t fallback : {60, -7}) {
    const std::optional<std::int32_t> spelt = Spelt(units);
    FUZZ_CHECK(platform::StrToIntDef(units, fallback) == spelt.value_or(fallback), data, size);
  }

  // The raw bytes as the value in a settings file; a line break would end it.
  std::string value(reinterpret_cast<const char*>(data), size);
  for (char& c : value) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  fuzzing::WriteScratch("[Set]\r\nInterval=" + value + "\r\n");
  const std::u16string& path = fuzzing::ScratchPath16();
  std::u16string read = platform::ReadProfileString(path, u"Set", u"Interval", u"");
  if (read.size() > 2 && read[0] == u'0' && (read[1] == u'x' || read[1] == u'X'))
    read.replace(0, 2, u"$");
  const std::int32_t expected = Spelt(read).value_or(60);

  const TPlan plan = ReadPlan(path);
  FUZZ_CHECK(plan.Interval == expected, data, size);
  const long long pause = PauseMilliseconds(plan.Interval);
  FUZZ_CHECK(pause == (plan.Interval < 0 ? 0 : plan.Interval * 1000LL), data, size);
  return 0;
}
