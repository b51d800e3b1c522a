// The clock on Windows: the local time and the user's time separator.
#include "platform/clock.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>

namespace {

TEST(WinClock, NowIsTheLocalTime) {
  // Two system readings bracket ours; when a second passes in between, the
  // test reads again.
  for (int attempt = 0; attempt < 20; ++attempt) {
    SYSTEMTIME before{}, after{};
    ::GetLocalTime(&before);
    const platform::TDateTime now = platform::Now();
    ::GetLocalTime(&after);
    if (before.wSecond != after.wSecond) continue;
    EXPECT_EQ(now.year, before.wYear);
    EXPECT_EQ(now.month, before.wMonth);
    EXPECT_EQ(now.day, before.wDay);
    EXPECT_EQ(now.hour, before.wHour);
    EXPECT_EQ(now.minute, before.wMinute);
    EXPECT_EQ(now.second, before.wSecond);
    return;
  }
  FAIL() << "the clock never stood still for one reading";
}

TEST(WinClock, TheTimeSeparatorIsTheUsers) {
  wchar_t separator[8] = {};
  ASSERT_GT(::GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_STIME, separator, 8), 0);
  const std::u16string expected(separator, separator + wcslen(separator));
  EXPECT_EQ(platform::TimeSeparator(), expected);
  EXPECT_FALSE(platform::TimeSeparator().empty());
}

// The pause that counts a sleep lasts its time on both clocks, however
// long the wait's own time-out and the timer are apart.
TEST(WinClock, SleepCountingSuspendLastsAtLeastItsTime) {
  for (long long ms : {0LL, -5LL, 40LL, 300LL}) {
    const platform::TClockReadings before = platform::ReadClocks();
    const ULONGLONG start = ::GetTickCount64();
    platform::SleepCountingSuspend(ms);
    const platform::TClockReadings after = platform::ReadClocks();
    EXPECT_GE(static_cast<long long>(::GetTickCount64() - start), ms) << ms;
    EXPECT_GE(after.withSleep - before.withSleep, ms) << ms;
    // A tick (16 ms) apart at most, as the machine does not sleep here.
    EXPECT_LE((after.awake - before.awake) - (after.withSleep - before.withSleep), 32) << ms;
  }
}

// The clock of time awake, which the time limit counts on, is the awake
// clock of the readings, the one that stops in a sleep.
TEST(WinClock, TheTimeLimitsClockIsTheAwakeOne) {
  const auto ms = [] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               platform::TAwakeClock::now().time_since_epoch())
        .count();
  };
  const long long before = platform::ReadClocks().awake;
  const long long now = ms();
  const long long after = platform::ReadClocks().awake;
  EXPECT_LE(before, now + 1);
  EXPECT_LE(now, after + 1);
}

}  // namespace
