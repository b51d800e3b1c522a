// The local clock and the regional time separator on Windows.
#include "platform/clock.h"

#include "platform/win32/win32.h"

namespace platform {

TDateTime Now() {
  SYSTEMTIME now{};
  ::GetLocalTime(&now);
  return {now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond};
}

std::u16string TimeSeparator() {
  // Kept for the life of the process: the writer may still stamp a record
  // while the process ends.
  static const std::u16string* separator = [] {
    wchar_t text[8] = {};
    const int length = ::GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_STIME, text, 8);
    if (length <= 1) return new std::u16string(u":");
    return new std::u16string(win32::FromWide(text, static_cast<std::size_t>(length - 1)));
  }();
  return *separator;
}

void Sleep(long long milliseconds) {
  // One system sleep at most 24 days long: INFINITE is 0xFFFFFFFF.
  constexpr long long kLongest = 0x7FFFFFFF;
  while (milliseconds > 0) {
    const long long part = milliseconds < kLongest ? milliseconds : kLongest;
    ::Sleep(static_cast<DWORD>(part));
    milliseconds -= part;
  }
}

}  // namespace platform
