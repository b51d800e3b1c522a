// Fixtures of the log writer tests: an injected clock, a delivery recorder,
// and writers bound to a temporary program folder.
#pragma once

#include <gtest/gtest.h>
#include <time.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/test_common.h"
#include "support/uSafeObj.h"

namespace log_testing {

// `time` moved by `seconds`, calendar rules of the proleptic Gregorian
// calendar (no time zone involved).
inline platform::TDateTime AddSeconds(const platform::TDateTime& time, long long seconds) {
  struct tm parts {};
  parts.tm_year = time.year - 1900;
  parts.tm_mon = time.month - 1;
  parts.tm_mday = time.day;
  parts.tm_hour = time.hour;
  parts.tm_min = time.minute;
  parts.tm_sec = time.second;
  time_t value = timegm(&parts) + static_cast<time_t>(seconds);
  struct tm out {};
  gmtime_r(&value, &out);
  return {out.tm_year + 1900, out.tm_mon + 1, out.tm_mday, out.tm_hour, out.tm_min, out.tm_sec};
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
  TTestWriter(const std::u16string& directory, platform::TDateTime start)
      : state(std::make_shared<TWriterState>(start)) {
    TLogSettings settings;
    settings.directory = directory;
    auto shared = state;
    settings.clock = [shared] { return shared->clock(); };
    settings.window = &state->window;
    writer = new TLogThread(settings);
  }

  std::shared_ptr<TWriterState> state;
  TLogThread* writer;
};

inline std::u16string U16(const std::string& text) { return testing_support::U16(text); }

}  // namespace log_testing
