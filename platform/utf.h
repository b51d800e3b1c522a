// UTF-8 and UTF-16: the rules of both forms, written once for every backend.
//
// A well-formed UTF-8 character has no overlong form, is no encoded surrogate
// and lies at or below U+10FFFF. Bytes that form no such character are kept
// through UTF-16 as the lone surrogates U+DC80..U+DCFF (U+DC00 + byte, see
// text.h), so a byte text comes back from UTF-16 unchanged.
//
// All functions are thread-safe and never throw (except std::bad_alloc).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platform::utf {

inline constexpr bool IsHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
inline constexpr bool IsLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }
inline constexpr bool IsSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDFFF; }

// The lone surrogate that stands for `byte`, a byte that begins no character.
inline constexpr char16_t EscapedByte(unsigned char byte) {
  return static_cast<char16_t>(0xDC00 + byte);
}
// Whether `c` stands for an escaped byte (only bytes 0x80..0xFF are ever
// escaped); the byte is c - 0xDC00. Meaningful for a lone surrogate only: the
// low half of a pair is part of a character.
inline constexpr bool IsByteEscape(char16_t c) { return c >= 0xDC80 && c <= 0xDCFF; }

// The UTF-8 rules for the character that `lead` begins: its length in bytes
// (1 for ASCII, 0 when no character begins with this byte) and the range of
// its second byte (which rules out overlong forms, surrogates and values above
// U+10FFFF); every further byte is a continuation byte 0x80..0xBF.
struct TUtf8Lead {
  std::size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;
};
constexpr TUtf8Lead Utf8Lead(unsigned char lead) {
  TUtf8Lead rule;
  if (lead < 0x80) {
    rule.length = 1;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    rule.length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    rule.length = 3;
    if (lead == 0xE0) rule.low = 0xA0;
    if (lead == 0xED) rule.high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    rule.length = 4;
    if (lead == 0xF0) rule.low = 0x90;
    if (lead == 0xF4) rule.high = 0x8F;
  }
  return rule;
}

// The length of the well-formed UTF-8 character at the start of `bytes`,
// with its code point in `code`; 0 (and `code` unspecified) when none starts
// there, also when `bytes` ends before the character does.
std::size_t DecodeUtf8Char(std::string_view bytes, char32_t& code);

// The code point that starts at text[i], moving `i` past it: a high surrogate
// followed by a low one gives their character, any other unit itself (a lone
// surrogate stays that surrogate). `i` must be below text.size().
constexpr char32_t NextCodePoint(std::u16string_view text, std::size_t& i) {
  const char16_t c = text[i++];
  if (IsHighSurrogate(c) && i < text.size() && IsLowSurrogate(text[i]))
    return 0x10000 + ((char32_t{c} - 0xD800) << 10) + (text[i++] - 0xDC00);
  return c;
}

// Writes the UTF-8 form of `code` (at most U+10FFFF; surrogates are encoded
// like any other value, callers decide about them first) at `out`, which has
// room for 4 bytes, and returns the position after it.
char* PutUtf8(char32_t code, char* out);

// CompleteCharsLength for UTF-8 (see text.h): `bytes` minus the start of one
// well-formed character that the end cuts off; at most 3 bytes are held back,
// and bytes that can never become a character are never held back.
std::size_t Utf8CompleteLength(std::string_view bytes);

// UTF-8 to UTF-16; each byte that begins no well-formed character becomes
// EscapedByte(byte).
std::u16string Utf8ToUtf16(std::string_view bytes);

// UTF-16 to UTF-8: a lone surrogate that IsByteEscape becomes its byte again,
// any other lone surrogate "?". Gives back exactly the bytes that
// Utf8ToUtf16 was given.
std::string Utf16ToUtf8(std::u16string_view text);

// UTF-16 as bytes (code pages 1200 and 1201, text.h), in either byte order:
// Windows' conversion calls take neither, so both systems use these.

// The replacement character: what a unit that is half of no pair, or an odd
// byte at the end, becomes.
inline constexpr char16_t kReplacementCharacter = 0xFFFD;

// CompleteCharsLength for UTF-16 bytes: an even number of bytes, less a high
// surrogate at the end; at most 3 bytes are held back (an odd byte, and the
// high surrogate before it).
std::size_t Utf16CompleteLength(std::string_view bytes, bool bigEndian);

// UTF-16 bytes to UTF-16: each unit as it is, except a surrogate that is
// half of no pair and an odd last byte, which become kReplacementCharacter.
std::u16string Utf16FromBytes(std::string_view bytes, bool bigEndian);

// UTF-16 to bytes in that byte order: every unit as its two bytes.
std::string Utf16ToBytes(std::u16string_view text, bool bigEndian);

}  // namespace platform::utf
