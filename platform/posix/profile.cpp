// The settings reader on Linux: reads a Windows INI file value by value as
// the Windows profile call does with a buffer of 2048 characters.
//
// The file is read whole on every call (settings are read a handful of times
// at start) and decoded to UTF-16 by its byte order mark: UTF-16 LE or BE,
// UTF-8 (where what is not valid UTF-8 reads as U+FFFD), and without a mark
// the ANSI code page. It is then taken line by
// line; CR and LF both end a line. On each line, blanks (space, tab, VT, FF
// and the DOS end-of-file mark 0x1A) around the line, the names and the value
// are not part of them. A line "[name]" opens a section (the name ends at the
// last "]"); any other line is an entry "name=value" split at its first "=",
// or an entry without a value when it has no "=". Lines before the first
// section belong to a section with an empty name. A comment line ";..." is an
// entry whose name starts with ";", so it never answers a name without one.
//
// Lookup: only the first section with the asked name is searched, and in it
// the first entry with the asked name answers; names match without regard to
// the case of ASCII letters. An entry without a value answers with the
// default. A value, and the default likewise, is then copied as into the
// 2048-character buffer: a text ends at its first NUL; one pair of matching
// quotes around it is removed; it is cut after 2047 characters (when a quoted
// value fills the buffer exactly, the cut leaves out its last character and
// not the closing quote). Trailing spaces of the default are dropped first.
// Whether the copy is less than the text without its quotes is told to the
// caller who asks.
#include "platform/profile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/posix/files_internal.h"
#include "platform/text.h"
#include "platform/utf.h"

namespace platform {

namespace {

constexpr std::size_t kBufferChars = 2048;  // the value buffer, terminator included
// A larger file counts as unreadable: a settings file that size is not one,
// and reading it whole would tie up the memory of the program.
constexpr std::size_t kMaxFileBytes = std::size_t{64} << 20;

bool IsBlank(char16_t c) {
  return c == u' ' || c == u'\t' || c == u'\v' || c == u'\f' || c == 0x1A;
}

std::u16string_view Trim(std::u16string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

// Texts pass through the call as NUL-terminated strings.
std::u16string_view UpToNul(std::u16string_view text) { return text.substr(0, text.find(u'\0')); }

char16_t FoldAscii(char16_t c) { return c >= u'a' && c <= u'z' ? c - (u'a' - u'A') : c; }

bool SameName(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (FoldAscii(a[i]) != FoldAscii(b[i])) return false;
  }
  return true;
}

// The whole file, or nothing when it cannot be read: missing, not a regular
// file (a directory; a FIFO, which would block), unreadable, too large.
std::optional<std::string> ReadWholeFile(const std::u16string& path) {
  // In the held program folder, so that the settings of a folder renamed
  // while the program runs are still its own.
  int fd = posix::OpenForReading(std::u16string(UpToNul(path)));
  if (fd < 0) return std::nullopt;

  std::optional<std::string> result;
  struct stat info {};
  if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
      static_cast<std::uintmax_t>(info.st_size) <= kMaxFileBytes) {
    std::string bytes;
    bytes.resize(static_cast<std::size_t>(info.st_size) + 1);
    std::size_t used = 0;
    bool failed = false;
    // The file may grow while it is read; the bound holds regardless.
    while (used <= kMaxFileBytes) {
      if (used == bytes.size()) bytes.resize(std::min(bytes.size() * 2, kMaxFileBytes + 1));
      ssize_t got = read(fd, bytes.data() + used, bytes.size() - used);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) {
        failed = true;
        break;
      }
      if (got == 0) break;
      used += static_cast<std::size_t>(got);
    }
    if (!failed && used <= kMaxFileBytes) {
      bytes.resize(used);
      result = std::move(bytes);
    }
  }
  close(fd);
  return result;
}

// UTF-8 bytes to UTF-16 as Windows reads them: one U+FFFD for each byte that
// begins no character and for each start of a character that breaks off (a
// lead byte with what fits of its continuation). The decoder gives each such
// byte as its escape (utf.h), so the escapes are what is replaced.
std::u16string Utf8ToUtf16Replacing(std::string_view utf8) {
  const std::u16string text = utf::Utf8ToUtf16(utf8);
  std::u16string result;
  result.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t at = i;
    utf::NextCodePoint(text, i);  // a pair, whose low half may look like an escape, stays whole
    if (i - at == 2 || !utf::IsByteEscape(text[at])) {
      result.append(text, at, i - at);
      continue;
    }
    // The escaped bytes from here, as many as one character may have, and
    // the longest run of them that starts a character cut off.
    std::string bytes;
    for (std::size_t k = at; k < text.size() && k < at + 4 && utf::IsByteEscape(text[k]); ++k)
      bytes.push_back(static_cast<char>(text[k] - 0xDC00));
    std::size_t broken = 1;
    for (std::size_t length = bytes.size(); length >= 2; --length) {
      if (utf::Utf8CompleteLength(std::string_view(bytes).substr(0, length)) == 0) {
        broken = length;
        break;
      }
    }
    result.push_back(0xFFFD);
    i = at + broken;
  }
  return result;
}

