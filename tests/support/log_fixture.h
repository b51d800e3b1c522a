// Fixtures of the log writer tests: an injected clock that can hold the
// writer, a sink that records what it is handed, and writers bound to a
// temporary program folder.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/test_common.h"
#include "platform/process.h"
#include "support/uLog.h"
#include "support/uLogEcho.h"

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
// Shared with the writer, which may outlive the test. While held, a reading
// waits: the writer then stops inside its batch, as on a slow disk.
struct TSteppingClock {
  explicit TSteppingClock(platform::TDateTime start) : fStart(start) {}
  platform::TDateTime operator()() {
    {
      std::unique_lock<std::mutex> hold(fLock);
      ++fWaiting;
      fChanged.notify_all();
      fChanged.wait(hold, [&] { return !fHeld; });
      --fWaiting;
    }
    return AddSeconds(fStart, fReadings.fetch_add(1));
  }
  // The time of reading number `n` (0 = the first).
  platform::TDateTime At(long long n) const { return AddSeconds(fStart, n); }
  long long Readings() const { return fReadings.load(); }

  void Hold() {
    std::lock_guard<std::mutex> hold(fLock);
    fHeld = true;
  }
  void Release() {
    std::lock_guard<std::mutex> hold(fLock);
    fHeld = false;
    fChanged.notify_all();
  }
  // Waits until a reading waits while held.
  bool WaitUntilHeld() {
    std::unique_lock<std::mutex> hold(fLock);
    return fChanged.wait_for(hold, std::chrono::milliseconds(kFlushMs),
                             [&] { return fWaiting > 0; });
  }

  platform::TDateTime fStart;
  std::atomic<long long> fReadings{0};
  std::mutex fLock;
  std::condition_variable fChanged;
  bool fHeld = false;
  int fWaiting = 0;
};

// A sink's stand-in: keeps everything it is handed, the records and the
// lines about the log alike, in order, as a view would show them.
class TRecordingSink final : public ILogSink {
 public:
  void Written(std::string_view records, std::size_t) override {
    std::lock_guard<std::mutex> hold(fLock);
    ++fHandOns;
    fShown.append(records);
  }
  void Notice(std::string_view line) override {
    std::lock_guard<std::mutex> hold(fLock);
    fShown.append(line);
  }
  // Everything handed on so far, in order.
  std::string Shown() {
    std::lock_guard<std::mutex> hold(fLock);
    return fShown;
  }
  // How often records were handed on.
  int HandOns() {
    std::lock_guard<std::mutex> hold(fLock);
    return fHandOns;
  }

 private:
  std::mutex fLock;
  std::string fShown;
  int fHandOns = 0;
};

// What a writer of a test needs and may use after the test has ended.
struct TWriterState {
  explicit TWriterState(platform::TDateTime start) : clock(start) {}
  TSteppingClock clock;
  TRecordingSink recorder;
};

// A writer for `directory` with its own stepping clock, unless `adjust` sets
// other settings. Writers are never destroyed (as in the program); a test
// flushes its writer before it ends, so that nothing of it is touched
// afterwards.
struct TTestWriter {
  TTestWriter(const std::u16string& directory, platform::TDateTime start,
              std::size_t queueLimit = 0,
              const std::function<void(TLogSettings&)>& adjust = nullptr)
      : state(std::make_shared<TWriterState>(start)) {
    TLogSettings settings;
    settings.directory = directory;
    auto shared = state;
    settings.clock = [shared] { return shared->clock(); };
    if (queueLimit != 0) settings.queueLimit = queueLimit;
    if (adjust) adjust(settings);
    writer = new TLogThread(settings);
  }

  // Registers the writer's recorder as a sink, and gives it.
  TRecordingSink& Watch() {
    writer->AddSink(state->recorder);
    return state->recorder;
  }

  // Queues a text and waits until the writer is held at its clock reading.
  void HoldWriter() {
    state->clock.Hold();
    writer->Queue("hold");
    ASSERT_TRUE(state->clock.WaitUntilHeld());
  }
  void ReleaseWriter() { state->clock.Release(); }

  std::shared_ptr<TWriterState> state;
  TLogThread* writer;
};

// A writer whose written records go to a recorder.
struct TWatchedWriter {
  TWatchedWriter(const std::u16string& directory, platform::TDateTime start,
                 std::size_t queueLimit = 0)
      : log(directory, start, queueLimit), recorder(log.Watch()) {}

  TTestWriter log;
  TRecordingSink& recorder;
};

// The records of `texts` as `log` writes them, stamped from its clock's
// reading number `firstReading` on, one reading each.
inline std::string Records(const TTestWriter& log, long long firstReading,
                           const std::vector<std::string>& texts) {
  std::string result;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    result += Stamp(log.state->clock.At(firstReading + static_cast<long long>(i))) + texts[i] +
              "\r\n";
  }
  return result;
}

inline std::u16string U16(const std::string& text) { return testing_support::U16(text); }

// The lines that say records of `path` are dropped from now on, and that it
// is written again, spelt out here independently of the code under test.
inline std::string CannotWrite(const std::string& path, const std::string& reason) {
  return "-- vorlane: cannot write " + path + ": " + reason +
         "; records are dropped until it can be written --\r\n";
}
inline std::string WrittenAgain(const std::string& path, std::size_t records, std::size_t bytes) {
  return "-- vorlane: " + path + " is written again; " + std::to_string(records) + " records (" +
         std::to_string(bytes) + " bytes) were dropped --\r\n";
}

// The system's words for `error` as those lines give them: without the
// full stop of the system's sentence.
inline std::string Reason(int error) {
  std::string words = testing_support::U8(platform::ErrorText(error));
  while (!words.empty() && (words.back() == '.' || words.back() == ' ')) words.pop_back();
  return words;
}

// Collects what a writer writes to one of its outputs (standard output or
// standard error). Shared with the writer's thread, which outlives the test.
struct TOutput {
  static std::function<bool(std::string_view)> Writer(std::shared_ptr<TOutput> output) {
    return [output](std::string_view bytes) {
      std::lock_guard<std::mutex> hold(output->lock);
      output->text.append(bytes);
      return true;
    };
  }
  std::string Text() {
    std::lock_guard<std::mutex> hold(lock);
    return text;
  }
  std::mutex lock;
  std::string text;
};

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
