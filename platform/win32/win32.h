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

// The full path of this program's file, however long; empty when the system
// cannot tell it.
std::wstring ProgramFile();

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
