// The local clock and the regional time format.
#pragma once

#include <chrono>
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

// The clock of time awake: it never goes back, never jumps with the date,
// and stops while the machine sleeps or hibernates (Linux CLOCK_MONOTONIC,
// the one std::chrono::steady_clock reads there; Windows the unbiased
// interrupt time, which counts as the system's waits count since Windows 8,
// where the steady clock's performance counter would count a sleep too).
// System-wide: a reading means the same in every process, so a drainer takes
// a run's start and limit as the program read them. A run's time limit and
// duration, and the close's bound, are counted on it. Thread-safe.
struct TAwakeClock {
  using duration = std::chrono::nanoseconds;
  using rep = duration::rep;
  using period = duration::period;
  using time_point = std::chrono::time_point<TAwakeClock>;
  static constexpr bool is_steady = true;
  static time_point now() noexcept;
};

// One reading, in milliseconds, of two system clocks that never go back and
// never jump with the date: `withSleep` runs on while the machine sleeps or
// hibernates (Linux CLOCK_BOOTTIME; Windows the interrupt time,
// GetTickCount64), `awake` stops meanwhile (TAwakeClock). Over a span, the difference of their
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
