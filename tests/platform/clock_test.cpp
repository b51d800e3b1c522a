// The local clock, the regional time separator and the sleep.
// Tests of the Linux backend; the Windows backend has its own in tests/win32/.
#ifndef _WIN32
#include "platform/clock.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "platform/posix/locale_info.h"

namespace {

auto Tuple(const platform::TDateTime& t) {
  return std::make_tuple(t.year, t.month, t.day, t.hour, t.minute, t.second);
}

// The system clock in seconds, as precise as the clock under test reads it
// (time() may lag a tick behind).
time_t Seconds() {
  struct timespec now {};
  clock_gettime(CLOCK_REALTIME, &now);
  return now.tv_sec;
}

platform::TDateTime FromTm(const struct tm& t) {
  return {t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec};
}

TEST(Clock, NowIsTheLocalTimeOfThisMoment) {
  time_t before = Seconds();
  platform::TDateTime now = platform::Now();
  time_t after = Seconds();
  struct tm low {
  }, high{};
  localtime_r(&before, &low);
  localtime_r(&after, &high);
  EXPECT_LE(Tuple(FromTm(low)), Tuple(now));
  EXPECT_LE(Tuple(now), Tuple(FromTm(high)));
}

// The time zone of the environment applies (a POSIX zone text needs no
// zone files): checked in a process of its own, where TZ is read first.
TEST(ClockDeathTest, NowFollowsTheTimeZoneOfTheEnvironment) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto run = [] {
    setenv("TZ", "XYZ-8", 1);  // eight hours east of UTC, no daylight saving
    time_t before = Seconds() + 8 * 3600;
    platform::TDateTime now = platform::Now();
    time_t after = Seconds() + 8 * 3600;
    struct tm low {
    }, high{};
    gmtime_r(&before, &low);
    gmtime_r(&after, &high);
    bool inside = Tuple(FromTm(low)) <= Tuple(now) && Tuple(now) <= Tuple(FromTm(high));
    std::exit(inside ? 0 : 1);
  };
  EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), "");
}

TEST(Clock, TimeSeparatorOfTimeFormats) {
  struct TCase {
    const char* format;
    const char* amPm;
    char16_t separator;
  };
  const std::vector<TCase> cases = {
      {"%H:%M:%S", "", u':'},
      {"%H.%M.%S", "", u'.'},
      {"%k,%M,%S", "", u','},
      {"%l-%M %p", "", u'-'},
      {"%OH.%OM.%OS", "", u'.'},
      {"%EH/%M", "", u'/'},
      {"%T", "", u':'},
      {"%R", "", u':'},
      {"%r", "%I.%M.%S %p", u'.'},
      {"%r", "%r", u':'},
      {"%p %I.%M", "", u'.'},
      {"%H\xE6\x97\xB6%M\xE5\x88\x86", "", u':'},  // 时, 分
      {"%Hh%M", "", u':'},
      {"%H%M", "", u':'},
      {"%%H.%M", "", u':'},
      {"", "", u':'},
      {"%H", "", u':'},
      {"%Y-%m-%d", "", u':'},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::TimeSeparatorOfFormat(c.format, c.amPm), c.separator) << c.format;
  }
}

TEST(Clock, TimeSeparatorOfTheCLocale) { EXPECT_EQ(platform::TimeSeparator(), u":"); }

// The awake clock's sleep and the one that counts a suspend: each lasts its
// time, on both clocks, also when a signal handler cuts it short.
const struct {
  const char* name;
  void (*sleep)(long long);
} kSleeps[] = {{"Sleep", platform::Sleep},
               {"SleepCountingSuspend", platform::SleepCountingSuspend}};

TEST(Clock, SleepLastsAtLeastItsTime) {
  for (const auto& s : kSleeps) {
    const platform::TClockReadings before = platform::ReadClocks();
    auto start = std::chrono::steady_clock::now();
    s.sleep(30);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30)) << s.name;
    const platform::TClockReadings after = platform::ReadClocks();
    EXPECT_GE(after.withSleep - before.withSleep, 30) << s.name;
    EXPECT_GE(after.awake - before.awake, 30) << s.name;
    s.sleep(0);
    s.sleep(-1000);  // returns; a negative time is no time
  }
}

std::atomic<int> gSignals{0};
void CountSignal(int) { gSignals.fetch_add(1); }

TEST(Clock, SleepSleepsOnAfterASignalHandler) {
  struct sigaction action {};
  action.sa_handler = CountSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no restart: the signal cuts the system call short
  struct sigaction previous {};
  ASSERT_EQ(sigaction(SIGUSR1, &action, &previous), 0);

  for (const auto& s : kSleeps) {
    gSignals.store(0);
    std::atomic<bool> done{false};
    std::chrono::steady_clock::duration slept{};
    std::thread thread([&] {
      auto start = std::chrono::steady_clock::now();
      s.sleep(300);
      slept = std::chrono::steady_clock::now() - start;
      done = true;
    });
    pthread_t target = thread.native_handle();
    while (!done) {
      pthread_kill(target, SIGUSR1);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    thread.join();
    EXPECT_GT(gSignals.load(), 0) << s.name;
    EXPECT_GE(slept, std::chrono::milliseconds(300)) << s.name;
  }
  sigaction(SIGUSR1, &previous, nullptr);
}

// The clock of time awake, which the time limit counts on, is the awake
// clock of the readings, the one that stops in a sleep.
TEST(Clock, TheTimeLimitsClockIsTheAwakeOne) {
  const auto ms = [] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               platform::TAwakeClock::now().time_since_epoch())
        .count();
  };
  const long long before = platform::ReadClocks().awake;
  const long long now = ms();
  const long long after = platform::ReadClocks().awake;
  EXPECT_LE(before, now + 0);
  EXPECT_LE(now, after + 0);
}

// The clock that counts a suspend is never behind the awake one over a span
// (on a machine that does not sleep meanwhile they agree to a millisecond
// or two; the test looks only at what holds either way).
TEST(Clock, TheClockThatCountsASleepRunsAtLeastAsFastAsTheAwakeOne) {
  const platform::TClockReadings before = platform::ReadClocks();
  platform::Sleep(50);
  const platform::TClockReadings after = platform::ReadClocks();
  EXPECT_GE(after.withSleep - before.withSleep + 1, after.awake - before.awake);
}

}  // namespace

#endif  // _WIN32
