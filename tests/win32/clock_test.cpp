// The clock on Windows: the local time and the user's time separator.
#include "platform/clock.h"

#include <gtest/gtest.h>
#include <windows.h>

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

}  // namespace