std::u16string DecodeFile(std::string_view bytes) {
  auto startsWith = [&](std::string_view mark) { return bytes.substr(0, mark.size()) == mark; };
  if (startsWith("\xEF\xBB\xBF")) return Utf8ToUtf16Replacing(bytes.substr(3));
  bool littleEndian = startsWith("\xFF\xFE");
  if (littleEndian || startsWith("\xFE\xFF")) {
    std::u16string text;
    text.reserve(bytes.size() / 2);
    // An odd last byte is not half of a character anyone wrote; it is left out.
    for (std::size_t i = 2; i + 1 < bytes.size(); i += 2) {
      auto first = static_cast<unsigned char>(bytes[i]);
      auto second = static_cast<unsigned char>(bytes[i + 1]);
      text.push_back(littleEndian ? static_cast<char16_t>(first | (second << 8))
                                  : static_cast<char16_t>((first << 8) | second));
    }
    return text;
  }
  return ToUtf16(bytes, AnsiCodePage());
}

// The text the caller's buffer receives for `value`; `cut` (when given) is
// set to whether that is less than the value without its quotes.
std::u16string CopyToBuffer(std::u16string_view value, bool* cut) {
  value = UpToNul(value);
  constexpr std::size_t kMaxChars = kBufferChars - 1;
  std::size_t wholeSize = value.size();
  std::u16string result;
  if (value.size() >= 2 && (value.front() == u'"' || value.front() == u'\'') &&
      value.back() == value.front()) {
    std::u16string_view inner = value.substr(1);  // still ends with the closing quote
    wholeSize = inner.size() - 1;
    result = inner.substr(0, kMaxChars);
    // The closing quote is dropped by dropping the last character copied, and
    // only when the whole quoted text fitted the buffer with its terminator.
    if (inner.size() <= kBufferChars) result.pop_back();
  } else {
    result = value.substr(0, kMaxChars);
  }
  if (cut) *cut = result.size() < wholeSize;
  return result;
}

std::u16string CopyDefault(std::u16string_view defaultValue, bool* cut) {
  defaultValue = UpToNul(defaultValue);
  // Trailing spaces go, but never the first character.
  while (defaultValue.size() > 1 && defaultValue.back() == u' ') defaultValue.remove_suffix(1);
  return CopyToBuffer(defaultValue, cut);
}

}  // namespace

std::u16string ReadProfileString(const std::u16string& path, std::u16string_view section,
                                 std::u16string_view key, std::u16string_view defaultValue,
                                 bool* cut) {
  std::optional<std::string> bytes = ReadWholeFile(path);
  if (!bytes) return CopyDefault(defaultValue, cut);
  const std::u16string text = DecodeFile(*bytes);
  bytes.reset();

  section = Trim(UpToNul(section));
  key = Trim(UpToNul(key));

  bool inSection = SameName(u"", section);  // the lines before the first section
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find_first_of(u"\r\n", pos);
    if (end == std::u16string::npos) end = text.size();
    std::u16string_view line = Trim(std::u16string_view(text).substr(pos, end - pos));
    pos = end + 1;
    if (line.empty()) continue;

    if (line.front() == u'[') {
      std::size_t close = line.rfind(u']');
      if (close != std::u16string_view::npos && close > 0) {
        // Only the first section of the name is searched.
        if (inSection) break;
        inSection = SameName(UpToNul(Trim(line.substr(1, close - 1))), section);
        continue;
      }
      // Without a closing bracket the line is an ordinary entry.
    }
    if (!inSection) continue;

    std::size_t equals = line.find(u'=');
    if (!SameName(UpToNul(Trim(line.substr(0, equals))), key)) continue;
    if (equals == std::u16string_view::npos) break;  // the entry has no value
    return CopyToBuffer(Trim(line.substr(equals + 1)), cut);
  }
  return CopyDefault(defaultValue, cut);
}

}  // namespace platform
