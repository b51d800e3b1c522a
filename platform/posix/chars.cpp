// Where a piece of bytes may end without cutting a character in two.
//
// UTF-8 is judged from the end: only the last three bytes can belong to a
// character the end cuts off. The double-byte code pages are judged from the
// start, because there a trail byte can look like a lead byte; the caller's
// pieces always begin on a character border, so a scan from the start is
// exact.
#include <cstddef>
#include <string_view>

#include "platform/text.h"

namespace platform {

namespace {

constexpr unsigned kCodePageShiftJis = 932;
constexpr unsigned kCodePageKorean = 949;
constexpr unsigned kCodePageBig5 = 950;
constexpr unsigned kCodePageGb18030 = 54936;

bool InRange(unsigned char byte, unsigned char low, unsigned char high) {
  return byte >= low && byte <= high;
}

// How much of a UTF-8 text to pass on: the text minus the start of one
// well-formed character that is still missing its last bytes.
std::size_t Utf8Complete(std::string_view bytes) {
  const std::size_t size = bytes.size();
  for (std::size_t back = 1; back <= 3 && back <= size; ++back) {
    const auto byte = static_cast<unsigned char>(bytes[size - back]);
    if (InRange(byte, 0x80, 0xBF)) continue;  // a continuation byte: look further back
    std::size_t needed;
    unsigned char low = 0x80, high = 0xBF;  // the allowed second byte
    if (InRange(byte, 0xC2, 0xDF)) {
      needed = 2;
    } else if (InRange(byte, 0xE0, 0xEF)) {
      needed = 3;
      if (byte == 0xE0) low = 0xA0;   // no overlong forms
      if (byte == 0xED) high = 0x9F;  // no surrogates
    } else if (InRange(byte, 0xF0, 0xF4)) {
      needed = 4;
      if (byte == 0xF0) low = 0x90;   // no overlong forms
      if (byte == 0xF4) high = 0x8F;  // nothing above U+10FFFF
    } else {
      return size;  // ASCII or a byte that begins nothing
    }
    if (back >= needed) return size;  // the character is complete
    if (back >= 2 && !InRange(static_cast<unsigned char>(bytes[size - back + 1]), low, high))
      return size;  // can never become a character: pass it on as it is
    return size - back;
  }
  return size;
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
      return Utf8Complete(bytes);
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
