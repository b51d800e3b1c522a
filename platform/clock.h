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

}  // namespace platform
