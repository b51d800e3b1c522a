// The shape of each multi-byte character: after its lead byte, up to three
// bytes, each from a set of one or two ranges. GB18030 is the one code page
// whose second byte decides the length (a digit begins the four-byte form).
#include "platform/mbcs.h"

namespace platform::mbcs {

namespace {

// One or two ranges of byte values.
struct TByteSet {
  unsigned char low1, high1, low2 = 1, high2 = 0;
  constexpr bool Has(unsigned char b) const {
    return (b >= low1 && b <= high1) || (b >= low2 && b <= high2);
  }
};

// The bytes that follow a lead byte; count 0 when the byte leads nothing.
struct TShape {
  std::size_t count = 0;
  TByteSet follow[3] = {};
};

constexpr TByteSet kDigit{0x30, 0x39};
constexpr TByteSet kHigh{0x81, 0xFE};
constexpr TByteSet kEuc{0xA1, 0xFE};
constexpr TByteSet kTrail{0x40, 0x7E, 0x80, 0xFE};  // GBK, Big5, GB18030's two-byte form

constexpr TShape Two(TByteSet trail) { return {1, {trail}}; }

// The shape of the character that starts `rest` (never empty).
TShape ShapeOf(std::string_view rest, unsigned codePage) {
  const auto lead = static_cast<unsigned char>(rest[0]);
  switch (codePage) {
    case 932:
      if ((lead >= 0x81 && lead <= 0x9F) || (lead >= 0xE0 && lead <= 0xFC))
        return Two({0x40, 0x7E, 0x80, 0xFC});
      return {};
    case 936:
    case 950:
      return kHigh.Has(lead) ? Two(kTrail) : TShape{};
    case 949:
      return kHigh.Has(lead) ? Two({0x41, 0xFE}) : TShape{};
    case 51932:
      if (lead == 0x8E) return Two({0xA1, 0xDF});  // half-width katakana
      if (lead == 0x8F) return {2, {kEuc, kEuc}};  // JIS X 0212
      return kEuc.Has(lead) ? Two(kEuc) : TShape{};
    case 51949:
      return kEuc.Has(lead) ? Two(kEuc) : TShape{};
    case 54936:
      if (!kHigh.Has(lead)) return {};
      if (rest.size() > 1 && kDigit.Has(static_cast<unsigned char>(rest[1])))
        return {3, {kDigit, kHigh, kDigit}};
      return Two(kTrail);
    default:
      return {};
  }
}

}  // namespace

bool HasRules(unsigned codePage) {
  switch (codePage) {
    case 932:
    case 936:
    case 949:
    case 950:
    case 51932:
    case 51949:
    case 54936:
      return true;
    default:
      return false;
  }
}

std::size_t CompleteLength(std::string_view bytes, unsigned codePage) {
  if (!HasRules(codePage)) return bytes.size();
  std::size_t i = 0;
  while (i < bytes.size()) {
    const TShape shape = ShapeOf(bytes.substr(i), codePage);
    std::size_t k = 0;
    for (; k < shape.count; ++k) {
      if (i + 1 + k == bytes.size()) return i;  // the end cuts this character off
      if (!shape.follow[k].Has(static_cast<unsigned char>(bytes[i + 1 + k]))) break;
    }
    i += k == shape.count ? shape.count + 1 : 1;
  }
  return bytes.size();
}

}  // namespace platform::mbcs
