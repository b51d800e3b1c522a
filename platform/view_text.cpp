// A view is given each code point of a text as it is, except a 0 and a lone
// surrogate.
#include "platform/view_text.h"

#include "platform/utf.h"

namespace platform {
namespace {

// The character a view shows for `code`, one code point of a text.
char32_t Shown(char32_t code, char16_t zero) {
  if (code == 0) return zero;
  if (code <= 0xFFFF && utf::IsSurrogate(static_cast<char16_t>(code))) return kShownInvalid;
  return code;
}

}  // namespace

std::u16string ViewableText(std::u16string_view text, char16_t zero) {
  std::u16string shown(text);
  for (std::size_t i = 0; i < shown.size();) {
    const std::size_t start = i;
    const char32_t code = utf::NextCodePoint(shown, i);
    if (i == start + 1) shown[start] = static_cast<char16_t>(Shown(code, zero));  // a pair stays
  }
  return shown;
}

std::string ViewableUtf8(std::u16string_view text, char16_t zero) {
  // At most three bytes a unit (a pair of units gives four).
  std::string out(text.size() * 3, '\0');
  char* end = out.data();
  for (std::size_t i = 0; i < text.size();)
    end = utf::PutUtf8(Shown(utf::NextCodePoint(text, i), zero), end);
  out.resize(static_cast<std::size_t>(end - out.data()));
  return out;
}

}  // namespace platform
