// Fixtures of the log writer tests: an injected clock, a delivery recorder,
// and writers bound to a temporary program folder.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/test_common.h"
#include "support/uSafeObj.h"

namespace log_testing {

// How long a test waits for its writer: generous, for sanitizer builds on a
// shared machine. Only a broken writer takes that long.
inline constexpr int kFlushMs = 60000;

// The time of most tests' first record.
inline constexpr platform::TDateTime kNoon = {2016, 7, 27, 12, 34, 56};

// Days since 1970-01-01 of a date of the proleptic Gregorian calendar, and
// back (the well-known era arithmetic; no time zone involved).
inline long long DaysFromCivil(int year, int month, int day) {
  const long long y = year - (month <= 2 ? 1 : 0);
  const long long era = (y >= 0 ? y : y - 399) / 400;
  const long long yoe = y - era * 400;
  const long long doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const long long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}
inline void CivilFromDays(long long days, int& year, int& month, int& day) {
  days += 719468;
  const long long era = (days >= 0 ? days : days - 146096) / 146097;
  const long long doe = days - era * 146097;
  const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const long long mp = (5 * doy + 2) / 153;
  day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  year = static_cast<int>(yoe + era * 400 + (month <= 2 ? 1 : 0));
}

// `time` moved by `seconds`.
inline platform::TDateTime AddSeconds(const platform::TDateTime& time, long long seconds) {
  long long total = DaysFromCivil(time.year, time.month, time.day) * 86400 + time.hour * 3600 +
                    time.minute * 60 + time.second + seconds;
  long long days = total >= 0 ? total / 86400 : (total - 86399) / 86400;
  long long rest = total - days * 86400;
  platform::TDateTime result;
  CivilFromDays(days, result.year, result.month, result.day);
  result.hour = static_cast<int>(rest / 3600);
  result.minute = static_cast<int>(rest / 60 % 60);
  result.second = static_cast<int>(rest % 60);
  return result;
}

// "yyyy-mm-dd" and "yyyy-mm-dd hh:MM:ss\t", written out here independently of
// the code under test.
inline std::string Date(const platform::TDateTime& t) {
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", t.year, t.month, t.day);
  return text;
}
inline std::string Stamp(const platform::TDateTime& t) {
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d\t", t.year, t.month, t.day,
                t.hour, t.minute, t.second);
  return text;
}

// A clock that gives `start`, then one second later at each further reading.
// Shared with the writer, which may outlive the test.
struct TSteppingClock {
  explicit TSteppingClock(platform::TDateTime start) : fStart(start) {}
  platform::TDateTime operator()() { return AddSeconds(fStart, fReadings.fetch_add(1)); }
  // The time of reading number `n` (0 = the first).
  platform::TDateTime At(long long n) const { return AddSeconds(fStart, n); }
  long long Readings() const { return fReadings.load(); }

  platform::TDateTime fStart;
  std::atomic<long long> fReadings{0};
};

// One delivered WM_LOGLINE.
struct TDelivery {
  unsigned message;
  platform::TWParam length;
  std::string record;  // the bytes before the terminator
  bool terminated;     // the byte at `length` is 0
};

// Records deliveries; can hold the sender inside a delivery until released.
class TRecorder : public platform::IMessageHandler {
 public:
  platform::TLResult WindowMessage(unsigned message, platform::TWParam wParam,
                                   platform::TLParam lParam) override {
    const char* copy = reinterpret_cast<const char*>(lParam);
    std::unique_lock<std::mutex> hold(fLock);
    fDeliveries.push_back({message, wParam, std::string(copy, wParam), copy[wParam] == '\0'});
    fChanged.notify_all();
    fChanged.wait(hold, [&] { return !fHeld; });
    return 1;
  }

  void Hold() {
    std::lock_guard<std::mutex> hold(fLock);
    fHeld = true;
  }
  void Release() {
    std::lock_guard<std::mutex> hold(fLock);
    fHeld = false;
    fChanged.notify_all();
  }
  std::vector<TDelivery> Deliveries() {
    std::lock_guard<std::mutex> hold(fLock);
    return fDeliveries;
  }
  std::size_t Count() {
    std::lock_guard<std::mutex> hold(fLock);
    return fDeliveries.size();
  }

 private:
  std::mutex fLock;
  std::condition_variable fChanged;
  std::vector<TDelivery> fDeliveries;
  bool fHeld = false;
};

// What a writer of a test needs and may use after the test has ended.
struct TWriterState {
  explicit TWriterState(platform::TDateTime start) : clock(start) {}
  TSteppingClock clock;
  std::atomic<platform::TWindowHandle> window{0};
};

// A writer for `directory` with its own stepping clock and window variable.
// Writers are never destroyed (as in the program); a test flushes its writer
// before it ends, so that nothing of it is touched afterwards.
struct TTestWriter {
  TTestWriter(const std::u16string& directory, platform::TDateTime start,
              std::size_t queueLimit = 0)
      : state(std::make_shared<TWriterState>(start)) {
    TLogSettings settings;
    settings.directory = directory;
    auto shared = state;
    settings.clock = [shared] { return shared->clock(); };
    settings.window = &state->window;
    if (queueLimit != 0) settings.queueLimit = queueLimit;
    writer = new TLogThread(settings);
  }

  std::shared_ptr<TWriterState> state;
  TLogThread* writer;
};

// A writer whose deliveries go to a recorder, which the test can hold.
struct TWatchedWriter {
  TWatchedWriter(const std::u16string& directory, platform::TDateTime start,
                 std::size_t queueLimit = 0)
      : log(directory, start, queueLimit), target(recorder) {
    log.state->window = target.Handle();
  }
  // Queues a text and waits until the writer is held inside its delivery.
  void HoldWriter() {
    recorder.Hold();
    log.writer->Queue(u"hold");
    ASSERT_TRUE(testing_support::WaitFor([&] { return recorder.Count() == 1; }));
  }

  TTestWriter log;
  TRecorder recorder;
  platform::TMessageTarget target;
};

inline std::u16string U16(const std::string& text) { return testing_support::U16(text); }

// The day's file of `time` in `dir`.
inline std::string FileOf(const testing_support::TTempDir& dir, const platform::TDateTime& time) {
  return dir.ReadFile(Date(time) + ".txt");
}

// The names of the entries of `path`.
inline std::vector<std::string> Entries(const std::string& path) {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(path, error)) {
    names.push_back(entry.path().filename().string());
  }
  return names;
}

}  // namespace log_testing
