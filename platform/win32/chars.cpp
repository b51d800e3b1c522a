// Where a piece of bytes may end without cutting a character in two.
//
// UTF-8 is judged from the end: only the last three bytes can belong to a
// character the end cuts off. A double-byte code page is judged from the
// start with the system's own lead-byte table (IsDBCSLeadByteEx), because a
// trail byte can look like a lead byte; pieces always begin on a character
// border, so the scan is exact. Every other code page has one byte a
// character.
#include "platform/text.h"
#include "platform/win32/win32.h"

namespace platform {

namespace {

bool InRange(unsigned char byte, unsigned char low, unsigned char high) {
  return byte >= low && byte <= high;
}

std::size_t Utf8Complete(std::string_view bytes) {
  const std::size_t size = bytes.size();
  std::size_t start = size;  // where the last character begins
  while (start > 0 && size - start < 3 &&
         InRange(static_cast<unsigned char>(bytes[start - 1]), 0x80, 0xBF))
    --start;
  if (start == 0) return size;
  --start;
  const win32::TUtf8Lead lead = win32::Utf8Lead(static_cast<unsigned char>(bytes[start]));
  const std::size_t have = size - start;
  if (lead.length <= have) return size;  // complete, or a byte that begins nothing
  if (have >= 2 && !InRange(static_cast<unsigned char>(bytes[start + 1]), lead.low, lead.high))
    return size;  // can never become a character: passed on as it is
  return start;
}

std::size_t DoubleByteComplete(std::string_view bytes, unsigned codePage) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    if (!::IsDBCSLeadByteEx(codePage, static_cast<BYTE>(bytes[i]))) {
      ++i;
      continue;
    }
    if (i + 1 == bytes.size()) return i;  // the trail byte is still to come
    i += 2;
  }
  return bytes.size();
}

}  // namespace

std::size_t CompleteCharsLength(std::string_view bytes, unsigned codePage) {
  if (codePage == kCodePageUtf8) return Utf8Complete(bytes);
  CPINFO info{};
  if (::GetCPInfo(codePage, &info) && info.MaxCharSize == 2)
    return DoubleByteComplete(bytes, codePage);
  return bytes.size();
}

}  // namespace platform
