// Texts and code pages.
//
// Inside the program texts are UTF-16 (std::u16string). Texts that go to the
// log file, come out of a child's pipe or travel in a window message are byte
// texts in a code page; such a text always travels with its code page
// (TAnsiText). Code pages are named by their Windows numbers on every system;
// on Linux the system's ANSI code page is the character set of the user's
// locale (UTF-8 is 65001).
//
// Byte texts survive a trip through UTF-16: a byte that is not valid in its
// code page becomes the lone surrogate U+DC00 + byte on the way in, and such a
// surrogate becomes that byte again on the way out to the same kind of code
// page. So ToUtf16 followed by FromUtf16 with the same code page gives back
// the original bytes, 0 bytes included (for UTF-16 itself: where they were
// well-formed UTF-16, since a byte text of UTF-16 is no byte-wise code page).
//
// All functions are thread-safe and never throw (except std::bad_alloc).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

inline constexpr unsigned kCodePageUtf8 = 65001;
inline constexpr unsigned kCodePageChinese = 936;   // Simplified Chinese (GBK)
inline constexpr unsigned kCodePageUtf16Le = 1200;  // UTF-16, little-endian
inline constexpr unsigned kCodePageUtf16Be = 1201;  // UTF-16, big-endian

// Whether `codePage` is UTF-16 as bytes, in either byte order. Its rules are
// the same on every system (utf.h): a unit that is half of no pair, and an
// odd byte left at the end, become U+FFFD, the replacement character.
inline constexpr bool IsUtf16(unsigned codePage) {
  return codePage == kCodePageUtf16Le || codePage == kCodePageUtf16Be;
}

// The byte-order mark a text in `codePage` may begin with: FF FE for
// UTF-16LE, FE FF for UTF-16BE; empty for every other code page, whose
// texts are taken as they are.
inline constexpr std::string_view ByteOrderMark(unsigned codePage) {
  return codePage == kCodePageUtf16Le   ? std::string_view("\xFF\xFE", 2)
         : codePage == kCodePageUtf16Be ? std::string_view("\xFE\xFF", 2)
                                        : std::string_view();
}

// A byte text with the code page its bytes are in. The bytes carry their own
// length: a 0 byte is an ordinary byte of the text.
struct TAnsiText {
  std::string bytes;
  unsigned codePage = 0;
};

// A byte text in place: bytes someone else owns, with their code page. For
// passing a text on without copying it; valid as long as those bytes are.
struct TAnsiView {
  TAnsiView() = default;
  TAnsiView(std::string_view text, unsigned page) : bytes(text), codePage(page) {}
  TAnsiView(const TAnsiText& text) : bytes(text.bytes), codePage(text.codePage) {}  // NOLINT: a view of it

  std::string_view bytes;
  unsigned codePage = 0;
};

// Adopts the user's locale for texts (setlocale on Linux). Called once at the
// very start of the program, before any other thread exists; AnsiCodePage()
// is fixed from then on.
void InitTextLocale();

// The system's ANSI code page.
unsigned AnsiCodePage();

// The system's OEM code page, the one console programs write in: GetOEMCP()
// on Windows; on Linux, where consoles use the locale's character set too,
// AnsiCodePage().
unsigned OemCodePage();

// Whether `codePage` is a code page this system converts both ways and whose
// characters CompleteCharsLength keeps whole. On both systems UTF-8 and
// UTF-16 (1200, 1201). Windows: also a code page the system has
// (IsValidCodePage) with at most two bytes a character, or one the shared
// multi-byte rules know (GB18030); never the names that stand for another
// code page (0 to 3: ANSI, OEM, Mac, the thread's) nor the stateful ones
// such as UTF-7. Linux: also a code page of the backend's table that iconv
// can open in both directions. ToUtf16 and FromUtf16 take any code page as
// they say below, whether known here or not.
bool IsKnownCodePage(unsigned codePage);

// Bytes in `codePage` to UTF-16. Invalid bytes become U+DC00 + byte (see
// above), except in UTF-16 itself (IsUtf16), whose units are taken as they
// are and whose flaws become U+FFFD. A byte-order mark is a character like
// any other here. An unknown code page is read as Latin-1.
std::u16string ToUtf16(std::string_view bytes, unsigned codePage);

// UTF-16 to bytes in `codePage`. A character the code page lacks becomes the
// code page's replacement character ("?" in most); a lone surrogate
// U+DC80..U+DCFF becomes the byte it stands for; any other lone surrogate is
// a missing character. To UTF-16 (IsUtf16) every unit is written as its two
// bytes, a lone surrogate too.
std::string FromUtf16(std::u16string_view text, unsigned codePage);

// A text in the system's ANSI code page.
inline TAnsiText AnsiText(std::string bytes) { return {std::move(bytes), AnsiCodePage()}; }

// The length of the longest prefix of `bytes` that does not end inside a
// multi-byte character of `codePage`: bytes.size() minus the lead byte and the
// continuation bytes of a character that the end of `bytes` cuts off (at most
// 3 bytes are held back). Bytes that cannot begin a complete character are
// never held back, so an invalid sequence is passed on as it is. In UTF-16 a
// piece ends after an even number of bytes and never after a high surrogate:
// an odd byte, and a high surrogate with it, wait for the rest.
std::size_t CompleteCharsLength(std::string_view bytes, unsigned codePage);

}  // namespace platform
