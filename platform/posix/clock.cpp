// The local clock and the regional time separator on Linux.
#include "platform/clock.h"

#include <errno.h>
#include <langinfo.h>
#include <time.h>

#include <string>
#include <string_view>

#include "platform/posix/locale_info.h"

namespace platform {
namespace {

bool IsAsciiPunctuation(char c) {
  return (c >= '!' && c <= '/') || (c >= ':' && c <= '@') || (c >= '[' && c <= '`') ||
         (c >= '{' && c <= '~');
}

// Follows `format` past its first hour conversion; the separator is what
// comes after it, up to the next conversion or digit. `depth` stops "%r"
// from being followed for ever through a format that names itself.
char16_t SeparatorIn(std::string_view format, std::string_view amPmFormat, int depth) {
  for (std::size_t i = 0; i + 1 < format.size(); ++i) {
    if (format[i] != '%') continue;
    std::size_t letter = i + 1;
    if (format[letter] == 'E' || format[letter] == 'O') ++letter;
    if (letter >= format.size()) break;
    char conversion = format[letter];
    if (conversion == 'T' || conversion == 'R') return u':';
    if (conversion == 'r') return depth > 0 ? u':' : SeparatorIn(amPmFormat, {}, depth + 1);
    if (conversion == '%') {
      i = letter;
      continue;
    }
    if (conversion != 'H' && conversion != 'I' && conversion != 'k' && conversion != 'l') {
      i = letter;
      continue;
    }
    // The text between the hour and the next conversion is the separator
    // when it is one punctuation character.
    std::size_t next = format.find('%', letter + 1);
    std::string_view between = format.substr(
        letter + 1, next == std::string_view::npos ? std::string_view::npos : next - letter - 1);
    if (between.size() == 1 && IsAsciiPunctuation(between[0])) return between[0];
    return u':';
  }
  return u':';
}

}  // namespace

char16_t TimeSeparatorOfFormat(std::string_view timeFormat, std::string_view amPmFormat) {
  return SeparatorIn(timeFormat, amPmFormat, 0);
}

TDateTime Now() {
  struct timespec now {};
  clock_gettime(CLOCK_REALTIME, &now);
  struct tm local {};
  time_t seconds = now.tv_sec;
  localtime_r(&seconds, &local);
  TDateTime result;
  result.year = local.tm_year + 1900;
  result.month = local.tm_mon + 1;
  result.day = local.tm_mday;
  result.hour = local.tm_hour;
  result.minute = local.tm_min;
  result.second = local.tm_sec;
  return result;
}

std::u16string TimeSeparator() {
  static const char16_t separator =
      TimeSeparatorOfFormat(nl_langinfo(T_FMT), nl_langinfo(T_FMT_AMPM));
  return std::u16string(1, separator);
}

void Sleep(long long milliseconds) {
  if (milliseconds <= 0) return;
  struct timespec left {};
  left.tv_sec = static_cast<time_t>(milliseconds / 1000);
  left.tv_nsec = static_cast<long>((milliseconds % 1000) * 1000000);
  // A signal handler may cut the sleep short; the rest is slept on.
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

namespace {

long long Milliseconds(clockid_t clock) {
  struct timespec now {};
  clock_gettime(clock, &now);
  return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

}  // namespace

TAwakeClock::time_point TAwakeClock::now() noexcept {
  struct timespec now {};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return time_point(std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec));
}

TClockReadings ReadClocks() {
  return {Milliseconds(CLOCK_BOOTTIME), Milliseconds(CLOCK_MONOTONIC)};
}

void SleepCountingSuspend(long long milliseconds) {
  if (milliseconds <= 0) return;
  // An end on CLOCK_BOOTTIME, which counts a suspend: the kernel ends the
  // wait at the resume when the end has passed meanwhile. An absolute end,
  // so a signal that cuts the wait short leaves nothing to recount.
  struct timespec end {};
  clock_gettime(CLOCK_BOOTTIME, &end);
  end.tv_sec += static_cast<time_t>(milliseconds / 1000);
  end.tv_nsec += static_cast<long>((milliseconds % 1000) * 1000000);
  if (end.tv_nsec >= 1000000000L) {
    end.tv_nsec -= 1000000000L;
    ++end.tv_sec;
  }
  int result;
  while ((result = clock_nanosleep(CLOCK_BOOTTIME, TIMER_ABSTIME, &end, nullptr)) == EINTR) {
  }
  // A kernel without CLOCK_BOOTTIME timers: the awake clock's sleep.
  if (result != 0) Sleep(milliseconds);
}

}  // namespace platform
