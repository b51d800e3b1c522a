// The settings reader on Windows: the system's own profile call.
#include "platform/profile.h"

#include "platform/win32/win32.h"

namespace platform {

std::u16string ReadProfileString(const std::u16string& path, std::u16string_view section,
                                 std::u16string_view key, std::u16string_view defaultValue) {
  // The call takes 0-terminated texts.
  const std::u16string sectionText(section), keyText(key), defaultText(defaultValue);
  wchar_t value[2048] = {};
  const DWORD length =
      ::GetPrivateProfileStringW(win32::Wide(sectionText), win32::Wide(keyText),
                                 win32::Wide(defaultText), value, 2048, win32::Wide(path));
  return win32::FromWide(value, length);
}

}  // namespace platform
