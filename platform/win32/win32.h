// What the Windows backend's files share: the Windows headers and the views
// of UTF-16 texts as the API's wide strings (wchar_t is 16 bits on Windows).
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace platform::win32 {

inline const wchar_t* Wide(const std::u16string& text) {
  return reinterpret_cast<const wchar_t*>(text.c_str());
}

inline std::u16string FromWide(const wchar_t* text, std::size_t length) {
  return std::u16string(reinterpret_cast<const char16_t*>(text), length);
}

// The UTF-8 rules for the character that `lead` begins: its length in bytes
// (1 for ASCII, 0 when no character begins with this byte) and the range of
// its second byte (no overlong forms, no surrogates, nothing above U+10FFFF).
struct TUtf8Lead {
  std::size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;
};
inline TUtf8Lead Utf8Lead(unsigned char lead) {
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

// A kernel handle owned by one variable, closed when it goes; knows both of
// Windows' "no handle" values.
class THandle {
 public:
  THandle() = default;
  explicit THandle(HANDLE handle) : fHandle(handle) {}
  ~THandle() { Close(); }
  THandle(const THandle&) = delete;
  THandle& operator=(const THandle&) = delete;

  HANDLE get() const { return fHandle; }
  HANDLE* Receive() {
    Close();
    return &fHandle;
  }
  explicit operator bool() const { return fHandle != nullptr && fHandle != INVALID_HANDLE_VALUE; }
  HANDLE Release() {
    HANDLE handle = fHandle;
    fHandle = nullptr;
    return handle;
  }
  void Close() {
    if (*this) ::CloseHandle(fHandle);
    fHandle = nullptr;
  }

 private:
  HANDLE fHandle = nullptr;
};

}  // namespace platform::win32
