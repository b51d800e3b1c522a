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

namespace {

// The unbiased interrupt time in 100 ns; QueryUnbiasedInterruptTime (Windows
// 7 on) is looked up, as the program's headers name an older Windows, and
// without it the interrupt time stands in (which counts a sleep).
ULONGLONG UnbiasedInterruptTime() {
  using TQuery = BOOL(WINAPI*)(PULONGLONG);
  static const TQuery query = reinterpret_cast<TQuery>(reinterpret_cast<void*>(
      ::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "QueryUnbiasedInterruptTime")));
  ULONGLONG unbiased = 0;
  if (query == nullptr || !query(&unbiased)) return ::GetTickCount64() * 10000;
  return unbiased;
}

}  // namespace

TAwakeClock::time_point TAwakeClock::now() noexcept {
  return time_point(
      std::chrono::nanoseconds(static_cast<long long>(UnbiasedInterruptTime()) * 100));
}

TClockReadings ReadClocks() {
  return {static_cast<long long>(::GetTickCount64()),
          static_cast<long long>(UnbiasedInterruptTime() / 10000)};
}

void SleepCountingSuspend(long long milliseconds) {
  if (milliseconds <= 0) return;
  // Since Windows 8 a wait's time-out counts only time awake. A waitable
  // timer with an absolute due time (the system time, which runs on in a
  // sleep) fires at the resume when its time has passed meanwhile; the wait's
  // own time-out, the whole rest counted awake, bounds a wait that the date
  // set back would make longer. Whichever ends the wait, the rest on the
  // clock that counts a sleep is waited for again, so a date set forward
  // does not end the pause early.
  const long long end = ::GetTickCount64() + milliseconds;
  win32::THandle timer(::CreateWaitableTimerW(nullptr, TRUE, nullptr));
  for (long long left = milliseconds; left > 0;
       left = end - static_cast<long long>(::GetTickCount64())) {
    if (!timer) {
      Sleep(left);
      return;
    }
    FILETIME now{};
    ::GetSystemTimeAsFileTime(&now);
    ULARGE_INTEGER due{};
    due.LowPart = now.dwLowDateTime;
    due.HighPart = now.dwHighDateTime;
    due.QuadPart += static_cast<ULONGLONG>(left) * 10000;
    LARGE_INTEGER when{};
    when.QuadPart = static_cast<LONGLONG>(due.QuadPart);  // positive: an absolute time
    if (!::SetWaitableTimer(timer.get(), &when, 0, nullptr, nullptr, FALSE)) {
      Sleep(left);
      return;
    }
    const long long bound = left < 0x7FFFFFFF ? left : 0x7FFFFFFF;
    ::WaitForSingleObject(timer.get(), static_cast<DWORD>(bound));
  }
}

}  // namespace platform
