// Where a piece of bytes may end without cutting a character in two.
//
// UTF-8 follows the rules every backend shares (utf.h). The double-byte code
// pages are judged from the start, because there a trail byte can look like a
// lead byte; the caller's pieces always begin on a character border, so a
// scan from the start is exact.
#include <cstddef>
#include <string_view>

#include "platform/text.h"
#include "platform/utf.h"

namespace platform {

namespace {

constexpr unsigned kCodePageShiftJis = 932;
constexpr unsigned kCodePageKorean = 949;
constexpr unsigned kCodePageBig5 = 950;
constexpr unsigned kCodePageGb18030 = 54936;

bool InRange(unsigned char byte, unsigned char low, unsigned char high) {
  return byte >= low && byte <= high;
}

bool IsLeadByte(unsigned char byte, unsigned codePage) {
  if (codePage == kCodePageShiftJis) return InRange(byte, 0x81, 0x9F) || InRange(byte, 0xE0, 0xFC);
  return InRange(byte, 0x81, 0xFE);
}

bool IsTrailByte(unsigned char byte, unsigned codePage) {
  if (codePage == kCodePageShiftJis) return InRange(byte, 0x40, 0xFC) && byte != 0x7F;
  if (codePage == kCodePageKorean) return InRange(byte, 0x41, 0xFE);
  return InRange(byte, 0x40, 0xFE) && byte != 0x7F;
}

// The double-byte code pages (and GB18030 with its four-byte form): walks the
// characters from the start and stops before one that the end cuts off.
std::size_t MultiByteComplete(std::string_view bytes, unsigned codePage) {
  const std::size_t size = bytes.size();
  auto at = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  std::size_t i = 0;
  while (i < size) {
    if (!IsLeadByte(at(i), codePage)) {
      ++i;
      continue;
    }
    if (i + 1 == size) return i;  // a lead byte whose trail byte is still to come
    if (codePage == kCodePageGb18030 && InRange(at(i + 1), 0x30, 0x39)) {
      // Four bytes: lead, digit, lead, digit.
      if (i + 2 == size) return i;
      if (!IsLeadByte(at(i + 2), codePage)) {
        ++i;
        continue;
      }
      if (i + 3 == size) return i;
      i += InRange(at(i + 3), 0x30, 0x39) ? 4 : 1;
      continue;
    }
    i += IsTrailByte(at(i + 1), codePage) ? 2 : 1;
  }
  return size;
}

}  // namespace

std::size_t CompleteCharsLength(std::string_view bytes, unsigned codePage) {
  switch (codePage) {
    case kCodePageUtf8:
      return utf::Utf8CompleteLength(bytes);
    case kCodePageShiftJis:
    case kCodePageChinese:
    case kCodePageKorean:
    case kCodePageBig5:
    case kCodePageGb18030:
      return MultiByteComplete(bytes, codePage);
    default:
      return bytes.size();  // one byte is one character
  }
}

}  // namespace platform
