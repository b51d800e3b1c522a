// Texts and code pages on Linux.
//
// UTF-8, the usual character set of a Linux locale, has conversions of its
// own (utf.h): it is the path every log record and every pipe chunk takes,
// and the escape of invalid bytes (U+DC00 + byte) falls out of a strict
// decoder naturally. UTF-16 as bytes (1200, 1201) follows the rules every
// backend shares too, so that both systems read it alike (iconv would refuse
// a lone surrogate). Every other code page goes through iconv.
//
// iconv may decode two byte sequences to the same character (a code page with
// duplicate mappings), which would make the trip back give other bytes. A
// decoded text is therefore encoded again and compared with its input; only
// when the two differ is it decoded once more, one character at a time, with
// each character that does not come back as its own bytes escaped instead.
#include "platform/text.h"

#include <errno.h>
#include <iconv.h>
#include <langinfo.h>

#include <array>
#include <atomic>
#include <bit>
#include <cctype>
#include <clocale>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <utility>

#include "platform/posix/locale_info.h"
#include "platform/utf.h"

namespace platform {
namespace {

using utf::EscapedByte;
using utf::IsByteEscape;
using utf::IsHighSurrogate;
using utf::IsLowSurrogate;

constexpr char kReplacement = '?';

struct TCodePageName {
  unsigned codePage;
  const char* charset;  // the iconv name
};

// Every code page here has one byte a character, or characters whose borders
// the shared rules know (mbcs.h, utf.h), so that CompleteCharsLength keeps
// them whole. The ISO-8859 numbers follow Windows' 28590 + part, also for the
// parts Windows lacks (10, 11, 14).
constexpr TCodePageName kCodePages[] = {
    // UTF-8 and the East Asian multi-byte code pages
    {65001, "UTF-8"},
    {936, "CP936"},
    {54936, "GB18030"},
    {950, "CP950"},
    {932, "CP932"},
    {949, "CP949"},
    {51932, "EUC-JP"},
    {51949, "EUC-KR"},
    // Windows' ANSI code pages
    {874, "CP874"},
    {1250, "CP1250"},
    {1251, "CP1251"},
    {1252, "CP1252"},
    {1253, "CP1253"},
    {1254, "CP1254"},
    {1255, "CP1255"},
    {1256, "CP1256"},
    {1257, "CP1257"},
    {1258, "CP1258"},
    // the consoles' (OEM) code pages
    {437, "CP437"},
    {737, "CP737"},
    {775, "CP775"},
    {850, "CP850"},
    {852, "CP852"},
    {855, "CP855"},
    {857, "CP857"},
    {858, "CP858"},
    {860, "CP860"},
    {861, "CP861"},
    {862, "CP862"},
    {863, "CP863"},
    {864, "CP864"},
    {865, "CP865"},
    {866, "CP866"},
    {869, "CP869"},
    // others
    {20127, "ANSI_X3.4-1968"},
    {20866, "KOI8-R"},
    {21866, "KOI8-U"},
    {28591, "ISO-8859-1"},
    {28592, "ISO-8859-2"},
    {28593, "ISO-8859-3"},
    {28594, "ISO-8859-4"},
    {28595, "ISO-8859-5"},
    {28596, "ISO-8859-6"},
    {28597, "ISO-8859-7"},
    {28598, "ISO-8859-8"},
    {28599, "ISO-8859-9"},
    {28600, "ISO-8859-10"},
    {28601, "ISO-8859-11"},
    {28603, "ISO-8859-13"},
    {28604, "ISO-8859-14"},
    {28605, "ISO-8859-15"},
};

// Character set names as a locale may spell them, normalised (upper case, no
// "-", "_" or blanks), for the ones whose iconv name above differs.
constexpr std::pair<const char*, unsigned> kCharsetAliases[] = {
    {"UTF8", 65001},       {"ANSIX3.41968", 65001}, {"ASCII", 65001},      {"USASCII", 65001},
    {"GBK", 936},          {"GB2312", 936},         {"EUCCN", 936},        {"BIG5", 950},
    {"BIG5HKSCS", 950},    {"SJIS", 932},           {"SHIFTJIS", 932},     {"TIS620", 874},
    {"WINDOWS1250", 1250}, {"WINDOWS1251", 1251},   {"WINDOWS1252", 1252}, {"LATIN1", 28591},
};

std::string NormalisedCharset(std::string_view name) {
  std::string result;
  for (char c : name) {
    if (c == '-' || c == '_' || c == ' ') continue;
    result += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return result;
}

// ---------------------------------------------------------------------------
// iconv

const char* Utf16Charset() {
  return std::endian::native == std::endian::little ? "UTF-16LE" : "UTF-16BE";
}

// The calling thread's converters, opened on first use and kept: an iconv
// descriptor may not be shared between threads, and opening one costs more
// than most conversions.
class TConverters {
 public:
  TConverters() = default;
  TConverters(const TConverters&) = delete;
  TConverters& operator=(const TConverters&) = delete;
  ~TConverters() {
    for (auto& [key, cd] : fOpen) iconv_close(cd);
  }

  // A converter from (toUtf16) or to the charset of `codePage`, reset to its
  // initial state; (iconv_t)-1 when iconv has none.
  iconv_t Get(unsigned codePage, bool toUtf16) {
    auto key = std::make_pair(codePage, toUtf16);
    auto found = fOpen.find(key);
    if (found == fOpen.end()) {
      const char* charset = CharsetOfCodePage(codePage);
      iconv_t cd = charset == nullptr ? kNone
                   : toUtf16          ? iconv_open(Utf16Charset(), charset)
                                      : iconv_open(charset, Utf16Charset());
      found = fOpen.emplace(key, cd).first;
    }
    if (found->second != kNone) iconv(found->second, nullptr, nullptr, nullptr, nullptr);
    return found->second;
  }

  static inline const iconv_t kNone = reinterpret_cast<iconv_t>(-1);

 private:
  std::map<std::pair<unsigned, bool>, iconv_t> fOpen;
};

TConverters& Converters() {
  thread_local TConverters converters;
  return converters;
}

// One call of iconv over all of `in`, appending to `out`. Returns the number
// of input bytes converted; stops early at an invalid or incomplete sequence
// (errno EILSEQ or EINVAL) or a character the target lacks (EILSEQ).
std::size_t IconvAppend(iconv_t cd, const char* in, std::size_t size, std::string& out) {
  char* inPtr = const_cast<char*>(in);
  std::size_t inLeft = size;
  std::array<char, 4096> buffer;
  for (;;) {
    char* outPtr = buffer.data();
    std::size_t outLeft = buffer.size();
    std::size_t done = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
    int error = errno;
    out.append(buffer.data(), buffer.size() - outLeft);
    if (done != static_cast<std::size_t>(-1)) {
      // Shift sequences at the end, for stateful charsets.
      outPtr = buffer.data();
      outLeft = buffer.size();
      iconv(cd, nullptr, nullptr, &outPtr, &outLeft);
      out.append(buffer.data(), buffer.size() - outLeft);
      return size;
    }
    if (error != E2BIG) {
      errno = error;
      return size - inLeft;
    }
  }
}

std::u16string BytesToUtf16(const std::string& raw) {
  std::u16string result(raw.size() / 2, u'\0');
  std::memcpy(result.data(), raw.data(), result.size() * 2);
  return result;
}

std::string EncodeIconv(std::u16string_view text, unsigned codePage);

// Decodes one character at a time: a character is taken only when it is
// encoded again as exactly its own bytes.
std::u16string DecodeIconvExact(std::string_view bytes, unsigned codePage) {
  std::u16string result;
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    bool taken = false;
    for (std::size_t length = 1; length <= 4 && pos + length <= bytes.size(); ++length) {
      iconv_t cd = Converters().Get(codePage, true);
      std::string raw;
      std::size_t done = IconvAppend(cd, bytes.data() + pos, length, raw);
      if (done == length && !raw.empty()) {
        std::u16string character = BytesToUtf16(raw);
        if (EncodeIconv(character, codePage) == bytes.substr(pos, length)) {
          result += character;
          pos += length;
          taken = true;
        }
        break;
      }
      if (errno != EINVAL) break;  // invalid, not merely incomplete
    }
    if (!taken) {
      result += EscapedByte(static_cast<unsigned char>(bytes[pos]));
      ++pos;
    }
  }
  return result;
}

std::u16string DecodeIconv(std::string_view bytes, unsigned codePage) {
  iconv_t cd = Converters().Get(codePage, true);
  if (cd == TConverters::kNone) {
    // Not known here: Latin-1, where every byte is a character.
    std::u16string result;
    result.reserve(bytes.size());
    for (char c : bytes) result += static_cast<char16_t>(static_cast<unsigned char>(c));
    return result;
  }
  std::u16string result;
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    std::string raw;
    pos += IconvAppend(cd, bytes.data() + pos, bytes.size() - pos, raw);
    result += BytesToUtf16(raw);
    if (pos < bytes.size()) {
      result += EscapedByte(static_cast<unsigned char>(bytes[pos]));
      ++pos;
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
  }
  if (EncodeIconv(result, codePage) != bytes) return DecodeIconvExact(bytes, codePage);
  return result;
}

std::string EncodeIconv(std::u16string_view text, unsigned codePage) {
  iconv_t cd = Converters().Get(codePage, false);
  std::string result;
  if (cd == TConverters::kNone) {
    for (char16_t c : text) {
      result += IsByteEscape(c) ? static_cast<char>(c - 0xDC00)
                : c < 0x100     ? static_cast<char>(c)
                                : kReplacement;
    }
    return result;
  }
  std::size_t pos = 0;
  while (pos < text.size()) {
    // The run of characters up to the next lone surrogate goes to iconv.
    std::size_t end = pos;
    while (end < text.size()) {
      if (IsHighSurrogate(text[end]) && end + 1 < text.size() && IsLowSurrogate(text[end + 1])) {
        end += 2;
      } else if (IsHighSurrogate(text[end]) || IsLowSurrogate(text[end])) {
        break;
      } else {
        end += 1;
      }
    }
    while (pos < end) {
      const char* in = reinterpret_cast<const char*>(text.data() + pos);
      std::size_t done = IconvAppend(cd, in, (end - pos) * 2, result) / 2;
      pos += done;
      if (pos < end) {
        // A character this code page lacks.
        result += kReplacement;
        pos += IsHighSurrogate(text[pos]) ? 2 : 1;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
      }
    }
    if (pos < text.size()) {
      result += IsByteEscape(text[pos]) ? static_cast<char>(text[pos] - 0xDC00) : kReplacement;
      ++pos;
    }
  }
  return result;
}

std::atomic<unsigned> gAnsiCodePage{0};

unsigned LocaleCodePage() { return CodePageOfCharset(nl_langinfo(CODESET)); }

}  // namespace

unsigned CodePageOfCharset(std::string_view name) {
  std::string normalised = NormalisedCharset(name);
  for (const auto& [alias, codePage] : kCharsetAliases) {
    if (normalised == alias) return codePage;
  }
  for (const auto& entry : kCodePages) {
    if (normalised == NormalisedCharset(entry.charset)) return entry.codePage;
  }
  return kCodePageUtf8;
}

const char* CharsetOfCodePage(unsigned codePage) {
  for (const auto& entry : kCodePages) {
    if (entry.codePage == codePage) return entry.charset;
  }
  return nullptr;
}

void InitTextLocale() {
  std::setlocale(LC_ALL, "");
  gAnsiCodePage.store(LocaleCodePage());
}

unsigned AnsiCodePage() {
  unsigned codePage = gAnsiCodePage.load(std::memory_order_relaxed);
  return codePage != 0 ? codePage : LocaleCodePage();
}

unsigned OemCodePage() { return AnsiCodePage(); }

bool IsKnownCodePage(unsigned codePage) {
  if (codePage == kCodePageUtf8 || IsUtf16(codePage)) return true;
  return CharsetOfCodePage(codePage) != nullptr &&
         Converters().Get(codePage, true) != TConverters::kNone &&
         Converters().Get(codePage, false) != TConverters::kNone;
}

std::u16string ToUtf16(std::string_view bytes, unsigned codePage) {
  if (codePage == kCodePageUtf8) return utf::Utf8ToUtf16(bytes);
  if (IsUtf16(codePage)) return utf::Utf16FromBytes(bytes, codePage == kCodePageUtf16Be);
  return DecodeIconv(bytes, codePage);
}

std::string FromUtf16(std::u16string_view text, unsigned codePage) {
  if (codePage == kCodePageUtf8) return utf::Utf16ToUtf8(text);
  if (IsUtf16(codePage)) return utf::Utf16ToBytes(text, codePage == kCodePageUtf16Be);
  return EncodeIconv(text, codePage);
}

}  // namespace platform
