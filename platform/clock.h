// The local clock and the regional time format.
#pragma once

#include <string>

namespace platform {

// A local calendar date and time.
struct TDateTime {
  int year = 0;    // four digits
  int month = 0;   // 1..12
  int day = 0;     // 1..31
  int hour = 0;    // 0..23
  int minute = 0;  // 0..59
  int second = 0;  // 0..59 (60 in a leap second where the system has one)
};

// The current local date and time, one reading of the system clock. On Linux
// it goes through the C library (localtime_r), so TZ and the usual time tools
// apply. Thread-safe.
TDateTime Now();

// The time separator of the user's regional settings (":" where the locale
// says nothing else). Read once; thread-safe.
std::u16string TimeSeparator();

// Suspends the calling thread for `milliseconds` (no wake-ups meanwhile).
// Values of 0 or below return at once.
void Sleep(long long milliseconds);

// One reading, in milliseconds, of two system clocks that never go back and
// never jump with the date: `withSleep` runs on while the machine sleeps or
// hibernates (Linux CLOCK_BOOTTIME; Windows the interrupt time,
// GetTickCount64), `awake` stops meanwhile (Linux CLOCK_MONOTONIC; Windows
// the unbiased interrupt time). Over a span, the difference of their
// differences is how long the machine slept (to a tick: about 16 ms on
// Windows). Thread-safe.
struct TClockReadings {
  long long withSleep = 0;
  long long awake = 0;
};
TClockReadings ReadClocks();

// Suspends the calling thread for `milliseconds` counted on the clock that
// runs on while the machine sleeps: after a resume it returns at once when
// the time has passed meanwhile. One wait, no wake-ups meanwhile. Values of
// 0 or below return at once.
void SleepCountingSuspend(long long milliseconds);

}  // namespace platform
