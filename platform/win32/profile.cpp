// The settings reader on Windows: the system's own profile call.
#include "platform/profile.h"

#include <cstddef>
#include <vector>

#include "platform/win32/win32.h"

namespace platform {

namespace {

constexpr DWORD kBufferChars = 2048;
// A value still filling a buffer this large was surely longer than 2047.
constexpr DWORD kLargestBuffer = DWORD{1} << 20;

}  // namespace

std::u16string ReadProfileString(const std::u16string& path, std::u16string_view section,
                                 std::u16string_view key, std::u16string_view defaultValue,
                                 bool* cut) {
  // The call takes 0-terminated texts.
  const std::u16string sectionText(section), keyText(key), defaultText(defaultValue);
  std::vector<wchar_t> buffer;
  auto read = [&](DWORD size) {
    buffer.assign(size, L'\0');
    const DWORD length =
        ::GetPrivateProfileStringW(win32::Wide(sectionText), win32::Wide(keyText),
                                   win32::Wide(defaultText), buffer.data(), size, win32::Wide(path));
    return win32::FromWide(buffer.data(), length);
  };
  std::u16string value = read(kBufferChars);
  if (cut) {
    // A cut value fills the buffer: 2047 characters, or 2046 when it was
    // quoted and the call dropped its last character for the closing quote.
    // Only then is the value read again with room to spare, and compared.
    *cut = false;
    if (value.size() + 2 >= kBufferChars) {
      *cut = true;
      for (DWORD size = 2 * kBufferChars; size <= kLargestBuffer; size *= 2) {
        const std::u16string whole = read(size);
        if (whole.size() + 3 <= size) {  // not even the quoted case is full
          *cut = whole != value;
          break;
        }
      }
    }
  }
  return value;
}

}  // namespace platform
