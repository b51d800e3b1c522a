// The portable half of the settings reader: the integer conversion and the
// INI reader's integer values. The backend supplies ReadProfileString.
#include "platform/profile.h"

#include <cstdint>

namespace platform {

namespace {

int HexDigit(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

}  // namespace

std::int32_t StrToIntDef(std::u16string_view text, std::int32_t defaultValue) {
  std::size_t i = 0;
  while (i < text.size() && text[i] == u' ') ++i;

  bool negative = false;
  if (i < text.size() && (text[i] == u'-' || text[i] == u'+')) {
    negative = text[i] == u'-';
    ++i;
  }

  int base = 10;
  if (i < text.size() && (text[i] == u'$' || text[i] == u'x' || text[i] == u'X')) {
    base = 16;
    ++i;
  } else if (i + 1 < text.size() && text[i] == u'0' &&
             (text[i + 1] == u'x' || text[i + 1] == u'X')) {
    base = 16;
    i += 2;
  }

  if (i == text.size()) return defaultValue;  // no digits at all

  // The magnitude is accumulated in 64 bits and bounded by 2^31 (the size of
  // INT32_MIN), so that an overlong text cannot wrap into a valid-looking value.
  constexpr std::int64_t kLimit = std::int64_t{1} << 31;
  std::int64_t magnitude = 0;
  for (; i < text.size(); ++i) {
    int digit =
        base == 16 ? HexDigit(text[i]) : (text[i] >= u'0' && text[i] <= u'9' ? text[i] - u'0' : -1);
    if (digit < 0) return defaultValue;
    magnitude = magnitude * base + digit;
    if (magnitude > kLimit) return defaultValue;
  }

  if (negative) return static_cast<std::int32_t>(-magnitude);
  if (magnitude > INT32_MAX) return defaultValue;
  return static_cast<std::int32_t>(magnitude);
}

std::int32_t TIniFile::ReadInteger(std::u16string_view section, std::u16string_view key,
                                   std::int32_t defaultValue) const {
  std::u16string text = ReadString(section, key, u"");
  if (text.size() > 2 && text[0] == u'0' && (text[1] == u'x' || text[1] == u'X')) {
    text.replace(0, 2, u"$");
  }
  return StrToIntDef(text, defaultValue);
}

}  // namespace platform
