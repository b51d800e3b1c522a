// The table of runs.
#include "support/uRunTable.h"

#include <memory>

#include "platform/files.h"
#include "support/uLogDays.h"

std::string RunTableHeader() {
  return "start,end,seconds,ended,exit code or signal,bytes of output,failed\r\n";
}

std::string CsvField(std::string_view text) {
  if (text.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(text);
  std::string field = "\"";
  for (const char c : text) {
    if (c == '"') field += '"';
    field += c;
  }
  return field + '"';
}

std::string RunTableLine(const TRunRow& row) {
  // A fixed ':' rather than the regional separator of the records' stamps:
  // the table is read by programs, which parse this form everywhere.
  TStampFormat times(":");
  auto time = [&](const platform::TDateTime& when) {
    const std::string_view stamp = times.Of(when);
    return std::string(stamp.substr(0, stamp.size() - 1));  // without its TAB
  };
  const long long tenths = (row.duration.count() + 50) / 100;
  std::string line = time(row.start) + ',' + time(row.end) + ',';
  line += std::to_string(tenths / 10) + '.' + std::to_string(tenths % 10) + ',';
  line += CsvField(row.ended) + ',' + CsvField(row.exit) + ',';
  line += std::to_string(row.bytes) + ',' + (row.failed ? "yes" : "no") + "\r\n";
  return line;
}

bool AppendRunRow(const std::u16string& directory, const TRunRow& row) {
  const std::unique_ptr<platform::TAppendFile> file =
      platform::TAppendFile::Open(RunTablePath(directory, row.start));
  if (!file) return false;
  std::string bytes;
  if (file->Created() || file->Size() == 0) {
    bytes = RunTableHeader();
  } else if (file->EndsInsideLine()) {
    bytes = "\r\n";  // the torn row ends there; this one begins a line
  }
  bytes += RunTableLine(row);
  return file->Reserve(bytes.size()) && file->WriteAll(bytes);
}
