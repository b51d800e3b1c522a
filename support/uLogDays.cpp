// The day files of the log.
#include "support/uLogDays.h"

#include <cstdio>

#include "platform/files.h"
#include "platform/text.h"

namespace {

// Appends `value` with at least `digits` digits, leading zeros included.
void AppendNumber(std::string& text, int value, int digits) {
  // The "%0*d" format takes `digits` as a zero-padded minimum width, so 7 with 4 digits gives
  // "0007". A negative result (an encoding error) appends nothing.
  char buffer[16];
  const int length = std::snprintf(buffer, sizeof buffer, "%0*d", digits, value);
  if (length > 0) text.append(buffer, static_cast<std::size_t>(length));
}

// Appends a number 0..99 as two digits: the stamp's clock.
void AppendTwoDigits(std::string& text, int value) {
  // Values outside 0..99 go to AppendNumber, so that 123 gives "123" and not a character past '9'.
  if (value < 0 || value > 99) return AppendNumber(text, value, 2);
  text += static_cast<char>('0' + value / 10);
  text += static_cast<char>('0' + value % 10);
}

int DaysInMonth(int year, int month) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Gregorian rule: 2000 is a leap year, 1900 is not. `month` must be 1..12; the caller checks
  // that before it calls.
  const bool leap = year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
  return month == 2 && leap ? 29 : kDays[month - 1];
}

}  // namespace

std::string DateText(const platform::TDateTime& time) {
  std::string text;
  text.reserve(10);
  AppendNumber(text, time.year, 4);
  text += '-';
  AppendTwoDigits(text, time.month);
  text += '-';
  AppendTwoDigits(text, time.day);
  return text;
}

std::u16string DayFilePath(const std::u16string& directory, const platform::TDateTime& time) {
  return directory + platform::ToUtf16(DateText(time), platform::kCodePageUtf8) + u".txt";
}

// The usual era arithmetic: cycles of 400 years, the year counted from March.
long long DayNumber(int year, int month, int day) {
  // Trace for 1970-01-01: y=1969, era=4, yearOfEra=369, dayOfYear=306, dayOfEra=135080, and
  // 4*146097+135080-719468 = 0.
  const long long y = year - (month <= 2 ? 1 : 0);
  // Rounds toward minus infinity for negative years, so that yearOfEra stays within 0..399.
  const long long era = (y >= 0 ? y : y - 399) / 400;
  const long long yearOfEra = y - era * 400;
  const long long dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const long long dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + dayOfEra - 719468;
}

std::u16string RunTablePath(const std::u16string& directory, const platform::TDateTime& time) {
  return directory + platform::ToUtf16(DateText(time), platform::kCodePageUtf8) + u".runs.csv";
}

bool DayOfFileName(std::u16string_view name, long long& dayNumber) {
  // Names of 10 characters or fewer get an empty suffix and fail, so name[4] and name[7] are read
  // only from names of 14 or more characters.
  const std::u16string_view suffix = name.size() > 10 ? name.substr(10) : std::u16string_view();
  if ((suffix != u".txt" && suffix != u".runs.csv") || name[4] != u'-' || name[7] != u'-') {
    return false;
  }
  auto number = [&](std::size_t from, std::size_t count, int& value) {
    value = 0;
    for (std::size_t i = from; i < from + count; ++i) {
      if (name[i] < u'0' || name[i] > u'9') return false;
      value = value * 10 + (name[i] - u'0');
    }
    return true;
  };
  int year, month, day;
  if (!number(0, 4, year) || !number(5, 2, month) || !number(8, 2, day)) return false;
  // The month is range-checked before DaysInMonth indexes its table; an impossible date such as
  // 2023-02-29 is rejected.
  if (month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month)) return false;
  dayNumber = DayNumber(year, month, day);
  return true;
}

void DeleteDaysBefore(const std::u16string& directory, long long firstKept,
                      const std::function<bool(const std::u16string&)>& remove) {
  for (const std::u16string& name : platform::ListFiles(directory)) {
    long long dayNumber = 0;
    // A file that cannot be deleted stays; the others go all the same.
    if (DayOfFileName(name, dayNumber) && dayNumber < firstKept) remove(directory + name);
  }
}

TStampFormat::TStampFormat(std::string separator) : fSeparator(std::move(separator)) {}

std::string_view TStampFormat::Of(const platform::TDateTime& time) {
  // Every field down to the second is compared, so all calls within one second return the cached
  // stamp unchanged.
  if (fValid && time.second == fLast.second && time.minute == fLast.minute &&
      time.hour == fLast.hour && time.day == fLast.day && time.month == fLast.month &&
      time.year == fLast.year) {
    return fStamp;
  }
  // Rebuilding fStamp in place ends the view returned by the previous call.
  fStamp = DateText(time);
  fStamp += ' ';
  AppendTwoDigits(fStamp, time.hour);
  fStamp += fSeparator;
  AppendTwoDigits(fStamp, time.minute);
  fStamp += fSeparator;
  AppendTwoDigits(fStamp, time.second);
  fStamp += '\t';
  // fLast and fValid are set only after the stamp is complete.
  fLast = time;
  fValid = true;
  return fStamp;
}
