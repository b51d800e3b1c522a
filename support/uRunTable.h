// The table of runs: one row for each run, in the day's "yyyy-mm-dd.runs.csv"
// beside the day's records, for reading a day's runs at a glance (in a
// spreadsheet, or with a CSV reader). The rows are the program's and a
// drainer's; the words of a row come from the caller (app/: RunEndText).
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/clock.h"

// One run, as its row gives it.
struct TRunRow {
  platform::TDateTime start{};  // local wall-clock time of its start; its day is the row's
  platform::TDateTime end{};    // and of its end as seen
  std::chrono::milliseconds duration{0};
  std::string ended;        // how it ended, in the ANSI code page (the end record's words)
  std::string exit;         // the exit code, or the signal's name; empty: none
  std::uint64_t bytes = 0;  // bytes of output, as the command wrote them
  bool failed = false;
};

// The table's header row, ending with CR LF:
//   start,end,seconds,ended,exit code or signal,bytes of output,failed
std::string RunTableHeader();

// `text` as one field of RFC 4180: as it stands, or, where it holds a
// comma, a quote, CR or LF, in quotes with each quote doubled.
std::string CsvField(std::string_view text);

// `row` as a line of the table, ending with CR LF: the times as
// "yyyy-mm-dd hh:mm:ss", the seconds to a tenth ("1.2"), failed "yes" or
// "no".
std::string RunTableLine(const TRunRow& row);

// Appends `row` to the table of its start's day in `directory` (ending with
// a separator), as a day's records are appended (platform::TAppendFile: only
// a regular file, never truncated): the header first into a file that is
// new or empty, and CR LF first where the file ends inside a line (a row
// torn by a crash or a cut-off write). False when it could not be written
// wholly; the row is then dropped and nothing is said (a torn row is ended
// by the next one). Blocks for the file's open and write; any thread.
bool AppendRunRow(const std::u16string& directory, const TRunRow& row);
