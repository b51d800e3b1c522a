// The day files of the log: their names, the stamp of a record, and the
// retention that deletes the files of days past keeping.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "platform/clock.h"

// "yyyy-mm-dd": the date part of a day file's name and of a stamp.
std::string DateText(const platform::TDateTime& time);

// `directory` (ending with a separator) + "yyyy-mm-dd.txt" of `time`'s date.
std::u16string DayFilePath(const std::u16string& directory, const platform::TDateTime& time);

// `directory` + "yyyy-mm-dd.runs.csv" of `time`'s date: the day's table of runs.
std::u16string RunTablePath(const std::u16string& directory, const platform::TDateTime& time);

// Days since 1970-01-01 of a date of the Gregorian calendar.
long long DayNumber(int year, int month, int day);

// The day number of a day file's name: exactly "yyyy-mm-dd.txt" or, a day's
// table of runs, "yyyy-mm-dd.runs.csv", with a date that exists. False for
// every other name.
bool DayOfFileName(std::u16string_view name, long long& dayNumber);

// Deletes every day file (a day's records or its table of runs) of
// `directory` dated before the day number `firstKept`, with `remove`;
// nothing else is touched, and a file that cannot be deleted stays.
void DeleteDaysBefore(const std::u16string& directory, long long firstKept,
                      const std::function<bool(const std::u16string&)>& remove);

// A record's stamp, "yyyy-mm-dd hh:MM:ss" + TAB with the regional time
// separator, formatted anew only when the second changes: a flood's records
// share a handful of stamps.
class TStampFormat {
 public:
  explicit TStampFormat(std::string separator);

  // The stamp of `time`; valid until the next call.
  std::string_view Of(const platform::TDateTime& time);

  // The length of every stamp of a four-digit year.
  std::size_t Size() const { return 18 + 2 * fSeparator.size(); }

 private:
  const std::string fSeparator;
  platform::TDateTime fLast{};
  bool fValid = false;
  std::string fStamp;
};
