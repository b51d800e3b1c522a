// The borders of characters in the East Asian multi-byte code pages, written
// once for every backend: Shift-JIS (932), GBK (936), UHC (949), Big5 (950),
// EUC-JP (51932), EUC-KR (51949) and GB18030 (54936) with its four-byte form.
//
// Thread-safe; never throws.
#pragma once

#include <cstddef>
#include <string_view>

namespace platform::mbcs {

// Whether the rules below know where the characters of `codePage` end.
bool HasRules(unsigned codePage);

// CompleteCharsLength (text.h) for the code pages HasRules knows: `bytes`
// minus the start of one character that the end cuts off (at most 3 bytes),
// judged by a walk from the start, since a trail byte may look like a lead
// byte. A lead byte followed by a byte that cannot continue it counts as one
// byte, so an invalid sequence is never held back. For any other code page
// bytes.size(): one byte is one character.
std::size_t CompleteLength(std::string_view bytes, unsigned codePage);

}  // namespace platform::mbcs
