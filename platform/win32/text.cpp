// Code pages on Windows: MultiByteToWideChar and WideCharToMultiByte.
//
// UTF-8 (65001) is decoded by the rules every backend shares (utf.h), which
// keep each invalid byte as U+DC00 + byte; so is UTF-16 as bytes (1200,
// 1201), which the API does not take. For any other code page a whole
// text is converted in one call first; only a text with invalid bytes is
// walked character by character, so that each invalid byte can be kept as
// U+DC00 + byte (the API would turn it into U+FFFD and lose it). The walk
// knows a character's length from the code page: the lead bytes of a
// double-byte code page (IsDBCSLeadByteEx), and for any other code page the
// shortest run of bytes the API accepts. Texts go out to every code page but
// UTF-16, UTF-8 included, through the API, which knows each code page's replacement
// for a character it lacks.
#include "platform/text.h"

#include <algorithm>
#include <atomic>

#include "platform/mbcs.h"
#include "platform/utf.h"
#include "platform/win32/win32.h"

namespace platform {

namespace {

std::atomic<unsigned> gAnsiCodePage{0};

// Converts `bytes` strictly; false when the code page rejects any of them (or
// does not support the strict flag, which the caller learns from the error).
bool ConvertStrict(std::string_view bytes, unsigned codePage, std::u16string& out, DWORD flags) {
  const int size = static_cast<int>(bytes.size());
  int length = ::MultiByteToWideChar(codePage, flags, bytes.data(), size, nullptr, 0);
  if (length <= 0) return false;
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  length = ::MultiByteToWideChar(codePage, flags, bytes.data(), size, wide.data(), length);
  if (length <= 0) return false;
  out.append(reinterpret_cast<const char16_t*>(wide.data()), static_cast<std::size_t>(length));
  return true;
}

// The slow path: one character at a time, invalid bytes escaped.
std::u16string WalkBytes(std::string_view bytes, unsigned codePage, DWORD flags) {
  CPINFO info{};
  const unsigned maxLength =
      ::GetCPInfo(codePage, &info) ? std::max<unsigned>(info.MaxCharSize, 1) : 1;
  std::u16string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    const std::string_view rest = bytes.substr(i);
    std::size_t used = 0;
    if (maxLength == 2) {
      const auto lead = static_cast<BYTE>(rest[0]);
      const std::size_t length = ::IsDBCSLeadByteEx(codePage, lead) ? 2 : 1;
      if (rest.size() >= length && ConvertStrict(rest.substr(0, length), codePage, out, flags))
        used = length;
    } else {
      for (std::size_t length = 1; length <= maxLength && length <= rest.size(); ++length) {
        if (ConvertStrict(rest.substr(0, length), codePage, out, flags)) {
          used = length;
          break;
        }
      }
    }
    if (used == 0) {
      out += utf::EscapedByte(static_cast<unsigned char>(rest[0]));
      used = 1;
    }
    i += used;
  }
  return out;
}

std::u16string Latin1ToUtf16(std::string_view bytes) {
  std::u16string out(bytes.size(), u'\0');
  std::transform(bytes.begin(), bytes.end(), out.begin(),
                 [](char c) { return static_cast<char16_t>(static_cast<unsigned char>(c)); });
  return out;
}

// Appends `text`, which holds no escaped byte, converted to `codePage`.
void AppendConverted(std::u16string_view text, unsigned codePage, std::string& out) {
  if (text.empty()) return;
  const auto* wide = reinterpret_cast<const wchar_t*>(text.data());
  const int size = static_cast<int>(text.size());
  int length = ::WideCharToMultiByte(codePage, 0, wide, size, nullptr, 0, nullptr, nullptr);
  if (length <= 0) return;
  const std::size_t start = out.size();
  out.resize(start + static_cast<std::size_t>(length));
  length =
      ::WideCharToMultiByte(codePage, 0, wide, size, out.data() + start, length, nullptr, nullptr);
  out.resize(start + static_cast<std::size_t>(std::max(length, 0)));
}

}  // namespace

void InitTextLocale() { gAnsiCodePage.store(::GetACP()); }

unsigned AnsiCodePage() {
  unsigned codePage = gAnsiCodePage.load();
  return codePage != 0 ? codePage : ::GetACP();
}

unsigned OemCodePage() { return ::GetOEMCP(); }

bool IsKnownCodePage(unsigned codePage) {
  if (codePage == kCodePageUtf8 || IsUtf16(codePage)) return true;
  // 0 to 3 name the ANSI, OEM, Mac and thread code pages; 42 converts only
  // for the Symbol font.
  if (codePage <= CP_THREAD_ACP || codePage == CP_SYMBOL || !::IsValidCodePage(codePage))
    return false;
  // More than two bytes a character means a stateful code page (UTF-7,
  // ISO-2022, HZ, ISCII), whose pieces cannot be converted one by one,
  // unless the shared rules know its characters.
  CPINFO info{};
  return ::GetCPInfo(codePage, &info) && (info.MaxCharSize <= 2 || mbcs::HasRules(codePage));
}

std::u16string ToUtf16(std::string_view bytes, unsigned codePage) {
  if (bytes.empty()) return {};
  if (codePage == kCodePageUtf8) return utf::Utf8ToUtf16(bytes);
  if (IsUtf16(codePage)) return utf::Utf16FromBytes(bytes, codePage == kCodePageUtf16Be);
  if (!::IsValidCodePage(codePage)) return Latin1ToUtf16(bytes);
  std::u16string out;
  if (ConvertStrict(bytes, codePage, out, MB_ERR_INVALID_CHARS)) return out;
  // Some code pages do not take the strict flag; they have no invalid bytes
  // the API could tell us about.
  const DWORD flags = ::GetLastError() == ERROR_INVALID_FLAGS ? 0 : MB_ERR_INVALID_CHARS;
  if (flags == 0 && ConvertStrict(bytes, codePage, out, 0)) return out;
  return WalkBytes(bytes, codePage, flags);
}

std::string FromUtf16(std::u16string_view text, unsigned codePage) {
  if (IsUtf16(codePage)) return utf::Utf16ToBytes(text, codePage == kCodePageUtf16Be);
  std::string out;
  out.reserve(text.size());
  const bool known = ::IsValidCodePage(codePage);
  std::size_t runStart = 0;
  auto flushRun = [&](std::size_t end) {
    const std::u16string_view run = text.substr(runStart, end - runStart);
    if (known) {
      AppendConverted(run, codePage, out);
    } else {
      for (char16_t c : run) out += c <= 0xFF ? static_cast<char>(c) : '?';
    }
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A low surrogate right after a high one is half of a real character.
    if (utf::IsByteEscape(text[i]) && (i == 0 || !utf::IsHighSurrogate(text[i - 1]))) {
      flushRun(i);
      out += static_cast<char>(text[i] - 0xDC00);
      runStart = i + 1;
    }
  }
  flushRun(text.size());
  return out;
}

}  // namespace platform
