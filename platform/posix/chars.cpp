// Where a piece of bytes may end without cutting a character in two.
//
// UTF-8, UTF-16 and the East Asian multi-byte code pages follow the rules
// every backend shares (utf.h, mbcs.h); every other code page of the Linux
// table has one byte a character.
#include <cstddef>
#include <string_view>

#include "platform/mbcs.h"
#include "platform/text.h"
#include "platform/utf.h"

namespace platform {

std::size_t CompleteCharsLength(std::string_view bytes, unsigned codePage) {
  if (codePage == kCodePageUtf8) return utf::Utf8CompleteLength(bytes);
  if (IsUtf16(codePage)) return utf::Utf16CompleteLength(bytes, codePage == kCodePageUtf16Be);
  return mbcs::CompleteLength(bytes, codePage);
}

}  // namespace platform
