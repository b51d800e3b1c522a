// UTF-8 and UTF-16 conversions. They run for every byte of every log record
// and pipe piece, so the common case, a run of ASCII, is taken eight bytes
// (four units) at a time, and results are written through a pointer into a
// string sized for the longest possible result. UTF-16 as bytes (code pages
// 1200 and 1201) is a matter of byte order and of surrogates left unpaired.
#include "platform/utf.h"

#include <cstdint>
#include <cstring>

namespace platform::utf {
namespace {

bool InRange(unsigned char byte, unsigned char low, unsigned char high) {
  return byte >= low && byte <= high;
}

constexpr char kMissing = '?';  // a lone surrogate that stands for no byte

// The unit whose two bytes start at `bytes`.
char16_t Utf16Unit(const char* bytes, bool bigEndian) {
  const auto first = static_cast<unsigned char>(bytes[0]);
  const auto second = static_cast<unsigned char>(bytes[1]);
  return static_cast<char16_t>(bigEndian ? (first << 8) | second : (second << 8) | first);
}

}  // namespace

std::size_t DecodeUtf8Char(std::string_view bytes, char32_t& code) {
  if (bytes.empty()) return 0;
  const auto lead = static_cast<unsigned char>(bytes[0]);
  const TUtf8Lead rule = Utf8Lead(lead);
  if (rule.length == 0 || bytes.size() < rule.length) return 0;
  code = rule.length == 1 ? lead : lead & (0x7F >> rule.length);  // the lead's value bits
  for (std::size_t i = 1; i < rule.length; ++i) {
    const auto byte = static_cast<unsigned char>(bytes[i]);
    if (!InRange(byte, i == 1 ? rule.low : 0x80, i == 1 ? rule.high : 0xBF)) return 0;
    code = (code << 6) | (byte & 0x3F);
  }
  return rule.length;
}

char* PutUtf8(char32_t code, char* out) {
  auto put = [&out](char32_t byte) { *out++ = static_cast<char>(byte); };
  if (code < 0x80) {
    put(code);
  } else if (code < 0x800) {
    put(0xC0 | (code >> 6));
    put(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    put(0xE0 | (code >> 12));
    put(0x80 | ((code >> 6) & 0x3F));
    put(0x80 | (code & 0x3F));
  } else {
    put(0xF0 | (code >> 18));
    put(0x80 | ((code >> 12) & 0x3F));
    put(0x80 | ((code >> 6) & 0x3F));
    put(0x80 | (code & 0x3F));
  }
  return out;
}

std::size_t Utf8CompleteLength(std::string_view bytes) {
  // Only the last three bytes can belong to a character the end cuts off:
  // find where the last character begins, at most three continuation bytes
  // back.
  const std::size_t size = bytes.size();
  std::size_t start = size;
  while (start > 0 && size - start < 3 &&
         InRange(static_cast<unsigned char>(bytes[start - 1]), 0x80, 0xBF))
    --start;
  if (start == 0) return size;
  --start;
  const TUtf8Lead lead = Utf8Lead(static_cast<unsigned char>(bytes[start]));
  const std::size_t have = size - start;
  if (lead.length <= have) return size;  // complete, or a byte that begins nothing
  if (have >= 2 && !InRange(static_cast<unsigned char>(bytes[start + 1]), lead.low, lead.high))
    return size;  // can never become a character: passed on as it is
  return start;
}

std::u16string Utf8ToUtf16(std::string_view bytes) {
  // Never more units than bytes.
  std::u16string result(bytes.size(), u'\0');
  char16_t* out = result.data();
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    while (pos + 8 <= bytes.size()) {
      unsigned char eight[8];
      std::memcpy(eight, bytes.data() + pos, 8);
      std::uint64_t word;
      std::memcpy(&word, eight, 8);
      if ((word & 0x8080808080808080u) != 0) break;
      for (int k = 0; k < 8; ++k) out[k] = eight[k];
      out += 8;
      pos += 8;
    }
    if (pos == bytes.size()) break;
    const auto lead = static_cast<unsigned char>(bytes[pos]);
    if (lead < 0x80) {
      *out++ = lead;
      ++pos;
      continue;
    }
    char32_t code = 0;
    const std::size_t length = DecodeUtf8Char(bytes.substr(pos), code);
    if (length == 0) {
      *out++ = EscapedByte(lead);
      pos += 1;
    } else if (code >= 0x10000) {
      code -= 0x10000;
      *out++ = static_cast<char16_t>(0xD800 + (code >> 10));
      *out++ = static_cast<char16_t>(0xDC00 + (code & 0x3FF));
      pos += length;
    } else {
      *out++ = static_cast<char16_t>(code);
      pos += length;
    }
  }
  result.resize(static_cast<std::size_t>(out - result.data()));
  return result;
}

std::string Utf16ToUtf8(std::u16string_view text) {
  // At most three bytes a unit (a pair of units gives four).
  std::string result(text.size() * 3, '\0');
  char* out = result.data();
  std::size_t i = 0;
  while (i < text.size()) {
    while (i + 4 <= text.size()) {
      char16_t four[4];
      std::memcpy(four, text.data() + i, 8);
      std::uint64_t word;
      std::memcpy(&word, four, 8);
      if ((word & 0xFF80FF80FF80FF80u) != 0) break;
      for (int k = 0; k < 4; ++k) out[k] = static_cast<char>(four[k]);
      out += 4;
      i += 4;
    }
    if (i == text.size()) break;
    const char32_t code = NextCodePoint(text, i);
    if (code > 0xFFFF || !IsSurrogate(static_cast<char16_t>(code))) {
      out = PutUtf8(code, out);
    } else {
      *out++ =
          IsByteEscape(static_cast<char16_t>(code)) ? static_cast<char>(code - 0xDC00) : kMissing;
    }
  }
  result.resize(static_cast<std::size_t>(out - result.data()));
  return result;
}

std::size_t Utf16CompleteLength(std::string_view bytes, bool bigEndian) {
  const std::size_t even = bytes.size() & ~std::size_t{1};
  if (even >= 2 && IsHighSurrogate(Utf16Unit(bytes.data() + even - 2, bigEndian))) return even - 2;
  return even;
}

std::u16string Utf16FromBytes(std::string_view bytes, bool bigEndian) {
  // Never more units than byte pairs, and one for an odd last byte.
  const std::size_t units = bytes.size() / 2;
  std::u16string result(units + bytes.size() % 2, u'\0');
  const auto unit = [&](std::size_t i) { return Utf16Unit(bytes.data() + 2 * i, bigEndian); };
  for (std::size_t i = 0; i < units; ++i) {
    const char16_t c = unit(i);
    if (IsHighSurrogate(c) && i + 1 < units && IsLowSurrogate(unit(i + 1))) {
      result[i] = c;
      result[i + 1] = unit(i + 1);
      ++i;
    } else {
      // A lone surrogate stands for no character, and must not pass for
      // an escaped byte (U+DC80..U+DCFF) on the way out.
      result[i] = IsSurrogate(c) ? kReplacementCharacter : c;
    }
  }
  if (bytes.size() % 2 != 0) result[units] = kReplacementCharacter;
  return result;
}

std::string Utf16ToBytes(std::u16string_view text, bool bigEndian) {
  std::string result(text.size() * 2, '\0');
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto high = static_cast<char>(text[i] >> 8);
    const auto low = static_cast<char>(text[i] & 0xFF);
    result[2 * i] = bigEndian ? high : low;
    result[2 * i + 1] = bigEndian ? low : high;
  }
  return result;
}

}  // namespace platform::utf
