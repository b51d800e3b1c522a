// Where a piece of bytes may end without cutting a character in two.
//
// UTF-8 and UTF-16 follow the rules every backend shares (utf.h). A double-byte code
// page is judged from the start with the system's own lead-byte table
// (IsDBCSLeadByteEx), because a trail byte can look like a lead byte; pieces
// always begin on a character border, so the scan is exact. A code page the
// system does not take for double-byte goes by the shared rules (mbcs.h),
// which know GB18030's four-byte form; every other one has one byte a
// character.
#include <array>
#include <map>
#include <mutex>

#include "platform/mbcs.h"
#include "platform/text.h"
#include "platform/utf.h"
#include "platform/win32/win32.h"

namespace platform {

namespace {

// The lead bytes of a code page, as the system's table has them; empty for a
// code page that is not double-byte. Asked of the system once per code page:
// the calls cost far more than the scan that uses them.
struct TLeadBytes {
  bool doubleByte = false;
  std::array<bool, 256> lead{};
};

const TLeadBytes& LeadBytesOf(unsigned codePage) {
  static auto* lock = new std::mutex;  // never destroyed: any thread may ask while the process ends
  static auto* known = new std::map<unsigned, TLeadBytes>;
  std::lock_guard<std::mutex> hold(*lock);
  auto found = known->find(codePage);
  if (found != known->end()) return found->second;  // entries are never removed
  TLeadBytes table;
  CPINFO info{};
  table.doubleByte = ::GetCPInfo(codePage, &info) && info.MaxCharSize == 2;
  for (unsigned byte = 0; table.doubleByte && byte < 256; ++byte)
    table.lead[byte] = ::IsDBCSLeadByteEx(codePage, static_cast<BYTE>(byte));
  return known->emplace(codePage, table).first->second;
}

std::size_t DoubleByteComplete(std::string_view bytes, const TLeadBytes& table) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    if (!table.lead[static_cast<unsigned char>(bytes[i])]) {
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
  if (codePage == kCodePageUtf8) return utf::Utf8CompleteLength(bytes);
  if (IsUtf16(codePage)) return utf::Utf16CompleteLength(bytes, codePage == kCodePageUtf16Be);
  const TLeadBytes& table = LeadBytesOf(codePage);
  return table.doubleByte ? DoubleByteComplete(bytes, table)
                          : mbcs::CompleteLength(bytes, codePage);
}

}  // namespace platform
