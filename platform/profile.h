// Settings files (Windows INI files).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

// Reads one value of an INI file exactly as the Windows profile call
// GetPrivateProfileStringW reads it with a buffer of 2048 characters: the
// value of `key` in section `section`, at most 2047 characters, or
// `defaultValue` when the file, the section or the key is missing or the file
// cannot be read. Names match without regard to case. Thread-safe; never
// throws (except std::bad_alloc).
// `cut`, when given, tells whether the text returned is less than the whole
// value (or default): it was longer than 2047 characters, or it was quoted
// and filled the buffer exactly, so that its last character was dropped.
std::u16string ReadProfileString(const std::u16string& path, std::u16string_view section,
                                 std::u16string_view key, std::u16string_view defaultValue,
                                 bool* cut = nullptr);

// Converts a text to a signed 32-bit integer as the platform's string-to-
// integer conversion does: leading blanks skipped, one sign, decimal digits,
// or hexadecimal digits after "$", "x", "X" or "0x"/"0X". Anything else in the
// text, an empty text or a value outside the signed 32-bit range gives
// `defaultValue`.
std::int32_t StrToIntDef(std::u16string_view text, std::int32_t defaultValue);

// The platform's INI reader: one file, read through ReadProfileString.
class TIniFile {
 public:
  explicit TIniFile(std::u16string path) : fPath(std::move(path)) {}

  // `cut` as for ReadProfileString.
  std::u16string ReadString(std::u16string_view section, std::u16string_view key,
                            std::u16string_view defaultValue, bool* cut = nullptr) const {
    return ReadProfileString(fPath, section, key, defaultValue, cut);
  }

  // The value as an integer: a text longer than two characters that starts
  // with "0x" or "0X" has that prefix read as "$"; then StrToIntDef.
  std::int32_t ReadInteger(std::u16string_view section, std::u16string_view key,
                           std::int32_t defaultValue) const;

 private:
  std::u16string fPath;
};

}  // namespace platform
