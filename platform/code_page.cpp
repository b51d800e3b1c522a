// The code page a setting names: the text is read here, once for every
// backend; what the system knows comes from text.h.
#include "platform/code_page.h"

#include "platform/text.h"

namespace platform {

namespace {

constexpr bool IsBlank(char16_t c) { return c == u' ' || c == u'\t'; }

std::u16string_view Trimmed(std::u16string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

bool IsOem(std::u16string_view text) {
  constexpr std::u16string_view kOem = u"OEM";
  if (text.size() != kOem.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t upper = text[i] >= u'a' && text[i] <= u'z' ? text[i] - u'a' + u'A' : text[i];
    if (upper != kOem[i]) return false;
  }
  return true;
}

// Code page numbers are 16-bit on every system; anything above cannot name
// one, and stopping there keeps a long number from wrapping round to a small
// one.
constexpr unsigned kLargestCodePage = 0xFFFF;

}  // namespace

unsigned OutputCodePageOf(std::u16string_view value) {
  const std::u16string_view text = Trimmed(value);
  if (IsOem(text)) return OemCodePage();
  if (text.empty()) return 0;
  unsigned number = 0;
  for (char16_t c : text) {
    if (c < u'0' || c > u'9') return 0;
    number = number * 10 + static_cast<unsigned>(c - u'0');
    if (number > kLargestCodePage) return 0;
  }
  return number != 0 && IsKnownCodePage(number) ? number : 0;
}

}  // namespace platform
